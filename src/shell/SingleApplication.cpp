/*
 * Keeps one instance per session. The constructor tries to attach to a shared-memory segment under
 * the key; if it can, this process is a later start. Otherwise it creates the segment and listens
 * on a local server under the same key. A later start sends one UTF-8 message per connection, and
 * the first instance hands each accepted socket to an InstanceMessageReader and re-emits what it
 * reads as messageAvailable. takeOverIfStale lets a later start claim the key when nobody answers.
 */
#include "SingleApplication.h"

#include "InstanceMessageReader.h"
#include "ShellLog.h"

#include <QLocalServer>
#include <QLocalSocket>

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
    , m_key(key)
{
    m_sharedMemory.setKey(m_key);
    if (m_sharedMemory.attach()) {
        m_running = true;
        return;
    }
    becomeFirstInstance();
}

bool SingleApplication::becomeFirstInstance()
{
    m_running = false;
    // create fails, for example, when the segment already exists. No server is made then, so
    // hasChannel() and isRunning() both stay false.
    if (!m_sharedMemory.create(1)) {
        qCDebug(lcShell, "Unable to create single instance.");
        return false;
    }
    m_server = new QLocalServer(this);
    // A full queue makes the server leave further connections to the system.
    m_server->setMaxPendingConnections(PendingMax);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::receiveMessage);
    // A socket file left by a crashed instance would block listening.
    QLocalServer::removeServer(m_key);
    if (!m_server->listen(m_key))
        qCDebug(lcShell) << "single instance channel:" << m_server->errorString();
    return true;
}

bool SingleApplication::firstInstanceAnswers() const
{
    QLocalSocket socket;
    socket.connectToServer(m_key, QIODevice::WriteOnly);
    const bool answered = socket.waitForConnected(WaitMs);
    // Only reachability counts here: abort drops the connection at once without writing anything.
    socket.abort();
    return answered;
}

bool SingleApplication::takeOverIfStale()
{
    if (!m_running || firstInstanceAnswers())
        return false;
    qCDebug(lcShell, "no instance answers on the channel: taking over");
    // Detaching the last attachment removes the stale segment.
    m_sharedMemory.detach();
    return becomeFirstInstance();
}

bool SingleApplication::sendMessage(const QString &message)
{
    if (!m_running)
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_key, QIODevice::WriteOnly);
    if (!socket.waitForConnected(WaitMs)) {
        qCDebug(lcShell) << socket.errorString();
        return false;
    }
    socket.write(message.toUtf8());
    if (!socket.waitForBytesWritten(WaitMs)) {
        qCDebug(lcShell) << socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool SingleApplication::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleApplication::receiveMessage()
{
    // Each pass takes one pending connection. With eight open, the rest stay queued until a reader
    // is destroyed.
    while (m_openConnections < MaxConnections) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        ++m_openConnections;
        auto *reader = new InstanceMessageReader(socket, this);
        connect(reader, &InstanceMessageReader::messageRead, this,
                [this](const QByteArray &message) {
                    emit messageAvailable(QString::fromUtf8(message));
                });
        // Its place goes to the next connection waiting, if any.
        connect(reader, &QObject::destroyed, this, [this] {
            // The count drops before the recursive call, so the freed slot lets the loop take one
            // more waiting connection.
            --m_openConnections;
            receiveMessage();
        });
    }
}
