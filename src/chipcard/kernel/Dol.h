#pragma once

#include "DataStore.h"
#include "Tlv.h"

#include <cstdint>
#include <span>
#include <vector>

namespace emv {

inline constexpr std::size_t kMaxDolData = 256;

enum class DolFormat { Numeric, CompressedNumeric, Other };
DolFormat dolFormat(std::uint32_t tag);

// Concatenates the values the DOL asks for, each fitted to its length by its
// format: numeric right-justified (zeros on the left, cut from the left),
// compressed numeric left-justified padded with FF, others left-justified
// padded with 00. Absent and constructed objects give zeros. False when the
// DOL is malformed or the data would exceed 256 bytes.
bool buildDolData(const DataStore &store, std::span<const std::uint8_t> dol,
                  std::vector<std::uint8_t> &out);

// True when the DOL asks for at least one byte of `tag`.
bool dolAsksFor(std::span<const std::uint8_t> dol, std::uint32_t tag);

} // namespace emv
