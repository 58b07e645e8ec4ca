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
    emit loaded(m_reader->loadResult);
    exec();
    m_reader->workerLeftItsLoop = true;
}
