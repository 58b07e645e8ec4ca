#include "FakeFirmwareReader.h"

void FakeFirmwareReader::Command0A01()
{
    ++versionReads;
    emit VersionReady(versionOk ? version : QByteArray(), versionOk);
}

QThread *FakeFirmwareReader::createUpdateVersionThread(const QByteArray &envelope,
                                                       QObject *receiver, ResultHandler onResult)
{
    envelopes << envelope;
    workerLeftItsLoop = false;
    auto *worker = new FakeUpdateThread(this);
    connect(worker, &FakeUpdateThread::loaded, receiver, onResult);
    lastWorker = worker;
    return worker;
}

void FakeUpdateThread::run()
{
    if (m_reader->holdWorker)
        m_reader->gate.acquire();
    if (!m_reader->reports)
        return;
    // As the real worker does: the reader's answer comes in on this thread and
    // is handed to the thread object, which lives on the GUI thread and
    // reports from there.
    const bool result = m_reader->loadResult;
    QMetaObject::invokeMethod(
        this, [this, result] { emit loaded(result); }, Qt::QueuedConnection);
    exec();
    m_reader->workerLeftItsLoop = true;
}
