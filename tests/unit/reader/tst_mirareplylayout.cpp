/*
 * Checks how MiraCodec splits reply bodies into named fields for each three-byte command key. The
 * helpers build test bodies: prefixed adds a one-byte length, swipeBody lays out a card-swipe
 * reply with marker bytes for each field, and chipBody puts chip-transaction fields and ICC data
 * in front of a swipe body. The data-driven fields test builds a command from a hex key, loads a
 * framed reply and compares one field in hex. truncatedRepliesGiveNothing cuts and corrupts bodies
 * to check that lengths taken from the reply never read past its end.
 */
#include "MiraCodec.h"

#include <QTest>

namespace {

// The length is a single byte, so the fields built here stay under 256 bytes; prefixed("2812")
// gives 04 32 38 31 32.
QByteArray prefixed(const QByteArray &bytes)
{
    return char(bytes.size()) + bytes;
}

// A swipe reply body with distinct recognisable values.
QByteArray swipeBody(quint8 cardStatus)
{
    // Fixed-size blocks (PinBlock 12, PsamId 8, PosId 10, MacBlock 8) sit between length-prefixed
    // ones, so a wrong size for any block would shift every later field. The whole body is 84
    // bytes.
    QByteArray body;
    body += char(cardStatus);
    body += char(0x00);                              // CardResult
    body += prefixed(QByteArray::fromHex("a1a2a3")); // TrackBlock
    body += QByteArray(12, '\xb1');                  // PinBlock
    body += QByteArray(8, '\xc1');                   // PsamId
    body += QByteArray(10, '\xd1');                  // PosId
    body += QByteArray::fromHex("e1e2e3e4e5e6e7e8"); // MacBlock
    body += prefixed("01");                          // FormatId
    body += prefixed("622202******1234");            // CardMask
    body += prefixed("2812");                        // CardExpire
    body += prefixed("201");                         // ServiceCode
    body += prefixed("");                            // CardHolder
    body += QByteArray(8, '\0');                     // not named
    body += prefixed(QByteArray::fromHex("01"));     // CardSeqNo
    return body;
}

// The rows below use encryptMode 0x11 or 0x10. variantBytes inserts filler bytes between
// FroceTradeAccept and the ICC data, to match the layout of a different key.
QByteArray chipBody(quint8 encryptMode, int variantBytes, const QByteArray &swipe)
{
    QByteArray body;
    body += char(0x00);
    body += char(encryptMode);
    body += char(0x03);                            // TradeResult
    body += char(0x01);                            // IccDataType
    body += prefixed(QByteArray::fromHex("dead")); // IssScriptRes
    body += char(0x00);                            // FroceTradeAccept
    body += QByteArray(variantBytes, '\x77');
    const QByteArray icc = QByteArray::fromHex("9f2608"
                                               "1122334455667788");
    // A zero byte and one length byte come before the 11 ICC bytes; the rows expect IccData
    // without these two bytes.
    body += char(0x00);
    body += char(icc.size());
    body += icc;
    // The swipe part comes last, so its fields are found only after the ICC length has been
    // followed correctly.
    body += swipe;
    return body;
}

} // namespace

class TestMiraReplyLayout : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void truncatedRepliesGiveNothing();
};

void TestMiraReplyLayout::fields_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    // Two length-prefixed fields: 8 raw PsamId bytes, and 4 PosId bytes that the codec returns as
    // upper-case hex text, so 30 31 aa bb becomes the ASCII text 3031AABB.
    const QByteArray posId = prefixed(QByteArray::fromHex("0011223344556677")) +
                             prefixed(QByteArray::fromHex("3031aabb"));
    QTest::newRow("pos id: PsamId raw") << QByteArray("211000") << posId << QByteArray("PsamId")
                                        << QByteArray::fromHex("0011223344556677");
    QTest::newRow("pos id: PosId as hex text")
        << QByteArray("211000") << posId << QByteArray("PosId") << QByteArray("3031AABB");

    const QByteArray swipe = swipeBody(0x00);
    // TrackBlock is expected with its own length byte 03, while CardMask, ServiceCode and
    // CardSeqNo come back without theirs.
    const QList<std::pair<QByteArray, QByteArray>> swipeFields = {
        {"CardStatus", QByteArray(1, '\0')},
        {"TrackBlock", QByteArray::fromHex("03a1a2a3")},
        {"PinBlock", QByteArray(12, '\xb1')},
        {"PsamId", QByteArray(8, '\xc1')},
        {"PosId", QByteArray(10, '\xd1')},
        {"MacBlock", QByteArray::fromHex("e1e2e3e4e5e6e7e8")},
        {"CardMask", "622202******1234"},
        {"ServiceCode", "201"},
        {"CardSeqNo", QByteArray::fromHex("01")},
    };
    // Each swipe field must read the same under key 211010 and key 221010.
    for (const auto &[name, value] : swipeFields) {
        QTest::addRow("swipe: %s", name.constData())
            << QByteArray("211010") << swipe << name << value;
        QTest::addRow("continue of swipe: %s", name.constData())
            << QByteArray("221010") << swipe << name << value;
    }

    const QByteArray chip0 = chipBody(0x11, 0, swipeBody(0x01));
    QTest::newRow("chip 0: TradeResult")
        << QByteArray("211630") << chip0 << QByteArray("TradeResult") << QByteArray::fromHex("03");
    QTest::newRow("chip 0: IssScriptRes")
        << QByteArray("211630") << chip0 << QByteArray("IssScriptRes")
        << QByteArray::fromHex("dead");
    QTest::newRow("chip 0: IccData") << QByteArray("221630") << chip0 << QByteArray("IccData")
                                     << QByteArray::fromHex("9f26081122334455667788");
    QTest::newRow("chip 0: swipe part")
        << QByteArray("211630") << chip0 << QByteArray("CardStatus") << QByteArray::fromHex("01");
    QTest::newRow("chip 0: CardSeqNo")
        << QByteArray("211630") << chip0 << QByteArray("CardSeqNo") << QByteArray::fromHex("01");

    const QByteArray chip1 = chipBody(0x11, 1, swipeBody(0x00));
    QTest::newRow("chip 1: one extra byte before the length")
        << QByteArray("211640") << chip1 << QByteArray("IccData")
        << QByteArray::fromHex("9f26081122334455667788");
    // Key 211630 reads chip1 without its extra 0x77 byte, so the ICC length is taken from the
    // wrong offset and IccData comes back empty rather than holding misread bytes.
    QTest::newRow("chip 1: read as variant 0 is wrong")
        << QByteArray("211630") << chip1 << QByteArray("IccData") << QByteArray();

    const QByteArray plainChip = chipBody(0x10, 0, swipeBody(0x00));
    // Encrypt mode 0x10 gives no TrackBlock even though the swipe bytes are there; the next row
    // shows that IccData is still parsed.
    QTest::newRow("chip without encrypted card data")
        << QByteArray("211630") << plainChip << QByteArray("TrackBlock") << QByteArray();
    QTest::newRow("chip without encrypted card data keeps IccData")
        << QByteArray("211630") << plainChip << QByteArray("IccData")
        << QByteArray::fromHex("9f26081122334455667788");

    // Only the first 8 bytes form Mac; the trailing 0xff is ignored.
    QTest::newRow("mac") << QByteArray("211110") << QByteArray::fromHex("0102030405060708ff")
                         << QByteArray("Mac") << QByteArray::fromHex("0102030405060708");
    // Key 214000 has no CardStatus field, so the lookup gives an empty array.
    QTest::newRow("name unknown to the key")
        << QByteArray("214000") << swipe << QByteArray("CardStatus") << QByteArray();
    QTest::newRow("prefixed layout")
        << QByteArray("211140") << QByteArray(prefixed("u") + prefixed("tk") + prefixed("ek"))
        << QByteArray("EmvKsn") << QByteArray("ek");
}

void TestMiraReplyLayout::fields()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    // The hex key decodes to three bytes, so "211630" gives 0x21 0x16 0x30. The first byte goes
    // only to buildCommand, while the reply frame always carries 0x24 with the other two.
    const QByteArray k = QByteArray::fromHex(key);
    MiraCodec codec;
    QVERIFY(!codec.buildCommand(quint8(k[0]), quint8(k[1]), quint8(k[2]), 60).isEmpty());
    codec.loadReply(MiraCodec::frame(0x24, quint8(k[1]), quint8(k[2]), 0, body));
    QVERIFY(codec.isCompleteReply());
    QCOMPARE(codec.replyField(name).toHex(), value.toHex());
}

// Lengths inside a reply come from the reader: a reply cut short anywhere gives
// empty fields from the cut on, never bytes from beyond it.
void TestMiraReplyLayout::truncatedRepliesGiveNothing()
{
    const QByteArray body = chipBody(0x11, 0, swipeBody(0x01));
    MiraCodec codec;
    // Every prefix of the chip body, from empty to one byte short, must still frame as a complete
    // reply. CardSeqNo, the last field, must be empty at each cut, and TrackBlock must be either
    // absent or whole.
    for (qsizetype cut = 0; cut < body.size(); ++cut) {
        codec.buildCommand(0x21, 0x16, 0x30, 60);
        codec.loadReply(MiraCodec::frame(0x24, 0x16, 0x30, 0, body.left(cut)));
        QVERIFY(codec.isCompleteReply());
        QVERIFY2(codec.replyField("CardSeqNo").isEmpty(), qPrintable(QString::number(cut)));
        const QByteArray track = codec.replyField("TrackBlock");
        QVERIFY(track.isEmpty() || track.toHex() == "03a1a2a3");
    }
    // A length byte that claims more than the reply holds.
    QByteArray lying = swipeBody(0x00);
    // Index 2 is the TrackBlock length byte, after CardStatus and CardResult. 0xF0 claims 240
    // bytes of an 84-byte body, so TrackBlock and the later MacBlock must be empty, while
    // CardStatus, read before the bad length, stays intact.
    lying[2] = char(0xF0);
    codec.buildCommand(0x21, 0x10, 0x10, 60);
    codec.loadReply(MiraCodec::frame(0x24, 0x10, 0x10, 0, lying));
    QVERIFY(codec.replyField("TrackBlock").isEmpty());
    QVERIFY(codec.replyField("MacBlock").isEmpty());
    QCOMPARE(codec.replyField("CardStatus").toHex(), QByteArray("00"));
}

QTEST_GUILESS_MAIN(TestMiraReplyLayout)
#include "tst_mirareplylayout.moc"
