#include "UpdateVersionThread.h"

#include "miradevice.h"

UpdateVersionThread::UpdateVersionThread(const QByteArray &envelope, QObject *parent,
                                         miradevice *device)
    : QThread(parent)
    , m_envelope(envelope)
    , m_device(device)
{}

void UpdateVersionThread::run()
{
    if (!m_device)
        m_device = miradevice::instance();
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
