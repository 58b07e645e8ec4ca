#pragma once

#include <QByteArray>
#include <QString>

// The simulated reader's identity and keys, kept in <state dir>/reader.ini so
// that the payment-server simulator can read the same values (see README.md).
struct SimIdentity
{
    QByteArray terminalId; // 10 bytes, the reader's pos id
    QByteArray psamId;     // 8 bytes
    QByteArray checkKey;   // 16 bytes, the terminal check key ("tck") the server hands out
    int keyVersion = 1;
    QByteArray trackKey; // 16 bytes, two-key 3DES key of the track block
    QByteArray pinKey;   // 16 bytes, two-key 3DES key of the PIN block
    QByteArray track2;   // track-2 text of the simulated card
    QByteArray pin;      // PIN digits the simulated cardholder types
    QByteArray pan;      // card number, taken from track 2

    static SimIdentity defaults();
    // Reads <dir>/reader.ini, writing it with the defaults first when absent.
    static SimIdentity loadOrCreate(const QString &dir, QString *error);
    bool save(const QString &dir) const;

    QByteArray sessionMacKey() const;
};
