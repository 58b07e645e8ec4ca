// The trading page on the PC/SC reader: cards read through a real pcscd with
// the reader simulator behind vpcd (chip cards through the EMV kernel), trades
// sent to the payment-server simulator over HTTPS, and the server's own record
// of each trade checked afterwards.

#include "CardSession.h"
#include "DeploymentConfig.h"
#include "PcscHarness.h"
#include "ProgramSetup.h"
#include "SimServerProcess.h"
#include "TradeCheck.h"
#include "TradingWidget.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kReversed = u"交易失败，已冲正"_s;
const QString kQueryResult = u"网络中断，请尝试查询交易结果"_s;
const QString kServerWantsReversal = u"交易超时，请冲正"_s;
const QString kCardIncomplete = u"卡片未完成交易，已冲正"_s;
} // namespace

class TestTradingWidgetPcsc : public QObject
{
    Q_OBJECT

private:
    PcscHarness m_harness;
    SimServerProcess m_server;
    QTemporaryDir m_home;
    miradevice *m_device = nullptr;

    // The reader answers its ids: nothing holds it any more.
    bool readerIsFree()
    {
        QSignalSpy ids(m_device, &miradevice::IDReady);
        m_device->Command0200();
        return (!ids.isEmpty() || ids.wait(10000)) && ids.first().at(2).toBool();
    }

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
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::KernelDir, m_harness.stateDir());
        ZVManager::makeSessionKey();
        m_device = miradevice::instance();
        QVERIFY(readerIsFree()); // the ids also key the trade's MAC
        QVERIFY2(CardSession::logIn(m_server, m_harness.stateDir(), &error), qPrintable(error));
        ZVManager::serialReader = false;
    }

    void cleanupTestCase() { m_harness.stop(); }

    void init()
    {
        QVERIFY(m_server.reset());
        QVERIFY(m_harness.control("reset"));
        ZVManager::miraConnected = true;
        ZVManager::debugMode = false;
        ZVManager::onlineTimeout = 10;
        ZVManager::offlineTimeout = 10;
        ZVManager::reversalRetries = 3;
        ZVManager::txamt = u"2500"_s;
        ZVManager::errorText = u"before"_s;
    }

    void settlesTrade_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("reversals");
        QTest::addColumn<QString>("errorText"); // "before": left alone
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("acs");        // GENERATE ACs the card saw: 2 once it had the answer
        QTest::addColumn<bool>("connected"); // the status bar's view of the reader

        QTest::newRow("sale, swipe")
            << QByteArray("card magstripe") << 0 << "" << 6 << 0 << "before"
            << "0000/0" << 0 << true;
        QTest::newRow("sale, chip") << QByteArray("card chip dda") << 0 << "" << 6 << 0 << "before"
                                    << "0000/0" << 2 << true;
        QTest::newRow("sale, chip the card declines: IC reversal")
            << QByteArray("card chip dda-declines-online") << 0 << "" << 7 << 1 << kReversed
            << "0000/1" << 2 << true;
        QTest::newRow("chip sale 1101: the card hears the refusal, IC reversal")
            << QByteArray("card chip dda") << 0 << "payment-1101" << 7 << 1 << kReversed << "0000/1"
            << 2 << true;
        // In doubt on the server, and no reversal exists for it: the unknown
        // page, never a failure with a retry that could pay the order twice.
        QTest::newRow("chip order payment 1101: no reversal")
            << QByteArray("card chip dda") << 3 << "payment-1101" << 8 << 0 << kServerWantsReversal
            << "1101/0" << 2 << true;
        // Only the card's TC approves: a card gone or failing at the second
        // GENERATE AC has the approved trade reversed.
        QTest::newRow("sale, chip card removed before the issuer's answer: IC reversal")
            << QByteArray("card chip dda;secondac removed") << 0 << "" << 7 << 1 << kCardIncomplete
            << "0000/1" << 1 << true;
        QTest::newRow("sale, chip card answers the second GENERATE AC with an error")
            << QByteArray("card chip dda;secondac 6F00") << 0 << "" << 7 << 1 << kCardIncomplete
            << "0000/1" << 2 << true;
        QTest::newRow("chip balance query")
            << QByteArray("card chip dda") << 2 << "" << 12 << 0 << "before"
            << "none" << 2 << true;
        QTest::newRow("chip payment unanswered: the card is let go")
            << QByteArray("card chip dda") << 0 << "drop" << 8 << 0 << kQueryResult << "0000/0" << 1
            << true;
        // The card never heard the issuer: the approval is taken back.
        QTest::newRow("chip sale with the reader marked gone: the card is let go, IC reversal")
            << QByteArray("card chip dda") << 0 << "" << 7 << 1 << kCardIncomplete << "0000/1" << 1
            << false;
        QTest::newRow("chip repayment")
            << QByteArray("card chip dda") << 4 << "" << 15 << 0 << "before"
            << "0000/0" << 2 << true;
    }

    void settlesTrade()
    {
        QFETCH(QByteArray, card);
        QFETCH(int, tradeType);
        QFETCH(QString, fault);
        QFETCH(int, page);
        QFETCH(int, reversals);
        QFETCH(QString, errorText);
        QFETCH(QString, record);
        QFETCH(int, acs);
        QFETCH(bool, connected);

        for (const QByteArray &line : card.split(';'))
            QVERIFY(m_harness.control(line));
        ZVManager::tradeType = tradeType;
        ZVManager::orderNo = u"MIRA-ORDER-0001"_s;
        if (tradeType == 3)
            ZVManager::txamt = u"1200"_s;
        ZVManager::inCardCd = u"6225880000000001"_s;
        const int from = m_harness.eventCount();
        QString error;
        QVERIFY2(CardSession::readPcsc(m_device, &error), qPrintable(error));
        QCOMPARE(ZVManager::chipCard, acs > 0);
        QVERIFY(m_server.clearRequests());
        if (!fault.isEmpty())
            QVERIFY(m_server.fault(fault));
        ZVManager::tradeBusy = true;
        ZVManager::miraConnected = connected;

        TradingWidget trading;
        int navigations = 0;
        QCOMPARE(TradeCheck::run(trading, &navigations), page);
        QCOMPARE(navigations, 1);
        QCOMPARE(m_server.requestCount(TradeCheck::paymentPath(tradeType)), 1);
        QCOMPARE(m_server.requestCount(TradeCheck::reversalPath(tradeType)), reversals);
        QCOMPARE(ZVManager::errorText, errorText);
        QMap<QString, QString> row;
        QCOMPARE(TradeCheck::serverRecord(&row), record);
        if (page == 6 || page == 15)
            QCOMPARE(ZVManager::syssn, row.value(u"syssn"_s));

        // The card got the issuer's answer (its second GENERATE AC) unless the
        // server said nothing; the chip's verdict is reported only for an
        // approved payment the card accepted.
        int generateAcs = 0;
        for (const QByteArray &xfr : m_harness.eventsStartingWith("xfr ", from))
            generateAcs += xfr.contains(" 80AE") ? 1 : 0;
        QCOMPARE(generateAcs, acs);
        QCOMPARE(m_server.requestCount(u"/trade/icnotice"_s),
                 acs > 0 && (page == 6 || page == 15) ? 1 : 0);
        if (acs > 0) // the display is back to idle and the card let go
            QVERIFY(!m_harness.eventsStartingWith("display 03", from).isEmpty());
        QVERIFY(readerIsFree());
    }
};

QTEST_MAIN(TestTradingWidgetPcsc)
#include "tst_tradingwidget_pcsc.moc"
