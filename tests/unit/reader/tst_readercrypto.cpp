/*
 * Checks ReaderCrypto's single-DES and two-key triple-DES functions, and MiraCodec::swipeMac,
 * against known-answer vectors. readVectors parses .rsp files from the CAVP_TDES_DIR directory
 * into Vector records. singleDes_data turns the encrypt records of five files into rows, and
 * twoKeyTripleDes walks one file in both directions. wrongSizes checks that bad key or data
 * lengths give an empty result, and the swipeMac rows use data that folds to a known plaintext.
 */
#include "MiraCodec.h"
#include "ReaderCrypto.h"

#include <QFile>
#include <QTest>

// Known-answer tests from the NIST CAVP triple-DES ECB files (CAVS 11.1, as
// shipped by python3-cryptography-vectors). Files with KEYs use one key three
// times, which is single DES; TECBMMT2 holds two-key triple DES.
namespace {

// One known-answer record; encrypt tells whether it came from an [ENCRYPT] or a [DECRYPT] section.
struct Vector
{
    QByteArray key1, key2, key3, plain, cipher;
    bool encrypt = true;
};

QList<Vector> readVectors(const QString &fileName)
{
    // CAVP_TDES_DIR is a string-literal macro, joined to "/" by literal concatenation.
    QFile file(QStringLiteral(CAVP_TDES_DIR "/") + fileName);
    // An unreadable file gives an empty list, which the callers' size checks turn into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Vector> vectors;
    Vector current;
    bool encrypt = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Section headers only switch the mode; they contain no '=', so the check below then skips
        // them.
        if (line == "[ENCRYPT]")
            encrypt = true;
        else if (line == "[DECRYPT]")
            encrypt = false;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = line.left(eq).trimmed();
        // Every value is hex-decoded, including COUNT's, which is never used.
        const QByteArray value = QByteArray::fromHex(line.mid(eq + 1).trimmed());
        // COUNT starts a fresh record in the current mode and drops any partial one.
        if (name == "COUNT") {
            current = Vector{};
            current.encrypt = encrypt;
        } else if (name == "KEYs") {
            current.key1 = current.key2 = current.key3 = value;
        } else if (name == "KEY1") {
            current.key1 = value;
        } else if (name == "KEY2") {
            current.key2 = value;
        } else if (name == "KEY3") {
            current.key3 = value;
        } else if (name == "PLAINTEXT") {
            current.plain = value;
        } else if (name == "CIPHERTEXT") {
            current.cipher = value;
        }
        // A record is appended as soon as key, plaintext and ciphertext are all present, so the
        // order of PLAINTEXT and CIPHERTEXT lines does not matter. The reset afterwards keeps
        // later lines from appending it again.
        if (!current.plain.isEmpty() && !current.cipher.isEmpty() && !current.key1.isEmpty()) {
            vectors.append(current);
            current = Vector{};
            current.encrypt = encrypt;
        }
    }
    return vectors;
}

} // namespace

class TestReaderCrypto : public QObject
{
    Q_OBJECT

private slots:
    void singleDes_data();
    void singleDes();
    void twoKeyTripleDes();
    void wrongSizes();
    void swipeMac_data();
    void swipeMac();
};

void TestReaderCrypto::singleDes_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    int rows = 0;
    for (const char *file : {"TECBvarkey.rsp", "TECBvartext.rsp", "TECBsubtab.rsp",
                             "TECBpermop.rsp", "TECBinvperm.rsp"}) {
        const QList<Vector> vectors = readVectors(QString::fromLatin1(file));
        QVERIFY2(!vectors.isEmpty(), file);
        int index = 0;
        for (const Vector &v : vectors) {
            // Only encrypt records with exactly one 8-byte block become rows, since
            // desEncryptBlock takes a single block.
            if (!v.encrypt || v.plain.size() != 8)
                continue;
            QTest::addRow("%s-%d", file, index++) << v.key1 << v.plain << v.cipher;
            ++rows;
        }
    }
    // Fails if the five files together give 100 rows or fewer.
    QVERIFY(rows > 100);
}

void TestReaderCrypto::singleDes()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    QCOMPARE(ReaderCrypto::desEncryptBlock(key, plain).toHex(), cipher.toHex());
}

void TestReaderCrypto::twoKeyTripleDes()
{
    const QList<Vector> vectors = readVectors(QStringLiteral("TECBMMT2.rsp"));
    QVERIFY(vectors.size() >= 20);
    for (const Vector &v : vectors) {
        // These files repeat KEY1 as KEY3, so the 16-byte key key1 + key2 gives the same three-key
        // schedule.
        QCOMPARE(v.key1, v.key3);
        const QByteArray key = v.key1 + v.key2;
        if (v.encrypt)
            QCOMPARE(ReaderCrypto::tdes2EncryptEcb(key, v.plain).toHex(), v.cipher.toHex());
        else
            QCOMPARE(ReaderCrypto::tdes2DecryptEcb(key, v.cipher).toHex(), v.plain.toHex());
    }
}

void TestReaderCrypto::wrongSizes()
{
    QVERIFY(ReaderCrypto::desEncryptBlock(QByteArray(7, 'k'), QByteArray(8, 'p')).isEmpty());
    QVERIFY(ReaderCrypto::desEncryptBlock(QByteArray(8, 'k'), QByteArray(9, 'p')).isEmpty());
    // 12 bytes is not a whole number of 8-byte blocks, and the two-key function refuses a 24-byte
    // key.
    QVERIFY(ReaderCrypto::tdes2DecryptEcb(QByteArray(16, 'k'), QByteArray(12, 'p')).isEmpty());
    QVERIFY(ReaderCrypto::tdes2DecryptEcb(QByteArray(24, 'k'), QByteArray(8, 'p')).isEmpty());
}

// The MAC folds the zero-padded data to one block before a single DES
// encryption, so data that folds to a CAVP plaintext gives its ciphertext.
void TestReaderCrypto::swipeMac_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("mac");

    // TECBvartext COUNT 0: key 0101010101010101, 8000000000000000 -> 95f8a5e5dd31d900.
    const QByteArray oddKey = QByteArray::fromHex("0101010101010101");
    const QByteArray vartext0 = QByteArray::fromHex("95f8a5e5dd31d900");
    QTest::newRow("one block") << oddKey << QByteArray::fromHex("8000000000000000") << vartext0;
    // 1122334455667788 XOR 9122334455667788 is 8000000000000000, the one-block plaintext above, so
    // the MAC is the same.
    QTest::newRow("16 bytes, no padding") << oddKey
                                          << QByteArray::fromHex("1122334455667788"
                                                                 "9122334455667788")
                                          << vartext0;
    // Padded to 24 bytes, the three blocks XOR to 8000000000000000.
    QTest::newRow("17 bytes, 7 zero bytes of padding") << oddKey
                                                       << QByteArray::fromHex("0000000000000000"
                                                                              "0000000000000000"
                                                                              "80")
                                                       << vartext0;
    // TECBvarkey COUNT 0: key 8001010101010101, zero block -> 95a8d72813daa94d.
    QTest::newRow("empty data") << QByteArray::fromHex("8001010101010101") << QByteArray()
                                << QByteArray::fromHex("95a8d72813daa94d");
}

void TestReaderCrypto::swipeMac()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mac);
    QCOMPARE(MiraCodec::swipeMac(key, data).toHex(), mac.toHex());
}

QTEST_GUILESS_MAIN(TestReaderCrypto)
#include "tst_readercrypto.moc"
