/*
 * Provides DES and 3DES in ECB mode through OpenSSL's EVP interface, MD5 through Qt, and the
 * reader's two key derivations built on them. foldMac and sessionMacKey both reduce data to one
 * 8-byte block by XOR. foldMac encrypts the folded block, while sessionMacKey first decrypts the
 * check key and then folds the plain text.
 */
#include "SimCrypto.h"

#include <QCryptographicHash>
#include <QStringBuilder>

#include <openssl/evp.h>

namespace SimCrypto {

QByteArray desEcb(const QByteArray &key, const QByteArray &data, bool encrypt)
{
    QByteArray fullKey;
    const EVP_CIPHER *cipher = nullptr;
    if (key.size() == 8) {
        fullKey = key + key + key; // single DES lives in the legacy provider
        cipher = EVP_des_ede3_ecb();
    } else if (key.size() == 16) {
        fullKey = key;
        cipher = EVP_des_ede_ecb();
    } else if (key.size() == 24) {
        fullKey = key;
        cipher = EVP_des_ede3_ecb();
    }
    // An unsupported key length or a partial last block returns an empty array, and so does any
    // OpenSSL failure below.
    if (!cipher || data.size() % 8 != 0)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Eight spare bytes leave room for the final call; resize trims the buffer to the bytes
    // actually written.
    QByteArray out(data.size() + 8, '\0');
    int n1 = 0;
    int n2 = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx, cipher, nullptr,
                                       reinterpret_cast<const unsigned char *>(fullKey.constData()),
                                       nullptr, encrypt ? 1 : 0) == 1;
    if (ok) {
        // Padding is off because the input is already whole blocks, so the output is as long as
        // the input.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        ok =
            EVP_CipherUpdate(ctx, o, &n1, reinterpret_cast<const unsigned char *>(data.constData()),
                             int(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, o + n1, &n2) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(n1 + n2);
    return out;
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

QByteArray foldMac(const QByteArray &key8, const QByteArray &data)
{
    // Example: 12 bytes are padded to 16, and the block is bytes 0–7 XOR bytes 8–15, where the
    // last four of those are zero.
    QByteArray padded = data;
    while (padded.size() % 8 != 0)
        padded.append('\0');
    QByteArray block(8, '\0');
    for (int i = 0; i < padded.size(); ++i)
        block[i % 8] = char(block[i % 8] ^ padded[i]);
    return desEcb(key8, block, true);
}

QByteArray sessionMacKey(const QByteArray &checkKey, const QByteArray &terminalId)
{
    const QByteArray digest = md5(terminalId.toHex()); // toHex writes lower case
    const QByteArray key = digest.left(8) + digest.mid(8, 8);
    QByteArray data = checkKey;
    while (data.size() % 8 != 0)
        data.append('\0');
    const QByteArray plain = desEcb(key, data, false);
    // Here the fold is not encrypted: a 16-byte check key yields its first decrypted half XOR its
    // second.
    QByteArray folded(8, '\0');
    for (int i = 0; i < plain.size(); ++i)
        folded[i % 8] = char(folded[i % 8] ^ plain[i]);
    return folded;
}

} // namespace SimCrypto
