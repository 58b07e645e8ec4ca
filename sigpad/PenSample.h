#pragma once

#include <cstddef>
#include <cstdint>

// Reads a pen sample out of an input report: report ID 0 or 1, X and Y
// little-endian, then the status byte, whose pen-down value depends on the ID.
// False, leaving the outputs alone, for any other ID or a report too short.
inline bool penSample(const std::uint8_t *report, std::size_t size, short *x, short *y, bool *pen)
{
    if (size < 6)
        return false;
    const std::uint8_t id = report[0];
    if (id != 0 && id != 1)
        return false;
    *x = static_cast<short>(report[1] | (report[2] << 8));
    *y = static_cast<short>(report[3] | (report[4] << 8));
    *pen = report[5] == (id == 0 ? 0x08 : 0x20);
    return true;
}
