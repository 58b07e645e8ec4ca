#pragma once

#include <QByteArray>

#include <openssl/evp.h>

// The server's half of the sealed envelope: its own RSA-1024 key pair, opening
// requests (digest decrypted with the private key) and sealing replies (digest
// signed with PKCS#1 v1.5 type 1). Layout: u32 rest length, u32 mode, u32 payload
// length, payload, 128-byte RSA block; integers little-endian.
class SimEnvelope
{
public:
    SimEnvelope();
    ~SimEnvelope();
    SimEnvelope(const SimEnvelope &) = delete;
    SimEnvelope &operator=(const SimEnvelope &) = delete;

    bool isValid() const { return m_key != nullptr; }
    // 256 upper-case hex digits of the modulus (the exponent is 65537).
    QByteArray publicModulusHex() const;

    enum class Error { None, Size, Mode, Signature, NoKey, Decrypt, Length };
    static const char *errorText(Error e);

    struct Opened
    {
        Error error = Error::None;
        quint32 mode = 0;
        QByteArray text;
    };
    // Checks size fields and the request's RSA block; mode 1 payloads are
    // decrypted with sessionKey (32 bytes), which may be empty for mode 0.
    Opened open(const QByteArray &body, const QByteArray &sessionKey) const;
    // Peeks the mode field of a request body without checking anything else.
    static quint32 peekMode(const QByteArray &body);

    // Faults a test may ask for on a reply.
    struct Damage
    {
        bool signature = false; // flip the last byte of the signature block
        bool size = false;      // the first field disagrees with the body size
    };
    QByteArray seal(const QByteArray &text, quint32 mode, const QByteArray &sessionKey,
                    Damage damage) const;

    // RSA PKCS#1 v1.5 decryption with the private key (transfer_key).
    QByteArray decryptPkcs1(const QByteArray &block) const;

private:
    EVP_PKEY *m_key = nullptr;
};
