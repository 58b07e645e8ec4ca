/*
 * Seals and opens request and reply envelopes under one RSA-1024 key pair, made in the constructor
 * and freed in the destructor. open checks both size fields against the body. It then decrypts the
 * trailing 128-byte RSA block with the private key and compares the result with a SHA-1 of
 * everything after the first field. For mode 1 it also decrypts the payload with AES-256-CBC under
 * a zero IV and takes a length-prefixed text from it. seal builds the same layout the other way,
 * signing the digest with PKCS#1 padding, and can damage the signature or size field when asked.
 */
#include "SimEnvelope.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <QtEndian>

namespace {

// kHeader is the three u32 fields and kRsaBlock one RSA-1024 block, so every body is 140 bytes
// plus its payload.
constexpr int kHeader = 12;
constexpr int kRsaBlock = 128;

QByteArray sha1(const char *data, qsizetype len)
{
    QByteArray out(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(reinterpret_cast<const unsigned char *>(data), size_t(len),
         reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// Reads a little-endian u32 at byte offset at; every caller makes sure four bytes are there first.
quint32 readU32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

void appendU32(QByteArray &b, quint32 v)
{
    char le[4];
    qToLittleEndian(v, le);
    b.append(le, 4);
}

// Returns empty when the key is not 32 bytes, when the input is not whole 16-byte blocks, or when
// any OpenSSL step fails.
QByteArray aes(const QByteArray &key, const QByteArray &in, bool encrypt)
{
    if (key.size() != 32 || in.size() % 16 != 0)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    QByteArray out(in.size(), Qt::Uninitialized);
    int len = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char *>(key.constData()), iv,
                                encrypt ? 1 : 0) == 1;
    // Padding is off because seal zero-pads to a block boundary itself and open finds the text
    // length in the first four bytes, so the cipher must neither add nor strip bytes.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                                reinterpret_cast<const unsigned char *>(in.constData()),
                                int(in.size())) == 1;
    int fin = 0;
    ok = ok &&
         EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

} // namespace

SimEnvelope::SimEnvelope()
{
    // A null key on failure is what isValid reports.
    m_key = EVP_RSA_gen(1024);
}

SimEnvelope::~SimEnvelope()
{
    EVP_PKEY_free(m_key);
}

const char *SimEnvelope::errorText(Error e)
{
    switch (e) {
    case Error::None:
        return "ok";
    case Error::Size:
        return "size fields disagree with the body";
    case Error::Mode:
        return "unknown mode";
    case Error::Signature:
        return "digest does not match";
    case Error::NoKey:
        return "no session key for an encrypted request";
    case Error::Decrypt:
        return "payload cannot be decrypted";
    case Error::Length:
        return "text length exceeds the payload";
    }
    return "?";
}

QByteArray SimEnvelope::publicModulusHex() const
{
    BIGNUM *n = nullptr;
    if (EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return {};
    char *hex = BN_bn2hex(n);
    QByteArray out(hex);
    OPENSSL_free(hex);
    BN_free(n);
    // BN_bn2hex drops leading zero digits, so the text is left-padded to 256 digits, the width of
    // a 1024-bit modulus.
    return out.rightJustified(256, '0');
}

quint32 SimEnvelope::peekMode(const QByteArray &body)
{
    // Gives 0xffffffff, neither mode 0 nor mode 1, when the body has fewer than eight bytes to
    // hold the mode.
    return body.size() >= 8 ? readU32(body, 4) : 0xffffffffu;
}

QByteArray SimEnvelope::decryptPkcs1(const QByteArray &block) const
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    // A PKCS#1 decryption never yields more than the 128-byte block, so one block of room is
    // enough; outLen then shrinks to the real size.
    QByteArray out(kRsaBlock, Qt::Uninitialized);
    size_t outLen = size_t(out.size());
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLen,
                                     reinterpret_cast<const unsigned char *>(block.constData()),
                                     size_t(block.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    out.truncate(qsizetype(outLen));
    return out;
}

SimEnvelope::Opened SimEnvelope::open(const QByteArray &body, const QByteArray &sessionKey) const
{
    Opened r;
    // Smallest possible body: the 12 header bytes and the RSA block, with an empty payload.
    if (body.size() < kHeader + kRsaBlock) {
        r.error = Error::Size;
        return r;
    }
    const quint32 rest = readU32(body, 0);
    r.mode = readU32(body, 4);
    const quint32 payloadLen = readU32(body, 8);
    // Both size fields must agree with the body. For example, a 20-byte payload makes a 160-byte
    // body whose first field is 156 and third is 20. Widening to qint64 keeps a huge u32 from
    // wrapping.
    if (qint64(rest) + 4 != body.size() ||
        qint64(payloadLen) + kHeader + kRsaBlock != body.size()) {
        r.error = Error::Size;
        return r;
    }
    // The digest covers mode, payload length and payload, which is everything between the first
    // field and the RSA block.
    const QByteArray digest = sha1(body.constData() + 4, 8 + qsizetype(payloadLen));
    // A failed decryption returns empty, which never equals the 20-byte digest, so it also ends as
    // Error::Signature.
    if (decryptPkcs1(body.mid(kHeader + payloadLen, kRsaBlock)) != digest) {
        r.error = Error::Signature;
        return r;
    }
    const QByteArray payload = body.mid(kHeader, payloadLen);
    // Mode 0 carries the text in the clear and needs no session key.
    if (r.mode == 0) {
        r.text = payload;
        return r;
    }
    if (r.mode != 1) {
        r.error = Error::Mode;
        return r;
    }
    if (sessionKey.size() != 32) {
        r.error = Error::NoKey;
        return r;
    }
    // An encrypted payload must hold at least one AES block; aes itself refuses sizes that are not
    // a multiple of 16.
    if (payload.size() < 16) {
        r.error = Error::Decrypt;
        return r;
    }
    const QByteArray plain = aes(sessionKey, payload, false);
    if (plain.isEmpty()) {
        r.error = Error::Decrypt;
        return r;
    }
    const quint32 textLen = readU32(plain, 0);
    // After the four length bytes come the text and then zero padding. For example, a 5-byte text
    // fills one 16-byte block: 4 length bytes, 5 text bytes and 7 zeros.
    if (qint64(textLen) > plain.size() - 4) {
        r.error = Error::Length;
        return r;
    }
    r.text = plain.mid(4, textLen);
    return r;
}

QByteArray SimEnvelope::seal(const QByteArray &text, quint32 mode, const QByteArray &sessionKey,
                             Damage damage) const
{
    QByteArray payload;
    if (mode == 1) {
        QByteArray block;
        appendU32(block, quint32(text.size()));
        block.append(text);
        // The outer % 16 adds nothing when the block is already aligned: a 12-byte block gets 4
        // zeros and a 16-byte one gets none. Any mode other than 1 sends the text as it stands.
        block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
        payload = aes(sessionKey, block, true);
    } else {
        payload = text;
    }
    QByteArray out;
    // The first field counts every byte after itself: the two other fields, the payload and the
    // RSA block.
    appendU32(out, quint32(8 + payload.size() + kRsaBlock));
    appendU32(out, mode);
    appendU32(out, quint32(payload.size()));
    out.append(payload);
    // Same digest range as open checks on requests.
    const QByteArray digest = sha1(out.constData() + 4, out.size() - 4);

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    QByteArray sig(kRsaBlock, Qt::Uninitialized);
    size_t sigLen = size_t(sig.size());
    // No message digest is set on the context, so PKCS#1 type 1 padding wraps the raw 20 digest
    // bytes, and a public-key decryption recovers exactly those bytes.
    const bool ok = EVP_PKEY_sign_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &sigLen,
                                  reinterpret_cast<const unsigned char *>(digest.constData()),
                                  size_t(digest.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return {};
    // Flipping one bit of the last byte breaks the signature while every size stays right.
    if (damage.signature)
        sig[kRsaBlock - 1] = char(sig[kRsaBlock - 1] ^ 0x01);
    out.append(sig);
    // The first field is rewritten to claim 16 bytes more than the body holds.
    if (damage.size)
        qToLittleEndian(quint32(out.size() - 4 + 16), out.data());
    return out;
}
