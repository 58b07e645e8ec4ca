#include "KernelCrypto.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace emv {

namespace {

std::atomic<std::uint64_t> g_rsaNanoseconds{0};

struct BnCtxFree
{
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct BnFree
{
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

} // namespace

std::array<std::uint8_t, kSha1Size> sha1(const std::uint8_t *data, std::size_t length)
{
    std::array<std::uint8_t, kSha1Size> digest{};
    Sha1 h;
    h.update(data, length);
    h.final(digest.data());
    return digest;
}

Sha1::Sha1()
    : m_ctx(EVP_MD_CTX_new())
{
    init();
}

Sha1::~Sha1()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha1::init()
{
    EVP_DigestInit_ex(m_ctx, EVP_sha1(), nullptr);
}

void Sha1::update(const std::uint8_t *data, std::size_t length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, length);
}

void Sha1::final(std::uint8_t digest[kSha1Size])
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &n);
    init();
}

int rsaPublic(const RsaPublicKey &key, const std::uint8_t *input, std::size_t inputLength,
              std::uint8_t *output, std::size_t *outputLength)
{
    const auto started = std::chrono::steady_clock::now();
    const std::size_t keyBytes = key.bits / 8;
    *outputLength = 0;
    int result = 0;
    BnPtr n(BN_bin2bn(key.modulus.data(), int(key.modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(key.exponent.data(), int(key.exponent.size()), nullptr));
    BnPtr x(BN_bin2bn(input, int(inputLength), nullptr));
    BnPtr y(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!n || !e || !x || !y || !ctx || BN_is_zero(n.get()) || BN_cmp(x.get(), n.get()) >= 0) {
        result = RsaInputNotBelowModulus;
    } else if (keyBytes == 0 || keyBytes > key.modulus.size() ||
               std::size_t(BN_num_bytes(n.get())) != keyBytes) {
        // The output always has the modulus length; a key whose declared length
        // disagrees with its modulus cannot produce it.
        result = RsaOutputLengthMismatch;
    } else if (BN_mod_exp(y.get(), x.get(), e.get(), n.get(), ctx.get()) != 1 ||
               BN_bn2binpad(y.get(), output, int(keyBytes)) != int(keyBytes)) {
        result = RsaOutputLengthMismatch;
    } else {
        *outputLength = keyBytes;
    }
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
    std::memcpy(key.modulus.data() + key.modulus.size() - length, keyRecord, length);
    std::memcpy(key.exponent.data() + key.exponent.size() - 3, keyRecord + 249, 3);
    std::size_t outLength = 0;
    if (rsaPublic(key, data, length, output, &outLength) != 0)
        return -1;
    return outLength == length ? int(outLength) : 0;
}

void desEncryptBlock(const std::uint8_t input[8], std::uint8_t output[8], const std::uint8_t key[8])
{
    // Single DES lives in OpenSSL's legacy provider; triple DES with three equal
    // keys is the same permutation and is always available.
    std::uint8_t key3[24];
    std::memcpy(key3, key, 8);
    std::memcpy(key3 + 8, key, 8);
    std::memcpy(key3 + 16, key, 8);
    std::uint8_t in[8];
    std::memcpy(in, input, 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key3, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, output, &n, in, 8);
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key3, sizeof key3);
}

std::uint64_t rsaNanoseconds()
{
    return g_rsaNanoseconds.load();
}

} // namespace emv
