#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace emv {

// RSA public key as the kernel hands it to the public operation: both fields
// are big-endian and right-aligned with leading zeros.
struct RsaPublicKey
{
    unsigned bits = 0; // modulus length in bytes times 8
    std::array<std::uint8_t, 256> modulus{};
    std::array<std::uint8_t, 256> exponent{};
};

enum CryptoError : int {
    RsaInputNotBelowModulus = 1025,
    RsaOutputLengthMismatch = 1030,
};

inline constexpr std::size_t kSha1Size = 20;
inline constexpr std::size_t kCaKeyRecordSize = 288;

std::array<std::uint8_t, kSha1Size> sha1(const std::uint8_t *data, std::size_t length);

// SHA-1 over data assembled in pieces. The digest state belongs to the
// crypto library the build uses (KernelCryptoOpenSsl.cpp or
// KernelCryptoGcrypt.cpp).
class Sha1
{
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    void init();
    void update(const std::uint8_t *data, std::size_t length);
    void final(std::uint8_t digest[kSha1Size]);

private:
    struct Context;
    Context *m_ctx = nullptr;
};

// output = input ^ exponent mod modulus. `output` must hold key.bits / 8 bytes.
// Returns 0, RsaInputNotBelowModulus or RsaOutputLengthMismatch.
int rsaPublic(const RsaPublicKey &key, const std::uint8_t *input, std::size_t inputLength,
              std::uint8_t *output, std::size_t *outputLength);

// Builds the key from a 288-byte key record and applies rsaPublic to `data`
// of the record's modulus length. Returns the output length, 0 when it does
// not match the modulus length and -1 when the operation fails.
int rsaRecover(const std::uint8_t *keyRecord, const std::uint8_t *data, std::uint8_t *output);

// One DES block encryption (ECB). `input` and `output` may be the same buffer.
void desEncryptBlock(const std::uint8_t input[8], std::uint8_t output[8],
                     const std::uint8_t key[8]);

// Time spent in rsaPublic since the process started (for the benchmark).
std::uint64_t rsaNanoseconds();

} // namespace emv
