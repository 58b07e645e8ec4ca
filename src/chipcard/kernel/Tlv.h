#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace emv {

// One BER-TLV data object inside a buffer.
struct Tlv
{
    std::uint32_t tag = 0;
    bool constructed = false;
    std::span<const std::uint8_t> value;
    std::span<const std::uint8_t> whole; // tag, length and value
};

// Walks the data objects of a buffer one level deep. Every length is checked
// against what is left; a malformed object stops the walk with error() set.
class TlvReader
{
public:
    explicit TlvReader(std::span<const std::uint8_t> data)
        : m_data(data)
    {}
    // Next object; false at the end or on an error. Padding bytes 00 between objects are skipped.
    bool next(Tlv &out);
    bool error() const { return m_error; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    bool m_error = false;
};

// The whole buffer must be exactly one object. False when malformed or trailing bytes follow.
bool parseSingle(std::span<const std::uint8_t> data, Tlv &out);
// Checks that every object of the buffer is well formed, recursively into constructed ones.
bool wellFormed(std::span<const std::uint8_t> data, int depth = 0);
// Finds the first object with `tag` (searching constructed objects recursively).
bool findTag(std::span<const std::uint8_t> data, std::uint32_t tag, Tlv &out, int depth = 0);
// True when `tag` occurs more than once at any level of the buffer.
bool hasDuplicateTags(std::span<const std::uint8_t> data);

struct DolEntry
{
    std::uint32_t tag;
    std::size_t length;
};
// Tag and length pairs of a Data Object List; false when malformed.
bool parseDol(std::span<const std::uint8_t> dol, std::vector<DolEntry> &out);

// Tag number's first byte marks a constructed object.
bool isConstructed(std::uint32_t tag);

} // namespace emv
