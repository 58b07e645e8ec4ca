// The simulators' state folders hold the reader's keys, the card's track data
// and PIN and the requests the server received: they are their owner's alone,
// and the request log never shows a password.

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ServerApi.h"
#include "TrustedTls.h"
#include "ZVManager.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kPassword = u"mira2demo"_s;

// Starts a simulator and waits for the line that begins with prefix.
QString startUntil(QProcess &process, const QString &program, const QStringList &arguments,
                   const QByteArray &prefix)
{
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix))
                return QString::fromUtf8(line.mid(prefix.size()));
        }
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    return {};
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
}

// The folder and everything in it readable by its owner only.
QStringList openToOthers(const QString &folder)
{
    QStringList open;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (QFile::permissions(folder) & others)
        open << folder;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.permissions() & others)
            open << entry.fileName();
    }
    return open;
}
} // namespace

class TestSimState : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // The usual mask: without care of their own the simulators would
        // leave everything readable by every user of the machine.
        ::umask(022);
        QStandardPaths::setTestModeEnabled(true);
    }

    // The demo's arrangement: the serial reader and the payment server share
    // one state folder, which the demo script has made beforehand.
    void readerAndServerShareAPrivateFolder()
    {
        const QString state = m_dir.filePath(u"state"_s);
        QVERIFY(QDir().mkpath(state));
        QProcess reader;
        QVERIFY(!startUntil(reader, QStringLiteral(MIRA_SIM_READER),
                            {u"serial"_s, u"--state-dir"_s, state}, "serial ")
                     .isEmpty());
        QProcess server;
        QVERIFY(!startUntil(server, QStringLiteral(MIRA_SIM_SERVER),
                            {u"--state-dir"_s, state, u"--port"_s, u"0"_s}, "listening ")
                     .isEmpty());

        QString error;
        QVERIFY2(DeploymentConfig::instance().load(state + u"/mira2.conf"_s, &error),
                 qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_dir.filePath(u"home"_s));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_dir.filePath(u"home/temp"_s));
        ZVManager::initFixedValues();
        ZVManager::makeSessionKey();
        TrustedTls::reload();
        ZVManager::userAccount = u"18600000001"_s;
        ZVManager::password = kPassword;
        QSignalSpy answered(ServerApi::instance(), &ServerApi::LoginFinished);
        ServerApi::instance()->Login();
        QVERIFY(answered.wait(15000));
        QVERIFY(answered.at(0).at(0).toBool());
        // The server checked the password it received.
        const QVariantMap reply = JsonCodec::parse(answered.at(0).at(1).toString()).toMap();
        QCOMPARE(reply.value(u"respcd"_s).toString(), u"0000"_s);

        const QStringList open = openToOthers(state);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u", "_s)));
        QVERIFY(QFile::exists(state + u"/reader.ini"_s));

        QFile log(state + u"/requests.jsonl"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("/manage/login"));
        QVERIFY(logged.contains(R"(\"password\" : \"******\")"));
        QVERIFY(!logged.contains(kPassword.toUtf8()));

        QFile url(state + u"/control.url"_s);
        QVERIFY(url.open(QIODevice::ReadOnly));
        QNetworkAccessManager manager;
        QNetworkReply *requests = manager.get(
            QNetworkRequest(QUrl(QString::fromUtf8(url.readAll()).trimmed() + u"/requests"_s)));
        QSignalSpy done(requests, &QNetworkReply::finished);
        QVERIFY(requests->isFinished() || done.wait(10000));
        const QByteArray served = requests->readAll();
        delete requests;
        QVERIFY(served.contains("/manage/login"));
        QVERIFY(!served.contains(kPassword.toUtf8()));

        stop(server);
        stop(reader);
    }

    void eachSimulatorMakesItsFolderPrivate_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ready");
        QTest::newRow("card of the serial reader")
            << QStringLiteral(MIRA_SIM_READER) << QStringList{u"card"_s} << QByteArray("card ");
#ifdef MIRA_SIM_PCSC
        // Port 9 has no vpcd: the simulator writes its files and keeps trying.
        QTest::newRow("PC/SC reader") << QStringLiteral(MIRA_SIM_PCSC)
                                      << QStringList{u"--port"_s, u"9"_s} << QByteArray("ca ");
#endif
        QTest::newRow("payment server")
            << QStringLiteral(MIRA_SIM_SERVER) << QStringList{u"--port"_s, u"0"_s}
            << QByteArray("listening ");
    }

    // A folder made by the simulator itself, two levels down.
    void eachSimulatorMakesItsFolderPrivate()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ready);
        const QString state = m_dir.filePath(
            QString::fromLatin1(QTest::currentDataTag()).replace(u'/', u'-') + u"/state"_s);
        QProcess simulator;
        QVERIFY(
            !startUntil(simulator, program, arguments + QStringList{u"--state-dir"_s, state}, ready)
                 .isEmpty());
        const QStringList open = openToOthers(state);
        stop(simulator);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u", "_s)));
        QVERIFY(!QDir(state).isEmpty());
    }
};

QTEST_MAIN(TestSimState)
#include "tst_simstate.moc"
