#pragma once

#include "SignPadDriver.h"

#include <QThread>

// A thread that reads the signature pad through its own handle on the driver
// library. The driver's read waits for the pad's next report, so stopping the
// thread wakes that read first.
class PadThread : public QThread
{
    Q_OBJECT

public:
    explicit PadThread(QObject *parent = nullptr);
    ~PadThread() override;

    // Ends a run: wakes a read that waits for the pad and waits for the thread.
    // False when the driver cannot wake its read and the thread still runs.
    bool stop();
    // Stops the thread and deletes it; a thread that cannot be woken deletes
    // itself once its read returns.
    static void finish(PadThread *thread);

protected:
    const SignPadDriver &driver() const { return m_driver; }
    void unloadDriver() { m_driver.unload(); }
    // One sample from the pad; false once stop() was asked for.
    bool readSample(short *x, short *y, bool *pen);

private:
    // How long stop() waits for a driver without CancelRead.
    static constexpr int UncancellableWaitMs = 200;

    SignPadDriver m_driver;
};
