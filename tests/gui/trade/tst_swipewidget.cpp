// The swipe page against the simulators: the payment server over HTTPS, the
// serial reader on a pseudo-terminal and the PC/SC reader through a real
// pcscd. The readers and the server share the reader's keys file, so a stale
// or wrong check key is refused by the reader as it would be in a shop.

#include "JsonCodec.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "PcscHarness.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "StatusBar.h"
#include "SwipeWidget.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {
// Drives SwipeWidget and MainWidget through card-read trades against a simulated payment server
// and one of two simulated readers, serial or PC/SC, chosen per data row by Kind. Each test first
// plugs a reader in through PLUG_IN, which starts or resets it, fetches its ids into ZVManager and
// links its keys file into the server's state directory. It then seeds stored keys and trade
// globals with storeKeys and startTrade before showing the page. Results come from signal spies,
// ZVManager globals and settings, the server's request counts and the reader's event log. init
// resets the server and deletes the user settings file before each test, while the PC/SC daemon
// keeps running across tests unless a test asks for a fresh reader.
enum Kind { Serial, Pcsc };

// Stored as the program's check key where a read must fail with kReadError, or where only the
// check key in the server's answer can make it pass.
const QString kStaleKey = u"00112233445566778899aabbccddeeff"_s;
// Expected both for a card the reader cannot read and for a refused key load or a stale check key,
// as the tables of activationFails and cardFails show.
const QString kReadError = u"刷卡错误，请重试"_s;
// Upper bound for every wait on a page change, long enough for activation, key load and read to
// run back to back.
constexpr int kWaitMs = 30000;

// Linux lists one directory per thread of the process under /proc/self/task, so the count of
// entries is the current thread count; cardRead compares it before and after a serial read.
int threadCount()
{
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// True only for a non-empty, even-length text of upper-case hex digits: "0A1B" passes, while
// "0a1b", "ABC" and "" fail.
bool isUpperHex(const QString &text)
{
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression hex(u"^([0-9A-F]{2})+$"_s);
    return hex.match(text).hasMatch();
}
} // namespace

// Lets Kind be a QTest data column and be fetched with QFETCH; initTestCase also registers it at
// run time.
Q_DECLARE_METATYPE(Kind)

// Skips when this machine cannot run a pcscd of the test's own.
#define PLUG_IN(kind, fresh)                                                                       \
    do {                                                                                           \
        if (!plugIn(kind, fresh)) {                                                                \
            if (!m_pcscSkip.isEmpty())                                                             \
                QSKIP(qPrintable(m_pcscSkip));                                                     \
            QFAIL("the reader simulator is not ready");                                            \
        }                                                                                          \
    } while (false)

class TestSwipeWidget : public QObject
{
    Q_OBJECT

private:
    // The payment server simulator; its state directory also holds the link to the current
    // reader's keys file.
    SimServerProcess m_sim;
    // Home folder handed to setUpProgramFor, and the place where keysNotStoredAreFetchedAgain puts
    // its blocking file.
    QTemporaryDir m_home;
    // A new serial reader process per plugIn(Serial); resetting the pointer ends the previous one.
    std::unique_ptr<SimReaderProcess> m_serial;
    // One pcscd-backed reader for the whole run, started on first use and restarted only for a
    // fresh reader.
    PcscHarness m_pcsc;
    // Keeps plugIn from starting the daemon again when it is already up.
    bool m_pcscRunning = false;
    // Filled only when the harness reports that this machine cannot run the daemon, which turns a
    // failed plugIn into a skip instead of a failure.
    QString m_pcscSkip;
    int m_pcscFrom = 0; // events of the current test start here

    // The file the server reads the reader's keys from; shareKeysOf makes it a link to the
    // reader's own file.
    QString sharedIni() const { return QDir(m_sim.stateDir()).filePath(u"reader.ini"_s); }

    // Reads through the link, so this is the value the plugged-in reader holds right now, such as
    // its check key after a key load.
    QString readerValue(const QString &key) const
    {
        return QSettings(sharedIni(), QSettings::IniFormat).value(key).toString();
    }

    // The server reads the keys of the reader plugged in now.
    bool shareKeysOf(const QString &readerStateDir)
    {
        // QFile::link does not overwrite an existing file, so the old link is removed first;
        // otherwise the server would keep the previous reader's keys.
        QFile::remove(sharedIni());
        return QFile::link(QDir(readerStateDir).filePath(u"reader.ini"_s), sharedIni());
    }

    // A reader of this kind as the main window finds it: its ids in the
    // session, its keys file shared with the server. A fresh reader holds the
    // keys it left the factory with.
    bool plugIn(Kind kind, bool fresh = false)
    {
        // Set before anything else so that the widget under test talks to the reader kind being
        // plugged in.
        ZVManager::serialReader = kind == Serial;
        if (kind == Serial) {
            // Closed before the old simulator process is replaced, so the port is not left open on
            // a terminal that goes away.
            MiraPort::instance()->ClosePort();
            // Replacing the pointer ends the previous process, and its event log starts empty
            // again.
            m_serial = std::make_unique<SimReaderProcess>();
            if (!m_serial->start())
                return false;
            MiraPort *port = MiraPort::instance();
            port->InitPort(m_serial->portName());
            // The spy is created before the command so that an answer emitted at once is still
            // caught.
            QSignalSpy ids(port, &MiraPort::IDReady);
            port->CommandPosIdInfo();
            // IDReady carries the PSAM id bytes, the terminal id bytes and a success flag; no
            // answer within five seconds or a false flag counts as not plugged in.
            if (!ids.wait(5000) || !ids.at(0).at(2).toBool())
                return false;
            // The serial reader's terminal id is taken as UTF-8 text, while its PSAM id and both
            // PC/SC ids are stored as hex of the raw bytes.
            ZVManager::terminalId = QString::fromUtf8(ids.at(0).at(1).toByteArray());
            ZVManager::psamId = QString::fromLatin1(ids.at(0).at(0).toByteArray().toHex());
            return shareKeysOf(m_serial->stateDir());
        }
        // For a fresh reader the daemon is stopped and the reader's keys file deleted, so the
        // restart begins without keys loaded by earlier tests.
        if (fresh && m_pcscRunning) {
            m_pcsc.stop();
            m_pcscRunning = false;
            QFile::remove(QDir(m_pcsc.stateDir()).filePath(u"reader.ini"_s));
        }
        if (!m_pcscRunning) {
            QString error;
            bool skip = false;
            // start reports an error text and whether the failure means this machine cannot run
            // pcscd; only that case is recorded as a skip.
            if (!m_pcsc.start(&error, &skip)) {
                qWarning() << "PC/SC reader:" << error;
                if (skip)
                    m_pcscSkip = error;
                return false;
            }
            m_pcscRunning = true;
        }
        // Reset on every plug-in, so faults, stalls and holds set by an earlier test do not carry
        // over.
        if (!m_pcsc.control("reset"))
            return false;
        // Events before this index belong to earlier tests and are ignored by readerEvents and
        // eventsStartingWith.
        m_pcscFrom = m_pcsc.eventCount();
        miradevice *device = miradevice::instance();
        QSignalSpy ids(device, &miradevice::IDReady);
        // The first exchange after the reader came back may fail: checked
        // again, as the status bar's reconnect link does.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Cleared each round so that index 0 is always this attempt's answer.
            ids.clear();
            device->Command0200();
            // An answer emitted during Command0200 itself is already in the spy, so the wait is
            // skipped for it.
            if ((ids.isEmpty() && !ids.wait(5000)) || ids.at(0).at(2).toBool())
                break;
            QTest::qWait(200);
        }
        // Decides on the last answer only: three failed answers, or a silent reader, leave the
        // reader not plugged in.
        if (ids.isEmpty() || !ids.at(0).at(2).toBool()) {
            qWarning() << "PC/SC reader ids:" << ids << m_pcsc.events().mid(m_pcscFrom);
            return false;
        }
        // Both ids are hex of the raw bytes, so they match the form storeKeys writes to the
        // settings file.
        ZVManager::terminalId = QString::fromLatin1(ids.at(0).at(1).toByteArray().toHex());
        ZVManager::psamId = QString::fromLatin1(ids.at(0).at(0).toByteArray().toHex());
        return shareKeysOf(m_pcsc.stateDir());
    }

    // The keys a finished activation leaves in the settings file.
    static void storeKeys(const QString &checkKey)
    {
        // Version "2" is what the reader reports after the server's key load in keyUpdate, so
        // seeded keys look like a finished activation.
        ZVManager::writeSetting(ZVManager::KeyKeyVersion, u"2"_s);
        ZVManager::writeSetting(ZVManager::KeyCheckKey, checkKey);
        // The current reader's ids are stored with the key; a different terminal id, as in
        // keyUpdate's "other" row, makes the stored keys belong to another reader.
        ZVManager::writeSetting(ZVManager::KeyTerminalId, ZVManager::terminalId);
        ZVManager::writeSetting(ZVManager::KeyPsamId, ZVManager::psamId);
    }

    // The reader holds its check key in upper case, as keysCurrentKeepTheRequest compares it with
    // tck.toUpper(); the program's settings hold it in lower case.
    void storeReaderKeys() { storeKeys(readerValue(u"reader/check_key"_s).toLower()); }

    // Clears what an earlier trade left in the shared globals, so a stale track, PIN or MAC cannot
    // satisfy a later test's checks.
    static void startTrade(int tradeType, const QString &txamt)
    {
        ZVManager::tradeType = tradeType;
        ZVManager::txamt = txamt;
        // False so that NavigatedToPage starts a new trade; the tests then expect it to become
        // true.
        ZVManager::tradeBusy = false;
        ZVManager::webReloadWanted = false;
        ZVManager::trackData.clear();
        ZVManager::cardPin.clear();
        ZVManager::macHex.clear();
    }

    // Reader events of the current reader starting with prefix: serial "swipe",
    // PC/SC "trade" for a card read.
    QList<QByteArray> readerEvents(Kind kind, const QByteArray &prefix)
    {
        // PC/SC events are counted from m_pcscFrom because the daemon outlives tests; a serial
        // reader's log is whole, since each plug-in starts a new process.
        if (kind == Pcsc)
            return m_pcsc.eventsStartingWith(prefix, m_pcscFrom);
        QList<QByteArray> out;
        for (const QByteArray &line : m_serial->events())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    // The trailing space keeps the match to read events, so other lines that merely start with
    // these letters are not counted.
    static QByteArray readPrefix(Kind kind) { return kind == Serial ? "swipe " : "trade "; }

    bool setReader(Kind kind, const QByteArray &line)
    {
        // For Serial this needs a plugged-in serial reader, since m_serial is null before the
        // first plugIn(Serial).
        return kind == Serial ? m_serial->control(line) : m_pcsc.control(line);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Kind>();
        // MIRA_SIM_SERVER is a path supplied at build time; without a running server no test can
        // pass, so the whole case stops here.
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        // Points the program's settings and server address at the simulator and at the temporary
        // home.
        QVERIFY2(setUpProgramFor(m_sim, m_home.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();

        ZVManager::userAccount = u"18600000001"_s;
        ZVManager::password = u"mira2demo"_s;
        ServerApi *api = ServerApi::instance();
        QSignalSpy login(api, &ServerApi::LoginFinished);
        // A real login against the simulator; respcd "0000" is the success code the tests require
        // before the user and operator ids are taken from the reply.
        api->Login();
        QVERIFY(login.wait(20000));
        const QVariantMap reply = JsonCodec::parse(login.at(0).at(1).toString()).toMap();
        QCOMPARE(reply.value(u"respcd"_s).toString(), u"0000"_s);
        ZVManager::userId = reply.value(u"userid"_s).toString();
        ZVManager::opUid = reply.value(u"opuid"_s).toString();
        ZVManager::loggedIn = true;
        // Card number that tradeValuesFollowServerClock expects at the end of a repayment's extra
        // text.
        ZVManager::inCardCd = u"6225880112345678"_s;
    }

    void init()
    {
        // Each test starts from the server's initial state with an empty request log, so
        // requestCount counts only this test's calls.
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearRequests());
        // Without the settings file no keys are stored, and a trade must activate unless the test
        // seeds keys itself.
        QFile::remove(ZVManager::userIniPath);
        ZVManager::keyUpdateNeeded = false;
        // Tests that shift the server clock or ask for new keys leave these set; they are cleared
        // here, not in the tests.
        ZVManager::serverTimeOffset = 0;
    }

    void cleanupTestCase()
    {
        MiraPort::instance()->ClosePort();
        // Stops the daemon started by the first PC/SC plug-in; the serial process ends with
        // m_serial.
        m_pcsc.stop();
    }

    // Stored keys of this reader: no activation, the card is read at once.
    void cardRead_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QString>("txamt");
        // The amount as the label shows it, such as "005" shown as "0.05"; an empty value means
        // the label stays hidden, as for the balance rows.
        QTest::addColumn<QString>("shown"); // empty: no amount shown
        // Trade types 0, 1 and 3 are expected on page 10, and types 2, 4 and 5 on page 11.
        QTest::addColumn<int>("page");
        QTest::newRow("serial sale of five fen") << Serial << 0 << u"005"_s << u"0.05"_s << 10;
        QTest::newRow("serial balance") << Serial << 2 << u""_s << QString() << 11;
        QTest::newRow("serial repayment") << Serial << 4 << u"12345"_s << u"123.45"_s << 11;
        QTest::newRow("serial order") << Serial << 3 << u"1200"_s << u"12.00"_s << 10;
        QTest::newRow("pcsc void") << Pcsc << 1 << u"100"_s << u"1.00"_s << 10;
        QTest::newRow("pcsc balance") << Pcsc << 2 << u"0"_s << QString() << 11;
        QTest::newRow("pcsc recharge") << Pcsc << 5 << u"5000"_s << u"50.00"_s << 11;
        QTest::newRow("pcsc sale") << Pcsc << 0 << u"7"_s << u"0.07"_s << 10;
    }

    void cardRead()
    {
        QFETCH(Kind, kind);
        QFETCH(int, tradeType);
        QFETCH(QString, txamt);
        QFETCH(QString, shown);
        QFETCH(int, page);
        PLUG_IN(kind, false);
        // Keys for this very reader are stored, so no activation request may reach the server.
        storeReaderKeys();
        startTrade(tradeType, txamt);

        SwipeWidget swipe;
        // Spies exist before NavigatedToPage so that no signal is missed.
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        // Taken before the read so that the serial read's worker thread can be checked as ended
        // afterwards.
        const int threads = threadCount();
        swipe.NavigatedToPage();
        // NavigatedToPage marks the trade busy before returning, before any reader answer.
        QVERIFY(ZVManager::tradeBusy);
        if (shown.isEmpty()) {
            QVERIFY(swipe.amountLabel()->isHidden());
        } else {
            QVERIFY(!swipe.amountLabel()->isHidden());
            QCOMPARE(swipe.amountLabel()->text(),
                     u"<p style='font-size:15pt;font-weight:bold;color:#545759'>￥"_s + shown +
                         u"</p>"_s);
        }
        // Exactly one page change and no notice: a successful read moves on once and stays quiet.
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), page);
        QCOMPARE(notices.count(), 0);
        QVERIFY(ZVManager::tradeBusy); // a later page ends the trade
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 0);

        // The reader's answer as it came: track block with its length byte,
        // 12-byte PIN block, 8-byte MAC, in upper-case hexadecimal.
        QVERIFY2(isUpperHex(ZVManager::trackData), qPrintable(ZVManager::trackData));
        // The first byte gives the track block's length without itself: for "03AABBCC", 0x03 + 1 =
        // 4 bytes = 8 hex digits / 2.
        QCOMPARE(ZVManager::trackData.left(2).toInt(nullptr, 16) + 1,
                 ZVManager::trackData.size() / 2);
        QVERIFY(isUpperHex(ZVManager::cardPin));
        QCOMPARE(ZVManager::cardPin.size(), 24);
        QVERIFY(isUpperHex(ZVManager::macHex));
        QCOMPARE(ZVManager::macHex.size(), 16);
        const QList<QByteArray> reads = readerEvents(kind, readPrefix(kind));
        // One read per trade: a retried or doubled command would show as a second event.
        QCOMPARE(reads.size(), 1);
        if (kind == Serial)
            QVERIFY2(reads.at(0).endsWith(" mac=ok"), reads.at(0).constData());
        // The serial read's worker thread has ended.
        if (kind == Serial)
            QTRY_COMPARE(threadCount(), threads);
    }

    // A reader that left the factory: activated, new keys loaded and stored,
    // then read; the next trade needs no activation.
    void keyUpdate_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("before"); // none, other reader, update asked
        QTest::newRow("serial, no settings file") << Serial << u"none"_s;
        QTest::newRow("serial, keys of another reader") << Serial << u"other"_s;
        QTest::newRow("serial, session asks for new keys") << Serial << u"asked"_s;
        QTest::newRow("pcsc, no settings file") << Pcsc << u"none"_s;
        QTest::newRow("pcsc, keys of another reader") << Pcsc << u"other"_s;
    }

    void keyUpdate()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, before);
        // Fresh, so the reader starts from its factory keys and a trade must activate it.
        PLUG_IN(kind, true);
        // Read before the trade, to show later that the key load replaced it.
        const QString factoryKey = readerValue(u"reader/check_key"_s);
        if (before == u"other"_s) {
            // Saved and restored, so only the settings file names the other reader while the
            // session keeps the real ids.
            const QString terminalId = ZVManager::terminalId;
            ZVManager::terminalId = u"3130303030303030FFFF"_s;
            storeKeys(factoryKey.toLower());
            ZVManager::terminalId = terminalId;
        } else if (before == u"asked"_s) {
            storeKeys(factoryKey.toLower());
            // Keys match this reader, yet the session flag alone must force activation and key
            // load.
            ZVManager::keyUpdateNeeded = true;
        }
        startTrade(0, u"2500"_s);

        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(notices.count(), 0);
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        // One activation and one key load for the first trade; with "none" the empty settings file
        // is the only reason.
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 1);
        QCOMPARE(m_sim.requestCount(u"/manage/update_keys"_s), 1);

        // The reader took the server's new keys, and the program stored the same.
        QCOMPARE(readerValue(u"reader/key_version"_s), u"2"_s);
        const QString newKey = readerValue(u"reader/check_key"_s).toLower();
        // The reader's check key must have changed, or the key load would not have reached the
        // reader.
        QVERIFY(newKey != factoryKey.toLower());
        QCOMPARE(ZVManager::readSetting(ZVManager::KeyKeyVersion), u"2"_s);
        QCOMPARE(ZVManager::readSetting(ZVManager::KeyCheckKey), newKey);
        QCOMPARE(ZVManager::readSetting(ZVManager::KeyTerminalId), ZVManager::terminalId);
        QCOMPARE(ZVManager::readSetting(ZVManager::KeyPsamId), ZVManager::psamId);
        // The session keeps the same key as text and as bytes; the byte form is compared via its
        // hex.
        QCOMPARE(ZVManager::tck, newKey);
        QCOMPARE(ZVManager::tckBytes.toHex(), newKey.toLatin1());
        // A stored key load clears the request for new keys.
        QVERIFY(!ZVManager::keyUpdateNeeded);
        QCOMPARE(readerEvents(kind, readPrefix(kind)).size(), 1);
        if (kind == Serial)
            QVERIFY(readerEvents(kind, "swipe ").at(0).endsWith(" mac=ok"));

        // The stored keys now match this reader: straight to the card.
        startTrade(0, u"2500"_s);
        navigate.clear();
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        QCOMPARE(notices.count(), 0);
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 1);
        QCOMPARE(readerEvents(kind, readPrefix(kind)).size(), 2);
    }

    // New keys that cannot be written to the settings file still serve this
    // trade, and the next trade fetches them again.
    void keysNotStoredAreFetchedAgain()
    {
        PLUG_IN(Serial, true);
        const QString iniPath = ZVManager::userIniPath;
        // A regular file where a folder would be needed, so user.ini below it cannot be created
        // and every settings write fails.
        QFile blocker(m_home.filePath(u"not-a-folder"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ZVManager::userIniPath = blocker.fileName() + u"/user.ini"_s;
        startTrade(0, u"100"_s);
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        swipe.NavigatedToPage();
        const bool read = navigate.wait(kWaitMs);
        // Restored before QVERIFY, which returns on failure, so a failed wait cannot leave the bad
        // path to later tests.
        ZVManager::userIniPath = iniPath;
        QVERIFY(read);
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        // The key load still happened and the read still passed with the new keys held only in
        // memory.
        QCOMPARE(m_sim.requestCount(u"/manage/update_keys"_s), 1);
        QVERIFY(readerEvents(Serial, "swipe ").at(0).endsWith(" mac=ok"));
        // Because nothing was stored, the flag stays set and the next trade fetches keys again.
        QVERIFY(ZVManager::keyUpdateNeeded);
    }

    // The server says the keys are current: the card is read with the check
    // key of its answer, nothing is stored, and the next trade asks again.
    void keysCurrentKeepTheRequest_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("serial") << Serial;
        QTest::newRow("pcsc") << Pcsc;
    }

    void keysCurrentKeepTheRequest()
    {
        QFETCH(Kind, kind);
        PLUG_IN(kind, true);
        startTrade(0, u"100"_s);
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        // The first trade runs a full activation and key load on the fresh reader.
        swipe.NavigatedToPage(); // a first trade loads version 2
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);

        storeKeys(kStaleKey); // only the server's answer can make the read pass
        // Stale stored keys plus the flag force a second activation, where the server answers that
        // no update is needed.
        ZVManager::keyUpdateNeeded = true;
        startTrade(0, u"100"_s);
        navigate.clear();
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(notices.count(), 0);
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        // Two activations in all: the first trade's and this one.
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 2);
        // need_update "0" in the server's reply is what steers the page away from a second key
        // load.
        QVERIFY(
            JsonCodec::parse(m_sim.lastRequest(u"/manage/active"_s).value(u"reply"_s).toString())
                .toMap()
                .value(u"need_update"_s)
                .toString() == u"0"_s);
        // Still one key load, from the first trade only.
        QCOMPARE(m_sim.requestCount(u"/manage/update_keys"_s), 1);
        // Nothing was stored on the second trade, so the stale key and the flag both remain and
        // the next trade asks again.
        QVERIFY(ZVManager::keyUpdateNeeded);
        QCOMPARE(ZVManager::readSetting(ZVManager::KeyCheckKey), kStaleKey);
        // The read passed because the session took the check key from the server's answer, which
        // equals the reader's upper-case key.
        QCOMPARE(ZVManager::tck.toUpper(), readerValue(u"reader/check_key"_s));
        if (kind == Serial)
            QVERIFY(readerEvents(kind, "swipe ").last().endsWith(" mac=ok"));
    }

    // Activation or key load failing: the message, no card read, and the
    // trade goes back where it came from.
    void activationFails_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        // Each failure sends the trade to the page given in the row; only page 14 also asks for a
        // web reload.
        QTest::newRow("server refuses the reader")
            << Serial << u"no psam"_s << 0 << u"终端号或安全模块号为空"_s << 1;
        QTest::newRow("server unreachable")
            << Serial << u"drop"_s << 1 << u"访问服务器失败，请重试"_s << 2;
        QTest::newRow("envelope of 300 bytes")
            << Serial << u"envelope-300"_s << 2 << u"刷卡失败，请重试"_s << 12;
        QTest::newRow("pcsc envelope of 300 bytes")
            << Pcsc << u"envelope-300"_s << 4 << u"刷卡失败，请重试"_s << 14;
        QTest::newRow("serial key load refused")
            << Serial << u"keyexec 01"_s << 3 << kReadError << 13;
        QTest::newRow("pcsc key load refused") << Pcsc << u"keyexec 01"_s << 5 << kReadError << 14;
    }

    void activationFails()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, failure);
        QFETCH(int, tradeType);
        QFETCH(QString, message);
        QFETCH(int, page);
        PLUG_IN(kind, true);
        // Saved here because the "no psam" row clears the session's PSAM id.
        const QString psamId = ZVManager::psamId;
        // Three ways to fail: an empty PSAM id, a reader that refuses the key load, or a fault set
        // on the server.
        if (failure == u"no psam"_s)
            ZVManager::psamId.clear();
        else if (failure.startsWith(u"keyexec"_s))
            QVERIFY(setReader(kind, failure.toLatin1()));
        else
            QVERIFY(m_sim.fault(failure));
        startTrade(tradeType, u"100"_s);

        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        // Restored right after the wait, before the comparisons can return early, so later tests
        // plug in with the real id.
        ZVManager::psamId = psamId;
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), page);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), message);
        // A failed activation ends the trade instead of leaving it busy.
        QVERIFY(!ZVManager::tradeBusy);
        QCOMPARE(ZVManager::webReloadWanted, page == 14);
        QVERIFY(readerEvents(kind, readPrefix(kind)).isEmpty());
        // A failed activation or key load must not leave keys in the settings file.
        QVERIFY(!ZVManager::settingsFileExists());
        // An envelope of 300 bytes must be refused before any key chunk is sent to the reader.
        if (failure == u"envelope-300"_s)
            QVERIFY(readerEvents(kind, "keychunk").isEmpty());
    }

    // The reader's answers to a card read, on both reader kinds.
    void cardFails_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        // gone: the page must report the reader lost; keysAsked: the failure must ask for new keys
        // next time.
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("keysAsked");
        QTest::newRow("serial cancel, sale")
            << Serial << QByteArray("fault cancel") << 0 << u"取消刷卡"_s << 1 << false << false;
        QTest::newRow("serial cancel, void")
            << Serial << QByteArray("fault cancel") << 1 << u"取消刷卡"_s << 2 << false << false;
        QTest::newRow("serial time-out, balance")
            << Serial << QByteArray("fault timeout") << 2 << u"刷卡超时"_s << 12 << false << false;
        QTest::newRow("serial read error, order")
            << Serial << QByteArray("fault readerror") << 3 << kReadError << 13 << false << true;
        QTest::newRow("serial unplugged, repayment")
            << Serial << QByteArray("fault unplug swipe") << 4 << u"MIRA断开，请重新插拔MIRA"_s
            << 14 << true << false;
        // No reader fault here: the stored check key is stale, so the reader refuses the read and
        // kReadError is shown.
        QTest::newRow("serial stale check key, recharge")
            << Serial << QByteArray() << 5 << kReadError << 14 << false << false;
        QTest::newRow("pcsc cancel, sale") << Pcsc << QByteArray("fault cancel trade") << 0
                                           << u"取消刷卡"_s << 1 << false << false;
        QTest::newRow("pcsc time-out, order") << Pcsc << QByteArray("fault timeout trade") << 3
                                              << u"刷卡超时"_s << 13 << false << false;
        QTest::newRow("pcsc unplugged, void")
            << Pcsc << QByteArray("fault unplug trade") << 1 << u"MIRA断开，请重新插拔MIRA"_s << 2
            << true << false;
        QTest::newRow("pcsc stale check key, balance")
            << Pcsc << QByteArray() << 2 << kReadError << 12 << false << false;
    }

    void cardFails()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, fault);
        QFETCH(int, tradeType);
        QFETCH(QString, message);
        QFETCH(int, page);
        QFETCH(bool, gone);
        QFETCH(bool, keysAsked);
        PLUG_IN(kind, false);
        // An empty fault marks the stale-key rows; they store kStaleKey for this reader's ids, so
        // no activation runs and the reader refuses the read.
        if (fault.isEmpty())
            storeKeys(kStaleKey);
        else
            storeReaderKeys();
        if (!fault.isEmpty())
            QVERIFY(setReader(kind, fault));
        startTrade(tradeType, u"100"_s);

        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        QSignalSpy disconnected(&swipe, &SwipeWidget::showDisconnect);
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), page);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), message);
        QVERIFY(!ZVManager::tradeBusy);
        QCOMPARE(ZVManager::webReloadWanted, page == 14);
        // showDisconnect fires once, with false, only when the reader was unplugged.
        QCOMPARE(disconnected.count(), gone ? 1 : 0);
        if (gone)
            QCOMPARE(disconnected.at(0).at(0).toBool(), false);
        // Of these rows only the serial read error asks for new keys.
        QCOMPARE(ZVManager::keyUpdateNeeded, keysAsked);
        // A failed read leaves no track data behind for a later page.
        QVERIFY(ZVManager::trackData.isEmpty());
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 0);

        // The daemon survives this test, so an unplugged PC/SC reader is plugged back in before
        // later tests use it.
        if (kind == Pcsc && gone) {
            QVERIFY(m_pcsc.control("fault none"));
            QVERIFY(m_pcsc.control("plug"));
            QVERIFY(m_pcsc.waitForCard());
        }
    }

    // After a card the reader could not read, the next trade activates the
    // reader again and goes through.
    void readErrorActivatesNextTime()
    {
        PLUG_IN(Serial, false);
        storeReaderKeys();
        QVERIFY(m_serial->control("fault readerror"));
        startTrade(0, u"100"_s);
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        // The sale goes back to page 1 after the read error, and the session now asks for new
        // keys.
        QCOMPARE(navigate.at(0).at(0).toInt(), 1);
        QVERIFY(ZVManager::keyUpdateNeeded);

        QVERIFY(m_serial->control("fault none"));
        startTrade(0, u"100"_s);
        navigate.clear();
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        // The first trade did not activate, so this single activation belongs to the second trade.
        QCOMPARE(m_sim.requestCount(u"/manage/active"_s), 1);
        QVERIFY(!ZVManager::keyUpdateNeeded);
        QVERIFY(readerEvents(Serial, "swipe ").last().endsWith(" mac=ok"));
    }

    // The main window abandons the trade when the reader is lost: what was
    // under way on the page then changes nothing.
    void abandonedTradeStaysAbandoned_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("keysStored");
        QTest::newRow("serial, during activation") << Serial << false;
        QTest::newRow("pcsc, during activation") << Pcsc << false;
        QTest::newRow("pcsc, before the card read") << Pcsc << true;
    }

    void abandonedTradeStaysAbandoned()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, keysStored);
        PLUG_IN(kind, false);
        if (keysStored)
            storeReaderKeys();
        // A balance trade with no amount, abandoned while the page works.
        startTrade(2, QString());
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        QSignalSpy active(ServerApi::instance(), &ServerApi::ActiveFinished);
        swipe.NavigatedToPage();
        // abandonTrade returns the page the trade would go back to, 12 for this trade type.
        QCOMPARE(SwipeWidget::abandonTrade(), 12);
        // Without stored keys an activation is under way; its answer must arrive and be ignored.
        if (!keysStored)
            QVERIFY(active.wait(kWaitMs));
        // Twice the page's swipe delay, so a read that the abandoned trade had scheduled would
        // have reached the reader.
        QTest::qWait(2 * SwipeWidget::SwipeDelayMs);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(notices.count(), 0);
        QVERIFY(!ZVManager::tradeBusy);
        // The activation's answer, arriving after the abandon, must not lead to a key load.
        QCOMPARE(m_sim.requestCount(u"/manage/update_keys"_s), 0);
        QVERIFY(readerEvents(kind, readPrefix(kind)).isEmpty());
    }

    // The trade's serial, time and the reader's random and extra text come
    // from the server's clock, here three days behind at 09:05:07.
    void tradeValuesFollowServerClock_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("tradeType");
        QTest::newRow("serial sale") << Serial << 0;
        QTest::newRow("serial repayment") << Serial << 4;
        QTest::newRow("pcsc sale") << Pcsc << 0;
        QTest::newRow("pcsc repayment") << Pcsc << 4;
    }

    void tradeValuesFollowServerClock()
    {
        QFETCH(Kind, kind);
        QFETCH(int, tradeType);
        PLUG_IN(kind, false);
        storeReaderKeys();
        // Three days back from today, so a program that used the local clock would get a different
        // date.
        const QDate day = QDate::currentDate().addDays(-3);
        const QDateTime target(day, QTime(9, 5, 7), Qt::UTC);
        // The offset moves the program's clock to that day at 09:05:07, allowing for a further
        // 28800 seconds that the program adds.
        ZVManager::serverTimeOffset =
            target.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch() - 28800;
        startTrade(tradeType, u"4321"_s);

        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        // With keys stored, the sale goes to page 10 and the repayment to page 11.
        QCOMPARE(navigate.at(0).at(0).toInt(), tradeType == 0 ? 10 : 11);

        // 09:05:07 is second 32707 of the day; the read starts soon after.
        const int second = ZVManager::clisn.toInt();
        QCOMPARE(ZVManager::clisn.size(), 6);
        // A read starts within ten seconds of the shifted clock, so the serial falls in
        // 32707..32717.
        QVERIFY2(second >= 32707 && second <= 32717, qPrintable(ZVManager::clisn));
        // The serial is the second of the day, zero-padded to six digits; turning it back into a
        // time must give txdtm exactly.
        const QDateTime at(day, QTime(0, 0).addSecs(second), Qt::UTC);
        QCOMPARE(ZVManager::txdtm, at.toString(u"yyyy-MM-dd HH:mm:ss"_s));
        // The literal starts with the trade's amount 4321; the date follows in the reader's own
        // format.
        QString extra = ZVManager::userId + ZVManager::appId + ZVManager::udid + u"4321156"_s +
                        ZVManager::clisn + at.toString(u"yyyyMMdd hh:mm:ss"_s);
        if (tradeType == 4)
            extra += ZVManager::inCardCd;
        const QByteArray read = readerEvents(kind, readPrefix(kind)).value(0);
        // The random is the last three digits of the serial, matched between spaces: serial
        // "032709" gives " random=709 ".
        const QByteArray random = " random=" + ZVManager::clisn.right(3).toLatin1() + " ";
        QVERIFY2(read.contains(random), read.constData());
        QVERIFY2(read.contains(QByteArray("extra=" + extra.toUtf8())), read.constData());
        if (kind == Pcsc) {
            // Lower-cased so that the mode's hex digits match in either case.
            QVERIFY2(read.toLower().startsWith("trade mode=0a "), read.constData());
            QVERIFY2(read.contains(" money=4321 "), read.constData());
        }
    }

    // While the PC/SC reader waits for the cardholder, the window goes on
    // working: a timer keeps firing.
    void eventLoopTurnsWhileReaderWaitsForCard()
    {
        PLUG_IN(Pcsc, false);
        storeReaderKeys();
        // The simulated reader holds each card read for 1500 ms before answering.
        QVERIFY(m_pcsc.control("cardwait 1500"));
        startTrade(0, u"100"_s);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> ticks;
        QTimer timer;
        // A 20 ms timer records when it fires; a blocked event loop would leave a gap in ticks.
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] { ticks << clock.elapsed(); });
        timer.start();
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        qint64 readAt = -1;
        // The moment of the page change, which marks the end of the card wait.
        connect(&swipe, &SwipeWidget::signalNavigateToPage, this,
                [&] { readAt = clock.elapsed(); });
        swipe.NavigatedToPage();
        QVERIFY(navigate.wait(kWaitMs));
        // Cleared at once so later tests read without the delay.
        QVERIFY(m_pcsc.control("cardwait 0"));
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        // The last second of the card wait, well inside it.
        int during = 0;
        // Counts ticks from 1200 to 200 ms before the answer, a second inside the wait; at one
        // tick per 20 ms a turning loop gives about 50, so ten is a loose floor.
        for (qint64 tick : std::as_const(ticks))
            during += tick > readAt - 1200 && tick < readAt - 200 ? 1 : 0;
        QVERIFY2(during >= 10, qPrintable(QString::number(during)));
    }

    // In the main window: a reader unplugged during the read marks the reader
    // gone in the status bar and goes back to the trade's page.
    void mainWindowShowsTheReaderGone()
    {
        PLUG_IN(Pcsc, false);
        storeReaderKeys();
        QVERIFY(m_pcsc.control("fault unplug trade"));
        startTrade(1, u"100"_s);
        MainWidget window;
        // The main window's swipe page must be this widget, or the test would not exercise it.
        QVERIFY(qobject_cast<SwipeWidget *>(window.page(MainWidget::SwipePage)));
        // Starts from a connected status, so a change to not connected can only come from the
        // failed read.
        window.statusBar()->showConnectedMessage();
        window.navigatePageManageCenter(MainWidget::SwipePage);
        // A void unplugged during the read ends on the trade list page.
        QTRY_COMPARE_WITH_TIMEOUT(window.currentPageIndex(), int(MainWidget::TradeListPage),
                                  kWaitMs);
        QCOMPARE(window.statusBar()->stateText(), u"MIRA未连接"_s);
        QVERIFY(!ZVManager::tradeBusy);
        // Clears the fault and plugs the reader back in for later tests, as the daemon stays up.
        QVERIFY(m_pcsc.control("fault none"));
        QVERIFY(m_pcsc.control("plug"));
        QVERIFY(m_pcsc.waitForCard());
    }

    // Sent back and swiped again for another amount while the first read is
    // still inside the reader: the first read's answer, taken under the first
    // amount, is not this trade's. Only the second read's answer moves on.
    void earlierReadDoesNotAnswerThisTrade()
    {
        PLUG_IN(Pcsc, false);
        storeReaderKeys();
        // The first read ends as a time-out once the reader lets it go.
        QVERIFY(m_pcsc.control("fault timeout trade"));
        QVERIFY(m_pcsc.control("stall trade"));
        startTrade(0, u"100"_s);
        SwipeWidget swipe;
        QSignalSpy navigate(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy notices(&swipe, &SwipeWidget::notify);
        swipe.NavigatedToPage();
        // The "held" event shows the first read has reached the reader and is waiting there.
        QTRY_VERIFY_WITH_TIMEOUT(!m_pcsc.eventsStartingWith("held", m_pcscFrom).isEmpty(), kWaitMs);
        // Abandon and start again for 200, as being sent back and swiping again would.
        SwipeWidget::abandonTrade();
        startTrade(0, u"200"_s);
        swipe.NavigatedToPage();
        // The second read is asked for, behind the first.
        QTest::qWait(2 * SwipeWidget::SwipeDelayMs);
        // The fault is cleared and holding switched off before release, so the second read passes
        // while the first still ends as a time-out.
        QVERIFY(m_pcsc.control("fault none"));
        QVERIFY(m_pcsc.control("hold off"));
        QVERIFY(m_pcsc.control("release"));
        // The page moves on once, from the second read, and the first read's time-out shows no
        // notice.
        QVERIFY(navigate.wait(kWaitMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 10);
        QCOMPARE(notices.count(), 0);
        QVERIFY(ZVManager::tradeBusy);
        QCOMPARE(ZVManager::txamt, u"200"_s);
        const QList<QByteArray> reads = readerEvents(Pcsc, "trade ");
        // Both reads reached the reader, each with its own amount, 100 then 200.
        QCOMPARE(reads.size(), 2);
        QVERIFY2(reads.first().contains(" money=100 "), reads.first().constData());
        QVERIFY2(reads.last().contains(" money=200 "), reads.last().constData());
    }

    // A reader check asked for before the trade answers while the trade's card
    // is read: the trade is not abandoned, and the card goes on to be signed.
    void readerCheckAnswerLeavesTheReadAlone()
    {
        PLUG_IN(Pcsc, false);
        storeReaderKeys();
        // Marked connected so the main window's reader check runs.
        ZVManager::miraConnected = true;
        startTrade(0, u"100"_s);
        MainWidget window;
        window.navigatePageManageCenter(MainWidget::AmountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        // Holds the ids request, so the reader check stays open while the trade starts.
        QVERIFY(m_pcsc.control("stall ids"));
        // The check's ids request is sent now and held in the reader.
        window.CheckMIRA();
        QTRY_VERIFY_WITH_TIMEOUT(!m_pcsc.eventsStartingWith("held", m_pcscFrom).isEmpty(), kWaitMs);
        // The swipe page starts its read while the check is still waiting for its answer.
        window.navigatePageManageCenter(MainWidget::SwipePage);
        QTRY_VERIFY(ZVManager::tradeBusy);
        QTest::qWait(2 * SwipeWidget::SwipeDelayMs); // the read waits behind the check
        QVERIFY(m_pcsc.control("hold off"));
        QVERIFY(m_pcsc.control("release"));
        // Sign page reached: the check's late answer did not abandon the trade.
        QTRY_COMPARE_WITH_TIMEOUT(window.currentPageIndex(), int(MainWidget::SignPage), kWaitMs);
        QVERIFY(ZVManager::tradeBusy);
        QVERIFY(isUpperHex(ZVManager::trackData));
        // The reader check itself finishes as well.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), kWaitMs);
        // Only the trade's single read reached the reader.
        QCOMPARE(readerEvents(Pcsc, "trade ").size(), 1);
        // Cleared by hand, since no later page ends this trade.
        ZVManager::tradeBusy = false;
    }
};

// Creates the application object that the widgets need and runs the slots in the order they are
// declared.
QTEST_MAIN(TestSwipeWidget)
#include "tst_swipewidget.moc"
