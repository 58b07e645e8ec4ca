#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "ReaderPortDiscovery.h"

#include <QTemporaryFile>
#include <QTest>

class TestReaderPortDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void configuredPortWins();
    void absentConfiguredPortFallsBackToTheScan();
};

void TestReaderPortDiscovery::cleanup()
{
    DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, QString());
}

void TestReaderPortDiscovery::configuredPortWins()
{
    QTemporaryFile node;
    QVERIFY(node.open());
    DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, node.fileName());
    QString port = QStringLiteral("untouched");
    QVERIFY(findReaderPort(&port));
    QCOMPARE(port, node.fileName());
}

// The build machine has no USB reader, so with the configured port gone (or
// none configured) nothing is found and the caller turns to the PC/SC reader.
void TestReaderPortDiscovery::absentConfiguredPortFallsBackToTheScan()
{
    DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort,
                                     QStringLiteral("/dev/no-such-reader"));
    QString port = QStringLiteral("untouched");
    QVERIFY(!findReaderPort(&port));
    QCOMPARE(port, QStringLiteral("untouched"));
    cleanup();
    QVERIFY(!findReaderPort(&port));
}

QTEST_GUILESS_MAIN(TestReaderPortDiscovery)
#include "tst_readerportdiscovery.moc"
