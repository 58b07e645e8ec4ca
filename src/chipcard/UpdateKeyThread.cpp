/*
 * Runs a key load on a worker thread. run connects the completion signal of the serial port or of
 * the PC/SC device, chosen by ZVManager::serialReader, starts the load at offset 0 and enters the
 * thread's event loop. The result slot disconnects and passes the outcome on.
 */
#include "UpdateKeyThread.h"

#include "MiraPort.h"
#include "ZVManager.h"
#include "miradevice.h"

UpdateKeyThread::UpdateKeyThread(const QByteArray &envelope, MiraPort *port, QObject *parent,
                                 miradevice *device)
    : QThread(parent)
    , m_envelope(envelope)
    // Taken here, on the creating thread: the readers belong to the GUI thread.
    , m_port(port ? port : MiraPort::instance())
    , m_device(device ? device : miradevice::instance())
{}

void UpdateKeyThread::run()
{
    if (ZVManager::serialReader) {
        connect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                &UpdateKeyThread::UpdateKeyCommandResult);
        m_port->CommandUpdateKey(m_envelope, 0);
    } else {
        connect(m_device, &miradevice::UpdateKeyTaskCompleted, this,
                &UpdateKeyThread::UpdateKeyCommandResult);
        m_device->UpdateKey(m_envelope, 0);
    }
    exec();
}

// The thread object belongs to the thread that created it, so this slot runs there; disconnecting
// first keeps it to one emission per load.
void UpdateKeyThread::UpdateKeyCommandResult(bool result)
{
    if (ZVManager::serialReader) {
        disconnect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                   &UpdateKeyThread::UpdateKeyCommandResult);
    } else {
        disconnect(m_device, &miradevice::UpdateKeyTaskCompleted, this,
                   &UpdateKeyThread::UpdateKeyCommandResult);
    }
    emit UpdateKeyResultReady(result);
}
