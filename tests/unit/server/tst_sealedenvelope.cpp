// The sealed envelope against an RSA key pair made here: requests are checked by
// decrypting their RSA block with the private half, replies are signed with it.

#include "SealedEnvelope.h"
#include "ServerCrypto.h"

#include <QTest>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace {

// Returns the 20-byte SHA-1 of the bytes; the envelope's RSA block carries this digest, taken over
// every byte after the first header field.
QByteArray sha1(const QByteArray &data)
{
    QByteArray out(SHA_DIGEST_LENGTH, '\0');
    SHA1(reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
         reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// AES-256-CBC in either direction, with a fixed IV and padding turned off, so the input length
// must be a multiple of 16. reply() pads before encrypting, and the checks pass only if
// SealedEnvelope uses the same cipher, IV and padding.
QByteArray aes(const QByteArray &key, const QByteArray &in, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    // Leaves room for one extra block that EVP_CipherFinal_ex may write; the result is then cut to
    // what update and final reported.
    QByteArray out(in.size() + 16, '\0');
    int len = 0, fin = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                      reinterpret_cast<const unsigned char *>(key.constData()), iv, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                     reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(len + fin);
    return out;
}

// Header fields are 32-bit little-endian; this reads one at byte offset at.
quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace

class tst_SealedEnvelope : public QObject
{
    Q_OBJECT

private:
    // A key pair is generated for each run and freed in cleanupTestCase.
    // replyFromAnotherKeyIsRejected swaps it out only while one reply is built.
    EVP_PKEY *m_server = nullptr;
    std::unique_ptr<ServerCrypto> m_crypto;
    // 32 bytes, the AES-256 session key passed to seal and open and also used by aes().
    const QByteArray m_key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

    // Opens a request's RSA block with the private half under PKCS#1 v1.5 padding; 128 is the
    // block size of the 1024-bit key. On failure it returns empty, so a comparison with a digest
    // fails instead of matching leftover buffer bytes.
    QByteArray privateDecrypt(const QByteArray &block) const
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_server, nullptr);
        QByteArray out(128, '\0');
        size_t len = 128;
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        const int rc = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                                        reinterpret_cast<const unsigned char *>(block.constData()),
                                        size_t(block.size()));
        EVP_PKEY_CTX_free(ctx);
        return rc == 1 ? out.left(qsizetype(len)) : QByteArray();
    }

    // Does a raw PKCS#1 v1.5 private-key operation on the digest, with no digest algorithm set on
    // the context, which mirrors what privateDecrypt checks for requests. It returns the whole
    // 128-byte buffer.
    QByteArray sign(const QByteArray &digest) const
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_server, nullptr);
        QByteArray out(128, '\0');
        size_t len = 128;
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(digest.constData()),
                      size_t(digest.size()));
        EVP_PKEY_CTX_free(ctx);
        return out;
    }

    // A reply as the server builds it: header, payload, signature of the digest.
    QByteArray reply(const QByteArray &text, quint32 mode, qint64 lengthField = -1) const
    {
        // Mode 0 sends the text as it is. Mode 1 puts a length field before the text, zero-pads to
        // 16 bytes and encrypts. lengthField replaces the real length, so a row can claim more
        // text than the block holds.
        QByteArray payload = text;
        if (mode == 1) {
            QByteArray block = le32(quint32(lengthField < 0 ? text.size() : lengthField)) + text;
            // Pads up to the next multiple of 16, and adds nothing when the block is already
            // aligned. For example, 17 text bytes plus 4 make 21, padded with 11 zeros to 32; 12
            // plus 4 is exactly 16.
            block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
            payload = aes(m_key, block, true);
        }
        // The first field counts the bytes after it: mode and length (8), the payload and the
        // 128-byte signature. The whole body is therefore payload + 140.
        QByteArray body = le32(quint32(8 + payload.size() + 128)) + le32(mode) +
                          le32(quint32(payload.size())) + payload;
        // The signature covers mode, length and payload and skips the first field.
        return body + sign(sha1(body.mid(4)));
    }

private slots:
    void initTestCase()
    {
        // 1024 bits gives the 128-byte RSA blocks that every size check here assumes.
        m_server = EVP_RSA_gen(1024);
        QVERIFY(m_server);
        BIGNUM *n = nullptr;
        QVERIFY(EVP_PKEY_get_bn_param(m_server, OSSL_PKEY_PARAM_RSA_N, &n) == 1);
        char *hex = BN_bn2hex(n);
        // ServerCrypto gets only the modulus as hex, so the public exponent it pairs with the
        // modulus must be the one EVP_RSA_gen uses by default.
        m_crypto = std::make_unique<ServerCrypto>(QByteArray(hex));
        OPENSSL_free(hex);
        BN_free(n);
        QVERIFY(m_crypto->hasPublicKey());
        QCOMPARE(m_crypto->rsaSize(), 128);
    }

    void cleanupTestCase() { EVP_PKEY_free(m_server); }

    void sealClearText()
    {
        const SealedEnvelope envelope(*m_crypto);
        const QByteArray text = R"({ "busicd" : "170100", "password" : "密码" })";
        const QByteArray body = envelope.seal(text, 0, {});
        // The body adds 12 header bytes and 128 signature bytes. The text length counts UTF-8
        // bytes, so each Chinese character counts as three.
        QCOMPARE(body.size(), text.size() + 140);
        QCOMPARE(u32(body, 0), quint32(8 + text.size() + 128));
        QCOMPARE(u32(body, 4), 0u);
        QCOMPARE(u32(body, 8), quint32(text.size()));
        QCOMPARE(body.mid(12, text.size()), text);
        // The request's RSA block decrypts to the SHA-1 of mode, length and text, which is the
        // same span reply() signs.
        QCOMPARE(privateDecrypt(body.right(128)), sha1(body.mid(4, 8 + text.size())));
    }

    void sealEncrypted_data()
    {
        QTest::addColumn<int>("textLength");
        QTest::addColumn<int>("payloadLength");
        // The block is a 4-byte length plus the text, rounded up to 16. So 0 gives 4 and then 16,
        // 28 gives exactly 32, 29 gives 33 and then 48, and 40812 gives 40816.
        QTest::newRow("empty") << 0 << 16;
        QTest::newRow("12 fills one block") << 12 << 16;
        QTest::newRow("28 fills two blocks") << 28 << 32;
        QTest::newRow("29 needs a third") << 29 << 48;
        QTest::newRow("largest that fits") << 40812 << 40816;
    }

    void sealEncrypted()
    {
        QFETCH(int, textLength);
        QFETCH(int, payloadLength);
        const SealedEnvelope envelope(*m_crypto);
        QByteArray text(textLength, 'x');
        for (int i = 0; i < textLength; ++i)
            text[i] = char('a' + i % 26);
        const QByteArray body = envelope.seal(text, 1, m_key);
        QCOMPARE(body.size(), payloadLength + 140);
        QCOMPARE(u32(body, 4), 1u);
        QCOMPARE(u32(body, 8), quint32(payloadLength));
        // Decrypting with the same key must give the length field, the text, and zeros up to the
        // block boundary.
        const QByteArray plain = aes(m_key, body.mid(12, payloadLength), false);
        QCOMPARE(u32(plain, 0), quint32(textLength));
        QCOMPARE(plain.mid(4, textLength), text);
        QCOMPARE(plain.mid(4 + textLength), QByteArray(payloadLength - 4 - textLength, '\0'));
        QCOMPARE(privateDecrypt(body.right(128)), sha1(body.mid(4, 8 + payloadLength)));
    }

    void refusesWhatDoesNotFit_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<bool>("fits");
        // The rows expect a 40960-byte body to fit and one byte more to be refused. In clear mode
        // 40820 + 140 = 40960. In encrypted mode 40812 + 4 = 40816 and + 140 = 40956, while 40813
        // rounds up to 40832, a body of 40972.
        QTest::newRow("clear, area full") << 0 << 40820 << true;
        QTest::newRow("clear, one byte over") << 0 << 40821 << false;
        QTest::newRow("encrypted, area full") << 1 << 40812 << true;
        QTest::newRow("encrypted, one byte over") << 1 << 40813 << false;
    }

    void refusesWhatDoesNotFit()
    {
        QFETCH(int, mode);
        QFETCH(int, textLength);
        QFETCH(bool, fits);
        const SealedEnvelope envelope(*m_crypto);
        // Starts from a wrong value, so the check also proves that seal writes None on success and
        // doesn't just leave the error untouched.
        SealedEnvelope::Error error = SealedEnvelope::Error::Crypto;
        const QByteArray body = envelope.seal(QByteArray(textLength, 'a'), mode, m_key, &error);
        QCOMPARE(body.isEmpty(), !fits);
        QCOMPARE(error,
                 fits ? SealedEnvelope::Error::None : SealedEnvelope::Error::RequestTooLarge);
        if (fits)
            QVERIFY(body.size() <= SealedEnvelope::RequestArea);
    }

    void encryptedNeedsSessionKey()
    {
        const SealedEnvelope envelope(*m_crypto);
        SealedEnvelope::Error error = SealedEnvelope::Error::None;
        // A 16-byte key, half the length of m_key, gives an empty body and NoKey.
        QVERIFY(envelope.seal("{ }", 1, QByteArray(16, 'k'), &error).isEmpty());
        QCOMPARE(error, SealedEnvelope::Error::NoKey);
    }

    void opensSignedReplies_data()
    {
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("clear") << 0u << QByteArray(R"({"respcd":"0000"})");
        QTest::newRow("encrypted") << 1u << QByteArray(R"({"respcd":"0000","resperr":"成功"})");
        // 12 bytes plus the 4-byte length field fill exactly one block, so no padding follows the
        // text.
        QTest::newRow("encrypted, whole blocks") << 1u << QByteArray(12, 'z');
    }

    void opensSignedReplies()
    {
        QFETCH(quint32, mode);
        QFETCH(QByteArray, text);
        const SealedEnvelope envelope(*m_crypto);
        const SealedEnvelope::Opened opened = envelope.open(reply(text, mode), m_key);
        QCOMPARE(opened.error, SealedEnvelope::Error::None);
        QCOMPARE(opened.mode, int(mode));
        QCOMPARE(opened.text, text);
    }

    void rejectsDamagedReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("capacity");
        QTest::addColumn<SealedEnvelope::Error>("error");
        using E = SealedEnvelope::Error;
        // One valid encrypted reply; each row damages its own copy in one place.
        const QByteArray good = reply(R"({"respcd":"0000"})", 1);

        QByteArray up = good, down = good;
        // The last signature byte is moved up and down by one, wrapping at 0 and 255, and both
        // changes must fail verification.
        up[up.size() - 1] = char(quint8(up[up.size() - 1]) + 1);
        down[down.size() - 1] = char(quint8(down[down.size() - 1]) - 1);
        QTest::newRow("last signature byte up") << up << qsizetype(4096) << E::BadSignature;
        QTest::newRow("last signature byte down") << down << qsizetype(4096) << E::BadSignature;

        QByteArray payloadByte = good;
        // Offset 20 lies inside the payload, which starts at 12. Flipping one bit there keeps
        // every size valid and breaks only the signature.
        payloadByte[20] = char(payloadByte[20] ^ 0x40);
        QTest::newRow("payload altered") << payloadByte << qsizetype(4096) << E::BadSignature;

        QByteArray firstField = good;
        // The first field should hold the body size minus 4; writing the full size overstates it
        // by 4.
        qToLittleEndian(quint32(good.size()), firstField.data());
        QTest::newRow("first field too big") << firstField << qsizetype(4096) << E::BadSize;
        QTest::newRow("truncated") << good.left(good.size() - 1) << qsizetype(4096) << E::BadSize;
        QTest::newRow("trailing byte") << good + 'x' << qsizetype(4096) << E::BadSize;
        // 100 bytes is shorter than the 140 bytes of header and signature.
        QTest::newRow("shorter than a header") << good.left(100) << qsizetype(4096) << E::BadSize;

        // A well-formed, correctly signed clear body whose only fault is mode 2.
        QByteArray mode2 = le32(8 + 4 + 128) + le32(2) + le32(4) + QByteArray("abcd");
        mode2 += sign(sha1(mode2.mid(4)));
        QTest::newRow("mode 2") << mode2 << qsizetype(4096) << E::BadMode;

        // The length field claims 13 bytes while only 12 follow it in the decrypted block.
        QTest::newRow("length field beyond payload")
            << reply("0123456789ab", 1, 13) << qsizetype(4096) << E::BadLength;
        // capacity caps the text that open returns. 1025 bytes overflows a 1024 cap in both modes,
        // while exactly 1024 is accepted.
        QTest::newRow("clear text over the buffer")
            << reply(QByteArray(1025, 'a'), 0) << qsizetype(1024) << E::TextTooLong;
        QTest::newRow("decrypted text over the buffer")
            << reply(QByteArray(1025, 'a'), 1) << qsizetype(1024) << E::TextTooLong;
        QTest::newRow("text filling the buffer")
            << reply(QByteArray(1024, 'a'), 1) << qsizetype(1024) << E::None;
    }

    void rejectsDamagedReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, capacity);
        QFETCH(SealedEnvelope::Error, error);
        const SealedEnvelope envelope(*m_crypto);
        const SealedEnvelope::Opened opened = envelope.open(body, m_key, capacity);
        QCOMPARE(opened.error, error);
        QCOMPARE(opened.ok(), error == SealedEnvelope::Error::None);
        // A failed open must not hand back partial text.
        if (!opened.ok())
            QVERIFY(opened.text.isEmpty());
    }

    void replyFromAnotherKeyIsRejected()
    {
        EVP_PKEY *other = EVP_RSA_gen(1024);
        // Builds the reply signed by a freshly made key, then swaps the real key back before
        // freeing the other, so cleanupTestCase frees the right one.
        std::swap(other, m_server);
        const QByteArray forged = reply(R"({"respcd":"0000"})", 0);
        std::swap(other, m_server);
        EVP_PKEY_free(other);
        const SealedEnvelope envelope(*m_crypto);
        QCOMPARE(envelope.open(forged, m_key).error, SealedEnvelope::Error::BadSignature);
    }
};

// Needed so Error can be used as a QTest data column.
Q_DECLARE_METATYPE(SealedEnvelope::Error)

QTEST_GUILESS_MAIN(tst_SealedEnvelope)
#include "tst_sealedenvelope.moc"
