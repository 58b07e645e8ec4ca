/*
 * Checks LocalCipher's stored format and how each failure is reported. The Base64 text decodes to
 * a version byte (3), a flags byte, and then a scrambled block holding a random byte, a check
 * value and the data. The flags seen here are 0x02 for a CRC-16 check, 0x01 added when the data is
 * compressed, and 0x04 for a SHA-1 check that encrypt never writes. Each failing decrypt returns
 * empty and sets lastError, which the tests read right after the call.
 */
#include "LocalCipher.h"

#include <QCryptographicHash>
#include <QTest>

namespace {
constexpr quint64 kKey = 0x5A3C9E17D24B8F61ULL;

// Scrambles a plain block the way the cipher does, to build cipher texts with
// flags the writer never produces (the SHA-1 variant).
QByteArray scramble(QByteArray block, quint64 key)
{
    quint8 previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Each plain byte is XORed with one key byte, low byte first and repeating every 8, and
        // with the previous scrambled byte. A change to one plain byte therefore alters every
        // scrambled byte after it.
        const quint8 next = quint8(block.at(i)) ^ quint8(key >> (8 * (i % 8))) ^ previous;
        block[i] = char(next);
        previous = next;
    }
    return block;
}
} // namespace

class TestLocalCipher : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("flags");
        QTest::newRow("short text stays uncompressed") << QStringLiteral("true") << 0x02;
        // An empty string still round-trips and carries the CRC flag.
        QTest::newRow("empty") << QString() << 0x02;
        QTest::newRow("chinese") << QStringLiteral("商户账号") << 0x02;
        // 200 equal characters compress, so bit 0x01 is set on top of 0x02.
        QTest::newRow("long repetitive text is compressed") << QString(200, u'a') << 0x03;
    }

    void roundTrip()
    {
        QFETCH(QString, plain);
        QFETCH(int, flags);
        LocalCipher cipher(kKey);
        const QString text = cipher.encrypt(plain);
        const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
        QCOMPARE(int(quint8(bytes.at(0))), 3);
        QCOMPARE(int(quint8(bytes.at(1))), flags);
        QCOMPARE(cipher.decrypt(text), plain);
        QCOMPARE(cipher.lastError(), LocalCipher::NoError);
    }

    void sameTextTwiceDiffers()
    {
        LocalCipher cipher(kKey);
        // The random first byte makes equal texts look different; try a few
        // times so one unlucky equal draw (1 in 256) cannot fail the test.
        const QString first = cipher.encrypt(QStringLiteral("13800138000"));
        bool differs = false;
        for (int i = 0; i < 8 && !differs; ++i)
            differs = cipher.encrypt(QStringLiteral("13800138000")) != first;
        QVERIFY(differs);
        QCOMPARE(cipher.decrypt(first), QStringLiteral("13800138000"));
    }

    void tamperedChecksumGivesEmpty_data()
    {
        QTest::addColumn<int>("position");
        // In the decoded bytes, 0 and 1 are version and flags, 2 is the random byte, 3 and 4 hold
        // the checksum, and the data starts at 5.
        QTest::newRow("checksum high byte") << 3;
        QTest::newRow("checksum low byte") << 4;
        QTest::newRow("data byte") << 6;
    }

    void tamperedChecksumGivesEmpty()
    {
        QFETCH(int, position);
        LocalCipher cipher(kKey);
        QByteArray bytes = cipher.encryptBytes("remember me please");
        bytes[position] = char(bytes.at(position) ^ 0x01);
        QVERIFY(cipher.decryptBytes(bytes).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::IntegrityFailed);
    }

    void otherKeyGivesEmpty()
    {
        LocalCipher writer(kKey);
        // This key differs from kKey in a single byte, which is enough for the check to fail.
        LocalCipher reader(kKey ^ 0x0100);
        QVERIFY(reader.decrypt(writer.encrypt(QStringLiteral("secret account"))).isEmpty());
        QCOMPARE(reader.lastError(), LocalCipher::IntegrityFailed);
    }

    void wrongVersionWarns()
    {
        LocalCipher cipher(kKey);
        QByteArray bytes = cipher.encryptBytes("abc");
        bytes[0] = 2;
        // ignoreMessage also fails the test if this warning is never printed.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QVERIFY(cipher.decryptBytes(bytes).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::UnknownVersion);
    }

    void tooShortIsQuietlyEmpty()
    {
        LocalCipher cipher(kKey);
        // Version and flags with no block give empty without counting as an error.
        QVERIFY(cipher.decrypt(QString::fromLatin1(QByteArray("\x03\x02").toBase64())).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::NoError);
        QVERIFY(cipher.decrypt(QStringLiteral("not base64 at all")).isEmpty());
    }

    void noKey()
    {
        LocalCipher cipher;
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(cipher.encrypt(QStringLiteral("x")).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::NoKeySet);
        QTest::ignoreMessage(QtWarningMsg, "No key set.");
        QVERIFY(cipher.decrypt(QStringLiteral("AwIAAAA=")).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::NoKeySet);
    }

    void sha1ProtectedText()
    {
        const QByteArray data = "hashed value";
        QByteArray block;
        // Fills the random-byte slot; the 20-byte SHA-1 of the data and then the data itself
        // follow.
        block.append('\x5a');
        block.append(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
        block.append(data);
        const QByteArray cipherBytes = QByteArray("\x03\x04", 2) + scramble(block, kKey);
        LocalCipher cipher(kKey);
        QCOMPARE(cipher.decryptBytes(cipherBytes), data);

        QByteArray tampered = cipherBytes;
        // Altering the last byte changes only the data, so its SHA-1 no longer matches.
        tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 0x40);
        QVERIFY(cipher.decryptBytes(tampered).isEmpty());
        QCOMPARE(cipher.lastError(), LocalCipher::IntegrityFailed);
    }

    void checksumIsQtCrc16BigEndian()
    {
        // Unscramble a fresh cipher text by hand and check the stored checksum.
        LocalCipher cipher(kKey);
        const QByteArray data = "abc";
        const QByteArray bytes = cipher.encryptBytes(data);
        QByteArray block = bytes.mid(2);
        quint8 previous = 0;
        // Reverses the scramble by XORing each byte with the previous scrambled byte and with its
        // key byte.
        for (qsizetype i = 0; i < block.size(); ++i) {
            const quint8 c = quint8(block.at(i));
            block[i] = char(c ^ previous ^ quint8(kKey >> (8 * (i % 8))));
            previous = c;
        }
        const quint16 crc = qChecksum(data);
        // The CRC is stored high byte first, right after the random byte.
        QCOMPARE(quint8(block.at(1)), quint8(crc >> 8));
        QCOMPARE(quint8(block.at(2)), quint8(crc & 0xff));
        QCOMPARE(block.mid(3), data);
    }
};

QTEST_GUILESS_MAIN(TestLocalCipher)
#include "tst_localcipher.moc"
