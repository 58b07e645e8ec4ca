/*
 * Serves firmware requests through miradevice. Version reads go to its command and come back as
 * this object's VersionReady. Loads run on an UpdateVersionThread.
 */
#include "PcscFirmwareReader.h"

#include "UpdateVersionThread.h"
#include "miradevice.h"

PcscFirmwareReader::PcscFirmwareReader(QObject *parent)
    : FirmwareReader(parent)
{
    connect(miradevice::instance(), &miradevice::VersionReady, this, &FirmwareReader::VersionReady);
}

void PcscFirmwareReader::Command0A01()
{
    miradevice::instance()->Command0A01();
}

QThread *PcscFirmwareReader::createUpdateVersionThread(const QByteArray &envelope,
                                                       QObject *receiver, ResultHandler onResult)
{
    auto *worker = new UpdateVersionThread(envelope);
    // With `receiver` as the context, the handler runs on the receiver's thread and is dropped
    // when the receiver is destroyed.
    connect(worker, &UpdateVersionThread::UpdateVersionResultReady, receiver,
            [onResult](bool result) { onResult(result); });
    return worker;
}
