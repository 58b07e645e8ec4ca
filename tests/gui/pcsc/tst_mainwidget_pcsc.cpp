// The main window's reader check finds the PC/SC reader through a real pcscd
// when no serial reader is configured.

#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "PcscHarness.h"
#include "UpdateVersionThread.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
constexpr int kWaitMs = 30000;
}

class TestMainWidgetPcsc : public QObject
{
    Q_OBJECT

private:
    PcscHarness m_harness;
    QTemporaryDir m_data;

private slots:
    void initTestCase()
    {
        QString error;
        bool skip = false;
        if (!m_harness.start(&error, &skip)) {
            if (skip)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_data.path());
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_data.filePath(QStringLiteral("t")));
        DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, QString());
        ZVManager::initFixedValues();
    }

    void cleanupTestCase() { m_harness.stop(); }

    // First: nothing in this process has asked for the readers yet.
    void readersBelongToTheWindowsThread()
    {
        MainWidget window;
        QObject *port = nullptr;
        QObject *device = nullptr;
        // A worker asking after the window was made gets the window's objects.
        QThread *worker = QThread::create([&] {
            port = MiraPort::instance();
            device = miradevice::instance();
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(port && device);
        QCOMPARE(port->thread(), QThread::currentThread());
        QCOMPARE(device->thread(), QThread::currentThread());
    }

    void readerCheckReadsIdsAndVersion()
    {
        MainWidget window;
        ZVManager::terminalId.clear();
        ZVManager::psamId.clear();
        const int from = m_harness.eventCount();
        window.CheckMIRA();
        QCOMPARE(ZVManager::serialReader, false);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QCOMPARE(ZVManager::terminalId, QStringLiteral("31303030303030303031"));
        QCOMPARE(ZVManager::psamId, QStringLiteral("5053414d00000001"));
        // On the login page the firmware version is asked for too.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.eventsStartingWith("version", from).size(), 1, kWaitMs);
        QCOMPARE(m_harness.eventsStartingWith("ids", from).size(), 1);
    }

    void readerAbsent()
    {
        MainWidget window;
        QVERIFY(m_harness.control("unplug"));
        QVERIFY(m_harness.waitForNoCard());
        ZVManager::terminalId = QStringLiteral("unchanged");
        window.CheckMIRA();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QCOMPARE(ZVManager::terminalId, QStringLiteral("unchanged"));
        QVERIFY(m_harness.control("plug"));
        QVERIFY(m_harness.waitForCard());
    }
    void readerCheckWaitsForFirmwareLoad()
    {
        MainWidget window;
        ZVManager::serialReader = false;
        ZVManager::miraConnected = true;
        ZVManager::terminalId.clear();
        // Chunks that take the reader a while: a check in between would
        // take the reader's exclusive connection from the load.
        QVERIFY(m_harness.control("delay 150 fwchunk"));
        const int from = m_harness.eventCount();
        UpdateVersionThread load(QByteArray(5 * 128, '\x5a'));
        QSignalSpy loaded(&load, &UpdateVersionThread::UpdateVersionResultReady);
        load.start();
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(), kWaitMs);
        // A device came or went while the load runs.
        window.deviceChanged();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, kWaitMs);
        load.quit();
        QVERIFY(load.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QVERIFY(m_harness.control("hold off"));

        QCOMPARE(loaded.first().at(0).toBool(), true);
        QCOMPARE(m_harness.eventsStartingWith("fwchunk", from).size(), 5);
        QCOMPARE(ZVManager::terminalId, QStringLiteral("31303030303030303031"));
        // The check asked the reader only once the load was over.
        const QStringList events = m_harness.events().mid(from);
        const qsizetype adopted = events.indexOf(QStringLiteral("firmware adopted bytes=640"));
        const qsizetype ids = events.indexOf(QStringLiteral("ids"));
        QVERIFY2(adopted >= 0 && ids > adopted, qPrintable(events.join(u'\n')));
    }

    // A device change during a trade (a signature pad plugged in while the
    // cardholder signs) must not touch the reader the trade holds: the check
    // runs once a page has ended the trade.
    void readerCheckWaitsForTheTrade()
    {
        MainWidget window;
        ZVManager::serialReader = false;
        ZVManager::miraConnected = true;
        ZVManager::terminalId.clear();
        ZVManager::tradeBusy = true;
        const auto idle = qScopeGuard([] { ZVManager::tradeBusy = false; });
        const int from = m_harness.eventCount();
        window.deviceChanged();
        window.CheckMIRA(); // the status bar's reconnect link
        QTest::qWait(1500);
        QVERIFY(m_harness.eventsStartingWith("ids", from).isEmpty());
        QVERIFY(!window.isChecking());

        // The result page ends the trade: the check put off runs now, once.
        ZVManager::tradeBusy = false;
        window.navigatePageManageCenter(7);
        QTRY_COMPARE_WITH_TIMEOUT(ZVManager::terminalId, QStringLiteral("31303030303030303031"),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QCOMPARE(m_harness.eventsStartingWith("ids", from).size(), 1);
    }

    // A check asked just before the trade began and answered while it runs:
    // the payment is signed, and the trade journalled, under the ids the
    // trade started with, and the trade's pages judge the reader by their
    // own commands, so the answer, good or bad, changes neither. The reader
    // is asked again once the trade has ended.
    void readerAnswerDuringTradeLeavesTheTrade_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("ids answered") << QByteArray("fault none");
        QTest::newRow("ids check failed") << QByteArray("fault timeout ids");
    }
    void readerAnswerDuringTradeLeavesTheTrade()
    {
        QFETCH(QByteArray, fault);
        MainWidget window;
        ZVManager::serialReader = false;
        ZVManager::miraConnected = true;
        ZVManager::terminalId = QStringLiteral("3939393939393939");
        ZVManager::psamId = QStringLiteral("5053414d000000ff");
        const int from = m_harness.eventCount();
        QVERIFY(m_harness.control(fault));
        const auto healthy = qScopeGuard([this] { m_harness.control("fault none"); });
        QVERIFY(m_harness.control("stall ids"));
        window.CheckMIRA();
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.eventsStartingWith("held", from).isEmpty(), kWaitMs);
        ZVManager::tradeBusy = true;
        const auto idle = qScopeGuard([] { ZVManager::tradeBusy = false; });
        QVERIFY(m_harness.control("hold off"));
        QVERIFY(m_harness.control("release"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QTest::qWait(200);
        QCOMPARE(ZVManager::terminalId, QStringLiteral("3939393939393939"));
        QCOMPARE(ZVManager::psamId, QStringLiteral("5053414d000000ff"));
        QCOMPARE(ZVManager::miraConnected, true);

        QVERIFY(m_harness.control("fault none"));
        const int afterTrade = m_harness.eventCount();
        ZVManager::tradeBusy = false;
        window.navigatePageManageCenter(7);
        QTRY_COMPARE_WITH_TIMEOUT(ZVManager::terminalId, QStringLiteral("31303030303030303031"),
                                  kWaitMs);
        QCOMPARE(ZVManager::psamId, QStringLiteral("5053414d00000001"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        QCOMPARE(m_harness.eventsStartingWith("ids", afterTrade).size(), 1);
    }
};

QTEST_MAIN(TestMainWidgetPcsc)
#include "tst_mainwidget_pcsc.moc"
