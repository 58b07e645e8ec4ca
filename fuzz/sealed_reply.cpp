// Opening a sealed reply. The harness holds the server's private key, so the
// fuzzer's envelopes carry valid signatures and reach the size, mode, length
// and decryption checks behind them; the text then goes to the JSON reader as
// the program's own reply handling does.
#include "FuzzInput.h"
#include "JsonCodec.h"
#include "SealedEnvelope.h"
#include "ServerCrypto.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <memory>

namespace {

// These are set once in LLVMFuzzerInitialize and shared by every run; g_crypto receives only the
// public modulus.
EVP_PKEY *g_key = nullptr;
std::unique_ptr<ServerCrypto> g_crypto;
// The harness encrypts with this fixed key and hands the same key to open.
const QByteArray g_sessionKey(32, '\x5A');

// This writes little-endian, so 0x01020304 becomes the bytes 04 03 02 01.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// PKCS#1 v1.5 type-1 block over the raw digest, as the server signs it.
QByteArray sign(const QByteArray &digest)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_key, nullptr);
    // 128 bytes matches the 1024-bit key generated in LLVMFuzzerInitialize.
    QByteArray out(128, '\0');
    size_t length = size_t(out.size());
    const bool ok = ctx && EVP_PKEY_sign_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                                  reinterpret_cast<const unsigned char *>(digest.constData()),
                                  size_t(digest.size())) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_key = EVP_RSA_gen(1024);
    BIGNUM *n = nullptr;
    if (!g_key || !EVP_PKEY_get_bn_param(g_key, OSSL_PKEY_PARAM_RSA_N, &n))
        std::abort();
    // ServerCrypto is built from the modulus as hex text.
    char *hex = BN_bn2hex(n);
    g_crypto = std::make_unique<ServerCrypto>(QByteArray(hex));
    OPENSSL_free(hex);
    BN_free(n);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // Bits of flags: 1 sets the mode unless 2 reads it in full, while 4, 8 and 16 replace the
    // rest, size and length fields. 32 reads the capacity, 64 damages the signature and 128 picks
    // which of the last two bytes is flipped.
    const std::uint8_t flags = in.byte();
    quint32 mode = flags & 1;
    if (flags & 2)
        mode = quint32(in.word()) << 16 | in.word();
    const quint32 restField = (flags & 4) ? quint32(in.word()) << 16 | in.word() : 0;
    const quint32 sizeField = (flags & 8) ? quint32(in.word()) << 16 | in.word() : 0;
    const quint32 lengthField = (flags & 16) ? quint32(in.word()) << 16 | in.word() : 0;
    const qsizetype capacity = (flags & 32) ? in.word() : SealedEnvelope::MaxReplyText;
    const QByteArray text = in.rest();

    QByteArray payload = text;
    if (mode == 1) {
        // A length prefix goes before the text, and zeros pad the result to a multiple of 16. For
        // example, 5 text bytes give 4 + 5 = 9 bytes, plus 7 zeros, for 16.
        QByteArray plain = le32((flags & 16) ? lengthField : quint32(text.size())) + text;
        plain.append(QByteArray((16 - plain.size() % 16) % 16, '\0'));
        payload = ServerCrypto::aes256Cbc(g_sessionKey, plain.constData(), plain.size(), true);
    }
    QByteArray body = le32(mode) + le32(quint32(payload.size())) + payload;
    // By default the rest field counts every byte after it, the 128-byte signature included. For
    // example, a 16-byte payload gives 24 + 128 = 152.
    body.prepend(le32((flags & 4) ? restField : quint32(body.size() + 128)));
    if (flags & 8)
        body.replace(8, 4, le32(sizeField));
    // The signature covers the SHA-1 of everything after the rest field.
    body += sign(ServerCrypto::sha1(body.constData() + 4, body.size() - 4));
    if (flags & 64) // a damaged signature block
        body[body.size() - 1 - (flags >> 7)] ^= 1;

    const SealedEnvelope::Opened opened =
        SealedEnvelope(*g_crypto).open(body, g_sessionKey, capacity);
    if (!opened.ok())
        return 0;
    // A damaged signature must never open, and opened text may not exceed the capacity or the
    // payload size.
    if ((flags & 64) || opened.text.size() > capacity || opened.text.size() > payload.size())
        std::abort();
    JsonCodec::parse(QString::fromUtf8(opened.text));
    return 0;
}
