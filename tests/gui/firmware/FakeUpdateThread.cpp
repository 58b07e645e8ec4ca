#include "FakeUpdateThread.h"

#include "FakeFirmwareReader.h"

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
