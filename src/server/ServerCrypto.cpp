/*
 * Builds an OpenSSL RSA public key from a hexadecimal modulus and the exponent 65537, keeps it in
 * m_key with its byte size in m_rsaSize, and frees it in the destructor. rsaEncrypt and rsaRecover
 * both depend on that key and return an empty array when it could not be built. rsaRecover also
 * refuses any block that is not exactly m_rsaSize bytes. The static helpers (SHA-1, MD5 in hex,
 * unpadded AES-256-CBC) keep no state and need no instance.
 */
#include "ServerCrypto.h"

#include <QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace {

// Qt buffers are char and OpenSSL takes unsigned char; the two overloads keep the pointer's
// const-ness.
const unsigned char *ucp(const char *p)
{
    return reinterpret_cast<const unsigned char *>(p);
}

unsigned char *ucp(char *p)
{
    return reinterpret_cast<unsigned char *>(p);
}

} // namespace

ServerCrypto::ServerCrypto(const QByteArray &modulusHex)
{
    // An empty or digit-less value returns here with m_key null and m_rsaSize 0, so hasPublicKey()
    // is false and every RSA call returns empty.
    const QByteArray modulus = QByteArray::fromHex(modulusHex);
    if (modulus.isEmpty())
        return;
    // The bytes are read big-endian, most significant first: 256 hex digits give 128 bytes, a
    // 1024-bit modulus.
    BIGNUM *n = BN_bin2bn(ucp(modulus.constData()), int(modulus.size()), nullptr);
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM *params = nullptr;
    // Any failing step only leaves params null; the frees below run whatever happened, and each of
    // them accepts null.
    if (n && e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1)
        params = OSSL_PARAM_BLD_to_param(bld);
    if (params) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
            EVP_PKEY_fromdata(ctx, &m_key, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    if (m_key)
        m_rsaSize = EVP_PKEY_get_size(m_key);
}

ServerCrypto::~ServerCrypto()
{
    // m_key is null when construction failed, which EVP_PKEY_free accepts.
    EVP_PKEY_free(m_key);
}

QByteArray ServerCrypto::sha1(const char *data, qsizetype size)
{
    // SHA_DIGEST_LENGTH is 20, the SHA-1 digest size that SHA1 fills.
    QByteArray out(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(ucp(data), size_t(size), ucp(out.data()));
    return out;
}

QByteArray ServerCrypto::md5Hex(const QByteArray &data)
{
    // Gives 32 lowercase hex characters.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray ServerCrypto::aes256Cbc(const QByteArray &key, const char *data, qsizetype size,
                                   bool encrypt)
{
    // Without padding the output is exactly as long as the input: 48 bytes give 48 bytes, 50 bytes
    // are refused. A size of 0 passes this check.
    if (key.size() != 32 || size % 16 != 0)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return {};
    static const unsigned char iv[16] = {};
    QByteArray out(size, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    // Padding is switched off after the init call has set up the context. With padding off,
    // CipherFinal writes nothing more, and len + tail == size confirms that every input byte
    // produced an output byte.
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, ucp(key.constData()), iv,
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, ucp(out.data()), &len, ucp(data), int(size)) == 1 &&
                    EVP_CipherFinal_ex(ctx, ucp(out.data()) + len, &tail) == 1 &&
                    len + tail == size;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

QByteArray ServerCrypto::rsaEncrypt(const QByteArray &plain) const
{
    if (!m_key)
        return {};
    // Each call makes its own context from the shared key, so the const methods keep no per-call
    // state in the object.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
    // PKCS#1 v1.5 output is always one modulus long. The padding takes 11 bytes, so plaintext
    // beyond 117 bytes for a 128-byte key makes EVP_PKEY_encrypt fail and the result is empty.
    QByteArray out(m_rsaSize, Qt::Uninitialized);
    // outLen carries the buffer's capacity in and the written length out.
    size_t outLen = size_t(out.size());
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, ucp(out.data()), &outLen, ucp(plain.constData()),
                                     size_t(plain.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    out.truncate(qsizetype(outLen));
    return out;
}

QByteArray ServerCrypto::rsaRecover(const char *block, qsizetype size) const
{
    // A signature block is exactly one modulus long, 128 bytes for RSA-1024; any other size is
    // refused before OpenSSL is called.
    if (!m_key || size != m_rsaSize)
        return {};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
    QByteArray out(m_rsaSize, Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    // verify_recover applies the public exponent and checks the type-1 padding. It leaves only the
    // signed data, which is shorter than the block, hence the truncate below.
    const bool ok =
        ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx, ucp(out.data()), &outLen, ucp(block), size_t(size)) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    out.truncate(qsizetype(outLen));
    return out;
}
