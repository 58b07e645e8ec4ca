#pragma once

#include <QApplication>
#include <QSharedMemory>

class QLocalServer;

// The application object that keeps one instance per user session. The first
// instance holds a one-byte shared-memory segment and a local server under the
// key; later starts hand their message to it over a local socket.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    static constexpr int WaitMs = 1000;
    // Connections read at the same time; later ones wait their turn, first in
    // the local server's queue (PendingMax), then in the system's backlog, so
    // that a flood of connections cannot take every descriptor of the
    // program: Qt's local server stops listening for good when accept() fails.
    static constexpr int MaxConnections = 8;
    static constexpr int PendingMax = 8;

    SingleApplication(int &argc, char **argv, const QString &key);

    bool isRunning() const { return m_running; }
    bool hasChannel() const { return m_server != nullptr; }
    bool isListening() const;
    // Connections whose message is being read now.
    int openConnections() const { return m_openConnections; }

    // Sends one message to the first instance; true when it got there.
    bool sendMessage(const QString &message);

    // A segment left by an instance that crashed outlives it here, and nobody
    // answers on the channel. Checks for that case and, when so, becomes the
    // first instance. Returns true when this instance took over.
    bool takeOverIfStale();

signals:
    void messageAvailable(const QString &message);

public slots:
    // Takes the waiting connections, as many as MaxConnections allows; each
    // message is read in the background and arrives as messageAvailable().
    void receiveMessage();

private:
    bool becomeFirstInstance();
    bool firstInstanceAnswers() const;

    QString m_key;
    bool m_running = false;
    QSharedMemory m_sharedMemory;
    QLocalServer *m_server = nullptr;
    int m_openConnections = 0;
};
