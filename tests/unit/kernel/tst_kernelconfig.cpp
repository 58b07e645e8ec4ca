// Kernel configuration: the file layer, the shipped parameter and CA key
// files, the data object store and the list lookups.
#include "DataStore.h"
#include "KernelConfig.h"
#include "KernelCrypto.h"
#include "KernelFiles.h"
#include "TerminalCallbacks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace emv;

namespace {

// Copies the span's bytes into a QByteArray so that QCOMPARE can show a mismatch as readable hex
// and not as raw pointers.
QByteArray bytes(std::span<const std::uint8_t> s)
{
    return QByteArray(reinterpret_cast<const char *>(s.data()), qsizetype(s.size()));
}
// Forwards to the span overload, so digests and store values are compared through the same
// conversion.
QByteArray bytes(const std::vector<std::uint8_t> &v)
{
    return bytes(std::span(v));
}

// Builds a time_t for noon local time on the given date. Using noon with tm_isdst = -1 lets mktime
// choose daylight saving itself, so an hour's shift cannot move the result into the next or
// previous day. For example, localTime(2026, 3, 9) is read back by the kernel as date tag 9A =
// 260309.
std::time_t localTime(int y, int m, int d)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A failing QVERIFY here returns only from this helper, yet the failure is still recorded. The
// QFile closes when f leaves scope, so the data reaches disk before the KernelConfig under test
// reads it.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A CA key record with a correct checksum.
QByteArray caRecord(const QByteArray &rid, std::uint8_t index, const QByteArray &modulus,
                    const char *expiry)
{
    // Builds the 288-byte record this way: the modulus is left-aligned from byte 0, its length is
    // at 248, the exponent byte is at 251, the checksum is at 252 to 271, the expiry is at 272 to
    // 275, the RID is at 276 to 280 and the index is at 281.
    QByteArray rec(288, 0);
    rec.replace(0, modulus.size(), modulus);
    rec[248] = char(modulus.size());
    rec[251] = 0x03;
    // The checksum covers the RID, index, modulus and exponent in that order. With the 128-byte
    // modulus in caKeyLookupFailures that is 5 + 1 + 128 + 1 = 135 bytes hashed.
    QByteArray checked = rid;
    checked.append(char(index)).append(modulus).append(char(0x03));
    const auto digest =
        sha1(reinterpret_cast<const std::uint8_t *>(checked.constData()), size_t(checked.size()));
    rec.replace(252, 20, bytes(digest));
    // The expiry is given as eight hex digits, so "20260309" packs into the four bytes 20 26 03
    // 09.
    rec.replace(272, 4, QByteArray::fromHex(expiry));
    rec.replace(276, 5, rid);
    rec[281] = char(index);
    rec[282] = 0x01;
    rec[283] = 0x01;
    return rec;
}

} // namespace

// Each slot builds its own KernelFiles, KernelConfig or DataStore, so no state carries from one
// slot to the next. Default-constructed configs read the shipped files, and the path-taking
// constructor reads the files written into a temporary directory.
class TestKernelConfig : public QObject
{
    Q_OBJECT

private slots:
    void fileLayer()
    {
        KernelFiles files;
        const auto &block = files.pathBlock();
        // The path block holds NUL-terminated names at fixed offsets 0, 27, 40, 53, 66 and 79.
        // QByteArray(const char *) stops at the first NUL, so each compare checks exactly one
        // name.
        QCOMPARE(QByteArray(block.data()), QByteArray("static/"));
        QCOMPARE(QByteArray(block.data() + 27), QByteArray("kernel.app"));
        QCOMPARE(QByteArray(block.data() + 40), QByteArray("ca.pk"));
        QCOMPARE(QByteArray(block.data() + 53), QByteArray("card.blk"));
        QCOMPARE(QByteArray(block.data() + 66), QByteArray("cert.blk"));
        QCOMPARE(QByteArray(block.data() + 79), QByteArray("emv.log"));

        // open accepts only the full "static/" form of a shipped name. emv.log is refused here
        // even though its name sits in the path block.
        QVERIFY(files.open("static/kernel.app"));
        QCOMPARE(files.size(), size_t(10720));
        QVERIFY(!files.open("static/emv.log"));
        QVERIFY(!files.open("kernel.app"));
        QVERIFY(!files.open("static/other"));

        QVERIFY(files.open("static/ca.pk"));
        const size_t caSize = files.size();
        QCOMPARE(caSize, size_t(7 * 288)); // index 0C is not shipped
        // The whence values 0, 1 and 2 seek from the start, the current position and the end, and
        // the result is clamped to [0, size]. With size 7 * 288 = 2016: seek(100000, 0) gives
        // 2016, seek(-10, 1) gives 2006, a 64-byte read returns only the 10 bytes left,
        // seek(-100000, 2) gives 0 and seek(5, 2) gives 2016.
        QCOMPARE(files.seek(100000, 0), caSize);
        QCOMPARE(files.seek(-10, 1), caSize - 10);
        std::uint8_t buf[64];
        QCOMPARE(files.read(buf, sizeof buf), size_t(10));
        QCOMPARE(files.position(), caSize);
        QCOMPARE(files.seek(-100000, 2), size_t(0));
        QCOMPARE(files.seek(5, 2), caSize);

        // The shipped card.blk and cert.blk open but are empty, so a read returns 0 bytes.
        QVERIFY(files.open("static/card.blk"));
        QCOMPARE(files.read(buf, 12), size_t(0));
        QVERIFY(files.open("static/cert.blk"));
        QCOMPARE(files.read(buf, 12), size_t(0));
    }

    void shippedApplicationRecords_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QByteArray>("aid");
        QTest::addColumn<int>("asi");
        QTest::addColumn<QByteArray>("currency");
        QTest::addColumn<QByteArray>("ddol");
        QTest::addColumn<QByteArray>("tdol");
        // d2 is the DDOL of most rows and also the TDOL of record 8.
        const QByteArray d2 = "9F37049F47018F019F3201";
        QTest::newRow("1") << 1 << QByteArray("A0000000031010") << 1 << QByteArray("0840")
                           << QByteArray("9F47018F019F3201") << QByteArray("9F0802");
        QTest::newRow("6 without ASI") << 6 << QByteArray("A000000003101007") << 0
                                       << QByteArray("0840") << d2 << QByteArray("9F0802");
        QTest::newRow("8 empty DDOL")
            << 8 << QByteArray("A00000999901") << 1 << QByteArray("0840") << QByteArray() << d2;
        QTest::newRow("13 long AID") << 13 << QByteArray("A0000000031010010203040506070809") << 1
                                     << QByteArray("0840") << d2 << QByteArray("9F0802");
        QTest::newRow("14 UnionPay") << 14 << QByteArray("A0000003330101") << 1
                                     << QByteArray("0156") << d2 << QByteArray("9F0802");
        QTest::newRow("15") << 15 << QByteArray("FF0000000000000000000000D0000101") << 1
                            << QByteArray("0156") << d2 << QByteArray("9F0802");
    }
    void shippedApplicationRecords()
    {
        QFETCH(int, record);
        QFETCH(QByteArray, aid);
        QFETCH(int, asi);
        QFETCH(QByteArray, currency);
        QFETCH(QByteArray, ddol);
        QFETCH(QByteArray, tdol);
        KernelFiles files;
        const QByteArray file = bytes(*files.content(KernelFiles::KernelApp));
        // Record N starts at N * 670; for example, record 14 starts at 9380. Records 0 to 15 fill
        // the 10720 bytes that fileLayer checks, since 16 * 670 = 10720.
        const QByteArray rec = file.mid(record * 670, 670);
        auto hex = [&](int offset, int size) { return rec.mid(offset, size).toHex().toUpper(); };
        // These fixed fields must be identical in every application record listed in the data
        // table.
        QCOMPARE(hex(0, 15), QByteArray(30, '0'));
        QCOMPARE(hex(15, 2), QByteArray("0000"));
        QCOMPARE(hex(17, 4), QByteArray("00001388"));
        QCOMPARE(hex(26, 10), QByteArray("F4F0F0FAAFFE8000010F"));
        QCOMPARE(hex(42, 22), QByteArray("000000002710000000001388000000"
                                         "0007D0B6000000"));
        QCOMPARE(hex(64, 4), QByteArray("00002710"));
        QCOMPARE(hex(68, 10), QByteArray("012260D8C8FF80F01001"));
        // The AID field starts at 78 and its length byte sits at 94, so the field holds at most 16
        // bytes. Record 13's AID of 16 bytes fills it completely.
        QCOMPARE(hex(78, rec[94]), aid);
        QCOMPARE(hex(95, 3), QByteArray("008C05"));
        QCOMPARE(hex(98, 8), QByteArray("0012345678901234"));
        QCOMPARE(rec.mid(106, 15), QByteArray("BCTEST 12345678"));
        QCOMPARE(rec.mid(121, 15), QByteArray("abcd") + QByteArray(11, 0));
        // The currency value is repeated at 136, 139 and 142, each two bytes wide with one byte
        // between copies.
        QCOMPARE(hex(136, 2) + hex(139, 2) + hex(142, 2), currency + currency + currency);
        QCOMPARE(rec.mid(144, 16), QByteArray("83201ICCNL-GP730"));
        // The DDOL length is at 160 with its data from 162, and the TDOL length is at 161 with its
        // data from 414. This leaves 252 bytes for the DDOL field.
        QCOMPARE(hex(162, rec[160]), ddol);
        QCOMPARE(hex(414, rec[161]), tdol);
        // Byte 666 is the ASI; record 6 carries 0 here, and generalRecordAndAidList shows that
        // value turning partial matching off.
        QCOMPARE(int(rec[666]), asi);
        QCOMPARE(int(rec[667]), 0x0E);
    }

    void generalRecordAndAidList()
    {
        KernelFiles files;
        // Record 0 is the general record. Its AID field is all zero, and its byte 64 differs from
        // the application records' value of 00002710.
        const QByteArray rec = bytes(*files.content(KernelFiles::KernelApp)).left(670);
        QCOMPARE(rec.mid(64, 4).toHex(), QByteArray("000003e8"));
        QCOMPARE(rec.mid(26, 10).toHex().toUpper(), QByteArray("F4F0F0FAAFFE8000010F"));
        QCOMPARE(rec.mid(78, 17), QByteArray(17, 0));

        KernelConfig config;
        // configure returns 0 and lists the 15 application records in file order.
        // aids()[i].recordOffset is (i + 1) * 670, so index 0 is at 670 and index 14 is at 10050.
        QCOMPARE(config.configure(), 0);
        QCOMPARE(config.aids().size(), size_t(15));
        QCOMPARE(config.generalOption(), std::uint8_t(0x01));
        QCOMPARE(config.aids()[0].recordOffset, 670u);
        QCOMPARE(config.aids()[14].recordOffset, 15u * 670u);
        QCOMPARE(config.aids()[0].partialMatch, std::uint8_t(1));
        QCOMPARE(config.aids()[5].partialMatch, std::uint8_t(0)); // ASI 0
        // aids()[12] is record 13, the row with the 16-byte AID.
        QCOMPARE(config.aids()[12].length, std::uint8_t(16));
    }

    void configureFailsWithoutUsableParameters()
    {
        QTemporaryDir dir;
        // 600 bytes do not hold even one full 670-byte record, and configure reports this case as
        // -1.
        writeFile(dir.filePath(QStringLiteral("kernel.app")), QByteArray(600, 0));
        KernelConfig config(dir.path().toStdString());
        QCOMPARE(config.configure(), -1);
    }

    void loadApplicationStoresParameters()
    {
        KernelConfig config;
        QCOMPARE(config.configure(), 0);
        // The fixed clock makes the date written into tag 9A predictable.
        config.clock = [] { return localTime(2026, 3, 9); };
        const std::uint8_t un[4] = {1, 2, 3, 4};
        // aids()[13] is record 14 at offset 9380, the row with currency 0156. The four un bytes
        // come back unchanged as tag 9F37.
        QCOMPARE(config.loadApplication(config.aids()[13].recordOffset, un), 0);
        const DataStore &s = config.store();
        QCOMPARE(bytes(s.get(0x9F06)).toHex(), QByteArray("a0000003330101"));
        QCOMPARE(bytes(s.get(0x9F1B)).toHex(), QByteArray("00002710"));
        QCOMPARE(bytes(s.get(0x5F2A)).toHex(), QByteArray("0156"));
        // The clock date is stored as YYMMDD BCD, so 9 March 2026 becomes 26 03 09.
        QCOMPARE(bytes(s.get(0x9A)).toHex(), QByteArray("260309"));
        QCOMPARE(bytes(s.get(0x9F37)).toHex(), QByteArray("01020304"));
        QCOMPARE(bytes(s.get(0x9F16)), QByteArray("BCTEST 12345678"));
        // B4 receives record 14's DDOL bytes, the d2 string from the data table. DF18 receives
        // that record's byte 667, which is 0E.
        QCOMPARE(bytes(s.get(0xB4)).toHex().toUpper(), QByteArray("9F37049F47018F019F3201"));
        QCOMPARE(bytes(s.get(0xDF18)).toHex(), QByteArray("0e"));
        QVERIFY(s.has(0x9F7B));  // option byte 35 bit 01
        QVERIFY(!s.has(0x9F53)); // option byte 34 bit 08 clear
        // option(n, mask) tests a bit of byte n of the loaded record. Byte 26 is F4, so 0x80 is
        // set; byte 29 is FA, so 0x04 is clear.
        QVERIFY(config.option(26, 0x80));
        QVERIFY(!config.option(29, 0x04));
    }

    void shippedCaKeysVerify_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("expiredIn2026");
        // There are seven rows, matching the 7 * 288 bytes of the shipped ca.pk. The length column
        // is the value expected at byte 248 of each record.
        QTest::newRow("02") << 0x02 << 144 << true;
        QTest::newRow("03") << 0x03 << 176 << true;
        QTest::newRow("04") << 0x04 << 248 << true;
        QTest::newRow("08") << 0x08 << 144 << false;
        QTest::newRow("09") << 0x09 << 176 << false;
        QTest::newRow("0A") << 0x0A << 128 << false;
        QTest::newRow("0B") << 0x0B << 248 << false;
    }
    void shippedCaKeysVerify()
    {
        QFETCH(int, index);
        QFETCH(int, length);
        QFETCH(bool, expiredIn2026);
        KernelConfig config;
        QCOMPARE(config.configure(), 0);
        QStringList messages;
        // Collects every message text so the test can check how many messages the lookups produced
        // and which ones.
        config.callbacks().message = [&](const std::string &text, int) {
            messages << QString::fromStdString(text);
            return 1;
        };
        const std::uint8_t rid[5] = {0xA0, 0x00, 0x00, 0x03, 0x33};
        config.clock = [] { return localTime(2021, 12, 31); };
        // The third argument asks for the checksum check, and the fourth lets a failure be
        // reported through the message callback, as caKeyLookupFailures shows.
        auto key = config.findCaKey(rid, std::uint8_t(index), true, true);
        QVERIFY(key.has_value());
        QCOMPARE(int((*key)[248]), length);
        // On 1 January 2026 the three keys marked true fail the expiry check, and each one adds
        // one "Special CAPK Expired" message.
        config.clock = [] { return localTime(2026, 1, 1); };
        key = config.findCaKey(rid, std::uint8_t(index), true, true);
        QCOMPARE(key.has_value(), !expiredIn2026);
        QCOMPARE(messages, expiredIn2026 ? QStringList{QStringLiteral("Special CAPK Expired")}
                                         : QStringList{});
    }

    void caKeyLookupFailures()
    {
        QTemporaryDir dir;
        const QByteArray rid = QByteArray::fromHex("A000000999");
        QByteArray modulus(128, char(0xC3));
        QByteArray bad = caRecord(rid, 0x02, modulus, "20260309");
        // Flipping the low bit of the first checksum byte makes only the checksum test fail for
        // index 02.
        bad[252] = char(bad[252] ^ 1);
        writeFile(dir.filePath(QStringLiteral("ca.pk")),
                  caRecord(rid, 0x01, modulus, "20260309") + bad);
        KernelConfig config(dir.path().toStdString());
        QCOMPARE(config.configure(), 0);
        QStringList messages;
        config.callbacks().message = [&](const std::string &text, int) {
            messages << QString::fromStdString(text);
            return 1;
        };
        const auto *r = reinterpret_cast<const std::uint8_t *>(rid.constData());
        const std::span<const std::uint8_t> ridSpan(r, 5);
        config.clock = [] { return localTime(2026, 3, 9); }; // expiry day itself
        QVERIFY(config.findCaKey(ridSpan, 0x01, true, true).has_value());
        config.clock = [] { return localTime(2026, 3, 10); }; // expired yesterday
        QVERIFY(!config.findCaKey(ridSpan, 0x01, true, true).has_value());
        config.clock = [] { return localTime(2026, 1, 1); };
        // With checksum checking on, index 02 is refused and adds the "is Wrong" message.
        QVERIFY(!config.findCaKey(ridSpan, 0x02, true, true).has_value());
        QVERIFY(config.findCaKey(ridSpan, 0x02, false, true).has_value()); // checksum not asked for
        QVERIFY(!config.findCaKey(ridSpan, 0x03, true, false).has_value()); // silent
        // Exactly two messages are expected: one from the expired lookup and one from the bad
        // checksum. The lookups that succeed and the silent one add nothing.
        QCOMPARE(messages, (QStringList{QStringLiteral("Special CAPK Expired"),
                                        QStringLiteral("Special CAPK is Wrong")}));
    }

    void storeOperations()
    {
        DataStore s;
        const std::uint8_t a[3] = {1, 2, 3};
        const std::uint8_t b[3] = {4, 5, 6};
        QCOMPARE(s.set(0x9F02, 3, a), 0);
        // Passing false refuses to overwrite an existing tag: the call returns kDuplicate and the
        // stored value stays 010203.
        QCOMPARE(s.set(0x9F02, 3, b, false), DataStore::kDuplicate);
        QCOMPARE(bytes(s.get(0x9F02)).toHex(), QByteArray("010203"));
        const size_t used = s.used();
        QCOMPARE(s.set(0x9F02, 3, b), 0); // same length: replaced in place
        QCOMPARE(s.used(), used);
        QCOMPARE(s.set(0x9F02, 2, a), 0); // other length: a new node
        QCOMPARE(bytes(s.get(0x9F02)).toHex(), QByteArray("0102"));
        QVERIFY(s.used() > used);
        // Tags in the same bucket stay apart.
        const std::uint32_t other = 0x9F02 + 270;
        // A null value pointer stores zeros of the given length, here 000000.
        QCOMPARE(s.set(other, 3, nullptr), 0);
        QCOMPARE(bytes(s.get(other)).toHex(), QByteArray("000000"));
        QCOMPARE(bytes(s.get(0x9F02)).toHex(), QByteArray("0102"));
        // Shrinking 0x9F02 to one byte must leave the other tag in the same bucket untouched.
        QCOMPARE(s.set(0x9F02, 1, b), 0);
        QCOMPARE(bytes(s.get(other)).toHex(), QByteArray("000000"));
        QCOMPARE(bytes(s.get(0x9F02)).toHex(), QByteArray("04"));
        QVERIFY(!s.has(0x5A));
        // clearObjects removes every tag, including those that share a bucket.
        s.clearObjects();
        QVERIFY(!s.has(other));
    }

    void storeFull()
    {
        DataStore s;
        // After reset(1000) a 7000-byte value still fits. The room left after it takes an 8-byte
        // value but not a 200-byte one, and a refused 8193-byte replacement leaves the old 7000
        // bytes in place.
        s.reset(1000);
        std::vector<std::uint8_t> big(7000, 0xAB);
        QCOMPARE(s.set(0xB9, big), 0);
        QCOMPARE(s.set(0x5A, 200, big.data()), DataStore::kFull);
        QCOMPARE(s.set(0x5A, 8, big.data()), 0);
        QCOMPARE(s.set(0xB9, 8193, nullptr), DataStore::kFull);
        QCOMPARE(bytes(s.get(0xB9)).size(), 7000);
    }

    void buildListEncodings_data()
    {
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("head");
        // Lengths up to 127 take one byte, lengths 128 to 255 take 81 followed by the length, and
        // longer ones take 82 followed by two bytes. So 130 becomes 81 82 and 300 becomes 82 01
        // 2C.
        QTest::newRow("short") << quint32(0x5F2A) << 2 << QByteArray("5f2a02");
        QTest::newRow("one-byte tag") << quint32(0x82) << 2 << QByteArray("8202");
        QTest::newRow("127") << quint32(0x9F10) << 127 << QByteArray("9f107f");
        QTest::newRow("130") << quint32(0x9F10) << 130 << QByteArray("9f108182");
        QTest::newRow("300") << quint32(0x70) << 300 << QByteArray("7082012c");
    }
    void buildListEncodings()
    {
        QFETCH(quint32, tag);
        QFETCH(int, length);
        QFETCH(QByteArray, head);
        DataStore s;
        std::vector<std::uint8_t> value(size_t(length), 0x5A);
        QCOMPARE(s.set(tag, value), 0);
        // 0x9F36 is never set and the list ends in tag 0, so neither adds output. n is the header
        // plus the value; for the 300-byte row that is 4 + 300 = 304.
        const std::uint32_t tags[] = {0x9F36, tag, 0};
        std::uint8_t out[400];
        const int n = s.buildList(tags, 3, out, sizeof out);
        QCOMPARE(n, head.size() / 2 + length);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), head.size() / 2).toHex(), head);
        // A buffer one byte short makes buildList return -1 instead of truncating the list. A
        // buffer of exactly n bytes is enough.
        QCOMPARE(s.buildList(tags, 3, out, size_t(n - 1)), -1);
        QCOMPARE(s.buildList(tags, 3, out, size_t(n)), n);
    }

    void listLookups()
    {
        const std::uint8_t pan[8] = {0x62, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34};
        const std::uint8_t rid[5] = {0xA0, 0x00, 0x00, 0x03, 0x33};
        const std::uint8_t serial[3] = {0x00, 0x00, 0x01};
        KernelConfig shipped;
        // The shipped lists are empty, so every lookup misses and the logged amount is 0.
        QCOMPARE(shipped.configure(), 0);
        QVERIFY(!shipped.inExceptionFile(pan, 0));
        QVERIFY(!shipped.inRevocationList(rid, 0x08, serial));
        QCOMPARE(shipped.loggedAmount(pan, false), 0u);

        QTemporaryDir dir;
        // The PAN field is 10 bytes: the 8-byte PAN followed by two zero bytes. The exception
        // record adds the length 8 and then a byte 1, which the second argument of inExceptionFile
        // must match.
        QByteArray panField = bytes(std::span(pan)) + QByteArray(2, 0);
        writeFile(dir.filePath(QStringLiteral("card.blk")), panField + char(8) + char(1));
        // Each revocation record is 12 bytes: the RID, the index, the 3-byte serial and 3 zero
        // bytes.
        writeFile(dir.filePath(QStringLiteral("cert.blk")),
                  bytes(std::span(rid)) + char(0x08) + bytes(std::span(serial)) + QByteArray(3, 0));
        // Each log record is 16 bytes: the PAN field, the length 8, a 4-byte big-endian amount and
        // one zero byte.
        auto log = [&](quint32 amount) -> QByteArray {
            QByteArray rec = panField;
            rec.append(char(8));
            for (int shift : {24, 16, 8, 0})
                rec.append(char(amount >> shift));
            rec.append(char(0));
            return rec;
        };
        writeFile(dir.filePath(QStringLiteral("emv.log")), log(100) + log(250));
        KernelConfig config(dir.path().toStdString());
        QCOMPARE(config.configure(), 0);
        QVERIFY(config.inExceptionFile(pan, 1));
        QVERIFY(!config.inExceptionFile(pan, 2));
        QVERIFY(!config.inExceptionFile(std::span(pan).first(7), 1));
        QVERIFY(config.inRevocationList(rid, 0x08, serial));
        QVERIFY(!config.inRevocationList(rid, 0x09, serial));
        // With false the amounts of the two matching records are summed, 100 + 250 = 350. With
        // true the result is 250, the second record's amount, and not the sum.
        QCOMPARE(config.loggedAmount(pan, false), 350u);
        QCOMPARE(config.loggedAmount(pan, true), 250u);
    }

    void hexConversions_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("rightAlign");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("packed");
        // Hex input is case-insensitive. An odd digit count pads the last nibble with 0 on the
        // right, or on the left when rightAlign is set. Any non-hex character, a space included,
        // gives -1.
        QTest::newRow("even") << QByteArray("12aB") << false << 2 << QByteArray("12ab");
        QTest::newRow("odd left") << QByteArray("123") << false << 2 << QByteArray("1230");
        QTest::newRow("odd right") << QByteArray("123") << true << 2 << QByteArray("0123");
        QTest::newRow("bad digit") << QByteArray("12G4") << false << -1 << QByteArray();
        QTest::newRow("space") << QByteArray("1 ") << false << -1 << QByteArray();
    }
    void hexConversions()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, rightAlign);
        QFETCH(int, result);
        QFETCH(QByteArray, packed);
        std::uint8_t out[8] = {};
        QCOMPARE(hexToPacked(text.constData(), size_t(text.size()), out, rightAlign), result);
        if (result > 0) {
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), result).toHex(), packed);
            char back[20];
            packedToHex(out, size_t(result), back);
            // packedToHex writes uppercase digits and a terminating NUL; QByteArray(back) relies
            // on that NUL to find the end.
            QCOMPARE(QByteArray(back), packed.toUpper());
        }
        const std::uint8_t be[4] = {0x01, 0x02, 0x03, 0x04};
        // beToNumber reads 4 bytes big-endian, and numberToBe must write the same bytes back.
        QCOMPARE(beToNumber(be), 0x01020304u);
        std::uint8_t again[4];
        numberToBe(0x01020304u, again);
        QCOMPARE(std::memcmp(be, again, 4), 0);
        const std::uint8_t bcd[3] = {0x01, 0x23, 0x45};
        // bcdToNumber reads packed decimal digits, so 01 23 45 gives 12345.
        QCOMPARE(bcdToNumber(bcd, 3), quint64(12345));
    }
};

QTEST_APPLESS_MAIN(TestKernelConfig)
#include "tst_kernelconfig.moc"
