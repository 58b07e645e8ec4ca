#include "PadThread.h"

#include "SaleLog.h"

PadThread::PadThread(QObject *parent)
    : QThread(parent)
{
    m_driver.load();
}

PadThread::~PadThread()
{
    stop();
}

bool PadThread::stop()
{
    if (!isRunning())
        return true;
    // The flag covers a run that has not reached its read yet; the cancel
    // covers one already waiting in it.
    requestInterruption();
    if (m_driver.canCancel()) {
        m_driver.cancel();
        wait();
        return true;
    }
    if (wait(UncancellableWaitMs))
        return true;
    qCWarning(lcSale) << "sign pad driver cannot end a waiting read";
    return false;
}

void PadThread::finish(PadThread *thread)
{
    if (!thread)
        return;
    if (thread->stop()) {
        delete thread;
        return;
    }
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

bool PadThread::readSample(short *x, short *y, bool *pen)
{
    return !isInterruptionRequested() && m_driver.read(x, y, pen);
}
