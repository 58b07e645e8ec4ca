// The amount page reads the PC/SC reader's firmware date through a real pcscd,
// and the upgrade dialog loads a firmware package into the simulated reader.

#include "ContentWidget.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "PcscHarness.h"
#include "UpgradeDialog.h"
#include "UpgradeSuccess.h"
#include "ZVManager.h"

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

// Test cases share one pcscd harness and one temporary data directory for the whole run, and
// init() puts the simulated reader and the static reader flags back to a known state before every
// test function and data row.
class TestFirmwarePcsc : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and stopped in cleanupTestCase; each test reads its event log
    // only from the count it took before acting, so earlier tests' events are never counted.
    PcscHarness m_harness;
    QTemporaryDir m_data;

    // Writes the firmware as uppercase hex bytes separated by spaces on one line ending in a
    // newline: bytes 0x00 and 0x07 become "00 07\n". WriteOnly truncates, so each call replaces
    // the previous package.
    void writePackage(const QByteArray &firmware)
    {
        QFile package(m_data.filePath(u"upgrade_package.txt"_s));
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write(firmware.toHex(' ').toUpper() + '\n');
    }

private slots:
    void initTestCase()
    {
        QString error;
        bool skip = false;
        // The harness reports through skip whether a failure to start should skip the test case
        // rather than fail it.
        if (!m_harness.start(&error, &skip)) {
            if (skip)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        DeploymentConfig &config = DeploymentConfig::instance();
        config.set(ConfigKey::DataDir, m_data.path());
        config.set(ConfigKey::TempDir, m_data.filePath(u"t"_s));
        // An empty serial port leaves no serial reader configured.
        config.set(ConfigKey::ReaderSerialPort, QString());
        // Nothing listens here: the page's server requests fail quietly.
        config.set(ConfigKey::ApiHost, u"127.0.0.1:9"_s);
        config.set(ConfigKey::AppLogHost, u"127.0.0.1:9"_s);
        ZVManager::initFixedValues();
    }

    void init()
    {
        // Clears faults, stalls, holds and version settings that a previous test or data row left
        // in the simulated reader.
        QVERIFY(m_harness.control("reset"));
        ZVManager::miraConnected = true;
        ZVManager::serialReader = false;
        ZVManager::hotPostDirty = false;
    }

    void cleanupTestCase() { m_harness.stop(); }

    // The firmware date decides the offer: Sep 19 2014 gets one upgrade offer, while Sep 20 2014
    // and anything later get none. The Oct row writes the day padded with a space, as in the C
    // __DATE__ form.
    void amountPageChecksTheReadersDate_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("upgrades");
        QTest::newRow("Sep 19 2014") << QByteArray("Sep 19 2014 10:20") << 1;
        QTest::newRow("Sep 20 2014") << QByteArray("Sep 20 2014 10:20") << 0;
        QTest::newRow("Oct  5 2014") << QByteArray("Oct  5 2014 10:20") << 0;
    }

    void amountPageChecksTheReadersDate()
    {
        QFETCH(QByteArray, version);
        QFETCH(int, upgrades);
        QVERIFY(m_harness.control("version " + version));
        ContentWidget page;
        QSignalSpy offered(&page, &ContentWidget::showUpgrade);
        // Taken before NavigatedToPage so that only the version request made on entering the page
        // is counted.
        const int from = m_harness.eventCount();
        page.NavigatedToPage();
        QTRY_COMPARE(m_harness.eventsStartingWith("version", from).size(), 1);
        // Gives a showUpgrade emitted just after the version answer time to reach the spy before
        // the count is compared.
        QTest::qWait(100);
        QCOMPARE(offered.count(), upgrades);
    }

    // Both 256 and 300 bytes load. 300 is not a multiple of 128, so its last chunk is partial. The
    // fault row makes the reader refuse the final step, so no adoption is logged and no success
    // dialog appears.
    void upgradeLoadsTheReader_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("256 bytes") << QByteArray() << 256 << true;
        QTest::newRow("300 bytes") << QByteArray() << 300 << true;
        QTest::newRow("reader refuses the end")
            << QByteArray("fault cancel fwexec") << 256 << false;
    }

    void upgradeLoadsTheReader()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, bytes);
        QFETCH(bool, loaded);
        QByteArray firmware;
        // 7 shares no factor with 256, so the first 256 bytes are all different; the 300-byte
        // package repeats from byte 256 on.
        for (int i = 0; i < bytes; ++i)
            firmware.append(char(i * 7));
        writePackage(firmware);
        if (!fault.isEmpty())
            QVERIFY(m_harness.control(fault));
        const int from = m_harness.eventCount();

        // The main window runs the dialog modally and shows the success dialog
        // after a load; both are answered here.
        MainWidget window;
        int successes = 0;
        // Every 50 ms the timer answers whichever dialog is modal. It is started before
        // showUpgrade so that it already runs while the dialogs are modal.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *success = qobject_cast<UpgradeSuccess *>(modal)) {
                ++successes;
                success->confirmButton()->click();
            } else if (auto *dialog = qobject_cast<UpgradeDialog *>(modal);
                       dialog && !dialog->isUpgrading()) {
                dialog->closeDialog();
            }
        });
        closer.start(50);
        window.showUpgrade();
        QTRY_VERIFY(!UpgradeDialog::isOpen());
        QCOMPARE(successes, loaded ? 1 : 0);
        // Chunks are counted with ceiling division by 128: 256 bytes give 2, 300 give 3. The
        // refusing row still sends both of its chunks.
        QCOMPARE(m_harness.eventsStartingWith("fwchunk", from).size(), (bytes + 127) / 128);
        QCOMPARE(m_harness.eventsStartingWith("firmware adopted", from).size(), loaded ? 1 : 0);
        if (loaded)
            QCOMPARE(m_harness.eventsStartingWith("firmware adopted", from).value(0),
                     "firmware adopted bytes=" + QByteArray::number(bytes));
    }

    // The amount page asks the version on entry; the merchant may start a
    // trade before the reader answers. Old firmware found then is not loaded
    // under the trade's card read.
    void noUpgradeUnderATrade()
    {
        // A package is present, so only the running trade can keep the upgrade from starting.
        writePackage(QByteArray(256, '\x5a'));
        QVERIFY(m_harness.control("version Sep 19 2014 10:20"));
        MainWidget window;
        auto *amountPage = qobject_cast<ContentWidget *>(window.page(MainWidget::AmountPage));
        QVERIFY(amountPage);
        // Counts every timer tick on which an UpgradeDialog is modal; any count above zero fails
        // the test. The timer still closes such a dialog so that the test cannot hang on it.
        int dialogs = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<UpgradeDialog *>(QApplication::activeModalWidget())) {
                ++dialogs;
                if (!dialog->isUpgrading())
                    dialog->closeDialog();
            } else if (auto *success =
                           qobject_cast<UpgradeSuccess *>(QApplication::activeModalWidget())) {
                success->confirmButton()->click();
            }
        });
        closer.start(50);
        const int from = m_harness.eventCount();
        QVERIFY(m_harness.control("stall version"));
        amountPage->NavigatedToPage();
        // Waits until the version request is actually held, so the question is outstanding before
        // the trade flag is set.
        QTRY_VERIFY(!m_harness.eventsStartingWith("held", from).isEmpty());
        ZVManager::tradeBusy = true; // the swipe page has taken the trade
        // Clears the trade flag on every exit, failures included, so that later tests are not run
        // under a trade.
        const auto idle = qScopeGuard([] { ZVManager::tradeBusy = false; });
        QVERIFY(m_harness.control("hold off"));
        // Lets the held version answer through, so it arrives while tradeBusy is set.
        QVERIFY(m_harness.control("release"));
        QTRY_COMPARE(m_harness.eventsStartingWith("version", from).size(), 1);
        // 500 ms gives the 50 ms timer about ten chances to see a dialog.
        QTest::qWait(500);
        QCOMPARE(dialogs, 0);
        QVERIFY(!UpgradeDialog::isOpen());
        QCOMPARE(m_harness.eventsStartingWith("fwchunk", from).size(), 0);
    }
};

// QTEST_MAIN builds the application object that the widgets need and runs the private slots in
// order.
QTEST_MAIN(TestFirmwarePcsc)
#include "tst_firmware_pcsc.moc"
