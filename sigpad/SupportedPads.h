#pragma once

#include <cstdint>

// The signature pads the driver talks to, by USB vendor and product ID. The
// package's udev rule opens the same pads to the user; its test checks the
// rule against this table.
struct SupportedPad
{
    std::uint16_t vendorId;
    std::uint16_t productId;
};

inline constexpr SupportedPad kSupportedPads[] = {{0x04B4, 0xFEF3}, {0x08F2, 0x6370}};
