#include "UpdateKeyThread.h"

#include "MiraPort.h"
#include "ZVManager.h"
#include "miradevice.h"

UpdateKeyThread::UpdateKeyThread(const QByteArray &envelope, MiraPort *port, QObject *parent,
                                 miradevice *device)
    : QThread(parent)
    , m_envelope(envelope)
    , m_port(port)
    , m_device(device)
{}

void UpdateKeyThread::run()
{
    if (ZVManager::serialReader) {
        if (!m_port)
            m_port = MiraPort::instance();
        connect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                &UpdateKeyThread::UpdateKeyCommandResult);
        m_port->CommandUpdateKey(m_envelope, 0);
    } else {
        if (!m_device)
            m_device = miradevice::instance();
        connect(m_device, &miradevice::UpdateKeyTaskCompleted, this,
                &UpdateKeyThread::UpdateKeyCommandResult);
        m_device->UpdateKey(m_envelope, 0);
    }
    exec();
}

void UpdateKeyThread::UpdateKeyCommandResult(bool result)
{
    if (ZVManager::serialReader) {
        if (m_port)
            disconnect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                       &UpdateKeyThread::UpdateKeyCommandResult);
    } else if (m_device) {
        disconnect(m_device, &miradevice::UpdateKeyTaskCompleted, this,
                   &UpdateKeyThread::UpdateKeyCommandResult);
    }
    emit UpdateKeyResultReady(result);
}
