// The simulated cards' crypto from OpenSSL (the Linux build).
#include "RsaKey.h"

#include <cstdio>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace emvsim {

struct RsaKey::Key
{
    EVP_PKEY *pkey = nullptr;
    // The key owns the EVP_PKEY and frees it on destruction.
    ~Key() { EVP_PKEY_free(pkey); }
};

RsaKey::RsaKey(int bits)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM *e = BN_new();
    BN_set_word(e, 3);
    EVP_PKEY *pkey = nullptr;
    // Exponent 3 is requested; if any step fails m_key stays null and the modulus empty.
    if (ctx && e && EVP_PKEY_keygen_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 && EVP_PKEY_keygen(ctx, &pkey) == 1)
        m_key = new Key{pkey};
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    readModulus();
}

RsaKey::RsaKey(const std::string &pemFile)
{
    if (FILE *f = std::fopen(pemFile.c_str(), "r")) {
        // No password callback is given, so only unencrypted PEM keys load.
        if (EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr))
            m_key = new Key{pkey};
        std::fclose(f);
    }
    readModulus();
}

void RsaKey::readModulus()
{
    BIGNUM *n = nullptr;
    if (m_key && EVP_PKEY_get_bn_param(m_key->pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1) {
        // n is written big-endian without leading zero bytes.
        m_modulus.resize(std::size_t(BN_num_bytes(n)));
        BN_bn2bin(n, m_modulus.data());
    }
    BN_free(n);
}

bool RsaKey::savePem(const std::string &pemFile) const
{
    if (!m_key)
        return false;
    FILE *f = std::fopen(pemFile.c_str(), "w");
    if (!f)
        return false;
    const bool ok =
        PEM_write_PrivateKey(f, m_key->pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

RsaKey::~RsaKey()
{
    delete m_key;
}

// Raw RSA with no padding, so the block must match the modulus size; any failed step returns an
// empty result.
Bytes RsaKey::sign(const Bytes &block) const
{
    Bytes out(m_modulus.size());
    EVP_PKEY_CTX *ctx = m_key ? EVP_PKEY_CTX_new(m_key->pkey, nullptr) : nullptr;
    std::size_t len = out.size();
    if (!ctx || EVP_PKEY_sign_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(ctx, out.data(), &len, block.data(), block.size()) != 1)
        out.clear();
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes sha1Of(const Bytes &data)
{
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

} // namespace emvsim
