// The payment-server simulator judges a trade's card data as a real server
// would: the serial reader simulator, sharing the server's state folder, reads
// the card through MiraPort and the swipe worker, ServerApi sends the trade,
// and the server's own trade record says what was booked.

#include "CommandThread3.h"
#include "MiraPort.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ServerApi.h"
#include "TrustedTls.h"
#include "ZVManager.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

using Signal = void (ServerApi::*)(bool, const QString &);

// Parses a server reply as JSON and returns one top-level key's value as text, for example respcd,
// tck, userid or domain.
QString field(const QString &text, const char *key)
{
    return JsonCodec::parse(text).toMap().value(QLatin1StringView(key)).toString();
}

// Upper-case hex with two digits per byte, so bytes 0x0A 0xFF give "0AFF"; the server replies and
// ZVManager fields are compared in this form.
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Flips the low bit of the first byte of a hexadecimal text.
QString flipped(const QString &hex)
{
    // The text must hold at least one byte; for example, "0A12" becomes "0B12" and "FF" becomes
    // "FE", always in upper case.
    QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    bytes[0] = char(bytes[0] ^ 1);
    return hexText(bytes);
}

} // namespace

// Runs against one server simulator for the whole run; each case plugs a fresh reader simulator
// into the same state folder, and ZVManager's static fields carry the session between steps.
class tst_ServerCardCheck : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    // Taken from ServerApi::instance() in initTestCase and not deleted here.
    ServerApi *m_api = nullptr;
    // Holds user.ini and the configured temp folder so a run leaves no files elsewhere.
    QTemporaryDir m_home;
    std::unique_ptr<SimReaderProcess> m_reader;
    std::unique_ptr<MiraPort> m_port;
    // Feeds clisn; it is not reset between cases, so serials keep rising over the whole run.
    int m_clisn = 0;

    // The reader simulator reads this file from the shared state folder; init deletes it so the
    // reader falls back to its default identity and keys.
    QString readerIni() const
    {
        return QDir(m_sim.stateDir()).filePath(QStringLiteral("reader.ini"));
    }

    QPair<bool, QString> call(Signal signal, const std::function<void()> &send)
    {
        // The spy exists before send runs, so a reply emitted during the wait is caught; only the
        // first emission's ok flag and text are returned.
        QSignalSpy spy(m_api, signal);
        send();
        if (!spy.wait(15000))
            return {false, QStringLiteral("<no signal>")};
        return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
    }

    QString respcd(Signal signal, const std::function<void()> &send)
    {
        const auto [ok, text] = call(signal, send);
        // On failure this returns the error text rather than a code, so comparing it with an
        // expected respcd fails with that text shown.
        return ok ? field(text, "respcd") : text;
    }

    // A reader simulator in the server's state folder, and the port to it.
    bool plugReader(const QStringList &settings = {})
    {
        // The old port is dropped before the old reader is replaced, so it never points at a
        // process that is gone.
        m_port.reset();
        m_reader = std::make_unique<SimReaderProcess>();
        m_reader->setStateDir(m_sim.stateDir());
        // If the reader fails to start, m_port stays null and the caller's QVERIFY stops the case.
        if (!m_reader->start(settings))
            return false;
        m_port = std::make_unique<MiraPort>();
        m_port->InitPort(m_reader->portName());
        return true;
    }

    // Activation: the server learns the reader's keys from the shared folder
    // and hands out its check key.
    bool activate()
    {
        ZVManager::terminalId = m_reader->readerValue(QStringLiteral("reader/terminal_id"));
        // The psam id is sent in lower case.
        ZVManager::psamId = m_reader->readerValue(QStringLiteral("reader/psam_id")).toLower();
        const auto [ok, text] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        // tck is kept even when activation fails; only respcd "0000" with ok counts as success.
        ZVManager::tck = field(text, "tck");
        return ok && field(text, "respcd") == QLatin1String("0000");
    }

    // One swipe through the worker; the card data lands in the session.
    bool swipe(const QString &amount)
    {
        ZVManager::tradeType = 0;
        ZVManager::txamt = amount;
        // The worker is built on the stack, so it is quit and joined below before it goes out of
        // scope.
        CommandThread3 worker(m_port.get());
        QSignalSpy spy(&worker, &CommandThread3::TrackInfoReady);
        worker.start();
        const bool answered = spy.wait(15000);
        worker.quit();
        worker.wait(5000);
        // TrackInfoReady carries track data, PIN block, MAC and a success flag in that order; a
        // timeout or a false flag ends the swipe.
        if (!answered || !spy.at(0).at(3).toBool())
            return false;
        ZVManager::trackData = hexText(spy.at(0).at(0).toByteArray());
        ZVManager::cardPin = hexText(spy.at(0).at(1).toByteArray());
        ZVManager::macHex = hexText(spy.at(0).at(2).toByteArray());
        // Two trades in one second would share the reader's serial.
        ZVManager::clisn = QStringLiteral("%1").arg(++m_clisn, 6, 10, QLatin1Char('0'));
        ZVManager::contact = QStringLiteral("13800138000");
        ZVManager::signatureImage = QStringLiteral("iVBORw0KGgo=");
        return true;
    }

    QString pay()
    {
        // chipCard comes from the swipe and selects the IC payment call and its finished signal.
        return ZVManager::chipCard
                   ? respcd(&ServerApi::PaymentIcFinished, [this] { m_api->PaymentIc(); })
                   : respcd(&ServerApi::PaymentFinished, [this] { m_api->Payment(); });
    }

    // Loads the key update's envelope into the reader, as the swipe page does.
    bool loadKeys(const QString &envelopeHex)
    {
        // The spy exists before the command is sent so a fast completion is not lost.
        QSignalSpy done(m_port.get(), &MiraPort::UpdateKeyTaskCompleted);
        m_port->CommandUpdateKey(QByteArray::fromHex(envelopeHex.toLatin1()), 0);
        return done.wait(15000) && done.at(0).at(0).toBool();
    }

private slots:
    void initTestCase()
    {
        // Qt's test mode points the standard paths at test folders, away from the user's real
        // ones.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        // The simulator writes the deployment config, so the app under test talks to it rather
        // than to a real server.
        QVERIFY2(DeploymentConfig::instance().load(m_sim.configFile(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::TempDir,
                                         m_home.filePath(QStringLiteral("mira/temp")));
        ZVManager::initFixedValues();
        ZVManager::userIniPath = m_home.filePath(QStringLiteral("ini/user.ini"));
        ZVManager::makeSessionKey();
        ZVManager::onlineTimeout = 10;
        ZVManager::offlineTimeout = 10;
        // Reloads the TLS setup after the config has changed.
        TrustedTls::reload();
        m_api = ServerApi::instance();
        const auto [ok, init] = call(&ServerApi::InitFinished, [this] { m_api->Init(); });
        QVERIFY2(ok, qPrintable(init));
        ZVManager::apiBaseUrl =
            QStringLiteral("https://") + field(init, "domain") + QStringLiteral("/v2");
        ZVManager::userAccount = QStringLiteral("18600000001");
        ZVManager::password = QStringLiteral("mira2demo");
        const auto [ok2, login] = call(&ServerApi::LoginFinished, [this] { m_api->Login(); });
        QVERIFY2(ok2 && field(login, "respcd") == QLatin1String("0000"), qPrintable(login));
        ZVManager::userId = field(login, "userid");
        ZVManager::opUid = field(login, "opuid");
    }

    void init()
    {
        // Every case starts with fresh simulator state and an empty trade record.
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearTrades());
        // Each case starts from a reader with the default identity and keys.
        QFile::remove(readerIni());
    }

    // change: a control line for the reader ("card ..."); a reader.ini value the
    // reader in use has and the server did not learn ("group/key=value"); a
    // byte flipped in what is sent ("mac", "track"); a key update on the
    // server ("update"), its envelope also loaded into the reader ("update load").
    void cardDataIsJudged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("respcd");
        QTest::newRow("good swipe") << QString() << QStringLiteral("0000");
        QTest::newRow("chip card") << QStringLiteral("card chip") << QStringLiteral("0000");
        QTest::newRow("MAC byte flipped") << QStringLiteral("mac") << QStringLiteral("A0");
        QTest::newRow("track byte flipped") << QStringLiteral("track") << QStringLiteral("A0");
        QTest::newRow("PIN block under another key")
            << QStringLiteral("reader/pin_key=00112233445566778899AABBCCDDEEFF")
            << QStringLiteral("55");
        QTest::newRow("PIN the card does not have")
            << QStringLiteral("card/pin=654321") << QStringLiteral("55");
        QTest::newRow("old check key after a key update")
            << QStringLiteral("update") << QStringLiteral("A0");
        QTest::newRow("new keys loaded into the reader")
            << QStringLiteral("update load") << QStringLiteral("0000");
    }

    void cardDataIsJudged()
    {
        QFETCH(QString, change);
        QFETCH(QString, respcd);
        // Only "card ..." control lines go to the reader at start; "card/pin=654321" starts with
        // "card/", so it is handled as an ini change below.
        QVERIFY(plugReader(change.startsWith(QLatin1String("card ")) ? QStringList{change}
                                                                     : QStringList{}));
        QVERIFY(activate());
        // The ini is changed after activation and the reader is plugged again, so the server still
        // holds the keys it learned from the old reader.
        if (change.contains(u'=')) {
            // The reader in use differs from what the server learned at activation.
            QSettings(readerIni(), QSettings::IniFormat)
                .setValue(change.section(u'=', 0, 0), change.section(u'=', 1));
            QVERIFY(plugReader());
        }
        // After the update the server expects the new check key; without "load" the reader and the
        // session keep the old one, so the payment is refused with A0.
        if (change.startsWith(QLatin1String("update"))) {
            const QString oldKey = ZVManager::tck;
            const auto [ok, keys] =
                call(&ServerApi::UpdateKeyFinished, [this] { m_api->UpdateKey(); });
            QVERIFY(ok && field(keys, "respcd") == QLatin1String("0000"));
            QVERIFY(field(keys, "tck") != oldKey);
            if (change.endsWith(QLatin1String("load"))) {
                QVERIFY(loadKeys(field(keys, "digital_envelope")));
                ZVManager::tck = field(keys, "tck");
            }
        }
        QVERIFY(swipe(QStringLiteral("2500")));
        QCOMPARE(ZVManager::chipCard, change == QLatin1String("card chip"));
        // Flipping after the swipe leaves the reader's output genuine and alters only what
        // ServerApi sends.
        if (change == QLatin1String("mac"))
            ZVManager::macHex = flipped(ZVManager::macHex);
        if (change == QLatin1String("track"))
            ZVManager::trackData = flipped(ZVManager::trackData);

        QCOMPARE(pay(), respcd);
        // A refused card books nothing; an approved one is the only trade.
        const QJsonArray trades = m_sim.trades();
        // An approved payment must be the only trade in the record; any refusal must leave the
        // record empty.
        QCOMPARE(trades.size(), respcd == QLatin1String("0000") ? 1 : 0);
        if (!trades.isEmpty()) {
            QCOMPARE(trades.at(0)[QLatin1String("clisn")].toString(), ZVManager::clisn);
            QCOMPARE(trades.at(0)[QLatin1String("respcd")].toString(), QStringLiteral("0000"));
        }
    }

    void tradeRecordHoldsPaymentsAndReversals()
    {
        QVERIFY(plugReader());
        QVERIFY(activate());
        QVERIFY(swipe(QStringLiteral("1200")));
        QCOMPARE(pay(), QStringLiteral("0000"));
        const QString approvedClisn = ZVManager::clisn;

        // Makes the simulator answer the next payment with 1101, leaving a trade whose outcome the
        // terminal does not know.
        QVERIFY(m_sim.fault(QStringLiteral("payment-1101")));
        QVERIFY(swipe(QStringLiteral("3400")));
        QCOMPARE(pay(), QStringLiteral("1101"));
        const QString doubtfulClisn = ZVManager::clisn;
        // clisn and txdtm are saved before the reversal, which must name the doubtful trade by
        // them.
        const QString doubtfulDtm = ZVManager::txdtm;
        QCOMPARE(respcd(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); }),
                 QStringLiteral("0000"));

        // A reversal of a trade the server never booked reverses nothing.
        ZVManager::clisn = QStringLiteral("999999");
        QCOMPARE(respcd(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); }),
                 QStringLiteral("0000"));

        const QJsonArray record = m_sim.trades();
        // Expected order: approved payment, doubtful payment, its reversal, and the reversal of
        // the unknown serial.
        QCOMPARE(record.size(), 4);
        auto at = [&record](int i, const char *key) {
            return record.at(i)[QLatin1StringView(key)].toVariant();
        };
        const QStringList kinds = {at(0, "kind").toString(), at(1, "kind").toString(),
                                   at(2, "kind").toString(), at(3, "kind").toString()};
        QCOMPARE(kinds, QStringList({QStringLiteral("payment"), QStringLiteral("payment"),
                                     QStringLiteral("reversal"), QStringLiteral("reversal")}));
        QCOMPARE(at(0, "clisn").toString(), approvedClisn);
        QCOMPARE(at(0, "busicd").toString(), QStringLiteral("000000"));
        QCOMPARE(at(0, "txamt").toString(), QStringLiteral("1200"));
        QCOMPARE(at(0, "respcd").toString(), QStringLiteral("0000"));
        QCOMPARE(at(0, "cancel").toString(), QStringLiteral("0"));
        QVERIFY(!at(0, "syssn").toString().isEmpty());

        QCOMPARE(at(1, "clisn").toString(), doubtfulClisn);
        QCOMPARE(at(1, "txdtm").toString(), doubtfulDtm);
        // The reversed payment is marked cancelled, while the approved one stays at "0".
        QCOMPARE(at(1, "cancel").toString(), QStringLiteral("1"));

        QCOMPARE(at(2, "busicd").toString(), QStringLiteral("040000"));
        QCOMPARE(at(2, "origclisn").toString(), doubtfulClisn);
        QCOMPARE(at(2, "origdtm").toString(), doubtfulDtm);
        QCOMPARE(at(2, "txamt").toString(), QStringLiteral("3400"));
        QCOMPARE(at(2, "respcd").toString(), QStringLiteral("0000"));
        QCOMPARE(at(2, "reversed").toBool(), true);
        // The reversal carries the system serial of the payment it undid.
        QCOMPARE(at(2, "syssn").toString(), at(1, "syssn").toString());

        QCOMPARE(at(3, "origclisn").toString(), QStringLiteral("999999"));
        QCOMPARE(at(3, "reversed").toBool(), false);
        // Nothing was reversed, so no system serial is recorded.
        QCOMPARE(at(3, "syssn").toString(), QString());

        // Checks that clearing empties the record, which init relies on for each case.
        QVERIFY(m_sim.clearTrades());
        QVERIFY(m_sim.trades().isEmpty());
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(tst_ServerCardCheck)
#include "tst_servercardcheck.moc"
