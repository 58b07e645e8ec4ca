/*
 * Behaves like an absent reader: the version query emits an empty version with false at once, and
 * the update worker only queues a failure report to the receiver's thread.
 */
#include "NoFirmwareReader.h"

#include <QThread>

void NoFirmwareReader::Command0A01()
{
    emit VersionReady(QByteArray(), false);
}

QThread *NoFirmwareReader::createUpdateVersionThread(const QByteArray &, QObject *receiver,
                                                     ResultHandler onResult)
{
    return QThread::create([receiver, onResult] {
        QMetaObject::invokeMethod(
            receiver, [onResult] { onResult(false); }, Qt::QueuedConnection);
    });
}
