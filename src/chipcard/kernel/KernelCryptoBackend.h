#pragma once

// The one operation each crypto library backend provides besides Sha1 and
// desEncryptBlock; KernelCrypto.cpp wraps it with the checks common to both.

#include "KernelCrypto.h"

namespace emv::backend {

// output = input ^ exponent mod modulus, written right-aligned into
// `keyBytes` bytes. Returns 0, RsaInputNotBelowModulus (also for a zero
// modulus), or RsaOutputLengthMismatch when the modulus is not `keyBytes`
// long or the operation fails.
int rsaModExp(const RsaPublicKey &key, std::size_t keyBytes, const std::uint8_t *input,
              std::size_t inputLength, std::uint8_t *output);

} // namespace emv::backend
