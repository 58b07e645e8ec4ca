#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace emv {

// Every data object of a transaction, kept in one fixed arena. Nodes are
// tag (4, big-endian number of the tag bytes), value length (4), link to the
// next node of the bucket (4), then the value padded to a multiple of 4.
// The front of the arena is reserved for the AID and candidate lists.
class DataStore
{
public:
    static constexpr std::size_t kArenaSize = 8192;
    static constexpr std::size_t kBuckets = 270;
    static constexpr int kFull = -1201;
    static constexpr int kDuplicate = -1202;

    DataStore() { reset(0); }

    // Empties the arena and reserves `reserved` bytes at its start.
    void reset(std::size_t reserved);
    // Removes every data object, keeping the reserved front.
    void clearObjects();

    // Stores a value; a null `value` stores zeros. Returns 0, kFull or kDuplicate.
    int set(std::uint32_t tag, std::size_t length, const std::uint8_t *value,
            bool overwrite = true);
    int set(std::uint32_t tag, std::span<const std::uint8_t> value, bool overwrite = true)
    {
        return set(tag, value.size(), value.data(), overwrite);
    }
    bool has(std::uint32_t tag) const { return find(tag) >= 0; }
    // The value, or an empty span when absent (check has() for present-but-empty).
    std::span<const std::uint8_t> get(std::uint32_t tag) const;
    // Pointer to a stored value for in-place bit updates; null when absent.
    std::uint8_t *valueFor(std::uint32_t tag);

    // Tag-length-value of each present tag, in order. Returns the length
    // written or -1 when the buffer is too small.
    int buildList(const std::uint32_t *tags, std::size_t count, std::uint8_t *out,
                  std::size_t capacity) const;

    std::size_t used() const { return m_top; }
    std::size_t reserved() const { return m_reserved; }

private:
    long find(std::uint32_t tag) const;
    std::uint32_t word(std::size_t offset) const;
    void setWord(std::size_t offset, std::uint32_t value);

    alignas(4) std::array<std::uint8_t, kArenaSize> m_arena{};
    std::array<std::int32_t, kBuckets> m_buckets{};
    std::size_t m_reserved = 0;
    std::size_t m_top = 0;
};

// Tags the card never supplies: those of the terminal, the merchant or the
// issuer and the kernel's own working data. Never taken from a card answer.
bool isTerminalOnlyTag(std::uint32_t tag);

// Number of bytes a tag number is written with (without leading zero bytes).
std::size_t tagSize(std::uint32_t tag);
// Writes tag bytes then the length (one byte below 128, else 80+n and n bytes).
// Returns the bytes written, or 0 when `capacity` is too small.
std::size_t writeTagLength(std::uint32_t tag, std::size_t length, std::uint8_t *out,
                           std::size_t capacity);

} // namespace emv
