// A swipe sale on the serial reader and a chip sale on the PC/SC reader,
// through the real swipe and trading pages, with every logging category at
// debug level. Afterwards everything the program wrote (its output, its
// settings, journal and kernel files) is searched for the secrets the
// simulators used: card numbers, track data, the PIN block, the merchant's
// password, the session key, and the reader's check, track, PIN and MAC keys.

#include "CardSession.h"
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "MiraPort.h"
#include "PcscHarness.h"
#include "PendingTrade.h"
#include "ProgramSetup.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "SwipeWidget.h"
#include "TradingWidget.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sends standard output and standard error (the Qt message handler's and
// anything printed) into a file until destroyed.
class OutputCapture
{
public:
    explicit OutputCapture(const QString &path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = dup(STDOUT_FILENO);
        m_err = dup(STDERR_FILENO);
        m_file = std::fopen(QFile::encodeName(path).constData(), "w");
        if (m_file) {
            dup2(fileno(m_file), STDOUT_FILENO);
            dup2(fileno(m_file), STDERR_FILENO);
        }
    }
    ~OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_out, STDOUT_FILENO);
        dup2(m_err, STDERR_FILENO);
        close(m_out);
        close(m_err);
        if (m_file)
            std::fclose(m_file);
    }
    bool ok() const { return m_file != nullptr; }

private:
    int m_out = -1;
    int m_err = -1;
    FILE *m_file = nullptr;
};

QString iniValue(const QString &file, const QString &key)
{
    return QSettings(file, QSettings::IniFormat).value(key).toString();
}

// A line "TAG = VALUE" of a card profile.
QString profileValue(const QString &tag)
{
    QFile f(QStringLiteral(MIRA_CARD_PROFILE));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromLatin1(f.readAll()).split(u'\n')) {
        if (line.section(u'=', 0, 0).trimmed() == tag)
            return line.section(u'=', 1).trimmed();
    }
    return {};
}

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    QTemporaryDir m_home;
    QTemporaryDir m_work;
    SimReaderProcess m_serial;
    PcscHarness m_pcsc;
    QMap<QString, QString> m_secrets; // what it is -> its text
    QString m_lastSecond;

    void remember(const QString &what, const QString &value)
    {
        QVERIFY2(value.size() >= 6, qPrintable(what)); // short values would match by chance
        m_secrets.insert(what, value);
    }

    // The card read on the swipe page and the trade sent on the trading page.
    void sale(const QString &reader)
    {
        while (ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s) == m_lastSecond)
            QTest::qWait(20);
        m_lastSecond = ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s);
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"2500"_s;
        ZVManager::tradeBusy = false;
        SwipeWidget swipe;
        QSignalSpy swiped(&swipe, &SwipeWidget::signalNavigateToPage);
        swipe.NavigatedToPage();
        QVERIFY(swiped.wait(30000));
        QCOMPARE(swiped.first().first().toInt(), 10);
        remember(reader + u" track block"_s, ZVManager::trackData);
        remember(reader + u" PIN block"_s, ZVManager::cardPin);
        TradingWidget trading;
        QSignalSpy traded(&trading, &TradingWidget::signalNavigateToPage);
        trading.NavigatedToPage();
        QVERIFY(traded.wait(30000));
        QCOMPARE(traded.first().first().toInt(), 6);
    }

    // Stores the keys of the reader in dir as a finished activation leaves them.
    void plugIn(const QString &dir, bool serial)
    {
        ZVManager::serialReader = serial;
        QString error;
        QVERIFY2(CardSession::logIn(m_server, dir, &error), qPrintable(error));
        const QString ini = QDir(dir).filePath(u"reader.ini"_s);
        ZVManager::writeSetting(ZVManager::KeyKeyVersion, iniValue(ini, u"reader/key_version"_s));
        ZVManager::writeSetting(ZVManager::KeyCheckKey,
                                iniValue(ini, u"reader/check_key"_s).toLower());
        ZVManager::writeSetting(ZVManager::KeyTerminalId, ZVManager::terminalId);
        ZVManager::writeSetting(ZVManager::KeyPsamId, ZVManager::psamId);
        for (const char *key : {"check_key", "track_key", "pin_key"})
            remember(dir + u' ' + QLatin1StringView(key),
                     iniValue(ini, u"reader/"_s + QLatin1StringView(key)));
        const QString track2 = iniValue(ini, u"card/track2"_s);
        remember(u"track 2"_s, track2);
        remember(u"card number"_s, track2.section(u'=', 0, 0));
    }

    // Every text the program left behind: its output and the files below
    // the given folders.
    QString everything(const QStringList &folders)
    {
        QString all;
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                // The simulated reader's own keys file is not the program's.
                if (it.fileName() == u"reader.ini"_s)
                    continue;
                if (f.open(QIODevice::ReadOnly))
                    all += u"\n--- "_s + f.fileName() + u'\n' + QString::fromLatin1(f.readAll());
            }
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        QString error;
        bool skip = false;
        if (!m_pcsc.start(&error, &skip)) {
            if (skip)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::KernelDir, m_pcsc.stateDir());
        ZVManager::makeSessionKey();
        QVERIFY(m_serial.start());
        MiraPort::instance()->InitPort(m_serial.portName());
        QSignalSpy ids(miradevice::instance(), &miradevice::IDReady);
        miradevice::instance()->Command0200();
        QVERIFY(ids.wait(10000));
        ZVManager::contact = u"13800138000"_s;
    }

    void cleanupTestCase()
    {
        MiraPort::instance()->ClosePort();
        m_pcsc.stop();
    }

    void nothingSecretIsLeftBehind()
    {
        const QString output = m_work.filePath(u"output.txt"_s);
        {
            OutputCapture capture(output);
            QVERIFY(capture.ok());
            QLoggingCategory::setFilterRules(u"*.debug=true"_s);

            plugIn(m_serial.stateDir(), true);
            QVERIFY(m_serial.control("card magstripe"));
            sale(u"serial"_s);

            plugIn(m_pcsc.stateDir(), false);
            QVERIFY(m_pcsc.control("card chip dda"));
            sale(u"PC/SC"_s);
            QVERIFY(ZVManager::chipCard);
            remember(u"chip card number"_s, profileValue(u"5A"_s));
            remember(u"chip track 2"_s, profileValue(u"57"_s));

            QLoggingCategory::setFilterRules(QString());
        }
        remember(u"password"_s, ZVManager::password);
        remember(u"session key"_s, QString::fromLatin1(ZVManager::sessionKey.toHex()));
        remember(u"default MAC key"_s,
                 DeploymentConfig::instance().text(ConfigKey::ReaderDefaultMacKey));

        const QString all =
            everything({m_home.path(), m_work.path(), m_pcsc.stateDir(),
                        QFileInfo(ZVManager::userIniPath).absolutePath(), PendingTrade::folder()});
        QVERIFY(all.contains(u"mira.sale"_s)); // the debug output is there
        QVERIFY(all.contains(u"[config]"_s));  // and the settings file
        for (auto it = m_secrets.cbegin(); it != m_secrets.cend(); ++it) {
            for (const QString &form : {it.value(), it.value().toUpper(), it.value().toLower()}) {
                const qsizetype at = all.indexOf(form);
                // What stands before it tells where it was found.
                QVERIFY2(at < 0, qPrintable(it.key() + u" found after: "_s +
                                            all.mid(qMax<qsizetype>(0, at - 120), 120)));
            }
        }
    }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
