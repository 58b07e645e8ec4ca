/*
 * Converts between hexadecimal text and bytes, two nibbles per byte, with an optional right
 * alignment for odd lengths; toBytes and toHex are the whole-length, left-aligned shorthands.
 */
#include "HexText.h"

namespace {

// Value 0 to 15 of a hex digit in either case, or -1 for any other character.
int nibbleValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

namespace MiraHex {

bool hexToBytes(QByteArrayView text, QByteArray &out, bool rightAlign)
{
    const qsizetype length = text.size();
    // Pre-zeroed, so a failing character leaves zeros after it and an odd left-aligned text ends
    // in a zero low nibble: "ABC" gives AB C0.
    out = QByteArray((length + 1) / 2, '\0');
    // Position of the first character in nibbles: one further when a right-aligned
    // odd text leaves the first high nibble empty.
    const qsizetype shift = (rightAlign && (length % 2) == 1) ? 1 : 0;
    for (qsizetype i = 0; i < length; ++i) {
        const int value = nibbleValue(text[i]);
        if (value < 0)
            return false;
        const qsizetype nibble = i + shift;
        // Each write masks in only its own nibble: right-aligned "ABC" sets nibbles 1 to 3 and
        // gives 0A BC.
        char &byte = out[nibble / 2];
        if (nibble % 2 == 0)
            byte = char((uchar(byte) & 0x0F) | (value << 4));
        else
            byte = char((uchar(byte) & 0xF0) | value);
    }
    return true;
}

QByteArray bytesToHex(QByteArrayView bytes, int nibbleCount, bool rightAlign)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const qsizetype available = bytes.size() * 2;
    // The count is clamped to the range 0 to twice the byte count.
    if (nibbleCount < 0)
        nibbleCount = 0;
    if (nibbleCount > available)
        nibbleCount = int(available);
    // Right-aligned, bytes 0A BC with a count of 3 read nibbles 1 to 3 and give "ABC".
    const qsizetype shift = (rightAlign && (nibbleCount % 2) == 1) ? 1 : 0;
    QByteArray text;
    text.reserve(nibbleCount);
    for (qsizetype i = 0; i < nibbleCount; ++i) {
        const qsizetype nibble = i + shift;
        if (nibble >= available)
            break;
        const uchar byte = uchar(bytes[nibble / 2]);
        text.append(digits[(nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F)]);
    }
    return text;
}

QByteArray toBytes(QByteArrayView text, bool *ok)
{
    QByteArray out;
    const bool good = hexToBytes(text, out, false);
    // ok may be null; the bytes are returned even when decoding failed.
    if (ok)
        *ok = good;
    return out;
}

QByteArray toHex(QByteArrayView bytes)
{
    return bytesToHex(bytes, int(bytes.size() * 2), false);
}

} // namespace MiraHex
