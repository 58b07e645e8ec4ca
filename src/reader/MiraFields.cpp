/*
 * Formats values for reader command fields: amounts as decimal ASCII or as packed digits over F
 * padding, and times and currency codes as fixed-length bytes decoded from hex text.
 */
#include "MiraFields.h"

#include "HexText.h"

namespace MiraFields {

QByteArray swipeAmount(qint64 amount)
{
    // 0 and negatives give an empty field.
    if (amount <= 0)
        return {};
    return QByteArray::number(amount);
}

QByteArray chipAmount(qint64 amount)
{
    // The range check keeps the digits within the 8 placeholder characters; 0 gives FF FF FF F0.
    if (amount < 0 || amount > 99999999)
        return {};
    const QByteArray digits = QByteArray::number(amount);
    QByteArray text(8, 'F');
    text.replace(8 - digits.size(), digits.size(), digits);
    return MiraHex::toBytes(text);
}

QByteArray tradeTime(QByteArrayView text14)
{
    QByteArray bytes;
    MiraHex::hexToBytes(text14.first(std::min<qsizetype>(14, text14.size())), bytes);
    // Short or non-hex text leaves zeros, and the result is always 8 bytes, the last 0xFF.
    bytes.resize(7, '\0');
    bytes.append(char(0xFF));
    return bytes;
}

QByteArray currencyCode(QByteArrayView hexText)
{
    QByteArray bytes;
    MiraHex::hexToBytes(hexText.first(std::min<qsizetype>(4, hexText.size())), bytes);
    // Always 2 bytes: "0156" gives 01 56, while the 3-character "156" decodes left-aligned to 15
    // 60.
    bytes.resize(2, '\0');
    return bytes;
}

} // namespace MiraFields
