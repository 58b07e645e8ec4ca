/*
 * Checks MiraHex conversions between hex text and bytes, including where an odd digit count is
 * placed and how parsing ends at a bad character.
 */
#include "HexText.h"

#include <QTest>

class TestHexText : public QObject
{
    Q_OBJECT

private slots:
    void hexToBytes_data();
    void hexToBytes();
    void bytesToHex_data();
    void bytesToHex();
};

void TestHexText::hexToBytes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("rightAlign");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");

    // Either letter case is read. With an odd count, left alignment puts the last digit in a high
    // nibble (1A2 gives 1a 20), and right alignment adds a leading zero (01 a2). Output is half
    // the text length rounded up, zero after the first bad character, and the call then returns
    // false.
    QTest::newRow("even") << QByteArray("0aFf10") << false << QByteArray::fromHex("0aff10") << true;
    QTest::newRow("odd fills a high nibble")
        << QByteArray("1A2") << false << QByteArray::fromHex("1a20") << true;
    QTest::newRow("odd right-aligned")
        << QByteArray("1A2") << true << QByteArray::fromHex("01a2") << true;
    QTest::newRow("stops at a non-hex character")
        << QByteArray("1G") << false << QByteArray::fromHex("10") << false;
    QTest::newRow("zeros after the stop")
        << QByteArray("12 456") << false << QByteArray::fromHex("120000") << false;
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << true;
}

void TestHexText::hexToBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, rightAlign);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    // out starts as junk so the comparison shows it is replaced in full, not appended to.
    QByteArray out("junk");
    QCOMPARE(MiraHex::hexToBytes(text, out, rightAlign), ok);
    QCOMPARE(out.toHex(), bytes.toHex());
}

void TestHexText::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("nibbles");
    QTest::addColumn<bool>("rightAlign");
    QTest::addColumn<QByteArray>("text");

    // bytesToHex writes upper case and takes the first nibbles digits. Right-aligned, it skips the
    // leading nibble, so 01 2b with 3 gives 12B. A count past the data stops at its end.
    QTest::newRow("upper-case") << QByteArray::fromHex("0aff") << 4 << false << QByteArray("0AFF");
    QTest::newRow("odd count left")
        << QByteArray::fromHex("1a2b") << 3 << false << QByteArray("1A2");
    QTest::newRow("odd count right")
        << QByteArray::fromHex("012b") << 3 << true << QByteArray("12B");
    QTest::newRow("count beyond the bytes")
        << QByteArray::fromHex("ab") << 6 << false << QByteArray("AB");
}

void TestHexText::bytesToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, nibbles);
    QFETCH(bool, rightAlign);
    QFETCH(QByteArray, text);
    QCOMPARE(MiraHex::bytesToHex(bytes, nibbles, rightAlign), text);
}

QTEST_GUILESS_MAIN(TestHexText)
#include "tst_hextext.moc"
