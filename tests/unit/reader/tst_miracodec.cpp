/*
 * Checks MiraCodec, which assembles reader command frames from fields set by name and reads reply
 * frames, along with the MiraFields helpers that format amounts, times and currency codes. A frame
 * is the start byte 4D, a two-byte total length, four code bytes, a two-byte payload length, the
 * payload and an XOR check byte. Fields set before buildCommand are consumed by it, even by a
 * build that fails for size, while the MAC key stays. Replies go in through loadReply and are read
 * through isCompleteReply, replyField and replyResult.
 */
#include "MiraCodec.h"
#include "MiraFields.h"
#include "ReaderCrypto.h"

#include <QTest>

namespace {

// Fixed 8-byte DES key for the MAC checks.
const QByteArray kMacKey = QByteArray::fromHex("0123456789abcdef");

// Skips the 9 header bytes and drops the trailing check byte.
QByteArray payloadOf(const QByteArray &frame)
{
    return frame.mid(9, frame.size() - 10);
}

// XOR of every byte, the same sum the check byte must hold.
quint8 xorOf(QByteArrayView bytes)
{
    quint8 x = 0;
    for (char c : bytes)
        x ^= quint8(c);
    return x;
}

} // namespace

class TestMiraCodec : public QObject
{
    Q_OBJECT

private slots:
    void frameLayout_data();
    void frameLayout();
    void unknownKeyBuildsNothing();
    void swipePayload();
    void buildResetsFields();
    void amountSlotIsShared();
    void chipTradePayload();
    void continueOfIssuerResponseCarriesEmptyField();
    void keyChunkOffsets_data();
    void keyChunkOffsets();
    void rejectsValuesThatDoNotFit();
    void completeReply_data();
    void completeReply();
    void cmdIdAndResultForAnyKey();
    void fieldFormats_data();
    void fieldFormats();
};

// The total length is the payload plus 6, covering four code bytes and two payload-length bytes:
// 250 gives 256, and 00fa as payload length. kMaxPayload, 502, makes a 512-byte frame with length
// 01fc.
void TestMiraCodec::frameLayout_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QByteArray>("lengthBytes");
    QTest::addColumn<QByteArray>("payloadLengthBytes");

    QTest::newRow("empty") << 0 << QByteArray::fromHex("0006") << QByteArray::fromHex("0000");
    QTest::newRow("250 gives N 256")
        << 250 << QByteArray::fromHex("0100") << QByteArray::fromHex("00fa");
    QTest::newRow("256 gives P 256")
        << 256 << QByteArray::fromHex("0106") << QByteArray::fromHex("0100");
    QTest::newRow("largest") << MiraCodec::kMaxPayload << QByteArray::fromHex("01fc")
                             << QByteArray::fromHex("01f6");
}

void TestMiraCodec::frameLayout()
{
    QFETCH(int, payloadSize);
    QFETCH(QByteArray, lengthBytes);
    QFETCH(QByteArray, payloadLengthBytes);

    MiraCodec codec;
    QByteArray apdu(payloadSize, '\0');
    for (int i = 0; i < payloadSize; ++i)
        apdu[i] = char(i * 7);
    QVERIFY(codec.setField("Apdu", apdu));
    // The fourth argument, 10, is written as byte 0a after the three codes.
    const QByteArray frame = codec.buildCommand(0x21, 0x16, 0x70, 10);
    QCOMPARE(frame.size(), payloadSize + 10);
    QCOMPARE(quint8(frame[0]), 0x4D);
    QCOMPARE(frame.mid(1, 2).toHex(), lengthBytes.toHex());
    QCOMPARE(frame.mid(3, 4).toHex(), QByteArray("2116700a"));
    QCOMPARE(frame.mid(7, 2).toHex(), payloadLengthBytes.toHex());
    QCOMPARE(payloadOf(frame), apdu);
    // The check byte is the XOR of every byte before it, the start byte included.
    QCOMPARE(quint8(frame.back()), xorOf(frame.first(frame.size() - 1)));
    QCOMPARE(codec.lastCommand(), 0x16);
    QCOMPARE(codec.lastSubCommand(), 0x70);
}

void TestMiraCodec::unknownKeyBuildsNothing()
{
    MiraCodec codec;
    QVERIFY(codec.buildCommand(0x21, 0x10, 0x10, 60).size() > 0);
    // An unknown first code (23) or second code (99) yields an empty frame.
    QVERIFY(codec.buildCommand(0x23, 0x10, 0x10, 60).isEmpty());
    QVERIFY(codec.buildCommand(0x21, 0x99, 0x00, 60).isEmpty());
    // The last frame built keeps its codes.
    QCOMPARE(codec.lastCommand(), 0x10);
    QCOMPARE(codec.lastSubCommand(), 0x10);
}

void TestMiraCodec::swipePayload()
{
    MiraCodec codec;
    codec.setMacKey(kMacKey);
    QVERIFY(codec.setByteField("TradeMode", 10));
    QVERIFY(codec.setField("TradeRandom", "123"));
    QVERIFY(codec.setField("TradeAmount", MiraFields::swipeAmount(100)));
    QVERIFY(codec.setField("TradeExtra", "AB"));
    const QByteArray payload = payloadOf(codec.buildCommand(0x21, 0x10, 0x10, 60));
    // The payload holds the mode byte, then TradeRandom, TradeAmount and TradeExtra each behind a
    // length byte, then 8 MAC bytes over that body. swipeAmount(100) is the text 100, so it
    // appears as 03 31 30 30.
    const QByteArray body = QByteArray::fromHex("0a03313233"
                                                "03313030"
                                                "024142");
    QCOMPARE(payload.left(body.size()).toHex(), body.toHex());
    QCOMPARE(payload.size(), body.size() + 8);
    QCOMPARE(payload.mid(body.size()).toHex(), MiraCodec::swipeMac(kMacKey, body).toHex());
}

void TestMiraCodec::buildResetsFields()
{
    MiraCodec codec;
    codec.setMacKey(kMacKey);
    codec.setByteField("TradeMode", 10);
    codec.setField("TradeRandom", "707");
    codec.setField("TradeAmount", "5");
    codec.setField("TradeExtra", "x");
    codec.buildCommand(0x21, 0x10, 0x10, 60);

    // Nothing set: mode byte 00, three empty length-prefixed fields, and the MAC
    // of those 4 bytes under the key, which survives the reset.
    const QByteArray payload = payloadOf(codec.buildCommand(0x21, 0x10, 0x10, 60));
    // The expected MAC equals one DES encryption of an 8-byte zero block under the key.
    const QByteArray zeros(4, '\0');
    QCOMPARE(payload.toHex(),
             QByteArray(zeros + ReaderCrypto::desEncryptBlock(kMacKey, QByteArray(8, 0))).toHex());

    // Byte parameters return to their defaults too: 21 16 20 writes 3 and 0.
    codec.setField("TradeAmount", "9");
    // This build consumes the 9, so the next 21 16 20 starts with the empty length byte 00.
    codec.buildCommand(0x21, 0x10, 0x10, 60);
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x16, 0x20, 60)).toHex(),
             QByteArray("0003000000000000"));
}

// One slot in 21 16 20 holds whichever of TradeAmount and ICTradeAmount was set last. It holds
// either the raw four bytes ff f1 23 45 or the length-prefixed text 03 31 32 33, and the byte 03
// follows either.
void TestMiraCodec::amountSlotIsShared()
{
    MiraCodec codec;
    codec.setField("TradeAmount", "123");
    codec.setField("ICTradeAmount", QByteArray::fromHex("fff12345"));
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x16, 0x20, 60)).left(5).toHex(),
             QByteArray("fff1234503"));

    codec.setField("ICTradeAmount", QByteArray::fromHex("fff12345"));
    codec.setField("TradeAmount", "123");
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x16, 0x20, 60)).left(5).toHex(),
             QByteArray("0331323303"));
}

void TestMiraCodec::chipTradePayload()
{
    MiraCodec codec;
    codec.setByteField("IcTradeMode", 0);
    codec.setByteField("IcTradeType", 9);
    codec.setField("TradeTime", MiraFields::tradeTime("20150108123456"));
    codec.setField("ICTradeAmount", MiraFields::chipAmount(100));
    codec.setField("TradeCurrencyCode", MiraFields::currencyCode(MiraFields::kYuanCurrency));
    const QByteArray frame = codec.buildCommand(0x21, 0x16, 0x30, 60);
    // The payload holds mode 00, type 09, the 8-byte time and the four-byte amount, then two zero
    // bytes and finally the currency 01 56.
    QCOMPARE(payloadOf(frame).toHex(), QByteArray("0009"
                                                  "20150108123456ff"
                                                  "fffff100"
                                                  "0000"
                                                  "0156"));
}

void TestMiraCodec::continueOfIssuerResponseCarriesEmptyField()
{
    MiraCodec codec;
    codec.setField("IcTradeResponse", QByteArray::fromHex("910a"));
    // Under first code 21, command 16 40 carries the response bytes as they are. The build
    // consumes them, so under 22 the same command carries one zero byte and 22 10 10 carries
    // nothing.
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x16, 0x40, 60)).toHex(), QByteArray("910a"));
    QCOMPARE(payloadOf(codec.buildCommand(0x22, 0x16, 0x40, 60)).toHex(), QByteArray("00"));
    QCOMPARE(payloadOf(codec.buildCommand(0x22, 0x10, 0x10, 60)).size(), 0);
}

void TestMiraCodec::keyChunkOffsets_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("offsetBytes");
    QTest::newRow("0") << 0 << QByteArray("0000");
    QTest::newRow("128") << 128 << QByteArray("0008");
    QTest::newRow("384") << 384 << QByteArray("0018");
    QTest::newRow("4096") << 4096 << QByteArray("0100");
}

void TestMiraCodec::keyChunkOffsets()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, offsetBytes);
    MiraCodec codec;
    // The offset travels in 16-byte units as two big-endian bytes: 384 / 16 = 24, written 00 18,
    // and 4096 gives 256, written 01 00.
    const int units = offset / 16;
    QByteArray offsetField;
    offsetField.append(char(units >> 8)).append(char(units & 0xFF));
    codec.setOffsetField(offsetField);
    const QByteArray chunk(128, '\x5A');
    codec.setField("Envelope", chunk);
    // The 128-byte chunk follows the offset with no length byte of its own.
    const QByteArray payload = payloadOf(codec.buildCommand(0x21, 0x40, 0x00, 10));
    QCOMPARE(payload.left(2).toHex(), offsetBytes);
    QCOMPARE(payload.mid(2), chunk);
    // The offset is reset with the other fields; the unset envelope is a bare
    // zero length byte.
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x40, 0x00, 10)).toHex(), QByteArray("000000"));
}

void TestMiraCodec::rejectsValuesThatDoNotFit()
{
    MiraCodec codec;
    QVERIFY(!codec.setField("NoSuchField", "x"));
    QVERIFY(!codec.setByteField("NoSuchByte", 1));
    QVERIFY(!codec.setField("tradeextra", "x")); // names are case-sensitive
    // One length byte cannot describe more than 255 bytes.
    QVERIFY(codec.setField("TradeExtra", QByteArray(255, 'e')));
    QVERIFY(!codec.setField("TradeExtra", QByteArray(256, 'e')));
    // Apdu is accepted up to 512 bytes, beyond what one length byte covers.
    QVERIFY(codec.setField("Apdu", QByteArray(512, 'a')));
    QVERIFY(!codec.setField("Apdu", QByteArray(513, 'a')));
    // A payload that would not fit a 512-byte frame builds nothing.
    QVERIFY(codec.setField("Apdu", QByteArray(MiraCodec::kMaxPayload + 1, 'a')));
    // kMaxPayload + 1 bytes pass setField, yet they would push the frame past 512 bytes.
    QVERIFY(codec.buildCommand(0x21, 0x16, 0x70, 10).isEmpty());
    // The failed build still consumed the values: the field is empty again.
    QCOMPARE(payloadOf(codec.buildCommand(0x21, 0x16, 0x70, 10)).toHex(), QByteArray("00"));
}

void TestMiraCodec::completeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("complete");
    // A reply with code 24 and payload 01 02; the other rows are damaged copies of it.
    const QByteArray good = MiraCodec::frame(0x24, 0x10, 0x00, 0, QByteArray::fromHex("0102"));
    QTest::newRow("whole frame") << good << true;
    QByteArray badCheck = good;
    badCheck.back() = char(~badCheck.back());
    // isCompleteReply does not verify the check byte.
    QTest::newRow("wrong check byte accepted") << badCheck << true;
    QByteArray badStart = good;
    badStart[0] = 'X';
    QTest::newRow("no start byte") << badStart << false;
    QTest::newRow("3 bytes with length FFFF") << QByteArray::fromHex("4dffff") << false;
    QTest::newRow("3 bytes") << QByteArray::fromHex("4d0000") << false;
    // A "finished" packet type with nothing after it: no result byte to read.
    QTest::newRow("4 bytes, length 0") << QByteArray::fromHex("4d000024") << false;
    // A declared length under 6 cannot hold the four code bytes and the payload length.
    QTest::newRow("9 bytes, length 5: short of the fixed part")
        << QByteArray::fromHex("4d0005244010000000") << false;
    QTest::newRow("fixed part alone, empty payload")
        << MiraCodec::frame(0x24, 0x40, 0x10, 0, {}) << true;
    QByteArray overdeclared = good;
    // Byte 8 is the low byte of the payload length, which must equal the bytes actually present.
    overdeclared[8] = char(overdeclared[8] + 1); // payload length says one byte more
    QTest::newRow("payload length over the payload") << overdeclared << false;
    QByteArray underdeclared = good;
    underdeclared[8] = char(underdeclared[8] - 1);
    QTest::newRow("payload length under the payload") << underdeclared << false;
    // The frame size must match the declared length exactly, in both directions.
    QTest::newRow("one byte short") << good.left(good.size() - 1) << false;
    QTest::newRow("one byte long") << QByteArray(good + "x") << false;
}

void TestMiraCodec::completeReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, complete);
    MiraCodec codec;
    codec.loadReply(reply);
    QCOMPARE(codec.isCompleteReply(), complete);
}

void TestMiraCodec::cmdIdAndResultForAnyKey()
{
    MiraCodec codec;
    for (const auto &key : {QByteArray::fromHex("211000"), QByteArray::fromHex("214010"),
                            QByteArray::fromHex("211130")}) {
        // Each reply carries the sent command's second and third codes. Its fourth byte, 07, is
        // read back both as the Result field and by replyResult.
        codec.buildCommand(quint8(key[0]), quint8(key[1]), quint8(key[2]), 10);
        codec.loadReply(MiraCodec::frame(0x24, quint8(key[1]), quint8(key[2]), 0x07, {}));
        QCOMPARE(codec.replyField("CmdID").toHex(), QByteArray("24"));
        QCOMPARE(codec.replyField("Result").toHex(), QByteArray("07"));
        QCOMPARE(codec.replyResult(), 0x07);
        QVERIFY(codec.replyField("NoSuchName").isEmpty());
    }
}

void TestMiraCodec::fieldFormats_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");
    // swipeAmount writes the decimal digits as text, and nothing for 0. chipAmount packs up to
    // eight digits as nibbles padded with f on the left, gives fffffff0 for 0, and returns nothing
    // for nine digits.
    QTest::newRow("swipe amount 0") << MiraFields::swipeAmount(0) << QByteArray();
    QTest::newRow("swipe amount 1005") << MiraFields::swipeAmount(1005) << QByteArray("1005");
    QTest::newRow("chip amount 12345")
        << MiraFields::chipAmount(12345).toHex() << QByteArray("fff12345");
    QTest::newRow("chip amount 0") << MiraFields::chipAmount(0).toHex() << QByteArray("fffffff0");
    QTest::newRow("chip amount 8 digits")
        << MiraFields::chipAmount(99999999).toHex() << QByteArray("99999999");
    QTest::newRow("chip amount 9 digits") << MiraFields::chipAmount(100000000) << QByteArray();
    // tradeTime packs the 14 digits into seven bytes and pads with ff to eight; currencyCode packs
    // 0156 as 01 56.
    QTest::newRow("trade time") << MiraFields::tradeTime("20150108123456").toHex()
                                << QByteArray("20150108123456ff");
    QTest::newRow("currency yuan")
        << MiraFields::currencyCode("0156").toHex() << QByteArray("0156");
}

// The data rows do the formatting, so this only compares.
void TestMiraCodec::fieldFormats()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(value, expected);
}

QTEST_GUILESS_MAIN(TestMiraCodec)
#include "tst_miracodec.moc"
