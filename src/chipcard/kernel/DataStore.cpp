/*
 * Keeps a transaction's data objects in one fixed arena, chained into buckets by tag modulo 270.
 * Nodes are only ever appended at m_top: a value replaced by one of another length gets a new
 * node, and the old space stays used until reset or clearObjects. The tag helpers below decide
 * which tags a card may not supply and write tags and lengths in TLV form for buildList.
 */
#include "DataStore.h"

#include <algorithm>
#include <cstring>

namespace emv {

namespace {
constexpr std::size_t kHeader = 12;
constexpr std::int32_t kNone = -1;

std::size_t padded(std::size_t length)
{
    // Rounds up to a multiple of 4, e.g. 5 gives 8 and 8 stays 8, so every node header stays
    // 4-aligned.
    return (length + 3) & ~std::size_t(3);
}
} // namespace

void DataStore::reset(std::size_t reserved)
{
    m_arena.fill(0);
    m_reserved = (std::min(reserved, kArenaSize) + 3) & ~std::size_t(3);
    if (m_reserved > kArenaSize)
        m_reserved = kArenaSize;
    clearObjects();
}

void DataStore::clearObjects()
{
    // Every bucket head becomes -1, an empty chain, so the old nodes are no longer reached
    // although their bytes are not erased.
    m_buckets.fill(kNone);
    m_top = m_reserved;
}

std::uint32_t DataStore::word(std::size_t offset) const
{
    std::uint32_t v;
    std::memcpy(&v, m_arena.data() + offset, 4);
    return v;
}

void DataStore::setWord(std::size_t offset, std::uint32_t value)
{
    std::memcpy(m_arena.data() + offset, &value, 4);
}

long DataStore::find(std::uint32_t tag) const
{
    // Follows the link word at offset 8 of each node until -1; offset 0 can be a real node when
    // nothing is reserved, so -1 and not 0 ends a chain.
    for (std::int32_t node = m_buckets[tag % kBuckets]; node != kNone;
         node = std::int32_t(word(std::size_t(node) + 8))) {
        if (word(std::size_t(node)) == tag)
            return node;
    }
    return -1;
}

int DataStore::set(std::uint32_t tag, std::size_t length, const std::uint8_t *value, bool overwrite)
{
    const long existing = find(tag);
    if (existing >= 0) {
        if (!overwrite)
            return kDuplicate;
        // With the same length the value is rewritten in place and no arena space is used; a null
        // value zeroes it.
        if (word(std::size_t(existing) + 4) == length) {
            std::uint8_t *dst = m_arena.data() + existing + kHeader;
            if (value && length > 0)
                std::memmove(dst, value, length);
            else if (!value)
                std::memset(dst, 0, length);
            return 0;
        }
    }
    // Checked before the old node is unlinked, so a full store keeps the old value and returns
    // kFull. With m_top at 8180, a 1-byte value needs 12 + 4 = 16 bytes but only 12 remain.
    if (length > kArenaSize || kHeader + padded(length) > kArenaSize - m_top)
        return kFull;
    if (existing >= 0) {
        // Unlink the old node; its space stays used until the store is emptied.
        std::int32_t *link = &m_buckets[tag % kBuckets];
        while (*link != kNone && *link != existing)
            link = reinterpret_cast<std::int32_t *>(m_arena.data() + *link + 8);
        if (*link == existing) {
            const std::uint32_t next = word(std::size_t(existing) + 8);
            std::memcpy(link, &next, 4);
        }
    }
    const std::size_t node = m_top;
    setWord(node, tag);
    setWord(node + 4, std::uint32_t(length));
    // The new node becomes the head of its bucket, ahead of the older nodes there.
    setWord(node + 8, std::uint32_t(m_buckets[tag % kBuckets]));
    std::uint8_t *dst = m_arena.data() + node + kHeader;
    std::memset(dst, 0, padded(length));
    if (value && length > 0)
        std::memcpy(dst, value, length);
    m_buckets[tag % kBuckets] = std::int32_t(node);
    m_top += kHeader + padded(length);
    return 0;
}

std::span<const std::uint8_t> DataStore::get(std::uint32_t tag) const
{
    const long node = find(tag);
    if (node < 0)
        return {};
    return {m_arena.data() + node + kHeader, word(std::size_t(node) + 4)};
}

std::uint8_t *DataStore::valueFor(std::uint32_t tag)
{
    const long node = find(tag);
    return node < 0 ? nullptr : m_arena.data() + node + kHeader;
}

bool isTerminalOnlyTag(std::uint32_t tag)
{
    // The kernel's own working data: default DDOL and TDOL, the data sent with
    // GET PROCESSING OPTIONS and GENERATE AC, the static data, the recovered
    // keys and the online PIN marker.
    if (tag >= 0xB4 && tag <= 0xBD)
        return true;
    switch (tag) {
    // Supplied by the terminal, the merchant or the issuer.
    case 0x9F02:
    case 0x81:
    case 0x9F06:
    case 0x9F34:
    case 0x9F15:
    case 0x9F16:
    case 0x9F4E:
    case 0x9F39:
    case 0x9F1C:
    case 0x9F33:
    case 0x95:
    case 0x9A:
    case 0x9C:
    case 0x9B:
    case 0x9F37:
    case 0x91:
    case 0x8A:
    // Set by the kernel itself: the selected application, the amounts, the
    // parameters of the application record and the transaction's own values.
    case 0x4F:
    case 0x98:
    case 0x9F03:
    case 0x9F04:
    case 0x9F21:
    case 0x9F35:
    case 0x9F40:
    case 0x9F09:
    case 0x9F1B:
    case 0x9F01:
    case 0x5F2A:
    case 0x5F36:
    case 0x9F3C:
    case 0x9F3D:
    case 0x9F1A:
    case 0x9F1E:
    case 0x9F7B:
    case 0x9F53:
    case 0x9F41:
    case 0x5F57:
        return true;
    default:
        // Matches two-byte tags whose first byte is DF: 0xDF01 >> 8 is 0xDF, while a three-byte
        // 0xDF0101 gives 0xDF01 and does not match.
        return (tag >> 8) == 0xDF;
    }
}

std::size_t tagSize(std::uint32_t tag)
{
    // Counts bytes up to the highest nonzero one, with a minimum of 1: 0x9F02 gives 2, 0x5A gives
    // 1 and 0 gives 1.
    std::size_t n = 1;
    while (n < 4 && (tag >> (8 * n)) != 0)
        ++n;
    return n;
}

std::size_t writeTagLength(std::uint32_t tag, std::size_t length, std::uint8_t *out,
                           std::size_t capacity)
{
    std::uint8_t buf[12];
    std::size_t n = 0;
    for (std::size_t i = tagSize(tag); i > 0; --i)
        buf[n++] = std::uint8_t(tag >> (8 * (i - 1)));
    // Short form below 128. Above it comes 0x80 plus the byte count, then the length big-endian:
    // 200 gives 81 C8 and 300 gives 82 01 2C.
    if (length < 128) {
        buf[n++] = std::uint8_t(length);
    } else {
        std::size_t bytes = 0;
        for (std::size_t v = length; v != 0; v >>= 8)
            ++bytes;
        buf[n++] = std::uint8_t(0x80 + bytes);
        for (std::size_t i = bytes; i > 0; --i)
            buf[n++] = std::uint8_t(length >> (8 * (i - 1)));
    }
    // Built in a local buffer first, so nothing is written to out when it does not fit.
    if (n > capacity)
        return 0;
    std::memcpy(out, buf, n);
    return n;
}

int DataStore::buildList(const std::uint32_t *tags, std::size_t count, std::uint8_t *out,
                         std::size_t capacity) const
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Tag 0 and absent tags are skipped; a present empty value still writes its tag and a zero
        // length.
        if (tags[i] == 0 || !has(tags[i]))
            continue;
        const auto value = get(tags[i]);
        const std::size_t head =
            writeTagLength(tags[i], value.size(), out + written, capacity - written);
        if (head == 0 || value.size() > capacity - written - head)
            return -1;
        written += head;
        if (!value.empty())
            std::memcpy(out + written, value.data(), value.size());
        written += value.size();
    }
    return int(written);
}

} // namespace emv
