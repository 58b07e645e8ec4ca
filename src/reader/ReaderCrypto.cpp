/*
 * Runs DES-family ECB ciphers through OpenSSL's EVP interface with padding off, and MD5 through
 * Qt's hash. Any size mismatch or library failure gives an empty array.
 */
#include "ReaderCrypto.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <memory>

namespace {

struct CtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

QByteArray ecb(const EVP_CIPHER *cipher, QByteArrayView key, QByteArrayView data, bool encrypt)
{
    // Data must be whole 8-byte blocks and the key exactly the cipher's length: 16 bytes for
    // two-key, 24 for three-key.
    if (data.size() % 8 != 0 || key.size() != EVP_CIPHER_get_key_length(cipher))
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keyBytes, nullptr, encrypt ? 1 : 0) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block of slack is reserved for the final step; with padding off it writes nothing, and
    // the resize trims the buffer to the bytes produced.
    QByteArray out(data.size() + 8, '\0');
    int written = 0;
    int last = 0;
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char *>(data.data()),
                         int(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) != 1)
        return {};
    out.resize(written + last);
    return out;
}

} // namespace

namespace ReaderCrypto {

QByteArray desEncryptBlock(QByteArrayView key8, QByteArrayView block8)
{
    if (key8.size() != 8 || block8.size() != 8)
        return {};
    // Repeating the 8-byte key three times gives the 24 bytes three-key triple DES needs.
    const QByteArray key = key8.toByteArray().repeated(3);
    return ecb(EVP_des_ede3_ecb(), key, block8, true);
}

QByteArray tdes2DecryptEcb(QByteArrayView key16, QByteArrayView data)
{
    return ecb(EVP_des_ede_ecb(), key16, data, false);
}

QByteArray tdes2EncryptEcb(QByteArrayView key16, QByteArrayView data)
{
    return ecb(EVP_des_ede_ecb(), key16, data, true);
}

QByteArray md5(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

} // namespace ReaderCrypto
