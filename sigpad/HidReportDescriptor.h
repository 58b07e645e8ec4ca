#pragma once

#include "KVTHid.h"

#include <cstddef>
#include <cstdint>

// Reads from a HID report descriptor what the library needs: the usage page and
// usage of the first top-level collection, whether reports carry a report ID,
// and the length of the longest input report. False when the descriptor is
// malformed or declares no input report.
bool parseReportDescriptor(const std::uint8_t *data, std::size_t size, KVTHidCaps *caps);
