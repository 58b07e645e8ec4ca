// The trading page on the serial reader: real cards read by the reader
// simulator on a pseudo-terminal, trades sent to the payment-server simulator
// over HTTPS, and the server's own record of each trade checked afterwards.

#include "CardSession.h"
#include "JsonCodec.h"
#include "MiraPort.h"
#include "ModalAnswer.h"
#include "PendingTrade.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "TradeCheck.h"
#include "TradingWidget.h"
#include "ZVManager.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Each expected text is compared in full with ZVManager::errorText, so any change to the wording
// the page sets must be matched here; rows that expect the page to leave the text alone use
// "before", the value init() stores.
const QString kReversed = u"交易失败，已冲正"_s;
const QString kVoidReversed = u"撤销失败，已冲正"_s;
const QString kQueryResult = u"网络中断，请尝试查询交易结果"_s;
const QString kReversalInDoubt = u"冲正未完成，请尝试查询交易结果"_s;
const QString kCardIncomplete = u"卡片未完成交易，已冲正"_s;
const QString kServerWantsReversal = u"交易超时，请冲正"_s;
const QString kRefused = u"交易被拒绝，请联系发卡行"_s;
// The issuer's answers a chip card is handed: approval with the server's chip
// data, and the refusal of a reply that carried none.
const QString kApproved = u"8A023030910A01020304050607083030"_s;
// In rows where the server answered 1101, the write event must start with "writeic script="
// followed by this text and a space, the same check that kApproved gets in the approved rows.
const QString kRefusedAnswer = u"8A023035"_s;
} // namespace

// Each test drives a real TradingWidget against two live simulator processes. Trade input and
// results pass through ZVManager's static fields, which init() resets before every test function
// and every data row.
class TestTradingWidgetSerial : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and reset in init(). Faults are armed on it before a trade, and
    // its request counts and stored record are read afterwards.
    SimServerProcess m_server;
    // Its port name is handed to MiraPort in initTestCase. control() sets the card type and the
    // verdict the card gives, and waitEvent() reports what the reader was sent.
    SimReaderProcess m_reader;
    // Handed to setUpProgramFor as the program's home folder; the folder is removed when the test
    // object is destroyed.
    QTemporaryDir m_home;

    // Reads whatever card the reader simulator currently holds. On failure the error is only
    // logged, so a failing caller's QVERIFY shows the text in the warnings, not in its own
    // message.
    bool readCard()
    {
        QString error;
        const bool ok = CardSession::readSerial(MiraPort::instance(), &error);
        if (!ok)
            qWarning() << error;
        return ok;
    }

    // Arms "name" or "name=count" faults; a late payment outlasts a 1 s time-out.
    bool arm(const QStringList &faults)
    {
        // "reversal-1101=9" arms reversal-1101 with count 9, and "payment-1101" arms payment-1101
        // with count 1, since a missing '=' means one.
        for (const QString &f : faults) {
            const QString name = f.section(u'=', 0, 0);
            const int count = f.contains(u'=') ? f.section(u'=', 1).toInt() : 1;
            // The time-out is lowered before the fault is armed, so the delayed payment reply
            // arrives after the page has stopped waiting.
            if (name == u"late"_s)
                ZVManager::onlineTimeout = 1;
            // Stops at the first fault that cannot be armed; faults armed before it stay armed
            // until the next reset in init().
            if (!m_server.fault(name, count, 2500))
                return false;
        }
        // An empty list arms nothing and still succeeds, which the rows using `none` rely on.
        return true;
    }

    // An approved sale of txamt, left in the session for a void of it.
    void approvedSale()
    {
        // Forces a sale whatever row is running, because a void needs an approved sale to void.
        ZVManager::tradeType = 0;
        QVERIFY(readCard());
        TradingWidget page;
        int navigations = 0;
        // Page 6 is the page the data rows expect for an approved sale.
        QCOMPARE(TradeCheck::run(page, &navigations), 6);
        // The void that follows names this sale through origClisn, so the sale's clisn must be
        // copied before the next trade replaces it.
        ZVManager::origClisn = ZVManager::clisn;
        ZVManager::origBusicd = u"000000"_s;
    }

private slots:
    void initTestCase()
    {
        // The server must be running before setUpProgramFor, which builds the program's setup from
        // it.
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        // The session key is made before logIn, and the reader is started before InitPort because
        // the port name comes from the running reader.
        ZVManager::makeSessionKey();
        QVERIFY(m_reader.start());
        MiraPort::instance()->InitPort(m_reader.portName());
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));
        // Selects the serial reader path for every test in this file.
        ZVManager::serialReader = true;
    }

    // Runs before each test function and each data row, so faults, reader state and ZVManager
    // fields never carry over from one row to the next.
    void init()
    {
        QVERIFY(m_server.reset());
        QVERIFY(m_reader.control("reset"));
        ZVManager::miraConnected = true;
        ZVManager::debugMode = false;
        ZVManager::onlineTimeout = 10;
        ZVManager::offlineTimeout = 10;
        ZVManager::reversalRetries = 3;
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"2500"_s;
        ZVManager::errorText = u"before"_s;
        // Set true here so that settlesTrade can check the page clears it.
        ZVManager::resultFromQuery = true; // left over from an earlier query
    }

    void settlesTrade_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("verdict"); // the chip card's answer to the issuer
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("reversals");
        QTest::addColumn<QString>("errorText"); // "before": left alone
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("cardAnswer"); // what a chip card is handed, "" nothing

        // With an empty list, arm() arms nothing and the server answers normally.
        const QStringList none;
        QTest::newRow("sale, swipe") << "magstripe" << 0 << none << "03" << 3 << 6 << 0 << "before"
                                     << "0000/0"
                                     << "正在交易"
                                     << "";
        QTest::newRow("sale, chip the card accepts")
            << "chip" << 0 << none << "03" << 3 << 6 << 0 << "before"
            << "0000/0"
            << "正在交易" << kApproved;
        QTest::newRow("sale, chip the card declines: IC reversal")
            << "chip" << 0 << none << "02" << 3 << 7 << 1 << kReversed << "0000/1"
            << "正在交易" << kApproved;
        // Only the card's acceptance ("03") approves: a card pulled out or one
        // that answered with an error is reversed as a declined one is.
        QTest::newRow("sale, chip card removed before the issuer's answer: IC reversal")
            << "chip" << 0 << none << "removed" << 3 << 7 << 1 << kCardIncomplete << "0000/1"
            << "正在交易" << kApproved;
        QTest::newRow("sale, chip card answers with an error: IC reversal")
            << "chip" << 0 << none << "01" << 3 << 7 << 1 << kCardIncomplete << "0000/1"
            << "正在交易" << kApproved;
        // No reversal exists for a recharge the card refused: in doubt, not approved.
        QTest::newRow("chip recharge the card declines: no reversal to send")
            << "chip" << 5 << none << "02" << 3 << 8 << 0 << u"卡片拒绝交易"_s << "0000/0"
            << "正在充值" << kApproved;
        // Two faults: the payment gets 1101 and the single reversal is refused. That gives one
        // reversal request, page 8, and a record that still reads 1101/0.
        QTest::newRow("reversal refused: in doubt, not failed")
            << "magstripe" << 0 << QStringList{u"payment-1101"_s, u"reversal-refuse"_s} << "03" << 3
            << 8 << 1 << kReversalInDoubt << "1101/0"
            << "正在交易"
            << "";
        QTest::newRow("sale 1101, reversed") << "magstripe" << 0 << QStringList{u"payment-1101"_s}
                                             << "03" << 3 << 7 << 1 << kReversed << "0000/1"
                                             << "正在交易"
                                             << "";
        QTest::newRow("chip sale 1101, IC reversal")
            << "chip" << 0 << QStringList{u"payment-1101"_s} << "03" << 3 << 7 << 1 << kReversed
            << "0000/1"
            << "正在交易" << kRefusedAnswer;
        // A void (type 1) makes settlesTrade run approvedSale first; the 1101 answer then leads to
        // one void reversal and the void's own failure text.
        QTest::newRow("void 1101, reversed") << "magstripe" << 1 << QStringList{u"payment-1101"_s}
                                             << "03" << 3 << 7 << 1 << kVoidReversed << "0000/1"
                                             << "正在撤销"
                                             << "";
        // Still in doubt on the server when the attempts are spent: unknown, not
        // failed, and the reversal is still owed to the unknown page.
        QTest::newRow("reversal answered 1101 until the retries are spent")
            << "magstripe" << 0 << QStringList{u"payment-1101"_s, u"reversal-1101=9"_s} << "03" << 3
            << 8 << 3 << kReversalInDoubt << "1101/0"
            << "正在交易"
            << "";
        // With 2 retries the row expects 2 reversal requests, one fewer than the 3 in the
        // magstripe row above.
        QTest::newRow("chip reversal answered 1101 until the retries are spent")
            << "chip" << 0 << QStringList{u"payment-1101"_s, u"reversal-1101=9"_s} << "03" << 2 << 8
            << 2 << kReversalInDoubt << "1101/0"
            << "正在交易" << kRefusedAnswer;
        QTest::newRow("reversals unanswered, 3 retries")
            << "magstripe" << 0 << QStringList{u"payment-1101"_s, u"reversal-drop=9"_s} << "03" << 3
            << 8 << 3 << kReversalInDoubt << "1101/0"
            << "正在交易"
            << "";
        QTest::newRow("reversals unanswered, 1 retry")
            << "magstripe" << 0 << QStringList{u"payment-1101"_s, u"reversal-drop=9"_s} << "03" << 1
            << 8 << 1 << kReversalInDoubt << "1101/0"
            << "正在交易"
            << "";
        // Even with retries at 0 the row expects one reversal request.
        QTest::newRow("reversals unanswered, no retries: one is still sent")
            << "chip" << 0 << QStringList{u"payment-1101"_s, u"reversal-drop=9"_s} << "03" << 0 << 8
            << 1 << kReversalInDoubt << "1101/0"
            << "正在交易" << kRefusedAnswer;
        // The server holds these in doubt and has no reversal for them: the
        // unknown page sends the merchant to customer service (never a retry
        // that could pay the same order twice).
        QTest::newRow("order payment 1101: no reversal")
            << "magstripe" << 3 << QStringList{u"payment-1101"_s} << "03" << 3 << 8 << 0
            << kServerWantsReversal << "1101/0"
            << "正在交易"
            << "";
        QTest::newRow("repayment 1101: no reversal")
            << "magstripe" << 4 << QStringList{u"payment-1101"_s} << "03" << 3 << 8 << 0
            << kServerWantsReversal << "1101/0"
            << "正在还款"
            << "";
        QTest::newRow("chip recharge 1101: no reversal")
            << "chip" << 5 << QStringList{u"payment-1101"_s} << "03" << 3 << 8 << 0
            << kServerWantsReversal << "1101/0"
            << "正在充值" << kRefusedAnswer;
        // A plain refusal goes to page 7 with no reversal, and the server records 1007.
        QTest::newRow("refused") << "magstripe" << 0 << QStringList{u"refuse"_s} << "03" << 3 << 7
                                 << 0 << kRefused << "1007/0"
                                 << "正在交易"
                                 << "";
        QTest::newRow("payment answered late") << "magstripe" << 0 << QStringList{u"late"_s} << "03"
                                               << 3 << 8 << 0 << kQueryResult << "0000/0"
                                               << "正在交易"
                                               << "";
        QTest::newRow("payment dropped") << "chip" << 0 << QStringList{u"drop"_s} << "03" << 3 << 8
                                         << 0 << kQueryResult << "0000/0"
                                         << "正在交易"
                                         << "";
        QTest::newRow("payment with a bad signature")
            << "magstripe" << 0 << QStringList{u"bad-signature"_s} << "03" << 3 << 8 << 0
            << kQueryResult << "0000/0"
            << "正在交易"
            << "";
        QTest::newRow("balance query")
            << "magstripe" << 2 << none << "03" << 3 << 12 << 0 << "before"
            << "none"
            << "正在查询"
            << "";
        // A chip balance query still hands the card an answer, but page 12 is neither 6 nor 15, so
        // no chip verdict notice is expected.
        QTest::newRow("balance query, chip")
            << "chip" << 2 << none << "03" << 3 << 12 << 0 << "before"
            << "none"
            << "正在查询" << u"8A023030"_s;
        QTest::newRow("balance query 1101: nothing to reverse")
            << "magstripe" << 2 << QStringList{u"payment-1101"_s} << "03" << 3 << 12 << 0
            << "before"
            << "none"
            << "正在查询"
            << "";
        QTest::newRow("repayment") << "magstripe" << 4 << none << "03" << 3 << 15 << 0 << "before"
                                   << "0000/0"
                                   << "正在还款"
                                   << "";
        QTest::newRow("recharge, chip") << "chip" << 5 << none << "03" << 3 << 15 << 0 << "before"
                                        << "0000/0"
                                        << "正在充值" << kApproved;
    }

    // Builds one trade from a data row, runs the page once, then checks the page reached, the
    // requests sent, ZVManager's fields, the server's record and what the card was handed.
    void settlesTrade()
    {
        QFETCH(QString, card);
        QFETCH(int, tradeType);
        QFETCH(QStringList, faults);
        QFETCH(QString, verdict);
        QFETCH(int, retries);
        QFETCH(int, page);
        QFETCH(int, reversals);
        QFETCH(QString, errorText);
        QFETCH(QString, record);
        QFETCH(QString, status);
        QFETCH(QString, cardAnswer);

        // The card type and the card's verdict are both set before the card is read.
        QVERIFY(m_reader.control("card " + card.toLatin1()));
        QVERIFY(m_reader.control("writeic " + verdict.toLatin1()));
        // Each wait uses a zero timeout, so the loop ends once no writes are left; the later wait
        // then sees only this trade's write.
        while (!m_reader.waitEvent("writeic ", 0).isEmpty()) {
        } // left by earlier trades
        // approvedSale reads the card and sends a sale of its own; clearRequests below removes
        // that sale from the counts.
        if (tradeType == 1)
            approvedSale();
        ZVManager::tradeType = tradeType;
        ZVManager::orderNo = u"MIRA-ORDER-0001"_s;
        // An order payment (type 3) is sent with 1200 instead of the 2500 set in init().
        if (tradeType == 3)
            ZVManager::txamt = u"1200"_s;
        ZVManager::inCardCd = u"6225880000000001"_s;
        ZVManager::phoneNum = u"13800138000"_s;
        // The card is read again after any approvedSale, so this trade gets its own card data.
        QVERIFY(readCard());
        QCOMPARE(ZVManager::chipCard, card == u"chip"_s);
        // Requests are cleared before faults are armed, so every count below covers this trade
        // alone.
        QVERIFY(m_server.clearRequests());
        QVERIFY(arm(faults));
        ZVManager::reversalRetries = retries;
        ZVManager::tradeBusy = true;

        TradingWidget trading;
        int navigations = 0;
        // TradeCheck::run returns the page the widget navigated to; exactly one navigation is
        // allowed.
        QCOMPARE(TradeCheck::run(trading, &navigations), page);
        QCOMPARE(navigations, 1);
        QCOMPARE(trading.statusText(), status);
        // The page never sends a trade twice, and reverses only what it must.
        QCOMPARE(m_server.requestCount(TradeCheck::paymentPath(tradeType)), 1);
        QCOMPARE(m_server.requestCount(TradeCheck::reversalPath(tradeType)), reversals);
        QCOMPARE(ZVManager::errorText, errorText);
        // The page leaves tradeBusy set; the result page it navigates to ends the trade.
        QCOMPARE(ZVManager::tradeBusy, true); // the result pages end the trade
        // It was true from init(), so this shows the page reset it.
        QCOMPARE(ZVManager::resultFromQuery, false);

        QMap<QString, QString> row;
        // The record string, such as "0000/1", is compared as given; "none" is expected where the
        // row's trade leaves no record, as in the balance query rows.
        QCOMPARE(TradeCheck::serverRecord(&row), record);
        const QString syssn = row.value(u"syssn"_s);
        // Pages 6 and 15 are the approved result pages in the data: the sale, the repayment and
        // the recharge.
        if (page == 6 || page == 15) {
            QCOMPARE(ZVManager::syssn, syssn);
            QCOMPARE(ZVManager::displayAmount, ZVManager::centsToYuan(ZVManager::txamt));
            QCOMPARE(ZVManager::shownCardNo, row.value(u"cardcd"_s));
            // The card's own number, masked as the reader shows it.
            const QString number = m_reader.readerValue(u"card/track2"_s).section(u'=', 0, 0);
            // A 19-digit number masks as 6 digits, then 19 − 10 = 9 stars, then the last 4 digits,
            // 19 characters in all.
            QCOMPARE(number.size(), 19);
            QCOMPARE(ZVManager::shownCardNo,
                     number.left(6) + QString(number.size() - 10, u'*') + number.right(4));
        }
        // Page 15 keeps the server's raw reply, which must hold the same syssn as the record.
        if (page == 15)
            QVERIFY(ZVManager::rawTradeReply.contains(u"\"syssn\":\""_s + syssn));
        if (page == 12)
            QCOMPARE(ZVManager::balanceTxamt, u"1288800"_s);
        if (tradeType == 0 && page == 6)
            QCOMPARE(ZVManager::tradeName, u"消费"_s);

        // What the card was handed, and whether the chip's verdict was reported:
        // only for an approved payment the card accepted.
        const QByteArray write = m_reader.waitEvent("writeic ", cardAnswer.isEmpty() ? 300 : 5000);
        if (cardAnswer.isEmpty())
            QVERIFY2(write.isEmpty(), write.constData());
        else
            QVERIFY2(write.startsWith(QByteArray("writeic script=" + cardAnswer.toLatin1() + ' ')),
                     write.constData());
        // Only verdict "03" counts as acceptance. In the decline row, verdict "02" on page 7 means
        // no notice is expected.
        const bool cardAccepted = verdict == u"03"_s;
        QCOMPARE(m_server.requestCount(u"/trade/icnotice"_s),
                 card == u"chip"_s && cardAccepted && (page == 6 || page == 15) ? 1 : 0);
    }

    // Runs a chip sale with the tradeType of 0 set in init(), then checks that the chip verdict
    // notice was sent as a separate request with its own fields.
    void icNoticeIsItsOwnMessage()
    {
        QVERIFY(m_reader.control("card chip"));
        QVERIFY(readCard());
        // Taken right after the card read, before the trade and its notice can change them.
        const QString clisn = ZVManager::clisn;
        const QString txdtm = ZVManager::txdtm;
        QVERIFY(m_server.clearRequests());
        TradingWidget trading;
        int navigations = 0;
        QCOMPARE(TradeCheck::run(trading, &navigations), 6);
        const QJsonObject notice = m_server.lastRequest(u"/trade/icnotice"_s);
        QVERIFY(!notice.isEmpty());
        const QVariantMap sent = JsonCodec::parse(notice.value(u"text"_s).toString()).toMap();
        QCOMPARE(sent.value(u"syssn"_s).toString(), ZVManager::syssn);
        // The expected value is kApproved with its first eight characters left off, which ties the
        // notice to the approval the server handed the card.
        QCOMPARE(sent.value(u"iccdata"_s).toString(), u"910A01020304050607083030"_s);
        QCOMPARE(sent.value(u"clisn"_s).toString().size(), 6);
        // The session still names the trade itself.
        QCOMPARE(ZVManager::clisn, clisn);
        QCOMPARE(ZVManager::txdtm, txdtm);
        QVERIFY(notice.value(u"reply"_s).toString().contains(u"\"respcd\":\"0000\""_s));
    }

    // A payment the journal cannot remember is never sent: cut off, it could
    // not be settled. The merchant is told that nothing was charged.
    void journalUnwritableSendsNothing()
    {
        // The card is read before the journal's folder is blocked.
        QVERIFY(readCard());
        const QString folder = PendingTrade::folder();
        QVERIFY(QDir(folder).removeRecursively());
        // Putting a file where the journal's folder belongs keeps the journal from being written
        // under that path.
        QFile blocker(folder); // a file where the journal's folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The guard removes the blocking file when the function returns, including after a failed
        // check.
        const auto unblock = qScopeGuard([&folder] { QFile::remove(folder); });
        QVERIFY(m_server.clearRequests());
        ZVManager::tradeBusy = true;

        TradingWidget trading;
        int navigations = 0;
        // Page 7, with no payment request sent and no server record, shows the trade was stopped
        // before sending.
        QCOMPARE(TradeCheck::run(trading, &navigations), 7);
        QCOMPARE(m_server.requestCount(TradeCheck::paymentPath(0)), 0);
        QVERIFY2(ZVManager::errorText.startsWith(u"交易未发送：交易记录无法保存"_s),
                 qPrintable(ZVManager::errorText));
        QVERIFY(ZVManager::errorText.endsWith(u"未扣款"_s));
        QCOMPARE(TradeCheck::serverRecord(), u"none"_s);
    }

    // Runs the same check once for a magstripe reversal and once for a chip reversal.
    void ignoresReversalAnswersItDidNotSend_data()
    {
        QTest::addColumn<bool>("chip");
        QTest::newRow("reversal") << false;
        QTest::newRow("IC reversal") << true;
    }

    void ignoresReversalAnswersItDidNotSend()
    {
        QFETCH(bool, chip);
        // A chip trade is reversed by a chip reversal only.
        QVERIFY(m_reader.control(chip ? "card chip" : "card magstripe"));
        QVERIFY(readCard());
        TradingWidget trading;
        int navigations = 0;
        // An approved trade first, so the page is sitting idle on its result when the foreign
        // reversal answer arrives.
        QCOMPARE(TradeCheck::run(trading, &navigations), 6);

        // Another page reverses a trade; its "0000" answer is not this page's.
        QSignalSpy moved(&trading, &TradingWidget::signalNavigateToPage);
        ServerApi *api = ServerApi::instance();
        QSignalSpy answer(api,
                          chip ? &ServerApi::ReversalIcFinished : &ServerApi::ReversalFinished);
        // The reversal is sent straight through the ServerApi singleton, so the page under test
        // never asked for it.
        chip ? api->ReversalIc() : api->Reversal();
        QVERIFY(answer.wait(20000));
        // Argument 1 of the finished signal holds the reply text; it must be an approved "0000"
        // answer.
        QVERIFY(answer.first().at(1).toString().contains(u"\"respcd\":\"0000\""_s));
        // Even an approved reversal answer must not move the page or change errorText.
        QCOMPARE(moved.count(), 0);
        QCOMPARE(ZVManager::errorText, u"before"_s);
    }

    void debugModeShowsTheReply()
    {
        QVERIFY(readCard());
        ZVManager::debugMode = true;
        // Created before the widget, so the modal box the debug mode opens is answered with "OK"
        // and the run does not block.
        ModalAnswer ok(u"OK"_s);
        TradingWidget trading;
        int navigations = 0;
        const int page = TradeCheck::run(trading, &navigations);
        // Turned off right after the run, before any check can end the function early.
        ZVManager::debugMode = false;
        QCOMPARE(page, 6);
        QVERIFY(ok.answered());
        QCOMPARE(ok.title(), u"Trade Result Information"_s);
        // The box shows the server's reply, identified by the syssn of this trade.
        QVERIFY(ok.text().contains(u"\"syssn\":\""_s + ZVManager::syssn));
    }
};

// Creates the application object and runs every private slot in this class in declaration order.
QTEST_MAIN(TestTradingWidgetSerial)
#include "tst_tradingwidget_serial.moc"
