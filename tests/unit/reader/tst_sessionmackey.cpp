#include "SessionMacKey.h"

#include <QTest>

// Expected keys were computed apart from this code with the openssl command
// line: MD5 of the lower-case terminal id text, then
//   openssl enc -des-ede-ecb -d -nopad -K <md5> on the check key bytes,
// then the 8-byte XOR fold done by hand.
class TestSessionMacKey : public QObject
{
    Q_OBJECT

private slots:
    void derive_data();
    void derive();
};

void TestSessionMacKey::derive_data()
{
    QTest::addColumn<QString>("tck");
    QTest::addColumn<QString>("terminalId");
    QTest::addColumn<QByteArray>("key");

    // MD5("31303030303030303031") = 7bdb162e15e6d97b887b64c0d2e433da.
    QTest::newRow("16-byte check key")
        << QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061")
        << QStringLiteral("31303030303030303031") << QByteArray("f383870c4742a00f");
    QTest::newRow("terminal id case does not matter")
        << QStringLiteral("8e6f2b1a4c3d5e7f9a0b1c2d3e4f5061")
        << QStringLiteral("31303030303030303031") << QByteArray("f383870c4742a00f");
    // MD5("3130aabbccdd45464748") = 28ffac0d7167b87eaab3f1bfc765ee54: an id whose
    // hex has letters gives the same key however the reader spelled it.
    QTest::newRow("terminal id with letters, upper case")
        << QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061")
        << QStringLiteral("3130AABBCCDD45464748") << QByteArray("c70576776449113a");
    QTest::newRow("terminal id with letters, lower case")
        << QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061")
        << QStringLiteral("3130aabbccdd45464748") << QByteArray("c70576776449113a");
    QTest::newRow("terminal id with letters, mixed case")
        << QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061")
        << QStringLiteral("3130aAbBCcdD45464748") << QByteArray("c70576776449113a");
    QTest::newRow("12-byte check key is zero-padded")
        << QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D") << QStringLiteral("31303030303030303031")
        << QByteArray("96056979cce0c8e6");
}

void TestSessionMacKey::derive()
{
    QFETCH(QString, tck);
    QFETCH(QString, terminalId);
    QFETCH(QByteArray, key);
    QCOMPARE(sessionMacKey(tck, terminalId).toHex(), key);
}

QTEST_GUILESS_MAIN(TestSessionMacKey)
#include "tst_sessionmackey.moc"
