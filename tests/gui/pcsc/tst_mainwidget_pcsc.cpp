// The main window's reader check finds the PC/SC reader through a real pcscd
// when no serial reader is configured.

#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "PcscHarness.h"
#include "ZVManager.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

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

    void readerCheckReadsIdsAndVersion()
    {
        MainWidget window;
        ZVManager::terminalId.clear();
        ZVManager::psamId.clear();
        const int from = m_harness.eventCount();
        window.CheckMIRA();
        QCOMPARE(ZVManager::serialReader, false);
        QCOMPARE(ZVManager::terminalId, QStringLiteral("31303030303030303031"));
        QCOMPARE(ZVManager::psamId, QStringLiteral("5053414d00000001"));
        QVERIFY(!window.isChecking());
        // On the login page the firmware version is asked for too.
        QCOMPARE(m_harness.eventsStartingWith("ids", from).size(), 1);
        QCOMPARE(m_harness.eventsStartingWith("version", from).size(), 1);
    }

    void readerAbsent()
    {
        MainWidget window;
        QVERIFY(m_harness.control("unplug"));
        QVERIFY(m_harness.waitForNoCard());
        ZVManager::terminalId = QStringLiteral("unchanged");
        window.CheckMIRA();
        QCOMPARE(ZVManager::terminalId, QStringLiteral("unchanged"));
        QVERIFY(!window.isChecking());
        QVERIFY(m_harness.control("plug"));
        QVERIFY(m_harness.waitForCard());
    }
};

QTEST_MAIN(TestMainWidgetPcsc)
#include "tst_mainwidget_pcsc.moc"
