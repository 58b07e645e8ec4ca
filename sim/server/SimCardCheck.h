#pragma once

#include <QByteArray>
#include <QString>

// The server's judgement of the card data a trade carries, as the reader made
// it: the reader's MAC over its track block, PIN block, PSAM id and terminal id
// under the session MAC key of the check key the server handed out; the track
// block it can open with the reader's track key; and the PIN block, opened with
// the reader's PIN key, holding the card's PIN.
class SimCardCheck
{
public:
    struct Keys
    {
        QByteArray terminalId; // the reader's id bytes
        QByteArray psamId;     // the PSAM id bytes
        QByteArray checkKey;   // the check key ("tck") last handed out
        QByteArray trackKey;   // two-key 3DES
        QByteArray pinKey;     // two-key 3DES
        QByteArray pin;        // the card's PIN digits
    };
    enum class Verdict { Good, BadMac, BadCard, WrongPin };

    // trackData, cardPin and mac are the hexadecimal texts of the request.
    static Verdict judge(const Keys &keys, const QString &trackData, const QString &cardPin,
                         const QString &mac);

    // The card number inside a track block, empty when it cannot be read.
    static QByteArray cardNumber(const QByteArray &trackKey, const QByteArray &trackBlock);
    // The PIN digits inside a format-0 PIN block, empty when it is not one.
    static QByteArray pinDigits(const QByteArray &pinKey, const QByteArray &pinBlock,
                                const QByteArray &cardNumber);
};
