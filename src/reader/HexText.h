#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Conversions between reader bytes and their hexadecimal text.
namespace MiraHex {

// Decodes text into (length + 1) / 2 bytes, high nibble first. With rightAlign
// and an odd length the first character fills the low nibble of the first byte;
// otherwise an odd last character fills a high nibble. A character that is not
// a hex digit stops the conversion: out keeps the bytes decoded so far, zeros
// after them, and the result is false.
bool hexToBytes(QByteArrayView text, QByteArray &out, bool rightAlign = false);

// Writes nibbleCount characters (0-9, A-F), high nibble first. With rightAlign
// and an odd count the high nibble of the first byte is skipped.
QByteArray bytesToHex(QByteArrayView bytes, int nibbleCount, bool rightAlign = false);

// Shorthands: whole texts and whole byte arrays.
QByteArray toBytes(QByteArrayView text, bool *ok = nullptr);
QByteArray toHex(QByteArrayView bytes);

} // namespace MiraHex
