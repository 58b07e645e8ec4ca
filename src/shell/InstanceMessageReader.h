#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QLocalSocket;

// Reads the one message that a later start sends over the single-instance
// channel, without ever waiting on the GUI thread. The sender gets TotalMs in
// all and MaxBytes of room. The message is whole when the sender closes, or
// when it has sent something and then stays quiet for QuietMs (a sender may
// keep its end open). A sender that breaks a limit, or sends nothing, is cut
// off and its bytes are dropped with a log line.
class InstanceMessageReader : public QObject
{
    Q_OBJECT

public:
    static constexpr int TotalMs = 1000;
    static constexpr int QuietMs = 100;
    static constexpr qsizetype MaxBytes = 16 * 1024; // an order is a few hundred bytes

    // Takes the socket over and deletes itself, with the socket, when done.
    InstanceMessageReader(QLocalSocket *socket, QObject *parent);

signals:
    void messageRead(const QByteArray &message);

private:
    void readSome();
    void finish();
    void drop(const char *reason);
    void close();

    QLocalSocket *m_socket;
    QByteArray m_message;
    QTimer m_deadline;
    QTimer m_quiet;
    bool m_done = false;
};
