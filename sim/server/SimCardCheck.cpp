/*
 * Judges a reader's card data in the order judge follows: a folded MAC over the track block, PIN
 * block, PSAM id and terminal id must match, then the track 2 block is decrypted into a 13 to 19
 * digit card number, and only then is the PIN block decrypted and unmixed with that number to
 * compare its digits.
 */
#include "SimCardCheck.h"

#include "SimCrypto.h"

namespace {

// Also true for an empty array, since both counts are zero.
bool allZero(const QByteArray &bytes)
{
    return bytes.count('\0') == bytes.size();
}

} // namespace

QByteArray SimCardCheck::cardNumber(const QByteArray &trackKey, const QByteArray &trackBlock)
{
    // A length byte, then whole 8-byte blocks of the zero-padded track 2 text.
    if (trackBlock.size() < 9 || quint8(trackBlock[0]) != trackBlock.size() - 1 ||
        (trackBlock.size() - 1) % 8 != 0)
        return {};
    // A 17-byte block whose first byte is 16 passes the check above, giving two 8-byte blocks to
    // decrypt.
    QByteArray track2 = SimCrypto::desEcb(trackKey, trackBlock.mid(1), false);
    while (track2.endsWith('\0'))
        track2.chop(1);
    qsizetype separator = track2.indexOf('=');
    if (separator < 0)
        separator = track2.indexOf('D');
    const QByteArray number = track2.left(separator);
    // When no separator is found, left(-1) returns the whole text, so the separator test is needed
    // here too.
    if (separator < 0 || number.size() < 13 || number.size() > 19)
        return {};
    for (const char c : number) {
        if (c < '0' || c > '9')
            return {};
    }
    return number;
}

QByteArray SimCardCheck::pinDigits(const QByteArray &pinKey, const QByteArray &pinBlock,
                                   const QByteArray &cardNumber)
{
    if (pinBlock.size() < 8)
        return {};
    QByteArray clear = SimCrypto::desEcb(pinKey, pinBlock.left(8), false);
    // The twelve rightmost digits of the card number without its check digit.
    const QByteArray pan = QByteArray::fromHex("0000" + cardNumber.right(13).left(12));
    if (clear.size() != 8 || pan.size() != 8)
        return {};
    for (int i = 0; i < 8; ++i)
        clear[i] = char(clear[i] ^ pan[i]);
    const QByteArray nibbles = clear.toHex().toUpper();
    // A clear block like "041234FFFFFFFFFF" starts with nibble 0, then length 4, digits "1234",
    // and F filler.
    const int length = nibbles.mid(1, 1).toInt(nullptr, 16);
    if (nibbles[0] != '0' || length < 4 || length > 12)
        return {};
    const QByteArray digits = nibbles.mid(2, length);
    const QByteArray filler = nibbles.mid(2 + length);
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return {};
    }
    return filler.count('F') == filler.size() ? digits : QByteArray();
}

SimCardCheck::Verdict SimCardCheck::judge(const Keys &keys, const QString &trackData,
                                          const QString &cardPin, const QString &mac)
{
    const QByteArray track = QByteArray::fromHex(trackData.toLatin1());
    const QByteArray pinBlock = QByteArray::fromHex(cardPin.toLatin1());
    const QByteArray expected =
        SimCrypto::foldMac(SimCrypto::sessionMacKey(keys.checkKey, keys.terminalId),
                           track + pinBlock + keys.psamId + keys.terminalId);
    // An empty MAC from the fold is refused rather than compared.
    if (expected.isEmpty() || QByteArray::fromHex(mac.toLatin1()) != expected)
        return Verdict::BadMac;
    const QByteArray number = cardNumber(keys.trackKey, track);
    if (number.isEmpty())
        return Verdict::BadCard;
    // No PIN block, or an empty one, when the cardholder entered none.
    if (allZero(pinBlock))
        return Verdict::Good;
    return pinDigits(keys.pinKey, pinBlock, number) == keys.pin ? Verdict::Good : Verdict::WrongPin;
}
