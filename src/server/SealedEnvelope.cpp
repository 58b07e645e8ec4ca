/*
 * Builds and checks the binary envelope of the sealed API. seal writes the header, copies the text
 * in clear or AES-encrypts it under the session key, and appends an RSA block made from the SHA-1
 * digest of mode, length and payload. open checks both size fields, recovers the digest from the
 * RSA block and compares it before reading the mode, then returns the clear or decrypted text
 * within the caller's capacity.
 */
#include "SealedEnvelope.h"

#include "ServerCrypto.h"

#include <QtEndian>

namespace {

void putU32(char *at, quint32 value)
{
    qToLittleEndian(value, at);
}

quint32 getU32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

} // namespace

SealedEnvelope::SealedEnvelope(const ServerCrypto &crypto)
    : m_crypto(crypto)
{}

const char *SealedEnvelope::errorName(Error error)
{
    switch (error) {
    case Error::None:
        return "none";
    case Error::RequestTooLarge:
        return "request too large";
    case Error::NoKey:
        return "no key";
    case Error::BadSize:
        return "bad size";
    case Error::BadSignature:
        return "bad signature";
    case Error::BadMode:
        return "bad mode";
    case Error::BadLength:
        return "bad length";
    case Error::TextTooLong:
        return "text too long";
    case Error::Crypto:
        return "crypto failure";
    }
    return "?";
}

qsizetype SealedEnvelope::encryptedPayloadSize(qsizetype textLength)
{
    // Rounds 4 + textLength up to a multiple of 16: 0 bytes give 16, 12 give 16, 13 give 32.
    return (4 + textLength + 15) / 16 * 16;
}

QByteArray SealedEnvelope::seal(const QByteArray &text, int mode, const QByteArray &sessionKey,
                                Error *error) const
{
    auto fail = [&](Error e) {
        if (error)
            *error = e;
        return QByteArray();
    };
    if (mode != 0 && mode != 1)
        return fail(Error::BadMode);
    const qsizetype payloadSize = mode == 1 ? encryptedPayloadSize(text.size()) : text.size();
    if (payloadSize > MaxRequestPayload)
        return fail(Error::RequestTooLarge);
    if (!m_crypto.hasPublicKey() || m_crypto.rsaSize() != RsaBlockSize ||
        (mode == 1 && sessionKey.size() != 32))
        return fail(Error::NoKey);

    // Zero-filled, which supplies mode 1's padding. Example: 100 bytes in mode 1 make a 112-byte
    // payload, a 252-byte body and 248 in the first field.
    QByteArray out(HeaderSize + payloadSize, '\0');
    char *p = out.data();
    putU32(p, quint32(8 + payloadSize + RsaBlockSize));
    putU32(p + 4, quint32(mode));
    putU32(p + 8, quint32(payloadSize));
    if (mode == 1) {
        // Length prefix, text, zero bytes to the block boundary: encrypted in place.
        putU32(p + HeaderSize, quint32(text.size()));
        memcpy(p + HeaderSize + 4, text.constData(), size_t(text.size()));
        const QByteArray cipher =
            ServerCrypto::aes256Cbc(sessionKey, p + HeaderSize, payloadSize, true);
        if (cipher.size() != payloadSize)
            return fail(Error::Crypto);
        memcpy(p + HeaderSize, cipher.constData(), size_t(payloadSize));
    } else {
        memcpy(p + HeaderSize, text.constData(), size_t(text.size()));
    }
    // Covers bytes 4 to the end of the payload, so the mode and length fields are bound to the
    // text as well.
    const QByteArray block = m_crypto.rsaEncrypt(ServerCrypto::sha1(p + 4, 8 + payloadSize));
    if (block.size() != RsaBlockSize)
        return fail(Error::Crypto);
    out.append(block);
    if (error)
        *error = Error::None;
    return out;
}

SealedEnvelope::Opened SealedEnvelope::open(const QByteArray &body, const QByteArray &sessionKey,
                                            qsizetype textCapacity) const
{
    Opened r;
    const qsizetype size = body.size();
    if (size < HeaderSize + RsaBlockSize) {
        r.error = Error::BadSize;
        return r;
    }
    const char *p = body.constData();
    const quint32 rest = getU32(p);
    const quint32 payloadSize = getU32(p + 8);
    // Both size fields must agree with the body; qint64 keeps the sums from wrapping. For a
    // 252-byte body the fields must read 248 and 112.
    if (qint64(rest) + 4 != size || qint64(payloadSize) + HeaderSize + RsaBlockSize != size) {
        r.error = Error::BadSize;
        return r;
    }
    if (!m_crypto.hasPublicKey()) {
        r.error = Error::NoKey;
        return r;
    }
    const QByteArray signedDigest = m_crypto.rsaRecover(p + HeaderSize + payloadSize, RsaBlockSize);
    if (signedDigest.isEmpty() || signedDigest != ServerCrypto::sha1(p + 4, 8 + payloadSize)) {
        r.error = Error::BadSignature;
        return r;
    }
    // Read only after the digest matched, so the mode is one the RSA block covers.
    r.mode = int(getU32(p + 4));
    if (r.mode == 0) {
        if (qsizetype(payloadSize) > textCapacity) {
            r.error = Error::TextTooLong;
            return r;
        }
        r.text = body.mid(HeaderSize, payloadSize);
        return r;
    }
    if (r.mode != 1) {
        r.error = Error::BadMode;
        return r;
    }
    if (sessionKey.size() != 32) {
        r.error = Error::NoKey;
        return r;
    }
    // The upper bound is encryptedPayloadSize(1048576) = 1048592 bytes.
    if (payloadSize < 16 || payloadSize % 16 != 0 ||
        qsizetype(payloadSize) > encryptedPayloadSize(MaxReplyText)) {
        r.error = Error::BadLength;
        return r;
    }
    const QByteArray plain =
        ServerCrypto::aes256Cbc(sessionKey, p + HeaderSize, payloadSize, false);
    if (plain.size() != qsizetype(payloadSize)) {
        r.error = Error::Crypto;
        return r;
    }
    const quint32 textLength = getU32(plain.constData());
    // The length field is the first 4 decrypted bytes; it may leave padding unread but may not
    // reach past the plaintext.
    if (qint64(textLength) > plain.size() - 4) {
        r.error = Error::BadLength;
        return r;
    }
    if (qsizetype(textLength) > textCapacity) {
        r.error = Error::TextTooLong;
        return r;
    }
    r.text = plain.mid(4, textLength);
    return r;
}
