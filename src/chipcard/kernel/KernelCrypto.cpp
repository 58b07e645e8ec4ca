/*
 * Wraps the backend's RSA public operation with the output-length bookkeeping and a running timer,
 * builds RSA keys from CA key records and offers a one-shot SHA-1.
 */
#include "KernelCrypto.h"
#include "KernelCryptoBackend.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace emv {

namespace {
// Atomic so rsaPublic calls on several threads can add to the total.
std::atomic<std::uint64_t> g_rsaNanoseconds{0};
} // namespace

std::array<std::uint8_t, kSha1Size> sha1(const std::uint8_t *data, std::size_t length)
{
    std::array<std::uint8_t, kSha1Size> digest{};
    Sha1 h;
    h.update(data, length);
    h.final(digest.data());
    return digest;
}

int rsaPublic(const RsaPublicKey &key, const std::uint8_t *input, std::size_t inputLength,
              std::uint8_t *output, std::size_t *outputLength)
{
    const auto started = std::chrono::steady_clock::now();
    const std::size_t keyBytes = key.bits / 8;
    *outputLength = 0;
    const int result = backend::rsaModExp(key, keyBytes, input, inputLength, output);
    if (result == 0)
        *outputLength = keyBytes;
    // The elapsed time is added whether or not the operation succeeded.
    g_rsaNanoseconds += std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
    return result;
}

int rsaRecover(const std::uint8_t *keyRecord, const std::uint8_t *data, std::uint8_t *output)
{
    const std::size_t length = keyRecord[248];
    if (length == 0 || length > 248)
        return -1;
    RsaPublicKey key;
    key.bits = unsigned(length) * 8;
    // Both fields are right-aligned in their 256-byte arrays, e.g. a 176-byte modulus fills bytes
    // 80..255 and the 3-byte exponent fills bytes 253..255.
    std::memcpy(key.modulus.data() + key.modulus.size() - length, keyRecord, length);
    std::memcpy(key.exponent.data() + key.exponent.size() - 3, keyRecord + 249, 3);
    std::size_t outLength = 0;
    if (rsaPublic(key, data, length, output, &outLength) != 0)
        return -1;
    return outLength == length ? int(outLength) : 0;
}

std::uint64_t rsaNanoseconds()
{
    return g_rsaNanoseconds.load();
}

} // namespace emv
