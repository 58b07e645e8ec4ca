/*
 * Implements the conversions the kernel reaches through callback slots 9 to 13, plus the
 * process-wide transaction sequence counter.
 */
#include "TerminalCallbacks.h"

#include <atomic>

namespace emv {

// Every digit is checked before out is touched, so a -1 result leaves out unchanged. Example with
// "ABC": rightAlign shifts the digits by one nibble, giving 0x0A 0xBC; without rightAlign the
// result is 0xAB 0xC0. Both return 2.
int hexToPacked(const char *text, std::size_t count, std::uint8_t *out, bool rightAlign)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    const bool pad = rightAlign && (count % 2) == 1;
    const std::size_t bytes = (count + 1) / 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (nibble(text[i]) < 0)
            return -1;
    }
    for (std::size_t b = 0; b < bytes; ++b)
        out[b] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t pos = i + (pad ? 1 : 0);
        const int v = nibble(text[i]);
        out[pos / 2] |= std::uint8_t((pos % 2) == 0 ? v << 4 : v);
    }
    return int(bytes);
}

void packedToHex(const std::uint8_t *in, std::size_t count, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

std::uint32_t beToNumber(const std::uint8_t *in)
{
    return std::uint32_t(in[0]) << 24 | std::uint32_t(in[1]) << 16 | std::uint32_t(in[2]) << 8 |
           in[3];
}

void numberToBe(std::uint32_t value, std::uint8_t *out)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

std::uint64_t bcdToNumber(const std::uint8_t *in, std::size_t count)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < count; ++i)
        v = v * 100 + (in[i] >> 4) * 10 + (in[i] & 0x0F);
    return v;
}

std::uint32_t nextTransactionSequenceCounter()
{
    // Atomic, so callers on different threads each get a distinct value.
    static std::atomic<std::uint32_t> counter{0};
    return ++counter;
}

} // namespace emv
