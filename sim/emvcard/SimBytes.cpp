/*
 * Converts hex text to bytes and back, and writes and reads BER-TLV. tlv joins encodeTag,
 * encodeLength and the value into one object. readObjects and readDol walk a buffer through the
 * shared readTagAt, which moves an index past each tag.
 */
#include "SimBytes.h"

namespace emvsim {

bool fromHex(std::string_view text, Bytes &out)
{
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        // high holds the waiting high nibble, or -1 when there is none. Because blanks are
        // skipped, "1 A" gives 0x1A.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(std::uint8_t(high << 4 | v));
            high = -1;
        }
    }
    // An odd digit count leaves a nibble waiting and returns false, with the complete bytes still
    // in out.
    return high < 0;
}

Bytes hex(std::string_view text)
{
    Bytes out;
    // On bad text the bytes decoded before the first bad digit are returned.
    fromHex(text, out);
    return out;
}

std::string toHex(const Bytes &data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes encodeTag(std::uint32_t tag)
{
    Bytes out;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint8_t b = std::uint8_t(tag >> shift);
        // Leading zero bytes are dropped, but the last byte is always kept: 0x9F02 gives 9F 02 and
        // 0 gives 00.
        if (b || started || shift == 0) {
            out.push_back(b);
            started = true;
        }
    }
    return out;
}

Bytes encodeLength(std::size_t length)
{
    if (length < 0x80)
        return {std::uint8_t(length)};
    if (length < 0x100)
        return {0x81, std::uint8_t(length)};
    // For example, 200 gives 81 C8 and 300 gives 82 01 2C.
    return {0x82, std::uint8_t(length >> 8), std::uint8_t(length)};
}

Bytes tlv(std::uint32_t tag, const Bytes &value)
{
    Bytes out = encodeTag(tag);
    append(out, encodeLength(value.size()));
    append(out, value);
    return out;
}

void append(Bytes &to, const Bytes &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

namespace {
bool readTagAt(const Bytes &d, std::size_t &i, std::uint32_t &tag)
{
    if (i >= d.size())
        return false;
    tag = d[i++];
    // Low five bits all set mean that more tag bytes follow, each further byte with bit 8 set
    // adding one more. The tag > 0xFFFFFF check stops a tag at four bytes.
    if ((tag & 0x1F) == 0x1F) {
        do {
            if (i >= d.size() || tag > 0xFFFFFF)
                return false;
            tag = tag << 8 | d[i];
        } while (d[i++] & 0x80);
    }
    return true;
}
} // namespace

bool readObjects(const Bytes &d, std::vector<SimObject> &out)
{
    out.clear();
    std::size_t i = 0;
    while (i < d.size()) {
        std::uint32_t tag;
        if (!readTagAt(d, i, tag) || i >= d.size())
            return false;
        std::size_t len = d[i++];
        if (len & 0x80) {
            const std::size_t n = len & 0x7F;
            // Only one or two length bytes are accepted, and 0x80 is rejected.
            if (n == 0 || n > 2 || i + n > d.size())
                return false;
            len = 0;
            for (std::size_t k = 0; k < n; ++k)
                len = len << 8 | d[i++];
        }
        // The check subtracts from the size instead of adding to i, so it cannot wrap.
        if (len > d.size() - i)
            return false;
        out.push_back(
            {tag, Bytes(d.begin() + std::ptrdiff_t(i), d.begin() + std::ptrdiff_t(i + len))});
        i += len;
    }
    return true;
}

bool readDol(const Bytes &dol, std::vector<std::pair<std::uint32_t, std::size_t>> &out)
{
    out.clear();
    std::size_t i = 0;
    while (i < dol.size()) {
        std::uint32_t tag;
        if (!readTagAt(dol, i, tag) || i >= dol.size())
            return false;
        // A data object list entry has a one-byte length with no long form: 9F 02 06 gives
        // (0x9F02, 6).
        out.emplace_back(tag, dol[i++]);
    }
    return true;
}

} // namespace emvsim
