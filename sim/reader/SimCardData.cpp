/*
 * Builds the byte bodies of the simulated reader's swipe and chip replies from a SimIdentity.
 * cardBlock encrypts the track and PIN and MACs them with the session key. swipeBody wraps that
 * block with status bytes and the card's plain details. iccData assembles EMV tag-length-value
 * data, and chipBody frames it, followed by a full swipe body when asked.
 */
#include "SimCardData.h"

#include "SimCrypto.h"

#include <QStringBuilder>

namespace {

QByteArray prefixed(const QByteArray &bytes)
{
    QByteArray out;
    out.append(char(bytes.size()));
    out.append(bytes);
    return out;
}

// Pads with the given byte to a multiple of 8: the 37-character default track becomes 40 bytes
// before encryption.
QByteArray padded(QByteArray data, char pad)
{
    while (data.size() % 8 != 0)
        data.append(pad);
    return data;
}

// The tag comes from hex text, followed by a single length byte, so each value must stay under 256
// bytes.
QByteArray tlv(const char *tagHex, const QByteArray &value)
{
    QByteArray out = QByteArray::fromHex(tagHex);
    out.append(char(value.size()));
    out.append(value);
    return out;
}

} // namespace

namespace SimCardData {

CardBlock cardBlock(const SimIdentity &id)
{
    const QByteArray track = SimCrypto::desEcb(id.trackKey, padded(id.track2, '\0'), true);
    // ISO 9564 format 0 PIN block.
    QByteArray pinField = "0" + QByteArray::number(id.pin.size()) + id.pin;
    pinField = pinField.leftJustified(16, 'F');
    // This takes the twelve PAN digits before the last one. For 6222021234567890123, right(13) is
    // 1234567890123 and left(12) is 123456789012, so the field is 0000123456789012; the loop below
    // XORs it into the PIN field byte by byte.
    const QByteArray panField = "0000" + id.pan.right(13).left(12);
    QByteArray clearPin = QByteArray::fromHex(pinField);
    const QByteArray panBytes = QByteArray::fromHex(panField);
    for (int i = 0; i < 8; ++i)
        clearPin[i] = char(clearPin[i] ^ panBytes[i]);
    CardBlock block;
    block.track = prefixed(track);
    // The 8 encrypted bytes plus four zero bytes form the 12-byte PIN block.
    block.pin = SimCrypto::desEcb(id.pinKey, clearPin, true) + QByteArray(4, '\0');
    // The MAC covers the track block with its length byte, the PIN block, the PSAM id and the
    // terminal id, in that order. It depends on the session key, so it changes whenever the check
    // key changes.
    block.mac =
        SimCrypto::foldMac(id.sessionMacKey(), block.track + block.pin + id.psamId + id.terminalId);
    return block;
}

QByteArray swipeBody(const SimIdentity &id, quint8 cardStatus)
{
    const CardBlock block = cardBlock(id);
    QByteArray body;
    body.append(char(cardStatus));
    body.append(char(0x00));
    body.append(block.track);
    body.append(block.pin);
    body.append(id.psamId);
    body.append(id.terminalId);
    body.append(block.mac);
    const int equals = int(id.track2.indexOf('='));
    body.append(prefixed("01"));
    // The displayed PAN keeps the first six and last four digits; a 19-digit PAN gets nine stars.
    body.append(prefixed(id.pan.left(6) + QByteArray(id.pan.size() - 10, '*') + id.pan.right(4)));
    // This is the four characters after '=' and then the three after those: 2812 and 201 for the
    // default track.
    body.append(prefixed(id.track2.mid(equals + 1, 4)));
    body.append(prefixed(id.track2.mid(equals + 5, 3)));
    body.append(prefixed(QByteArray()));
    body.append(QByteArray(8, '\0'));
    body.append(prefixed(QByteArray::fromHex("01")));
    return body;
}

QByteArray iccData(const SimIdentity &id, const QByteArray &amount4, const QByteArray &time8,
                   const QByteArray &currency2)
{
    // The unpredictable number is fixed, so the same amount, time and currency always give the
    // same cryptogram.
    const QByteArray unpredictable = QByteArray::fromHex("1a2b3c4d");
    const QByteArray cryptogram =
        SimCrypto::foldMac(id.sessionMacKey(), amount4 + time8 + currency2 + unpredictable);
    QByteArray data;
    data += tlv("9f26", cryptogram);
    data += tlv("9f27", QByteArray::fromHex("80"));
    data += tlv("9f10", QByteArray::fromHex("07010103a0a802010a010000000000"));
    data += tlv("9f37", unpredictable);
    data += tlv("9f36", QByteArray::fromHex("0012"));
    data += tlv("95", QByteArray::fromHex("0000000800"));
    // Only bytes 1 to 3 of the 8-byte time go into this tag.
    data += tlv("9a", time8.mid(1, 3));
    data += tlv("9c", QByteArray::fromHex("00"));
    // The 4-byte amount is widened to six bytes with two leading zero bytes.
    data += tlv("9f02", QByteArray::fromHex("0000") + amount4);
    data += tlv("5f2a", currency2);
    data += tlv("82", QByteArray::fromHex("7c00"));
    data += tlv("9f1a", currency2);
    data += tlv("9f03", QByteArray(6, '\0'));
    return data;
}

QByteArray chipBody(const SimIdentity &id, quint8 tradeResult, int variantBytes,
                    const QByteArray &icc, bool withCardBlock)
{
    QByteArray body;
    body.append(char(0x00));
    body.append(char(withCardBlock ? 0x11 : 0x00));
    body.append(char(tradeResult));
    body.append(char(0x01));
    body.append(prefixed(QByteArray()));
    body.append(char(0x00));
    body.append(QByteArray(variantBytes, '\0'));
    // The ICC length is written as two bytes, high byte first.
    body.append(char((icc.size() >> 8) & 0xFF));
    body.append(char(icc.size() & 0xFF));
    body.append(icc);
    // The card block follows only when EncrptMode 0x11 was written above; it carries card status
    // 0x01.
    if (withCardBlock)
        body.append(swipeBody(id, 0x01));
    return body;
}

} // namespace SimCardData
