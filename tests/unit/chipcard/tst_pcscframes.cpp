// Reader frames of the PC/SC path, their MACs, the kernel's CCID messages,
// display texts and Track 2 packing. Expected frames were computed apart from
// this code (Python with the cryptography package's DES).

#include "KernelFrames.h"
#include "PcscFrame.h"

#include <QTest>

// Checks PcscFrame and KernelFrames against fixed byte vectors, with no reader or card involved.
class TestPcscFrames : public QObject
{
    Q_OBJECT

private slots:
    // Each row builds a payload, signs it with the default or trade MAC routine, and expects the
    // assembled frame as upper-case hex. The first frame splits as 4D, length 000A, payload 00 02
    // 00 08 0000 (type, command, sub, timeout, two-byte data length), MAC EA68260E and check byte
    // E7, the XOR of every byte before it: 4D^0A^02^08^EA^68^26^0E = E7. The length counts payload
    // and MAC, 6 + 0 + 4 = 10.
    void deviceFrames_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("sub");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("tradeKey");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("ids, default key")
            << 0x02 << 0x00 << 8 << QByteArray() << QByteArray::fromHex("3132333435363738") << false
            << QByteArray("4D000A000200080000EA68260EE7");
        // Fourteen data bytes give length 0x18 = 6 + 14 + 4, and the data length field reads 000E.
        QTest::newRow("trade, trade key")
            << 0x02 << 0x08 << 42 << QByteArray::fromHex("0A033730370331303004") + "abcd"
            << QByteArray::fromHex("0123456789ABCDEF") << true
            << QByteArray("4D00180002082A000E0A03373037033130300461626364E0D6C52BA8");
        // The key chunk data starts with the position 0008, the form keyChunkData writes for
        // offset 128, then three key bytes; 6 + 5 + 4 = 15 = 0x0F.
        QTest::newRow("key chunk, default key")
            << 0x0D << 0x00 << 60 << QByteArray::fromHex("0008AABBCC")
            << QByteArray::fromHex("3132333435363738") << false
            << QByteArray("4D000F000D003C00050008AABBCC3E8D02AAB8");
    }

    void deviceFrames()
    {
        QFETCH(int, command);
        QFETCH(int, sub);
        QFETCH(int, timeout);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, key);
        QFETCH(bool, tradeKey);
        QFETCH(QByteArray, frame);
        const QByteArray payload = PcscFrame::payload(PcscFrame::TypeDevice, quint8(command),
                                                      quint8(sub), quint8(timeout), data);
        // The tradeKey column picks which MAC routine signs the same payload, and assemble only
        // wraps it, so a mismatch points at the payload, the MAC or the framing bytes.
        const QByteArray mac =
            tradeKey ? PcscFrame::tradeMac(key, payload) : PcscFrame::defaultMac(key, payload);
        QCOMPARE(PcscFrame::assemble(payload, mac).toHex().toUpper(), frame);
    }

    // a and b differ only after the eighth payload byte and c differs at the eighth ('y' against
    // 'z'), so defaultMac must tie a with b and tell a from c, while tradeMac must notice the
    // tail.
    void defaultMacSeesOnlyTheFirstBlock()
    {
        const QByteArray key = QByteArray::fromHex("3132333435363738");
        // Header (6 bytes) and the first two data bytes form the first block.
        const QByteArray tailA(20, 'a'), tailB(20, 'b');
        const QByteArray a = PcscFrame::payload(0, 0x0D, 0x00, 60, QByteArray("xy").append(tailA));
        const QByteArray b = PcscFrame::payload(0, 0x0D, 0x00, 60, QByteArray("xy").append(tailB));
        const QByteArray c = PcscFrame::payload(0, 0x0D, 0x00, 60, QByteArray("xz").append(tailA));
        QCOMPARE(PcscFrame::defaultMac(key, a), PcscFrame::defaultMac(key, b));
        QVERIFY(PcscFrame::defaultMac(key, a) != PcscFrame::defaultMac(key, c));
        QVERIFY(PcscFrame::tradeMac(key, a) != PcscFrame::tradeMac(key, b));
    }

    // 245 data bytes is the most a payload takes: 6 + 245 = 251, and with a 4-byte MAC the frame's
    // length low byte reaches 255; one more data byte makes payload return an empty array. The
    // whole frame is 1 + 2 + 251 + 4 + 1 = 259 bytes.
    void dataLimit()
    {
        QCOMPARE(PcscFrame::payload(0, 2, 9, 42, QByteArray(245, 'x')).size(), 251);
        QVERIFY(PcscFrame::payload(0, 2, 9, 42, QByteArray(246, 'x')).isEmpty());
        const QByteArray frame = PcscFrame::assemble(
            PcscFrame::payload(0, 2, 9, 42, QByteArray(245, 'x')), QByteArray(4, '\0'));
        QCOMPARE(quint8(frame[2]), quint8(255));
        QCOMPARE(frame.size(), 245 + 14);
    }

    // Each row gives the envelope offset, the big-endian position expected before the data (offset
    // in 16-byte units: 256 / 16 = 16 = 0010), and the chunk size: 9 header bytes, 2 position
    // bytes, up to 128 data bytes, 4 MAC bytes and 1 check byte. From offset 256 only 300 − 256 =
    // 44 bytes remain.
    void firmwareChunks_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<int>("size");
        QTest::newRow("first") << 0 << QByteArray("0000") << 9 + 2 + 128 + 5;
        QTest::newRow("second") << 128 << QByteArray("0008") << 9 + 2 + 128 + 5;
        QTest::newRow("last, 44 bytes") << 256 << QByteArray("0010") << 9 + 2 + 44 + 5;
    }

    void firmwareChunks()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, position);
        QFETCH(int, size);
        // Byte i holds i mod 256, so the data a chunk carries shows where in the envelope it came
        // from.
        QByteArray envelope(300, '\0');
        for (int i = 0; i < envelope.size(); ++i)
            envelope[i] = char(i);
        const QByteArray mac = QByteArray::fromHex("4D495241");
        const QByteArray chunk = PcscFrame::firmwareChunk(envelope, offset, mac);
        QCOMPARE(chunk.size(), size);
        // The header declares 130 data bytes whatever the chunk carries.
        QCOMPARE(chunk.left(9).toHex().toUpper(), QByteArray("4D008C010D001E0082"));
        QCOMPARE(chunk.mid(9, 2).toHex(), position);
        // size − 16 strips the 11 leading and 5 trailing bytes, leaving just the data; mid stops
        // at the envelope's end, so the last chunk compares its 44 bytes.
        QCOMPARE(chunk.mid(11, size - 16), envelope.mid(offset, 128));
        QCOMPARE(chunk.mid(size - 5, 4), mac);
        // The last byte is the check over everything before it, start byte included.
        QCOMPARE(PcscFrame::xorCheck(chunk.left(size - 1)), quint8(chunk.back()));
    }

    // Pins the short chunk's tail: the last data byte is 299 mod 256 = 0x2B, then the four MAC
    // bytes passed in, then the check byte 56.
    void lastFirmwareChunkVector()
    {
        QByteArray envelope(300, '\0');
        for (int i = 0; i < envelope.size(); ++i)
            envelope[i] = char(i);
        const QByteArray chunk =
            PcscFrame::firmwareChunk(envelope, 256, QByteArray::fromHex("4D495241"));
        QCOMPARE(chunk.right(6).toHex().toUpper(), QByteArray("2B4D49524156"));
    }

    // keyChunkData uses the same 16-byte-unit position as firmware chunks, and the piece from
    // offset 256 of 300 carries the remaining 44 bytes.
    void keyChunkData()
    {
        const QByteArray envelope(300, '\x11');
        QCOMPARE(PcscFrame::keyChunkData(envelope, 0).left(2).toHex(), QByteArray("0000"));
        QCOMPARE(PcscFrame::keyChunkData(envelope, 128).left(2).toHex(), QByteArray("0008"));
        QCOMPARE(PcscFrame::keyChunkData(envelope, 256).left(2).toHex(), QByteArray("0010"));
        QCOMPARE(PcscFrame::keyChunkData(envelope, 256).size(), 2 + 44);
    }

    // The reply layout these rows use: 4D, two length bytes left zero, three more header bytes,
    // the status byte at index 6, one more byte, the data length at index 8, the data, five
    // trailing bytes and a status word. The swipe body is 4 + 12 + 18 + 8 = 42 bytes, so the frame
    // is 9 + 42 + 5 + 2 = 58.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("fields");
        // Swipe body: L = 3, track 3 bytes, PIN 12, PSAM 8, terminal id 10, MAC 8.
        const QByteArray body = QByteArray::fromHex("03AABBCC") + QByteArray(12, 'p') +
                                QByteArray(18, 'i') + QByteArray(8, 'm');
        QByteArray swipe = QByteArray::fromHex("4D0000000208") + QByteArray(1, '\0') +
                           QByteArray(1, '\0') + QByteArray(1, char(body.size())) + body +
                           QByteArray(5, '\0') + QByteArray::fromHex("9000");
        QTest::newRow("swipe") << swipe << true << QStringLiteral("00") << true;
        // Status byte 8c with data length 0 makes a 16-byte frame, 9 + 0 + 5 + 2; it is valid and
        // statusText gives "8c", but cardFields fails on the empty data.
        QTest::newRow("chip card") << QByteArray::fromHex("4D000A000208") + QByteArray(1, '\x8c') +
                                          QByteArray::fromHex("0000000000000000") + "\x90"
                                   << true << QStringLiteral("8c") << false;
        // The reader cut the frame short: MAC, check byte and status word
        // would stand where ids or card data are expected.
        QTest::newRow("cut short") << swipe.left(swipe.size() - 20) << false << QString() << false;
        // Six bytes cut from the body leave the declared 42 standing over 36 bytes.
        QByteArray fewer = swipe;
        fewer.remove(9 + 4, 6);
        QTest::newRow("less data than declared") << fewer << false << QString() << false;
        // A declared length one above or one below the real 42 also makes the frame invalid, so
        // the length must match exactly.
        QByteArray overDeclared = swipe;
        overDeclared[8] = char(body.size() + 1);
        QTest::newRow("declares more than it holds") << overDeclared << false << QString() << false;
        QByteArray underDeclared = swipe;
        underDeclared[8] = char(body.size() - 1);
        QTest::newRow("declares less than it holds")
            << underDeclared << false << QString() << false;
        QTest::newRow("no status word")
            << swipe.left(swipe.size() - 2) << false << QString() << false;
        // Whole, but its own fields run past its data.
        const QByteArray tooShortBody = QByteArray::fromHex("03AABBCC") + QByteArray(12, 'p');
        // This 16-byte body is consistent with its frame, so it parses as valid with status 00,
        // yet cardFields fails because the ids and MAC of a full swipe body are absent.
        QTest::newRow("fields outside the data")
            << QByteArray::fromHex("4D0000000208") + QByteArray(2, '\0') +
                   QByteArray(1, char(tooShortBody.size())) + tooShortBody + QByteArray(5, '\0') +
                   QByteArray::fromHex("9000")
            << true << QStringLiteral("00") << false;
        // Plain text from the reader, with no frame structure at all.
        QTest::newRow("not a frame")
            << QByteArrayLiteral("device is not connected") << false << QString() << false;
    }

    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(QString, status);
        QFETCH(bool, fields);
        const PcscFrame::Reply parsed = PcscFrame::parse(reply);
        QCOMPARE(parsed.valid, valid);
        // The status text is only compared for valid replies, and the && keeps cardFields from
        // running on invalid ones.
        if (valid)
            QCOMPARE(PcscFrame::statusText(parsed.status), status);
        QByteArray info, pwd, mac;
        QCOMPARE(parsed.valid && PcscFrame::cardFields(parsed.data, &info, &pwd, &mac), fields);
        // cardFields returns the track block with its length byte (03aabbcc), the 12 PIN bytes and
        // the 8 MAC bytes; the 18 id bytes between them are skipped.
        if (fields) {
            QCOMPARE(info.toHex(), QByteArray("03aabbcc"));
            QCOMPARE(pwd, QByteArray(12, 'p'));
            QCOMPARE(mac, QByteArray(8, 'm'));
        }
    }

    // The message starts with a CCID header: type, four-byte little-endian length, slot, sequence
    // (the second argument, 05) and three zero bytes. The data and a trailing XOR byte follow:
    // 6F^04^05^A4^04 = CE. Power-on carries no data, so its check byte equals its type, 62.
    // tradeStartEscape must equal a 0x6B message with sequence 0 and the given eight bytes.
    void ccidMessages()
    {
        QCOMPARE(
            KernelFrames::ccidMessage(0x6F, 5, QByteArray::fromHex("00A40400")).toHex().toUpper(),
            QByteArray("6F04000000000500000000A40400CE"));
        QCOMPARE(KernelFrames::ccidPowerOn().toHex().toUpper(),
                 QByteArray("6200000000000000000062"));
        QCOMPARE(KernelFrames::ccidMessage(0x6B, 0, QByteArray::fromHex("4054010000000000")),
                 KernelFrames::tradeStartEscape());
    }

    // amountText turns fen into yuan with two decimals and no thousands separator: 5 gives 0.05,
    // 1234 gives 12.34.
    void amountText_data()
    {
        QTest::addColumn<qint64>("fen");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0.00");
        QTest::newRow("5") << qint64(5) << QStringLiteral("0.05");
        QTest::newRow("10") << qint64(10) << QStringLiteral("0.10");
        QTest::newRow("99") << qint64(99) << QStringLiteral("0.99");
        QTest::newRow("120") << qint64(120) << QStringLiteral("1.20");
        QTest::newRow("1234") << qint64(1234) << QStringLiteral("12.34");
        QTest::newRow("1000000") << qint64(1000000) << QStringLiteral("10000.00");
    }

    void amountText()
    {
        QFETCH(qint64, fen);
        QFETCH(QString, text);
        QCOMPARE(KernelFrames::amountText(fen), text);
    }

    // Amount texts start with a zero byte and the two bytes A3A4. Each character of amountText's
    // result follows as a zero byte plus its code (0030 for '0', 002E for '.'), then 000A and the
    // reading text. Idle is the single byte 03.
    void displayTexts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray reading = "D5FDD4DAB6C1C8A1D0BEC6ACBFA8"; // 正在读取芯片卡
        QTest::newRow("5 fen") << KernelFrames::showAmountData(5)
                               << "00A3A40030002E00300035000A" + reading;
        QTest::newRow("120 fen") << KernelFrames::showAmountData(120)
                                 << "00A3A40031002E00320030000A" + reading;
        QTest::newRow("reading") << KernelFrames::showReadingData() << "00" + reading;
        QTest::newRow("idle") << KernelFrames::showIdleData() << QByteArray("03");
    }

    void displayTexts()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(data.toHex().toUpper(), expected);
    }

    // F and f are removed first, the rest is packed two characters per byte, and the result is
    // padded with F to a multiple of 8 bytes. So 37 characters need 19 bytes and become 24, 17
    // become 16, 16 stay 8 with no padding, 5 become 8, and empty gives 8 bytes of FF.
    void track2Packing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("packed");
        QTest::newRow("37 characters")
            << QByteArray("6222021234567890123D28122011234567890")
            << QByteArray("6222021234567890123D28122011234567890") + "F" + QByteArray(10, 'F');
        QTest::newRow("trailing F dropped")
            << QByteArray("6222021234567890123D2812201123456789F")
            << QByteArray("6222021234567890123D2812201123456789") + QByteArray(12, 'F');
        QTest::newRow("16 characters")
            << QByteArray("6212345678901234") << QByteArray("6212345678901234");
        QTest::newRow("17 characters") << QByteArray("6212345678901234D")
                                       << QByteArray("6212345678901234DF") + QByteArray(14, 'F');
        QTest::newRow("F removed first") << QByteArray("62F12f3") << QByteArray("62123FFFFFFFFFFF");
        QTest::newRow("empty") << QByteArray() << QByteArray(16, 'F');
    }

    void track2Packing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, packed);
        QCOMPARE(KernelFrames::packTrack2(text).toHex().toUpper(), packed);
    }
};

QTEST_GUILESS_MAIN(TestPcscFrames)
#include "tst_pcscframes.moc"
