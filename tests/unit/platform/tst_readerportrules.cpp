/*
 * Checks the rules that pick out the card reader's serial port in three ways. One rule works from
 * a Windows device's hardware-ID string and friendly name. Another works from separately read USB
 * vendor, product and interface strings. A live scan of this machine is also run. Both rules are
 * driven by data tables, and the scan is checked only for finding nothing.
 */
#include "ReaderPortRules.h"
#include "ReaderPortScan.h"

#include <QTest>

class TestReaderPortRules : public QObject
{
    Q_OBJECT

private slots:
    void windowsRule_data();
    void windowsRule();
    void usbInterface_data();
    void usbInterface();
    void scanFindsNoReaderHere();
};

// A match needs vendor 03EB, product 6133 and interface MI_00 in any letter case, plus a friendly
// name with "(COM" followed later by ")". The port comes back in the device form \\.\COMn built
// from the number between them.
void TestReaderPortRules::windowsRule_data()
{
    QTest::addColumn<QString>("hardwareIds");
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<QString>("port");

    // REV_0100 sits between PID and MI_00, so the parts of the ID need not be adjacent.
    const QString ids = QStringLiteral("USB\\VID_03EB&PID_6133&REV_0100&MI_00");
    QTest::newRow("COM5") << ids << QStringLiteral("MIRA Serial (COM5)")
                          << QStringLiteral("\\\\.\\COM5");
    QTest::newRow("COM12") << ids << QStringLiteral("USB 串行设备 (COM12)")
                           << QStringLiteral("\\\\.\\COM12");
    QTest::newRow("lower-case ids") << QStringLiteral("usb\\vid_03eb&pid_6133&mi_00")
                                    << QStringLiteral("x (COM3)") << QStringLiteral("\\\\.\\COM3");
    QTest::newRow("not MI_00") << QStringLiteral("USB\\VID_03EB&PID_6133&MI_01")
                               << QStringLiteral("x (COM3)") << QString();
    QTest::newRow("other product") << QStringLiteral("USB\\VID_03EB&PID_6124&MI_00")
                                   << QStringLiteral("x (COM3)") << QString();
    QTest::newRow("no (COM") << ids << QStringLiteral("MIRA Serial") << QString();
    QTest::newRow("no )") << ids << QStringLiteral("MIRA Serial (COM4") << QString();
    QTest::newRow(") before (COM") << ids << QStringLiteral("MIRA) Serial (COM4)") << QString();
    // The hardware IDs come as NUL-separated strings, and only the text before the first NUL is
    // examined. A match in a later string is therefore ignored, while extra strings after a
    // matching first one do no harm.
    QTest::newRow("only the first id string counts")
        << (QStringLiteral("USB\\VID_1234&PID_0001") + QChar(0) + ids) << QStringLiteral("x (COM3)")
        << QString();
    QTest::newRow("ids in the first string")
        << (ids + QChar(0) + QStringLiteral("USB\\OTHER")) << QStringLiteral("x (COM7)")
        << QStringLiteral("\\\\.\\COM7");
}

void TestReaderPortRules::windowsRule()
{
    QFETCH(QString, hardwareIds);
    QFETCH(QString, friendlyName);
    QFETCH(QString, port);
    // Comparing both the value and has_value keeps a match with an empty port apart from no match
    // at all.
    const std::optional<QString> match =
        ReaderPortRules::matchWindowsPort(hardwareIds, friendlyName);
    QCOMPARE(match.value_or(QString()), port);
    QCOMPARE(match.has_value(), !port.isEmpty());
}

// Hex is compared in any letter case and a trailing newline is ignored. Only interface 00 of
// vendor 03eb, product 6133 matches, and three empty strings do not.
void TestReaderPortRules::usbInterface_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("match");
    QTest::newRow("the reader") << QStringLiteral("03eb") << QStringLiteral("6133")
                                << QStringLiteral("00") << true;
    QTest::newRow("upper case, trailing newline")
        << QStringLiteral("03EB\n") << QStringLiteral("6133\n") << QStringLiteral("00\n") << true;
    QTest::newRow("second interface")
        << QStringLiteral("03eb") << QStringLiteral("6133") << QStringLiteral("01") << false;
    QTest::newRow("other vendor") << QStringLiteral("2341") << QStringLiteral("6133")
                                  << QStringLiteral("00") << false;
    QTest::newRow("nothing read") << QString() << QString() << QString() << false;
}

void TestReaderPortRules::usbInterface()
{
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    QFETCH(QString, interface);
    QFETCH(bool, match);
    QCOMPARE(ReaderPortRules::matchUsbInterface(vendor, product, interface), match);
}

// No USB reader is attached to the build machine: the scan runs through the
// system's tty list and finds nothing, without failing.
void TestReaderPortRules::scanFindsNoReaderHere()
{
    QVERIFY(!ReaderPortScan::findPresentReaderPort().has_value());
}

QTEST_GUILESS_MAIN(TestReaderPortRules)
#include "tst_readerportrules.moc"
