#pragma once

#include <cstdint>
#include <vector>

namespace emv {

// The built-in "kernel.app": record 0 general, records 1-15 one per terminal application.
std::vector<std::uint8_t> shippedKernelApp();
// The built-in "ca.pk": the scheme's published CA public keys of RID A000000333.
std::vector<std::uint8_t> shippedCaPk();

} // namespace emv
