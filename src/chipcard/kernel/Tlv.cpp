/*
 * Parses BER-TLV data without copying. readTag and readLength decode one header and check its
 * bounds, and TlvReader::next turns that into spans that point into the caller's buffer, so the
 * buffer must outlive every Tlv. parseSingle, wellFormed, findTag and hasDuplicateTags all walk
 * through TlvReader and recurse into constructed values, up to kMaxDepth levels below the top.
 */
#include "Tlv.h"

#include <algorithm>

namespace emv {

namespace {

// The top level is depth 0; data nested deeper than 8 levels makes wellFormed, findTag and
// collectTags fail.
constexpr int kMaxDepth = 8;

// Reads a tag at data[pos]; advances pos. False when truncated or longer than 4 bytes.
bool readTag(std::span<const std::uint8_t> data, std::size_t &pos, std::uint32_t &tag)
{
    if (pos >= data.size())
        return false;
    // Only when the low five bits are all set do more tag bytes follow. Each further byte with bit
    // 7 set continues the tag: 9F 37 gives 0x9F37, and a fourth byte that still has bit 7 set is
    // rejected.
    std::uint8_t b = data[pos++];
    tag = b;
    if ((b & 0x1F) != 0x1F)
        return true;
    for (int i = 1; i < 4; ++i) {
        if (pos >= data.size())
            return false;
        b = data[pos++];
        tag = (tag << 8) | b;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

bool readLength(std::span<const std::uint8_t> data, std::size_t &pos, std::size_t &length)
{
    if (pos >= data.size())
        return false;
    const std::uint8_t b = data[pos++];
    if (b < 0x80) {
        length = b;
        return true;
    }
    // The long form 0x81 to 0x83 uses the next one to three bytes, so 82 01 00 gives 256; 0x80 and
    // 0x84 and above are rejected.
    const std::size_t count = b & 0x7F;
    if (count == 0 || count > 3 || count > data.size() - pos)
        return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i)
        length = (length << 8) | data[pos++];
    return true;
}

} // namespace

bool isConstructed(std::uint32_t tag)
{
    std::uint32_t first = tag;
    // Shifts down to the leading byte, so 0xBF0C is tested as 0xBF, which has the constructed bit
    // 0x20 set.
    while (first > 0xFF)
        first >>= 8;
    return (first & 0x20) != 0;
}

bool TlvReader::next(Tlv &out)
{
    if (m_error)
        return false;
    // Zero bytes between objects are skipped, so trailing zeros end the walk without an error.
    while (m_pos < m_data.size() && m_data[m_pos] == 0x00)
        ++m_pos;
    if (m_pos >= m_data.size())
        return false;
    const std::size_t start = m_pos;
    std::size_t pos = m_pos;
    std::size_t length = 0;
    // The length is compared with what is left, not as pos + length, so a huge length cannot wrap
    // around.
    if (!readTag(m_data, pos, out.tag) || !readLength(m_data, pos, length) ||
        length > m_data.size() - pos) {
        m_error = true;
        return false;
    }
    out.constructed = isConstructed(out.tag);
    out.value = m_data.subspan(pos, length);
    out.whole = m_data.subspan(start, pos + length - start);
    m_pos = pos + length;
    return true;
}

bool parseSingle(std::span<const std::uint8_t> data, Tlv &out)
{
    TlvReader reader(data);
    if (!reader.next(out))
        return false;
    // Pointer and size must both match, so trailing bytes fail, and so do leading 00 bytes because
    // next skips them.
    return out.whole.data() == data.data() && out.whole.size() == data.size();
}

bool wellFormed(std::span<const std::uint8_t> data, int depth)
{
    if (depth > kMaxDepth)
        return false;
    TlvReader reader(data);
    Tlv t;
    while (reader.next(t)) {
        if (t.constructed && !wellFormed(t.value, depth + 1))
            return false;
    }
    // The loop also stops on an error, so the error flag tells a clean end from a malformed
    // object.
    return !reader.error();
}

bool findTag(std::span<const std::uint8_t> data, std::uint32_t tag, Tlv &out, int depth)
{
    if (depth > kMaxDepth)
        return false;
    TlvReader reader(data);
    Tlv t;
    while (reader.next(t)) {
        if (t.tag == tag) {
            out = t;
            return true;
        }
        // The search is depth-first: a match nested inside an earlier object wins over a later
        // sibling.
        if (t.constructed && findTag(t.value, tag, out, depth + 1))
            return true;
    }
    return false;
}

namespace {
bool collectTags(std::span<const std::uint8_t> data, std::vector<std::uint32_t> &tags, int depth)
{
    if (depth > kMaxDepth)
        return false;
    TlvReader reader(data);
    Tlv t;
    while (reader.next(t)) {
        // One list serves every level, so the same tag inside two different templates also counts
        // as a duplicate.
        if (std::find(tags.begin(), tags.end(), t.tag) != tags.end())
            return false;
        tags.push_back(t.tag);
        if (t.constructed && !collectTags(t.value, tags, depth + 1))
            return false;
    }
    return true;
}
} // namespace

// Also reports true when nesting goes deeper than kMaxDepth, since collectTags fails in that case
// too.
bool hasDuplicateTags(std::span<const std::uint8_t> data)
{
    std::vector<std::uint32_t> tags;
    return !collectTags(data, tags, 0);
}

bool parseDol(std::span<const std::uint8_t> dol, std::vector<DolEntry> &out)
{
    // Cleared first, so after a failure out holds only the entries read before the bad one.
    out.clear();
    std::size_t pos = 0;
    while (pos < dol.size()) {
        DolEntry e{};
        // A tag with no byte after it fails here, before any length is read.
        if (!readTag(dol, pos, e.tag) || pos >= dol.size())
            return false;
        // DOL lengths are one byte in practice; longer forms are still bounded.
        if (!readLength(dol, pos, e.length))
            return false;
        out.push_back(e);
    }
    return true;
}

} // namespace emv
