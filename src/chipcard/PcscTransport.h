#pragma once

#include <QByteArray>
#include <QString>

// One reader frame per call over a connection of its own: context, exclusive
// connection, APDU 9E 00 with the frame, APDU 9E 0B with the Le the reader
// announced, disconnect. Stateless; one instance per process.
class PcscTransport
{
public:
    static PcscTransport *instance();

    static constexpr int ReplyCapacity = 512;
    static constexpr QByteArrayView NotConnected{"device is not connected"};

    // reply: the reader's reply frame followed by the status word of APDU 2;
    // on any PC/SC failure "device is not connected" and false.
    bool transmit(const QByteArray &frame, QByteArray &reply);
    // Prints every reader name; false when the list cannot be read.
    bool listReaders();

    // Whether the answer to APDU 1 (61 xx) says the reader took the frame and
    // has a reply of xx bytes (low byte) to fetch.
    static bool frameTaken(const QByteArray &firstAnswer);

    // The configured reader name (a prefix of the name pcsc-lite shows).
    static QString readerName();

private:
    PcscTransport() = default;
};
