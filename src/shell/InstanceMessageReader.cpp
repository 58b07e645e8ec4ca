/*
 * Collects the bytes of one incoming local connection, driven by two single-shot timers and the
 * socket's signals. readSome appends whatever is available and restarts the quiet timer. finish
 * and drop both end through close. m_done makes whichever of them comes first the only outcome, so
 * messageRead is emitted at most once.
 */
#include "InstanceMessageReader.h"

#include "ShellLog.h"

#include <QLocalSocket>

InstanceMessageReader::InstanceMessageReader(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    // Bytes beyond this stay with the system until read, so a flood cannot
    // grow the program's memory.
    socket->setReadBufferSize(MaxBytes + 1);
    m_deadline.setSingleShot(true);
    m_quiet.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { drop("not whole in time"); });
    connect(&m_quiet, &QTimer::timeout, this, &InstanceMessageReader::finish);
    connect(socket, &QLocalSocket::readyRead, this, &InstanceMessageReader::readSome);
    connect(socket, &QLocalSocket::disconnected, this, &InstanceMessageReader::finish);
    m_deadline.start(TotalMs);
    readSome(); // bytes may have come with the connection
}

void InstanceMessageReader::readSome()
{
    if (m_done)
        return;
    // Reads at most one byte past the limit. That is enough to tell a message that is too large
    // from one of exactly MaxBytes.
    m_message += m_socket->read(MaxBytes + 1 - m_message.size());
    if (m_message.size() > MaxBytes) {
        drop("too large");
        return;
    }
    // The quiet timer starts only once something has arrived. A sender that stays silent is
    // therefore ended by the deadline, and its connection is dropped.
    if (!m_message.isEmpty())
        m_quiet.start(QuietMs);
}

void InstanceMessageReader::finish()
{
    // Picks up any bytes that arrived together with the disconnect before the result is decided.
    readSome();
    if (m_done)
        return;
    m_done = true;
    close();
    if (m_message.isEmpty())
        qCDebug(lcShell, "single instance connection closed without a message");
    else
        emit messageRead(m_message);
}

void InstanceMessageReader::drop(const char *reason)
{
    if (m_done)
        return;
    m_done = true;
    qCWarning(lcShell).nospace() << "single instance message dropped (" << reason << "), "
                                 << m_message.size() << " bytes read";
    close();
}

void InstanceMessageReader::close()
{
    m_deadline.stop();
    m_quiet.stop();
    // abort, unlike a normal close, throws away unread data at once. deleteLater then removes the
    // socket too, because it was made this object's child.
    m_socket->abort();
    deleteLater();
}
