#pragma once

#include <QByteArray>

class ServerCrypto;

// The binary body of every sealed-API request and reply. All integers are 32-bit
// unsigned little-endian:
//   0  length of what follows (8 + payload length + 128)
//   4  mode: 0 = JSON text in clear, 1 = AES-256-CBC under the session key
//   8  payload length
//   12 payload
//   12 + payload length: 128-byte RSA block
// In a request the RSA block is the SHA-1 digest of bytes 4 .. 12 + payload
// length - 1, encrypted with the server's public key; in a reply it is the
// server's PKCS#1 v1.5 signature of the same digest.
class SealedEnvelope
{
public:
    static constexpr qsizetype HeaderSize = 12;
    static constexpr qsizetype RsaBlockSize = 128;
    // A request is built in an area of this size, which bounds its payload.
    static constexpr qsizetype RequestArea = 40960;
    static constexpr qsizetype MaxRequestPayload = RequestArea - HeaderSize - RsaBlockSize;
    // Largest decrypted reply text accepted.
    static constexpr qsizetype MaxReplyText = 1024 * 1024;

    enum class Error {
        None,
        RequestTooLarge, // the request text does not fit the request area
        NoKey,           // mode 1 without a 32-byte session key, or no server key
        BadSize,         // body size and size fields disagree
        BadSignature,    // the RSA block does not yield the digest of the body
        BadMode,         // mode neither 0 nor 1
        BadLength,       // decrypted length field exceeds the payload
        TextTooLong,     // reply text longer than the caller's buffer
        Crypto,          // the cryptographic library failed
    };
    static const char *errorName(Error error);

    explicit SealedEnvelope(const ServerCrypto &crypto);

    // Payload length of a text of textLength bytes in mode 1: the 4-byte length
    // prefix and the text, zero-padded to whole 16-byte blocks.
    static qsizetype encryptedPayloadSize(qsizetype textLength);

    // Builds a request envelope; empty with error set when it cannot be built.
    QByteArray seal(const QByteArray &text, int mode, const QByteArray &sessionKey,
                    Error *error = nullptr) const;

    struct Opened
    {
        Error error = Error::None;
        int mode = -1;
        QByteArray text;
        bool ok() const { return error == Error::None; }
    };
    // Checks and opens a reply envelope. textCapacity bounds the reply text (the
    // size of the buffer the text is copied into by the caller's request).
    Opened open(const QByteArray &body, const QByteArray &sessionKey,
                qsizetype textCapacity = MaxReplyText) const;

private:
    const ServerCrypto &m_crypto;
};
