/*
 * Connects to vpcd on the loopback port as a TCP client, rebuilds the length-prefixed messages
 * from the byte stream and hands each APDU to the reader, writing its answer back in the same
 * framing. The socket's signals drive the work: plug starts a connection, and while m_wanted is
 * set, failed attempts and lost links start a single-shot 50 ms retry timer. An answer goes out at
 * once, after the reader's answer delay, or is kept in m_held until a timer or release. While an
 * answer is held, no further message is read. unplug clears m_wanted before aborting, so the
 * disconnect it causes starts no retry.
 */
#include "SimVpcdLink.h"

#include "SimPcscReader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

SimVpcdLink::SimVpcdLink(SimPcscReader *reader, quint16 port, QObject *parent)
    : QObject(parent)
    , m_reader(reader)
    , m_port(port)
{
    m_retry.setInterval(50);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_wanted)
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    });
    // Runs once per connection, so a reconnect sets both options again.
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // vpcd writes length and payload separately: without these every
        // message waits for the peer's delayed acknowledgement.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        armQuickAck();
        emit event("plugged");
    });
    // errorOccurred also fires on a connected socket; retrying only when not connected leaves
    // dropped connections to the disconnected handler.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_wanted)
            m_retry.start();
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        // A partial message from the old connection must not be read as the start of the next one.
        m_buffer.clear();
        if (m_wanted) {
            emit event("link lost");
            m_retry.start();
        }
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &SimVpcdLink::onReadyRead);
}

void SimVpcdLink::plug()
{
    m_wanted = true;
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
}

void SimVpcdLink::unplug()
{
    m_wanted = false;
    // A release that comes later finds m_held null and does nothing.
    m_held = QByteArray();
    m_retry.stop();
    m_socket.abort();
    m_buffer.clear();
}

// On Linux TCP_QUICKACK is not permanent, because the kernel may switch back to delayed
// acknowledgements, so this is set again after every read.
void SimVpcdLink::armQuickAck()
{
    const int on = 1;
    const qintptr fd = m_socket.socketDescriptor();
    if (fd >= 0)
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void SimVpcdLink::send(const QByteArray &payload)
{
    QByteArray message;
    // Two big-endian length bytes: a 258-byte payload gets the prefix 01 02.
    message.append(char((payload.size() >> 8) & 0xff));
    message.append(char(payload.size() & 0xff));
    message.append(payload);
    m_socket.write(message);
    m_socket.flush();
}

void SimVpcdLink::onReadyRead()
{
    // One read may bring part of a message or several messages; what is left over waits in
    // m_buffer.
    m_buffer.append(m_socket.readAll());
    armQuickAck();
    answerBuffered();
}

void SimVpcdLink::answerBuffered()
{
    // vpcd waits for each answer; while one is held back nothing else is read.
    while (m_held.isNull() && m_buffer.size() >= 2) {
        // For example, the bytes 00 05 followed by five bytes make a 5-byte payload.
        const int length = (quint8(m_buffer[0]) << 8) | quint8(m_buffer[1]);
        if (m_buffer.size() < 2 + length)
            return;
        const QByteArray payload = m_buffer.mid(2, length);
        m_buffer.remove(0, 2 + length);
        // One-byte payloads are controls, and only the ATR request gets an answer; power-off,
        // power-on and reset are consumed silently.
        if (payload.size() == 1) {
            if (payload[0] == 0x04)
                send(SimPcscReader::atr());
            continue;
        }
        bool vanish = false;
        int hold = -1;
        const QByteArray answer = m_reader->apdu(payload, &vanish, &hold);
        // unplug also clears m_buffer, so nothing is left to answer here.
        if (vanish) {
            unplug();
            return;
        }
        // pcscd sends nothing more until this answer has come.
        if (const int delay = m_reader->takeAnswerDelay(); delay > 0) {
            QTimer::singleShot(delay, this, [this, answer] { send(answer); });
            continue;
        }
        if (hold < 0) {
            send(answer);
            continue;
        }
        // A hold of 0 waits for a "release" control line; a positive hold releases by timer.
        m_held = answer;
        if (hold > 0)
            QTimer::singleShot(hold, this, &SimVpcdLink::release);
    }
}

void SimVpcdLink::release()
{
    // A second release, or one after unplug, finds nothing held.
    if (m_held.isNull())
        return;
    const QByteArray answer = m_held;
    m_held = QByteArray();
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        send(answer);
    // Goes on with messages that arrived while the answer was held.
    answerBuffered();
}
