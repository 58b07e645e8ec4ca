#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Value formats of the reader command fields.
namespace MiraFields {

// Decimal ASCII digits without leading zeros; empty for 0 (and below).
QByteArray swipeAmount(qint64 amount);
// The amount's decimal digits right-aligned over "FFFFFFFF", as 4 bytes
// (12345 gives FF F1 23 45). Empty when the amount does not fit 8 digits.
QByteArray chipAmount(qint64 amount);
// "yyyyMMddHHmmss" as 7 bytes of hex text, then 0xFF.
QByteArray tradeTime(QByteArrayView text14);
// Hexadecimal text as 2 bytes (the currency of every request, yuan, is "0156").
QByteArray currencyCode(QByteArrayView hexText);

// Currency of the chip follow-up of a swipe: yuan, like every request's "156".
inline constexpr char kYuanCurrency[] = "0156";

} // namespace MiraFields
