// The card data of the PC/SC reader, swiped or read from a chip card by the
// kernel, is what the payment-server simulator accepts: the reader simulator
// shares the server's state folder, so the server knows its keys and card.

#include "DeploymentConfig.h"
#include "EmvKernel.h"
#include "JsonCodec.h"
#include "PcscHarness.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "TrustedTls.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

using Signal = void (ServerApi::*)(bool, const QString &);

// Drives one end-to-end payment check against the server simulator. initTestCase starts the
// simulator, points the PC/SC harness at its state folder and loads its config, then runs Init,
// Login, the reader id read and Active in that order; each step stores values in ZVManager statics
// that the next step sends. For each data row, the harness is told which card to present,
// Command0208 yields the track data, PIN block and MAC through TradeReady, and the matching
// payment call is checked against the one trade the simulator recorded. The call helper turns each
// ServerApi request into a result waited for on its signal.
QString field(const QString &text, const char *key)
{
    return JsonCodec::parse(text).toMap().value(QLatin1StringView(key)).toString();
}

// Gives uppercase hex with no separators, e.g. bytes 0x0a 0xff become "0AFF".
QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

class tst_ServerCardCheckPcsc : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    PcscHarness m_harness;
    QTemporaryDir m_home;
    ServerApi *m_api = nullptr;
    miradevice *m_device = nullptr;
    int m_clisn = 0;

    // The spy is created before send runs, so a signal emitted synchronously inside send is still
    // caught. On a 15 s timeout it returns false with "<no signal>"; otherwise it returns the bool
    // and string arguments of the first emission.
    QPair<bool, QString> call(Signal signal, const std::function<void()> &send)
    {
        QSignalSpy spy(m_api, signal);
        send();
        if (!spy.wait(15000))
            return {false, QStringLiteral("<no signal>")};
        return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        m_harness.setStateDir(m_sim.stateDir());
        QString error;
        bool skip = false;
        // skip separates a missing reader environment, which skips the whole test, from a real
        // start failure.
        if (!m_harness.start(&error, &skip)) {
            if (skip)
                QSKIP(qPrintable(error));
            QFAIL(qPrintable(error));
        }
        QVERIFY2(DeploymentConfig::instance().load(m_sim.configFile(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::KernelDir, m_harness.stateDir());
        DeploymentConfig::instance().set(ConfigKey::TempDir,
                                         m_home.filePath(QStringLiteral("mira/temp")));
        ZVManager::initFixedValues();
        ZVManager::userIniPath = m_home.filePath(QStringLiteral("ini/user.ini"));
        ZVManager::makeSessionKey();
        ZVManager::onlineTimeout = 10;
        TrustedTls::reload();
        m_api = ServerApi::instance();
        m_device = miradevice::instance();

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

        // The reader's ids as the main window stores them, then activation.
        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        // The count check covers IDReady being emitted synchronously inside Command0200, before
        // wait could start listening.
        QVERIFY(ids.count() == 1 || ids.wait(10000));
        // Argument 2 is the success flag; arguments 1 and 0 hold the terminal and PSAM ids, which
        // are stored as lowercase hex.
        QVERIFY(ids.first().at(2).toBool());
        ZVManager::terminalId = QString::fromLatin1(ids.first().at(1).toByteArray().toHex());
        ZVManager::psamId = QString::fromLatin1(ids.first().at(0).toByteArray().toHex());
        const auto [ok3, active] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY2(ok3 && field(active, "respcd") == QLatin1String("0000"), qPrintable(active));
        // The tck from activation is hex-decoded later and passed to Command0208 for each trade.
        ZVManager::tck = field(active, "tck");
    }

    void init()
    {
        // Resetting the harness and clearing the trades keeps one row's card and trade out of the
        // next, so the single-trade count holds.
        QVERIFY(m_harness.control("reset"));
        QVERIFY(m_sim.clearTrades());
    }

    void cleanup()
    {
        // Closes the kernel when a chip row opened it, so the next row starts from a closed
        // kernel.
        if (EmvKernel::instance().isOpen())
            EmvKernel::instance().close();
    }

    void cleanupTestCase() { m_harness.stop(); }

    void readerCardDataIsApproved_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::newRow("magnetic stripe") << QByteArray("card magstripe");
        QTest::newRow("chip card with online PIN") << QByteArray("card chip dda");
    }

    void readerCardDataIsApproved()
    {
        QFETCH(QByteArray, card);
        QVERIFY(m_harness.control(card));
        ZVManager::tradeType = 0;
        ZVManager::txamt = QStringLiteral("100");
        QSignalSpy ready(m_device, &miradevice::TradeReady);
        m_device->Command0208(QByteArray(1, '\x0a'), "707", "100", "u1app1extra",
                              QByteArray::fromHex(ZVManager::tck.toLatin1()));
        QVERIFY(ready.count() == 1 || ready.wait(60000));
        // Argument 3 is the success flag and argument 4 the error text shown on failure.
        QVERIFY2(ready.first().at(3).toBool(), qPrintable(ready.first().at(4).toString()));
        ZVManager::trackData = hexText(ready.first().at(0).toByteArray());
        ZVManager::cardPin = hexText(ready.first().at(1).toByteArray());
        ZVManager::macHex = hexText(ready.first().at(2).toByteArray());
        // Zero-pads to six digits, so the first row sends "000001" and the second "000002"; the
        // counter spans rows so each trade gets its own serial.
        ZVManager::clisn = QStringLiteral("%1").arg(++m_clisn, 6, 10, QLatin1Char('0'));
        ZVManager::txdtm = ZVManager::nowText();
        ZVManager::contact = QStringLiteral("13800138000");

        // chipCard is taken as set by the reader path; comparing it with the row checks the card
        // type and picks PaymentIc or Payment.
        const bool chip = ZVManager::chipCard;
        QCOMPARE(chip, card.startsWith("card chip"));
        const auto [ok, text] =
            call(chip ? &ServerApi::PaymentIcFinished : &ServerApi::PaymentFinished,
                 [this, chip] { chip ? m_api->PaymentIc() : m_api->Payment(); });
        QVERIFY(ok);
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        const QJsonArray trades = m_sim.trades();
        QCOMPARE(trades.size(), 1);
        // Ties the recorded trade to this request through the serial set above.
        QCOMPARE(trades.at(0)[QLatin1String("clisn")].toString(), ZVManager::clisn);
    }
};

QTEST_GUILESS_MAIN(tst_ServerCardCheckPcsc)
#include "tst_servercardcheck_pcsc.moc"
