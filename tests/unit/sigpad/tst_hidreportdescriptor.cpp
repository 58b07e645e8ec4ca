// What the driver reads from a pad's HID report descriptor: the longest input
// report (ID byte included) and the first top-level collection's usage. Item
// layout from the USB HID specification 1.11, sections 6.2.2.2 to 6.2.2.8.
#include "HidReportDescriptor.h"

#include <QTest>

namespace {
// Report size 8, report count N, Input: N bytes of one report.
QByteArray bytes(int count)
{
    // count becomes the report count's single data byte, so only 0 to 255 fit; the result adds
    // count bytes to the current report.
    return QByteArray::fromHex("7508") + QByteArray::fromHex("95") + char(count) +
           QByteArray::fromHex("8102");
}

// Opens a collection that kEnd closes; most rows wrap their items between the two.
const QByteArray kPen = QByteArray::fromHex("050D0902A101"); // digitizer, pen
const QByteArray kEnd = QByteArray::fromHex("C0");
// X, Y (2 x 16 bits), status byte, 2 bytes of padding: the supported pads.
const QByteArray kSample = QByteArray::fromHex("0501 0930 0931 1500 27FFFF0000 7510 9502 8102"
                                               "050D 0942 1500 26FF00 7508 9501 8102"
                                               "9502 8103");
} // namespace

class TestHidReportDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void descriptors_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("usagePage");
        QTest::addColumn<int>("usage");
        QTest::addColumn<bool>("numbered");

        // kSample is 4 bytes of X and Y, 1 status byte and 2 of padding, 7 in all; the ID byte
        // makes 8.
        QTest::newRow("pen, unnumbered: 7 bytes and the 0 ID byte")
            << kPen + kSample + kEnd << true << 8 << 0x0D << 0x02 << false;
        QTest::newRow("pen report 1 and vendor report 2 of one length")
            << kPen + QByteArray::fromHex("8501") + kSample + QByteArray::fromHex("850206") +
                   QByteArray::fromHex("00FF0901") + bytes(7) + kEnd
            << true << 8 << 0x0D << 0x02 << true;
        // Reports of 6, 20 and 3 bytes: ID 3 is the longest, so 20 plus the ID byte gives 21.
        QTest::newRow("several report IDs: the longest counts, not the first")
            << kPen + QByteArray::fromHex("8501") + bytes(6) + QByteArray::fromHex("8503") +
                   bytes(20) + QByteArray::fromHex("8502") + bytes(3) + kEnd
            << true << 21 << 0x0D << 0x02 << true;
        // The expected 4 is the ID byte, bytes(2) and one byte made of the smaller items' bits.
        QTest::newRow("bits of one report add up across Input items")
            << kPen + QByteArray::fromHex("75019503810295058103") + bytes(2) + kEnd << true << 4
            << 0x0D << 0x02 << false;
        QTest::newRow("long item is skipped whole")
            << QByteArray::fromHex("050D0902FE0310AABBCCA101") + bytes(6) + kEnd << true << 7
            << 0x0D << 0x02 << false;
        QTest::newRow("Pop restores report size and count")
            << kPen + QByteArray::fromHex("7508 9504 A4 7510 9504 8102 B4 8102") + kEnd << true
            << 13 << 0x0D << 0x02 << false;
        QTest::newRow("Pop restores the report ID")
            << kPen + QByteArray::fromHex("8501A48502") + bytes(16) + QByteArray::fromHex("B4") +
                   bytes(3) + kEnd
            << true << 17 << 0x0D << 0x02 << true;
        QTest::newRow("4-byte usage carries its own usage page")
            << QByteArray::fromHex("05010B02000D00A101") + bytes(6) + kEnd << true << 7 << 0x0D
            << 0x02 << false;
        QTest::newRow("2-byte usage takes the page in force at the collection")
            << QByteArray::fromHex("0509 0902 0501 A101") + bytes(6) + kEnd << true << 7 << 0x01
            << 0x02 << false;
        // 4 bytes plus the ID byte gives 5.
        QTest::newRow("system mouse") << QByteArray::fromHex("05010902A101") + bytes(4) + kEnd
                                      << true << 5 << 0x01 << 0x02 << false;
        // Usage comes from the first collection, yet with no report IDs both collections' Inputs
        // form one report: 4 plus 9 plus the ID byte gives 14.
        QTest::newRow("first collection's usage; without IDs, one report spans both")
            << kPen + bytes(4) + kEnd + QByteArray::fromHex("05010906A101") + bytes(9) + kEnd
            << true << 14 << 0x0D << 0x02 << false;
        // 65534 bytes plus the ID byte is 65535, the most the 16-bit length field holds.
        QTest::newRow("longest report the caps hold: 65534 bytes")
            << kPen + QByteArray::fromHex("750896FEFF8102") + kEnd << true << 0xFFFF << 0x0D << 0x02
            << false;

        // The zero columns are never compared: descriptors() returns early for refused rows.
        const auto refused = [](const char *name, const QByteArray &descriptor) {
            QTest::newRow(name) << descriptor << false << 0 << 0 << 0 << false;
        };
        // 4 x 2^31 x 2^31 bits is 2^64: a 64-bit total wraps to the last 7
        // bytes and would pass as an ordinary pen report.
        refused("totals that wrap",
                kPen + QByteArray::fromHex("770000008097000000808102810281028102") + bytes(7) +
                    kEnd);
        refused("one Input item beyond 16 bits of length",
                kPen + QByteArray::fromHex("77FFFFFFFF97FFFFFFFF8102") + kEnd);
        // One more byte than the row above: 65535 plus the ID byte would need 65536.
        refused("65535 bytes and the ID byte do not fit",
                kPen + QByteArray::fromHex("750896FFFF8102") + kEnd);
        refused("items adding up beyond the longest report",
                kPen + QByteArray::fromHex("7508 96FF7F 8102 7508 96FF7F 8102 7508 9504 8102") +
                    kEnd);
        refused("long item running past the end",
                kPen + bytes(6) + kEnd + QByteArray::fromHex("FE0510AABB"));
        refused("long item header cut short", kPen + bytes(6) + kEnd + QByteArray::fromHex("FE05"));
        refused("item data cut short", kPen + bytes(6) + QByteArray::fromHex("9501810227FF"));
        // A Pop needs an earlier Push to restore from.
        refused("Pop without Push", kPen + bytes(6) + QByteArray::fromHex("B4") + kEnd);
        refused("report ID 0", kPen + QByteArray::fromHex("8500") + bytes(6) + kEnd);
        refused("report ID beyond one byte",
                kPen + QByteArray::fromHex("860001") + bytes(6) + kEnd);
        // An End Collection must match an open collection; here the second has none.
        refused("End Collection without a collection", bytes(6) + kEnd + kEnd);
        refused("no Input item", kPen + QByteArray::fromHex("7508 9506 9102") + kEnd);
        refused("empty", QByteArray());
    }

    void descriptors()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(bool, parsed);
        KVTHidCaps caps;
        // Sentinel value: it must still be there after a refused descriptor, proving the parser
        // wrote nothing.
        caps.inputReportByteLength = 0x1234;
        const bool result =
            parseReportDescriptor(reinterpret_cast<const std::uint8_t *>(descriptor.constData()),
                                  std::size_t(descriptor.size()), &caps);
        QCOMPARE(result, parsed);
        if (!parsed) {
            // A refused descriptor leaves the caller's caps alone.
            QCOMPARE(caps.inputReportByteLength, std::uint16_t(0x1234));
            return;
        }
        // QTEST compares against the named column of the current row.
        QTEST(int(caps.inputReportByteLength), "length");
        QTEST(int(caps.usagePage), "usagePage");
        QTEST(int(caps.usage), "usage");
        QTEST(caps.numberedReports, "numbered");
    }
};

QTEST_APPLESS_MAIN(TestHidReportDescriptor)
#include "tst_hidreportdescriptor.moc"
