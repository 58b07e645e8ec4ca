// Kernel crypto primitives against published vectors: NIST CAVP SHA-1 and
// single-key TDES (= DES) known-answer files from python3-cryptography-vectors,
// the FIPS 81 DES example, and RSA recovery with keys made by OpenSSL.
#include "KernelCrypto.h"

#include <QFile>
#include <QTest>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

using namespace emv;

namespace {

// The vectors are read from the system install of python3-cryptography-vectors. When the files are
// missing, the data functions add no rows and their QVERIFY2 fails.
const QString kVectors = QStringLiteral("/usr/lib/python3/dist-packages/cryptography_vectors/");

// Holds one blank-line-separated group of KEY = value lines, together with the [section] header
// that was in force when the group was read.
struct Entry
{
    QMap<QByteArray, QByteArray> fields;
    QByteArray section;
};

// Reads a CAVP .rsp file into its "KEY = value" groups.
QList<Entry> readRsp(const QString &path)
{
    QFile f(path);
    // An unreadable file yields an empty list, which the row-count checks then catch.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> out;
    Entry current;
    QByteArray section;
    // A group is stored only if it has fields, and it is tagged with the current section. This is
    // why repeated blank lines or a header right after a blank line add no empty entries.
    auto flush = [&] {
        if (!current.fields.isEmpty()) {
            current.section = section;
            out.append(current);
        }
        current = Entry{};
    };
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith('#'))
            continue;
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if (line.startsWith('[')) {
            flush();
            section = line;
            continue;
        }
        // The eq > 0 test skips lines that have no '=' and lines that start with one.
        const int eq = line.indexOf('=');
        if (eq > 0)
            current.fields.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    // The final flush keeps a last group that has no blank line after it.
    flush();
    return out;
}

// Right-aligns the modulus and exponent into 256-byte big-endian arrays, so each input must be at
// most 256 bytes. The bits field is 8 times the modulus length; for example, 128 bytes gives 1024.
RsaPublicKey keyFrom(const QByteArray &modulus, const QByteArray &exponent)
{
    RsaPublicKey key;
    key.bits = unsigned(modulus.size()) * 8;
    std::memcpy(key.modulus.data() + 256 - modulus.size(), modulus.constData(), modulus.size());
    std::memcpy(key.exponent.data() + 256 - exponent.size(), exponent.constData(), exponent.size());
    return key;
}

// A fresh RSA key pair with exponent 3 and its private raw operation.
struct TestRsa
{
    EVP_PKEY *pkey = nullptr;
    QByteArray modulus;
    explicit TestRsa(int bits)
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
        BIGNUM *e = BN_new();
        // Exponent 3 matches the "03" that the tests pass to keyFrom and the byte 251 they write
        // into records.
        BN_set_word(e, 3);
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
        EVP_PKEY_keygen(ctx, &pkey);
        BN_free(e);
        EVP_PKEY_CTX_free(ctx);
        BIGNUM *n = nullptr;
        // The modulus is exported big-endian at its minimal length. The tests check that this
        // comes to exactly bits / 8 bytes.
        EVP_PKEY_get_bn_param(pkey, "n", &n);
        modulus.resize(BN_num_bytes(n));
        BN_bn2bin(n, reinterpret_cast<unsigned char *>(modulus.data()));
        BN_free(n);
    }
    ~TestRsa() { EVP_PKEY_free(pkey); }
    // RSA_NO_PADDING makes this the raw private operation on the block. The block must be exactly
    // as long as the modulus and numerically below it.
    QByteArray sign(const QByteArray &block) const
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        size_t len = size_t(modulus.size());
        QByteArray out(modulus.size(), 0);
        EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(block.constData()),
                      size_t(block.size()));
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
};

} // namespace

class TestKernelCrypto : public QObject
{
    Q_OBJECT

private slots:
    void sha1Abc()
    {
        const auto d = sha1(reinterpret_cast<const std::uint8_t *>("abc"), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(d.data()), 20).toHex().toUpper(),
                 QByteArray("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    }

    void sha1Cavp_data()
    {
        QTest::addColumn<QByteArray>("msg");
        QTest::addColumn<QByteArray>("digest");
        int rows = 0;
        for (const char *file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
            for (const Entry &e :
                 readRsp(kVectors + QStringLiteral("hashes/SHA1/") + QLatin1StringView(file))) {
                if (!e.fields.contains("Len"))
                    continue;
                const int bits = e.fields.value("Len").toInt();
                // Len counts bits, so Msg is cut to Len / 8 bytes. A Len of 0 therefore gives an
                // empty message even though the file writes Msg as 00.
                const QByteArray msg = QByteArray::fromHex(e.fields.value("Msg")).left(bits / 8);
                QTest::addRow("%s len %d", file, bits)
                    << msg << QByteArray::fromHex(e.fields.value("MD"));
                ++rows;
            }
        }
        QVERIFY2(rows > 100, "CAVP SHA-1 vectors not found");
    }
    void sha1Cavp()
    {
        QFETCH(QByteArray, msg);
        QFETCH(QByteArray, digest);
        const auto *data = reinterpret_cast<const std::uint8_t *>(msg.constData());
        const auto oneShot = sha1(data, size_t(msg.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(oneShot.data()), 20), digest);
        // The same digest from odd-sized pieces, through one reused context.
        Sha1 h;
        // Feeding junk before init shows that init discards earlier input. The 7-byte pieces then
        // cross the 64-byte block boundaries at uneven places.
        h.update(reinterpret_cast<const std::uint8_t *>("junk"), 4);
        h.init();
        for (qsizetype pos = 0; pos < msg.size(); pos += 7)
            h.update(data + pos, size_t(std::min<qsizetype>(7, msg.size() - pos)));
        std::uint8_t pieces[20];
        h.final(pieces);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(pieces), 20), digest);
    }

    void desKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        QTest::addRow("FIPS 81 example")
            << QByteArray::fromHex("0123456789ABCDEF") << QByteArray("Now is t")
            << QByteArray::fromHex("3FA40E8A984D4815");
        int rows = 0;
        for (const char *file : {"TECBvartext.rsp", "TECBvarkey.rsp", "TECBpermop.rsp",
                                 "TECBsubtab.rsp", "TECBinvperm.rsp"}) {
            for (const Entry &e : readRsp(kVectors + QStringLiteral("ciphers/3DES/ECB/") +
                                          QLatin1StringView(file))) {
                // Only [ENCRYPT] groups that carry a single KEYs value are used, so every
                // three-key TDES case reduces to one DES key.
                if (e.section != "[ENCRYPT]" || !e.fields.contains("KEYs"))
                    continue;
                QTest::addRow("%s %s", file, e.fields.value("COUNT").constData())
                    << QByteArray::fromHex(e.fields.value("KEYs"))
                    << QByteArray::fromHex(e.fields.value("PLAINTEXT"))
                    << QByteArray::fromHex(e.fields.value("CIPHERTEXT"));
                ++rows;
            }
        }
        QVERIFY2(rows > 200, "CAVP DES vectors not found");
    }
    void desKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        std::uint8_t out[8];
        desEncryptBlock(reinterpret_cast<const std::uint8_t *>(plain.constData()), out,
                        reinterpret_cast<const std::uint8_t *>(key.constData()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), 8), cipher);
        // In place, with the parity bits flipped: parity is ignored.
        QByteArray buffer = plain;
        QByteArray flipped = key;
        // Flipping the low bit of every key byte changes only the DES parity bits, so the
        // ciphertext must stay the same. Encrypting in place also checks that equal input and
        // output pointers work.
        for (char &c : flipped)
            c = char(c ^ 0x01);
        auto *b = reinterpret_cast<std::uint8_t *>(buffer.data());
        desEncryptBlock(b, b, reinterpret_cast<const std::uint8_t *>(flipped.constData()));
        QCOMPARE(buffer, cipher);
    }

    void rsaRecoversWhatThePrivateKeySigned_data()
    {
        QTest::addColumn<int>("bits");
        // 1984 bits is 248 bytes, the largest length the shipped CA keys carry at byte 248.
        QTest::newRow("1984-bit") << 1984;
        QTest::newRow("1024-bit") << 1024;
        QTest::newRow("768-bit") << 768;
    }
    void rsaRecoversWhatThePrivateKeySigned()
    {
        QFETCH(int, bits);
        TestRsa rsa(bits);
        QCOMPARE(rsa.modulus.size(), bits / 8);
        QByteArray block(rsa.modulus.size(), 0);
        // A leading byte of 0x6A keeps the block below the modulus, whose first byte is at least
        // 0x80 once its length is exactly bits / 8 bytes.
        block[0] = 0x6A;
        for (int i = 1; i < block.size(); ++i)
            block[i] = char(i * 7);
        const QByteArray signature = rsa.sign(block);
        const RsaPublicKey key = keyFrom(rsa.modulus, QByteArray::fromHex("03"));
        QCOMPARE(key.bits, unsigned(bits));
        QByteArray out(256, 0);
        size_t outLength = 0;
        QCOMPARE(rsaPublic(key, reinterpret_cast<const std::uint8_t *>(signature.constData()),
                           size_t(signature.size()), reinterpret_cast<std::uint8_t *>(out.data()),
                           &outLength),
                 0);
        // The recovered output is as long as the modulus, with no leading zero bytes stripped.
        QCOMPARE(int(outLength), bits / 8);
        QCOMPARE(out.left(int(outLength)), block);

        // The same through a 288-byte key record.
        std::uint8_t record[288] = {};
        std::memcpy(record, rsa.modulus.constData(), size_t(rsa.modulus.size()));
        record[248] = std::uint8_t(rsa.modulus.size());
        record[251] = 0x03;
        QByteArray recovered(rsa.modulus.size(), 0);
        QCOMPARE(rsaRecover(record, reinterpret_cast<const std::uint8_t *>(signature.constData()),
                            reinterpret_cast<std::uint8_t *>(recovered.data())),
                 bits / 8);
        QCOMPARE(recovered, block);
    }

    void rsaRefusesBadInput()
    {
        TestRsa rsa(1024);
        const RsaPublicKey key = keyFrom(rsa.modulus, QByteArray::fromHex("03"));
        std::uint8_t out[256];
        size_t outLength = 99;
        const auto *n = reinterpret_cast<const std::uint8_t *>(rsa.modulus.constData());
        // An input equal to the modulus is rejected, and outLength is reset from 99 to 0.
        QCOMPARE(rsaPublic(key, n, 128, out, &outLength), int(RsaInputNotBelowModulus));
        QCOMPARE(outLength, size_t(0));
        // An all-FF input of the same length is above the modulus and is rejected the same way.
        QByteArray above(128, char(0xFF));
        QCOMPARE(rsaPublic(key, reinterpret_cast<const std::uint8_t *>(above.constData()), 128, out,
                           &outLength),
                 int(RsaInputNotBelowModulus));
        // A key that claims a shorter length than its modulus cannot give a full output.
        RsaPublicKey shortKey = key;
        shortKey.bits = 1016;
        const std::uint8_t one = 1;
        // The input of 1 is small enough, so the failure comes only from the 1016-bit claim not
        // matching the 128-byte result.
        QCOMPARE(rsaPublic(shortKey, &one, 1, out, &outLength), int(RsaOutputLengthMismatch));

        // rsaRecover: a failing operation is -1.
        std::uint8_t record[288] = {};
        std::memcpy(record, n, 128);
        record[248] = 128;
        record[251] = 0x03;
        // A signature equal to the modulus makes the operation fail. A modulus length of 0 at byte
        // 248 fails in the same way.
        QCOMPARE(rsaRecover(record, n, out), -1);
        record[248] = 0;
        QCOMPARE(rsaRecover(record, n, out), -1);
    }
};

// QTEST_APPLESS_MAIN runs the slots without creating an application object; none of the slots
// needs one.
QTEST_APPLESS_MAIN(TestKernelCrypto)
#include "tst_kernelcrypto.moc"
