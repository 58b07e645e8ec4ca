/*
 * Test reader that counts version reads and answers each one at once, with the set version or an
 * empty failure. For each load it records the package bytes and hands out a new worker whose
 * loaded signal reaches the given handler.
 */
#include "FakeFirmwareReader.h"

#include "FakeUpdateThread.h"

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
