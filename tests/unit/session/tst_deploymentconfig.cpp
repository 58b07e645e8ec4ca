/*
 * Checks how DeploymentConfig starts from built-in values and overlays a file of [group] sections
 * with name = value lines. The file comes from a --config option, then from MIRA2_CONFIG, and last
 * from an installed path passed in, and loadFromArguments strips the option from the argument
 * list. A load either applies the whole file or, on error, changes nothing and reports "path:line:
 * message". The typed getters read the stored text: text as is, list split on commas, path and
 * paths resolved against the file's folder, and hexBytes decoded from hex.
 */
#include "DeploymentConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDeploymentConfig : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Each call writes a new numbered file in the temporary folder, so rows never share a file.
    // The counter is static, so it keeps counting across tests.
    QString write(const QByteArray &content)
    {
        static int n = 0;
        const QString path = m_dir.filePath(QStringLiteral("conf%1.conf").arg(++n));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

private slots:
    void defaultsAreCompiledIn()
    {
        DeploymentConfig config;
        QCOMPARE(config.text(ConfigKey::ReaderName), QStringLiteral("Zerevuz Zerevuz MIRA2 0"));
        // The built-in RSA key decodes to 128 bytes and the local cipher key to 8.
        QCOMPARE(config.hexBytes(ConfigKey::ServerRsaPublicKey).size(), 128);
        QCOMPARE(config.text(ConfigKey::ReportSalt).size(), 13);
        QCOMPARE(config.hexBytes(ConfigKey::LocalCipherKey).size(), 8);
        // Nothing was loaded, so no source file is recorded.
        QVERIFY(config.sourceFile().isEmpty());
    }

    void fileOverridesDefaults()
    {
        // Covers # and ; comments, spaces around '=', a trailing comma, a quoted value containing
        // a space, and both relative and absolute paths.
        const QString path = write("# deployment for the simulator\n"
                                   "[server]\n"
                                   "api_host = 127.0.0.1:4443\n"
                                   "ca_certificates = ca.pem, other/ca2.pem ,\n"
                                   "; comment\n"
                                   "[paths]\n"
                                   "kernel_dir = \"kernel files\"\n"
                                   "temp_dir = /abs/temp\n"
                                   "[update]\n"
                                   "publisher = Zerevuz Ltd\n"
                                   "publisher_ca_certificates = ca.pem, /abs/pub.pem\n");
        DeploymentConfig config;
        QString error;
        QVERIFY2(config.load(path, &error), qPrintable(error));
        QCOMPARE(config.text(ConfigKey::ApiHost), QStringLiteral("127.0.0.1:4443"));
        // List entries are trimmed, and the empty entry after the trailing comma is dropped.
        QCOMPARE(config.list(ConfigKey::CaCertificates),
                 QStringList({QStringLiteral("ca.pem"), QStringLiteral("other/ca2.pem")}));
        // The quotes are removed and the relative path is taken from the file's folder; the
        // absolute path below is kept as written.
        QCOMPARE(config.path(ConfigKey::KernelDir), m_dir.filePath(QStringLiteral("kernel files")));
        QCOMPARE(config.path(ConfigKey::TempDir), QStringLiteral("/abs/temp"));
        QCOMPARE(config.text(ConfigKey::UpdatePublisher), QStringLiteral("Zerevuz Ltd"));
        // Relative entries of a path list are taken from the file's folder.
        QCOMPARE(config.paths(ConfigKey::UpdatePublisherCa),
                 QStringList(
                     {m_dir.filePath(QStringLiteral("ca.pem")), QStringLiteral("/abs/pub.pem")}));
        // untouched keys keep their defaults
        QCOMPARE(config.text(ConfigKey::ReaderName), QStringLiteral("Zerevuz Zerevuz MIRA2 0"));
    }

    void malformedFileNamesFileAndLine_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown key") << QByteArray("[server]\napi_host=x\napi_hots=y\n")
                                     << QStringLiteral(":3: unknown setting 'server/api_hots'");
        QTest::newRow("no equals")
            << QByteArray("[reader]\nname\n") << QStringLiteral(":2: expected 'name = value'");
        QTest::newRow("bad group")
            << QByteArray("\n\n[reader\n") << QStringLiteral(":3: malformed group header");
        // Outside any group, the key is reported without a group prefix.
        QTest::newRow("key without group")
            << QByteArray("name=x\n") << QStringLiteral(":1: unknown setting 'name'");
    }

    void malformedFileNamesFileAndLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString path = write(content);
        DeploymentConfig config;
        // Set before loading, to show that a failed load does not touch existing values.
        config.set(ConfigKey::ApiHost, QStringLiteral("before"));
        QString error;
        QVERIFY(!config.load(path, &error));
        QVERIFY2(error.startsWith(path), qPrintable(error));
        QVERIFY2(error.endsWith(expected), qPrintable(error));
        // a failed load leaves every value as it was
        QCOMPARE(config.text(ConfigKey::ApiHost), QStringLiteral("before"));
    }

    void unreadableFileIsAnError()
    {
        DeploymentConfig config;
        QString error;
        // A file that cannot be opened fails the load, and its name appears in the error.
        QVERIFY(!config.load(m_dir.filePath(QStringLiteral("missing.conf")), &error));
        QVERIFY(error.contains(QStringLiteral("missing.conf")));
    }

    void configArgumentIsRemoved()
    {
        const QString path = write("[reader]\nname = Test Reader\n");
        QStringList args{QStringLiteral("MIRA2"), QStringLiteral("--config"), path,
                         QStringLiteral("order_pay_mode"), QStringLiteral("{}")};
        DeploymentConfig config;
        QString error;
        QVERIFY2(config.loadFromArguments(args, &error), qPrintable(error));
        // --config and the path after it are removed; the other arguments keep their order.
        QCOMPARE(args, QStringList({QStringLiteral("MIRA2"), QStringLiteral("order_pay_mode"),
                                    QStringLiteral("{}")}));
        QCOMPARE(config.text(ConfigKey::ReaderName), QStringLiteral("Test Reader"));
    }

    void environmentNamesFileWhenNoArgument()
    {
        const QString path = write("[web]\nservice_number = 123\n");
        qputenv("MIRA2_CONFIG", path.toUtf8());
        QStringList args{QStringLiteral("MIRA2")};
        DeploymentConfig config;
        QString error;
        const bool ok = config.loadFromArguments(args, &error);
        // Unset before the check, because a failing QVERIFY returns and would leave the variable
        // set for later tests.
        qunsetenv("MIRA2_CONFIG");
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(config.text(ConfigKey::ServiceNumber), QStringLiteral("123"));
    }

    // The installation's own file is read only when nothing names another one.
    void installedFileIsTheLastChoice_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("serviceNumber");

        const QString option = write("[web]\nservice_number = from option\n");
        const QString environment = write("[web]\nservice_number = from environment\n");
        // The built-in value is read from a fresh config rather than written out here.
        const QString builtIn = DeploymentConfig().text(ConfigKey::ServiceNumber);
        QTest::newRow("no file anywhere") << false << QString() << QString() << builtIn;
        QTest::newRow("installed file") << true << QString() << QString() << u"installed"_s;
        // With both the option and the variable set, the option wins.
        QTest::newRow("option first") << true << option << environment << u"from option"_s;
        QTest::newRow("environment before installed")
            << true << QString() << environment << u"from environment"_s;
    }

    void installedFileIsTheLastChoice()
    {
        QFETCH(bool, installed);
        QFETCH(QString, option);
        QFETCH(QString, environment);
        const QString installedFile = m_dir.filePath(u"etc/mira2/mira2.conf"_s);
        // Removed first, so a row without an installed file does not see the one an earlier row
        // wrote.
        QFile::remove(installedFile);
        if (installed) {
            QVERIFY(QDir().mkpath(QFileInfo(installedFile).path()));
            QFile f(installedFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[web]\nservice_number = installed\n");
        }
        QStringList args{u"MIRA2"_s};
        if (!option.isEmpty())
            args << u"--config"_s << option;
        if (!environment.isEmpty())
            qputenv("MIRA2_CONFIG", environment.toUtf8());
        DeploymentConfig config;
        QString error;
        // The third argument replaces the installation's path, so the test controls which file
        // that is.
        const bool ok = config.loadFromArguments(args, &error, installedFile);
        qunsetenv("MIRA2_CONFIG");
        QVERIFY2(ok, qPrintable(error));
        QTEST(config.text(ConfigKey::ServiceNumber), "serviceNumber");
    }

    void brokenInstalledFileIsReported()
    {
        const QString installedFile = write("[web]\nno equals sign\n");
        QStringList args{u"MIRA2"_s};
        DeploymentConfig config;
        QString error;
        QVERIFY(!config.loadFromArguments(args, &error, installedFile));
        QVERIFY2(error.startsWith(installedFile + u":2:"_s), qPrintable(error));
    }

    void hexBytesRejectsNonHex()
    {
        DeploymentConfig config;
        config.set(ConfigKey::ReaderDefaultMacKey, QStringLiteral("12zz"));
        // Non-hex characters and an odd number of digits both give an empty result.
        QVERIFY(config.hexBytes(ConfigKey::ReaderDefaultMacKey).isEmpty());
        config.set(ConfigKey::ReaderDefaultMacKey, QStringLiteral("123"));
        QVERIFY(config.hexBytes(ConfigKey::ReaderDefaultMacKey).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeploymentConfig)
#include "tst_deploymentconfig.moc"
