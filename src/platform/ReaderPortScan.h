#pragma once

#include <QString>

#include <optional>

namespace ReaderPortScan {

// The port of a present serial MIRA reader: a device path such as
// /dev/ttyACM0 on Linux, \\.\COM5 on Windows. Empty when none is present or
// the system's device list cannot be read.
std::optional<QString> findPresentReaderPort();

} // namespace ReaderPortScan
