// The kernel's primitives from OpenSSL (the Linux build).
#include "KernelCrypto.h"
#include "KernelCryptoBackend.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace emv {

namespace {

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

struct Sha1::Context
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha1::Sha1()
    : m_ctx(new Context)
{
    init();
}

Sha1::~Sha1()
{
    delete m_ctx;
}

void Sha1::init()
{
    EVP_DigestInit_ex(m_ctx->md, EVP_sha1(), nullptr);
}

void Sha1::update(const std::uint8_t *data, std::size_t length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx->md, data, length);
}

void Sha1::final(std::uint8_t digest[kSha1Size])
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(m_ctx->md, digest, &n);
    init();
}

int backend::rsaModExp(const RsaPublicKey &key, std::size_t keyBytes, const std::uint8_t *input,
                       std::size_t inputLength, std::uint8_t *output)
{
    BnPtr n(BN_bin2bn(key.modulus.data(), int(key.modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(key.exponent.data(), int(key.exponent.size()), nullptr));
    BnPtr x(BN_bin2bn(input, int(inputLength), nullptr));
    BnPtr y(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!n || !e || !x || !y || !ctx || BN_is_zero(n.get()) || BN_cmp(x.get(), n.get()) >= 0)
        return RsaInputNotBelowModulus;
    // The output always has the modulus length; a key whose declared length
    // disagrees with its modulus cannot produce it.
    if (keyBytes == 0 || keyBytes > key.modulus.size() ||
        std::size_t(BN_num_bytes(n.get())) != keyBytes)
        return RsaOutputLengthMismatch;
    if (BN_mod_exp(y.get(), x.get(), e.get(), n.get(), ctx.get()) != 1 ||
        BN_bn2binpad(y.get(), output, int(keyBytes)) != int(keyBytes))
        return RsaOutputLengthMismatch;
    return 0;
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

} // namespace emv
