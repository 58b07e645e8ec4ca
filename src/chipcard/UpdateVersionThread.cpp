/*
 * Runs a firmware load on a worker thread: run starts the device's UpdateVersion at offset 0 and
 * waits in an event loop, and the completion signal, once disconnected, is passed on as
 * UpdateVersionResultReady.
 */
#include "UpdateVersionThread.h"

#include "miradevice.h"

UpdateVersionThread::UpdateVersionThread(const QByteArray &envelope, QObject *parent,
                                         miradevice *device)
    : QThread(parent)
    , m_envelope(envelope)
    // Taken here, on the creating thread: the reader belongs to the GUI thread.
    , m_device(device ? device : miradevice::instance())
{}

void UpdateVersionThread::run()
{
    connect(m_device, &miradevice::UpdateVersionTaskCompleted, this,
            &UpdateVersionThread::UpdateVersionCommandResult);
    m_device->UpdateVersion(m_envelope, 0);
    exec();
}

void UpdateVersionThread::UpdateVersionCommandResult(bool result)
{
    disconnect(m_device, &miradevice::UpdateVersionTaskCompleted, this,
               &UpdateVersionThread::UpdateVersionCommandResult);
    emit UpdateVersionResultReady(result);
}
