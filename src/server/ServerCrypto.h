#pragma once

#include <QByteArray>

struct evp_pkey_st;

// The one wrapper around OpenSSL for the payment-server client: SHA-1, AES-256-CBC
// with a zero IV and no padding, and the server's RSA-1024 public key (PKCS#1
// v1.5 encryption, and recovery of a PKCS#1 v1.5 type-1 signature).
class ServerCrypto
{
public:
    // modulusHex: the server's modulus as hexadecimal digits; the exponent is 65537.
    explicit ServerCrypto(const QByteArray &modulusHex);
    ~ServerCrypto();
    ServerCrypto(const ServerCrypto &) = delete;
    ServerCrypto &operator=(const ServerCrypto &) = delete;

    bool hasPublicKey() const { return m_key != nullptr; }
    int rsaSize() const { return m_rsaSize; }

    static QByteArray sha1(const char *data, qsizetype size);
    static QByteArray md5Hex(const QByteArray &data);
    // AES-256-CBC, IV of zero bytes, no padding: data must be whole 16-byte blocks
    // and key 32 bytes; empty on any failure.
    static QByteArray aes256Cbc(const QByteArray &key, const char *data, qsizetype size,
                                bool encrypt);

    // RSA public-key encryption with PKCS#1 v1.5 padding; empty on failure.
    QByteArray rsaEncrypt(const QByteArray &plain) const;
    // Applies the public key to a PKCS#1 v1.5 type-1 block and returns what was
    // signed; empty when the block is not a valid signature block.
    QByteArray rsaRecover(const char *block, qsizetype size) const;

private:
    evp_pkey_st *m_key = nullptr;
    int m_rsaSize = 0;
};
