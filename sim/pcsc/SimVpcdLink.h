#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

class SimPcscReader;

// The card side of the vsmartcard vpcd driver: a TCP client of the port vpcd
// listens on. Messages both ways are a 2-byte big-endian length and the
// payload; a 1-byte payload from vpcd is a control (00 off, 01 on, 02 reset,
// 04 ATR request), anything longer an APDU.
class SimVpcdLink : public QObject
{
    Q_OBJECT

public:
    SimVpcdLink(SimPcscReader *reader, quint16 port, QObject *parent = nullptr);

    // Connects (retrying until vpcd listens); the reader counts as plugged in.
    void plug();
    // Closes the link: pcscd sees the card (our reader) removed.
    void unplug();
    // Sends the answer held back by a stall, and goes on answering.
    void release();

signals:
    void event(const QByteArray &line);

private:
    void onReadyRead();
    void send(const QByteArray &payload);
    void armQuickAck();
    void answerBuffered();

    SimPcscReader *m_reader;
    quint16 m_port;
    QTcpSocket m_socket;
    QTimer m_retry;
    QByteArray m_buffer;
    QByteArray m_held; // an answer held back (null when none)
    bool m_wanted = false;
};
