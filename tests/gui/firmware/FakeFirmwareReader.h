#pragma once

#include "FirmwareReader.h"

#include <QList>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

// Stands in for the PC/SC reader in tests: answers the version read with a set
// text and loads firmware on a worker thread that behaves like the real one
// (reports from its own thread, then waits in its event loop until told to
// quit; its result signal comes from the thread object on the GUI thread).
// A test can hold the worker before it reports.
class FakeFirmwareReader : public FirmwareReader
{
    Q_OBJECT

public:
    QByteArray version;
    bool versionOk = true;
    int versionReads = 0;

    bool loadResult = true;
    bool reports = true; // false: the worker ends without a word
    bool holdWorker = false;
    QSemaphore gate;
    QList<QByteArray> envelopes;
    QPointer<QThread> lastWorker;
    bool workerLeftItsLoop = false;

    void Command0A01() override;
    QThread *createUpdateVersionThread(const QByteArray &envelope, QObject *receiver,
                                       ResultHandler onResult) override;
};
