// The unknown-result page against the payment-server simulator over HTTPS.
// Trades are booked with card data from a real swipe on the serial reader
// simulator, which shares its identity and keys with the server; the server's
// own record of trades and reversals is the judge of what the page did.

#include "CommandThread3.h"
#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "MiraPort.h"
#include "PendingTrade.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "Unknown_Widget.h"
#include "ZVManager.h"

#include <QDesktopServices>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kReversalPath = u"/trade/reversal"_s;
const QString kQueryPath = u"/trade/v1/tradeinfo"_s;
constexpr int kQueryFailed = 0; // the expected "page" of a query that stays on this page
constexpr int kLateMs = 3000;   // longer than the trade time-outs below

// Records the addresses handed to the desktop instead of opening them.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(u"https"_s, this, "openUrl"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl &url) { opened << url; }
};

QString field(const QString &json, const QString &key)
{
    return JsonCodec::parse(json).toMap().value(key).toString();
}

QString message(const QString &text)
{
    return u"<p style='font-size:13pt;color:#545759'>"_s + text + u"</p>"_s;
}
} // namespace

class TestUnknownWidget : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    SimReaderProcess m_reader;
    QTemporaryDir m_dir;
    MiraPort m_port;
    ServerApi *m_api = nullptr;
    QString m_lastTxdtm;

    // Sends through `send` and waits for one emission of `signal`.
    template <typename Signal, typename Send> QPair<bool, QString> call(Signal signal, Send send)
    {
        QSignalSpy spy(m_api, signal);
        send();
        if (!spy.wait(15000))
            return {false, u"<no signal>"_s};
        return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
    }

    // A sale swiped on the reader; its card data lands in the session as the
    // swipe page leaves it. Each swipe gets a serial of its own (the serial
    // counts seconds).
    void swipe(bool chip)
    {
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"2500"_s;
        ZVManager::contact = u"13800138000"_s;
        ZVManager::signatureImage = u"iVBORw0KGgo="_s;
        for (int attempt = 0; attempt < 3; ++attempt) {
            CommandThread3 worker(&m_port);
            QSignalSpy ready(&worker, &CommandThread3::TrackInfoReady);
            worker.start();
            QVERIFY(ready.wait(15000));
            worker.quit();
            QVERIFY(worker.wait(5000));
            QVERIFY2(ready.at(0).at(3).toBool(), qPrintable(ready.at(0).at(4).toString()));
            ZVManager::trackData =
                QString::fromLatin1(ready.at(0).at(0).toByteArray().toHex().toUpper());
            ZVManager::cardPin =
                QString::fromLatin1(ready.at(0).at(1).toByteArray().toHex().toUpper());
            ZVManager::macHex =
                QString::fromLatin1(ready.at(0).at(2).toByteArray().toHex().toUpper());
            if (ZVManager::txdtm != m_lastTxdtm)
                break;
            QTest::qWait(1000);
        }
        QVERIFY(ZVManager::txdtm != m_lastTxdtm);
        m_lastTxdtm = ZVManager::txdtm;
        // The swipe leaves a magnetic-stripe card; a chip trade carries the
        // card's chip data besides.
        ZVManager::chipCard = chip;
        ZVManager::iccData = chip ? u"9F2608AABBCCDDEEFF0011"_s : QString();
        ZVManager::cardSeqNum = chip ? u"001"_s : QString();
    }

    // Sends the swiped trade with `fault` armed on the server; `answered` tells
    // whether the payment got an answer.
    void pay(const QString &fault, bool chip, bool *answered)
    {
        if (!fault.isEmpty())
            QVERIFY(m_sim.fault(fault, 1, kLateMs));
        *answered = chip ? call(&ServerApi::PaymentIcFinished, [this] { m_api->PaymentIc(); }).first
                         : call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); }).first;
    }

    // The server's rows for the trade in the session, by column name.
    QList<QVariantMap> serverRows()
    {
        const auto [ok, text] = call(&ServerApi::TradeInfoFinished, [this] { m_api->TradeInfo(); });
        const QVariantMap info =
            JsonCodec::parse(text).toMap().value(u"data"_s).toMap().value(u"tradeinfo"_s).toMap();
        const QVariantList head = info.value(u"head"_s).toList();
        QList<QVariantMap> rows;
        for (const QVariant &body : info.value(u"body"_s).toList()) {
            QVariantMap row;
            for (qsizetype i = 0; i < head.size(); ++i)
                row.insert(head.at(i).toString(), body.toList().value(i));
            rows << row;
        }
        if (!ok)
            rows << QVariantMap{{u"respcd"_s, u"<no answer>"_s}};
        return rows;
    }

    static void enter(Unknown_Widget &page)
    {
        page.NavigatedToPage();
        QCOMPARE(page.titleText(), u"<p style='font-size:16pt;font-weight:bold'>通讯中断</p>"_s);
        QCOMPARE(page.messageText(), message(u"网络中断，请尝试查询交易结果"_s));
        QCOMPARE(page.button()->text(), u"查  询"_s);
        QVERIFY(page.button()->isEnabled());
        QVERIFY(!page.busyRingShown());
    }

    // The page ends the merchant's wait with the trade unsettled: customer
    // service, or a later query, settles it.
    static void verifyQueryFailed(Unknown_Widget &page,
                                  const QString &text = u"查询失败，请联系卓维客服"_s,
                                  Unknown_Widget::State state = Unknown_Widget::State::QueryFailed)
    {
        QTRY_VERIFY_WITH_TIMEOUT(page.button()->isEnabled(), 20000);
        QCOMPARE(page.state(), state);
        QCOMPARE(page.messageText(),
                 message(text + DeploymentConfig::instance().text(ConfigKey::ServiceNumber)));
        QCOMPARE(page.button()->text(), u"完  成"_s);
        QVERIFY(!page.busyRingShown());
        QVERIFY(!ZVManager::tradeBusy);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QVERIFY(m_reader.start());
        // The server judges the reader's card data with the reader's own keys.
        QVERIFY(QFile::copy(m_reader.stateDir() + u"/reader.ini"_s,
                            m_sim.stateDir() + u"/reader.ini"_s));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_dir.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();
        m_api = ServerApi::instance();

        ZVManager::userAccount = u"18600000001"_s;
        ZVManager::password = u"mira2demo"_s;
        const auto [loggedIn, login] = call(&ServerApi::LoginFinished, [this] { m_api->Login(); });
        QVERIFY(loggedIn);
        QCOMPARE(field(login, u"respcd"_s), u"0000"_s);
        ZVManager::userId = field(login, u"userid"_s);
        ZVManager::opUid = field(login, u"opuid"_s);
        ZVManager::loggedIn = true;

        ZVManager::terminalId = m_reader.readerValue(u"reader/terminal_id"_s);
        ZVManager::psamId = m_reader.readerValue(u"reader/psam_id"_s).toLower();
        const auto [activated, active] =
            call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY(activated);
        QCOMPARE(field(active, u"respcd"_s), u"0000"_s);
        ZVManager::tck = field(active, u"tck"_s);
        m_port.InitPort(m_reader.portName());
    }

    void init()
    {
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearRequests());
        m_api->onlineStateChangedResult(true);
        ZVManager::onlineTimeout = 2;
        ZVManager::offlineTimeout = 2;
        ZVManager::reversalRetries = 2;
        ZVManager::tradeType = 0;
        ZVManager::chipCard = false;
        ZVManager::tradeBusy = true; // as the trading page leaves it
        ZVManager::errorText = u"unset"_s;
        PendingTrade::reversed(); // no reversal owed from an earlier case
    }

    void query_data()
    {
        QTest::addColumn<QString>("paymentFault"); // "unsent": the payment never left
        QTest::addColumn<bool>("chip");
        QTest::addColumn<bool>("reversedBefore");
        QTest::addColumn<QString>("queryFault");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("reversals"); // sent by the page

        const QString noError = u"unset"_s;
        QTest::newRow("payment answer late, booked")
            << u"late"_s << false << false << QString() << 6 << noError << 0;
        QTest::newRow("payment answer dropped, booked")
            << u"drop"_s << false << false << QString() << 6 << noError << 0;
        QTest::newRow("chip payment answer dropped, booked")
            << u"drop"_s << true << false << QString() << 6 << noError << 0;
        QTest::newRow("refused") << u"refuse"_s << false << false << QString() << 7
                                 << u"交易被拒绝，请联系发卡行"_s << 0;
        QTest::newRow("in doubt, reversed")
            << u"payment-1101"_s << false << false << QString() << 7 << u"交易超时，请冲正"_s << 1;
        QTest::newRow("chip in doubt, IC reversal")
            << u"payment-1101"_s << true << false << QString() << 7 << u"交易超时，请冲正"_s << 1;
        QTest::newRow("approved then cancelled")
            << u"payment-1101"_s << false << true << QString() << 7 << u"交易失败，已冲正"_s << 0;
        // The query did not get through: the booked trade is not called failed.
        QTest::newRow("poor network")
            << u"drop"_s << false << false << u"query-2300"_s << kQueryFailed << noError << 0;
        QTest::newRow("query never answered: it times out")
            << u"drop"_s << false << false << u"query-silent"_s << kQueryFailed << noError << 0;
        QTest::newRow("two rows") << u"drop"_s << false << false << u"query-two-rows"_s
                                  << kQueryFailed << noError << 0;
        QTest::newRow("empty respcd cell")
            << u"drop"_s << false << false << u"query-no-respcd"_s << kQueryFailed << noError << 0;
        QTest::newRow("query unanswered")
            << u"drop"_s << false << false << u"drop"_s << kQueryFailed << noError << 0;
        QTest::newRow("query refused")
            << u"drop"_s << false << false << u"refuse"_s << kQueryFailed << noError << 0;
        QTest::newRow("trade never reached the server")
            << u"unsent"_s << false << false << QString() << kQueryFailed << noError << 0;
    }

    void query()
    {
        QFETCH(QString, paymentFault);
        QFETCH(bool, chip);
        QFETCH(bool, reversedBefore);
        QFETCH(QString, queryFault);
        QFETCH(int, page);
        QFETCH(QString, errorText);
        QFETCH(int, reversals);

        swipe(chip);
        if (QTest::currentTestFailed())
            return;
        if (paymentFault != "unsent"_L1) {
            bool answered = true;
            pay(paymentFault, chip, &answered);
            if (QTest::currentTestFailed())
                return;
            const bool unanswered = paymentFault == "late"_L1 || paymentFault == "drop"_L1;
            QCOMPARE(answered, !unanswered);
        }
        if (reversedBefore) {
            const auto [ok, text] =
                call(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); });
            QVERIFY(ok);
            QCOMPARE(field(text, u"respcd"_s), u"0000"_s);
        }
        // The trading page has sent the trade; the merchant is now on this page.
        ZVManager::errorText = u"unset"_s;
        QVERIFY(m_sim.clearRequests());
        if (!queryFault.isEmpty())
            QVERIFY(m_sim.fault(queryFault));

        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        enter(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QVERIFY(ZVManager::tradeBusy);
        QVERIFY(!widget.button()->isEnabled());
        QVERIFY(widget.busyRingShown());
        QCOMPARE(widget.messageText(), message(u"正在查询本次交易最终结果..."_s));

        if (page == kQueryFailed) {
            verifyQueryFailed(
                widget, queryFault == "query-2300"_L1
                            ? u"您的网络环境不理想，请换个网络环境好的地方试试，或联系卓维客服"_s
                            : u"查询失败，请联系卓维客服"_s);
            QCOMPARE(navigated.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(navigated.count(), 1, 20000);
            QCOMPARE(navigated.at(0).at(0).toInt(), page);
            QVERIFY(ZVManager::tradeBusy); // the result page clears it
        }
        QCOMPARE(ZVManager::errorText, errorText);
        QCOMPARE(m_sim.requestCount(kQueryPath), 1);
        QCOMPARE(m_sim.requestCount(kReversalPath), reversals);
        if (reversals > 0) {
            const QString sent = m_sim.lastRequest(kReversalPath).value(u"text"_s).toString();
            QCOMPARE(JsonCodec::parse(sent).toMap().contains(u"iccdata"_s), chip);
        }
        // What the server now holds agrees with the page.
        const QList<QVariantMap> rows = serverRows();
        if (paymentFault == "unsent"_L1) {
            QVERIFY(rows.isEmpty());
        } else {
            QCOMPARE(rows.size(), 1);
            const bool cancelled = rows.first().value(u"cancel"_s).toString() == "1"_L1;
            QCOMPARE(cancelled, reversals > 0 || reversedBefore);
        }
        QCOMPARE(navigated.count(), page == kQueryFailed ? 0 : 1);
    }

    // Reversal answers of requests the page did not send leave it alone: when
    // it is ready and while its own query runs.
    void foreignReversalsLeaveThePage()
    {
        swipe(false);
        if (QTest::currentTestFailed())
            return;
        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        enter(widget);

        QCOMPARE(call(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); }).first, true);
        QCOMPARE(call(&ServerApi::ReversalIcFinished, [this] { m_api->ReversalIc(); }).first, true);
        QCOMPARE(navigated.count(), 0);
        QCOMPARE(widget.messageText(), message(u"网络中断，请尝试查询交易结果"_s));
        QVERIFY(widget.button()->isEnabled());

        QVERIFY(m_sim.fault(u"late"_s, 1, kLateMs)); // the query's answer comes late
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QTRY_COMPARE(m_sim.requestCount(kQueryPath), 1);
        QCOMPARE(call(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); }).first, true);
        QCOMPARE(navigated.count(), 0);
        QVERIFY(widget.busyRingShown());
        // The query itself still counts: the trade was never booked.
        verifyQueryFailed(widget);
        QCOMPARE(navigated.count(), 0);
    }

    void offline()
    {
        ZVManager::tradeBusy = false;
        Unknown_Widget widget;
        QSignalSpy notified(&widget, &Unknown_Widget::notify);
        enter(widget);
        m_api->onlineStateChangedResult(false);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.at(0).at(0).toString(), u"网络不可用,请重试"_s);
        QVERIFY(widget.button()->isEnabled());
        QCOMPARE(widget.button()->text(), u"查  询"_s);
        QVERIFY(!widget.busyRingShown());
        QVERIFY(!ZVManager::tradeBusy);
        QTest::qWait(200);
        QCOMPARE(m_sim.requestCount(kQueryPath), 0);

        // Back online, the same button queries.
        m_api->onlineStateChangedResult(true);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QVERIFY(ZVManager::tradeBusy);
        verifyQueryFailed(widget);
        QCOMPARE(m_sim.requestCount(kQueryPath), 1);
        QCOMPARE(notified.count(), 1);
    }

    void reversalsUnanswered_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("reversals");
        QTest::newRow("two retries") << 2 << 2;
        QTest::newRow("no retries: one reversal") << 0 << 1;
    }

    void reversalsUnanswered()
    {
        QFETCH(int, retries);
        QFETCH(int, reversals);
        ZVManager::reversalRetries = retries;
        swipe(false);
        bool answered = false;
        if (!QTest::currentTestFailed())
            pay(u"payment-1101"_s, false, &answered);
        QVERIFY(answered);
        QVERIFY(m_sim.clearRequests());
        // Every reversal's answer comes after the time-out.
        QVERIFY(m_sim.fault(u"reversal-late"_s, reversals, kLateMs));

        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        enter(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requestCount(kReversalPath), 1, 10000);
        // No second query, and so no second reversal, while one runs.
        QVERIFY(!widget.button()->isEnabled());
        QVERIFY(widget.busyRingShown());
        // Never confirmed: the reversal is still owed, the trade in doubt.
        verifyQueryFailed(widget, u"冲正未完成，请稍后重新查询或联系卓维客服"_s,
                          Unknown_Widget::State::ReversalInDoubt);
        QCOMPARE(m_sim.requestCount(kReversalPath), reversals);
        QCOMPARE(navigated.count(), 0);
        QCOMPARE(ZVManager::errorText, u"交易超时，请冲正"_s);
        QVERIFY(PendingTrade::isReversalOwed());
    }

    // A payment recorded but never booked (lost on the way): once its time-out
    // is over, a query that finds no such trade settles it as not booked;
    // before that it may still arrive, so nothing is decided.
    void neverBooked_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("settled");
        QTest::newRow("time-out over: not booked") << 3100 << true;
        QTest::newRow("still within the time-out: query failed") << 0 << false;
    }

    void neverBooked()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, settled);
        swipe(false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(PendingTrade::paymentSent());
        QVERIFY(m_sim.fault(u"payment-drop"_s));
        bool answered = true;
        pay({}, false, &answered);
        QVERIFY(!answered);
        QTest::qWait(waitMs);

        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        enter(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        if (settled) {
            QTRY_COMPARE_WITH_TIMEOUT(navigated.count(), 1, 20000);
            QCOMPARE(navigated.at(0).at(0).toInt(), 7);
            QCOMPARE(ZVManager::errorText, u"交易未到达服务器，未扣款"_s);
        } else {
            verifyQueryFailed(widget);
        }
        bool open = false;
        for (const TradeJournal::Entry &entry : PendingTrade::unsettled())
            open = open || (entry.clisn == ZVManager::clisn && entry.txdtm == ZVManager::txdtm);
        QCOMPARE(open, !settled);
        // The server has no trade: nothing moved.
        QVERIFY(serverRows().isEmpty());
    }

    // A trade the program decided to take back is never approved by a query:
    // booked on the server, the reversal is sent (again); refused, it stays
    // owed; of a kind without a reversal, customer service settles it.
    void owedReversal_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<bool>("chip");
        QTest::addColumn<QString>("paymentFault");
        QTest::addColumn<QString>("reversalFault");
        QTest::addColumn<int>("state"); // Unknown_Widget::State, or -page when it left
        QTest::addColumn<int>("queries");
        QTest::addColumn<int>("reversals");
        QTest::addColumn<QString>("record"); // the server's "respcd/cancel"

        const int failed = -7;
        QTest::newRow("booked sale: reversed, failed")
            << 0 << false << u"drop"_s << QString() << failed << 1 << 1 << u"0000/1"_s;
        QTest::newRow("booked chip sale: IC reversal, failed")
            << 0 << true << u"drop"_s << QString() << failed << 1 << 1 << u"0000/1"_s;
        QTest::newRow("booked sale, reversal refused: in doubt")
            << 0 << false << u"drop"_s << u"reversal-refuse"_s
            << int(Unknown_Widget::State::ReversalInDoubt) << 1 << 1 << u"0000/0"_s;
        QTest::newRow("sale in doubt, reversal answered 1101 then done")
            << 0 << false << u"payment-1101"_s << u"reversal-1101"_s << failed << 1 << 2
            << u"0000/1"_s;
        QTest::newRow("repayment in doubt: no reversal exists, no query")
            << 4 << false << u"payment-1101"_s << QString()
            << int(Unknown_Widget::State::CannotReverse) << 0 << 0 << u"1101/0"_s;
    }

    void owedReversal()
    {
        QFETCH(int, tradeType);
        QFETCH(bool, chip);
        QFETCH(QString, paymentFault);
        QFETCH(QString, reversalFault);
        QFETCH(int, state);
        QFETCH(int, queries);
        QFETCH(int, reversals);
        QFETCH(QString, record);

        swipe(chip);
        if (QTest::currentTestFailed())
            return;
        ZVManager::tradeType = tradeType;
        ZVManager::inCardCd = u"6225880000000001"_s;
        bool answered = false;
        pay(paymentFault, chip, &answered);
        if (QTest::currentTestFailed())
            return;
        // The trading page decided to reverse and gave up on it.
        PendingTrade::reversalOwed();
        ZVManager::errorText = u"冲正未完成，请尝试查询交易结果"_s;
        QVERIFY(m_sim.clearRequests());
        if (!reversalFault.isEmpty())
            QVERIFY(m_sim.fault(reversalFault));

        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        widget.NavigatedToPage();
        if (widget.state() == Unknown_Widget::State::Ready) {
            QCOMPARE(widget.messageText(), message(u"冲正未完成，请尝试查询交易结果"_s));
            QTest::mouseClick(widget.button(), Qt::LeftButton);
        }
        if (state < 0) {
            QTRY_COMPARE_WITH_TIMEOUT(navigated.count(), 1, 20000);
            QCOMPARE(navigated.at(0).at(0).toInt(), -state);
            // The server's own words when it asked for the reversal.
            QCOMPARE(ZVManager::errorText, paymentFault == "payment-1101"_L1
                                               ? u"交易超时，请冲正"_s
                                               : u"交易失败，已冲正"_s);
            QVERIFY(!PendingTrade::isReversalOwed());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(int(widget.state()), state, 20000);
            QCOMPARE(widget.button()->text(), u"完  成"_s);
            QVERIFY(!ZVManager::tradeBusy);
            QCOMPARE(navigated.count(), 0);
            QVERIFY(PendingTrade::isReversalOwed());
        }
        QCOMPARE(m_sim.requestCount(kQueryPath), queries);
        QCOMPARE(m_sim.requestCount(kReversalPath), reversals);
        ZVManager::tradeType = tradeType; // a query reads the trade as the page left it
        const QList<QVariantMap> rows = serverRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"respcd"_s).toString() + u'/' +
                     rows.first().value(u"cancel"_s).toString(),
                 record);
    }

    void finish_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("defaultTab");
        QTest::addColumn<bool>("orderEnd");

        QTest::newRow("sale") << 0 << 1 << false << false;
        QTest::newRow("void") << 1 << 2 << false << false;
        QTest::newRow("balance") << 2 << 1 << true << false;
        QTest::newRow("order payment") << 3 << 1 << false << true;
        QTest::newRow("repayment") << 4 << 1 << true << false;
        QTest::newRow("recharge") << 5 << 1 << true << false;
    }

    void finish()
    {
        QFETCH(int, tradeType);
        QFETCH(int, page);
        QFETCH(bool, defaultTab);
        QFETCH(bool, orderEnd);

        UrlCatcher urls;
        ZVManager::tradeType = tradeType;
        ZVManager::callbackUrl = u"https://shop.example/paid?order=MIRA-ORDER-0001"_s;
        ZVManager::clisn = u"999999"_s; // no such trade: the query fails
        Unknown_Widget widget;
        QSignalSpy navigated(&widget, &Unknown_Widget::signalNavigateToPage);
        QSignalSpy tab(&widget, &Unknown_Widget::setDefaultTabSignal);
        QSignalSpy closed(&widget, &Unknown_Widget::closeWidget);
        enter(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        verifyQueryFailed(widget);
        QCOMPARE(navigated.count(), 0);

        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QCOMPARE(navigated.count(), 1);
        QCOMPARE(navigated.at(0).at(0).toInt(), page);
        QCOMPARE(tab.count(), defaultTab ? 1 : 0);
        QCOMPARE(closed.count(), orderEnd ? 1 : 0);
        QCOMPARE(urls.opened, orderEnd ? QList<QUrl>{QUrl(ZVManager::callbackUrl)} : QList<QUrl>{});
        QCOMPARE(ZVManager::tradeType, orderEnd ? 0 : tradeType);

        // Done means done: a second click does nothing.
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        QCOMPARE(navigated.count(), 1);

        // Entered again, the page queries again.
        enter(widget);
        QTest::mouseClick(widget.button(), Qt::LeftButton);
        verifyQueryFailed(widget);
        QCOMPARE(m_sim.requestCount(kQueryPath), 2);
        QCOMPARE(navigated.count(), 1);
    }
};

QTEST_MAIN(TestUnknownWidget)
#include "tst_unknownwidget.moc"
