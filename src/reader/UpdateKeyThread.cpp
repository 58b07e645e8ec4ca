/*
 * Runs a reader key load on its own thread. With a serial reader, the envelope goes to the port's
 * CommandUpdateKey and the port's completion signal is relayed as UpdateKeyResultReady. Without
 * one, false is reported.
 */
#include "UpdateKeyThread.h"

#include "MiraPort.h"
#include "ReaderLog.h"
#include "ZVManager.h"

UpdateKeyThread::UpdateKeyThread(const QByteArray &envelope, MiraPort *port, QObject *parent)
    : QThread(parent)
    , m_envelope(envelope)
    , m_port(port)
{}

void UpdateKeyThread::run()
{
    if (ZVManager::serialReader) {
        // A port given to the constructor is kept; the shared instance is used only when none was
        // given.
        if (!m_port)
            m_port = MiraPort::instance();
        connect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                &UpdateKeyThread::UpdateKeyCommandResult);
        m_port->CommandUpdateKey(m_envelope, 0);
    } else {
        // The PC/SC reader's key load is not part of this library yet.
        qCWarning(lcReader) << "key load: no serial reader";
        // Queued rather than emitted directly, so the false result is delivered through the event
        // loop of the thread this object lives in.
        QMetaObject::invokeMethod(
            this, [this] { emit UpdateKeyResultReady(false); }, Qt::QueuedConnection);
    }
    exec();
}

void UpdateKeyThread::UpdateKeyCommandResult(bool result)
{
    // Disconnected before emitting, so a later completion from the same port does not report
    // through this object a second time.
    if (m_port)
        disconnect(m_port, &MiraPort::UpdateKeyTaskCompleted, this,
                   &UpdateKeyThread::UpdateKeyCommandResult);
    emit UpdateKeyResultReady(result);
}
