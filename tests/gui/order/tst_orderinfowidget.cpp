// The order page as a real widget against the payment-server simulator, and an
// order handed over by a second start of the program, paid through the sale
// pages of the main window on the serial reader simulator.

#include "Approved_Widget.h"
#include "CardSession.h"
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "MouseSignature.h"
#include "NotifyWidget.h"
#include "OrderInfoWidget.h"
#include "ProgramSetup.h"
#include "QClickEdit.h"
#include "SMSWidget.h"
#include "ServerApi.h"
#include "SignWidget.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "SingleApplication.h"
#include "UrlCatcher.h"
#include "ZVManager.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

// Request path that the order query uses on the simulator; requestCount and lastRequest use it to
// count and read the query the page sent.
const QString kOrderPath = u"/trade/v1/orderlist"_s;
// Callback that init puts in ZVManager::callbackUrl for each test; ending an episode must open
// exactly this URL once.
const QString kCallback = u"https://shop.example.com/paid?order=MIRA-ORDER-0001"_s;
// Message the page shows when the query gets no answer in time, whether the connection was closed
// or the answer came too late.
const QString kQueryFailed = u"订单查询失败，请检查网络后重试"_s;

// Builds the single-instance key from this process's PID, so parallel runs of the test do not
// share one key. The probe started in orderFromASecondStartIsPaid gets the same key, so its
// message reaches this process.
QString instanceKey()
{
    return u"MIRA2-order-test-%1"_s.arg(QCoreApplication::applicationPid());
}

using View = OrderInfoWidget::View;

} // namespace

Q_DECLARE_METATYPE(OrderInfoWidget::View)

class TestOrderInfoWidget : public QObject
{
    Q_OBJECT

private:
    // Payment-server simulator process, started once in initTestCase and shared by every test in
    // the class.
    SimServerProcess m_server;
    // Serial reader simulator; its port is opened through MiraPort, and its state directory is
    // used for the card session login.
    SimReaderProcess m_reader;
    // Temporary home that setUpProgramFor points the program at; by default QTemporaryDir removes
    // it when the test object is destroyed.
    QTemporaryDir m_home;

    // Enters the page for the order and waits for the query's end.
    static void enter(OrderInfoWidget &page, const QString &orderNo)
    {
        // The global must be set before NavigatedToPage, because the query the page sends names
        // this order (orderStates checks the orderno item).
        ZVManager::orderNo = orderNo;
        page.NavigatedToPage();
        // Loading, the busy ring and tradeBusy are all set synchronously by NavigatedToPage,
        // before any answer arrives.
        QCOMPARE(page.view(), View::Loading);
        QVERIFY(page.busyRingRunning());
        QVERIFY(ZVManager::tradeBusy);
        // The query itself is asynchronous, so the wait runs up to 20 s for the page to leave
        // Loading, whether it ends on the order or on a message.
        QTRY_VERIFY_WITH_TIMEOUT(page.view() != View::Loading, 20000);
        QVERIFY(!page.busyRingRunning());
    }

    // Adds an order row to the simulator with a tag of "订单 " plus the number. The page shows that
    // tag on its order-number line, so S1 appears as "订单 S1".
    bool addOrder(const QString &no, const QString &status, const QString &txamt,
                  const QString &product = u"米拉挂耳咖啡"_s)
    {
        return m_server.addOrder({{u"orderno"_s, no},
                                  {u"status"_s, status},
                                  {u"txamt"_s, txamt},
                                  {u"ordertag"_s, u"订单 "_s + no},
                                  {u"productname"_s, product},
                                  {u"productintro"_s, u"十包装"_s}});
    }

private slots:
    // Order matters: the program is set up against the running server, then the reader port is
    // opened, and only then is the session key made and the merchant logged in.
    void initTestCase()
    {
        qRegisterMetaType<View>();
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        QVERIFY(m_reader.start());
        // Where the main window looks for the reader at its first show.
        DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, m_reader.portName());
        // Opens the reader's serial port for the whole run; cleanupTestCase closes it.
        MiraPort::instance()->InitPort(m_reader.portName());
        ZVManager::serialReader = true;
        // The session key has to exist before CardSession::logIn. orderFromASecondStartIsPaid logs
        // in again after MainWidget makes a fresh one.
        ZVManager::makeSessionKey();
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));

        // Orders S0 to S7 cover every status from 0 to 7 with 3000 as the amount; orderStates_data
        // lists which statuses are payable (1 and 4) and which show a message.
        for (int status = 0; status <= 7; ++status)
            QVERIFY(addOrder(u"S%1"_s.arg(status), QString::number(status), u"3000"_s));
        // Status 4 with an amount of 5 and a product name holding HTML and an ampersand; the page
        // must show the name as plain text, with the amount as ￥0.05.
        QVERIFY(addOrder(u"MARKUP"_s, u"4"_s, u"5"_s, u"<b>咖啡</b>&"_s));
        // Status 1 is payable, but an amount of 0 must still give the not-payable message.
        QVERIFY(addOrder(u"ZERO"_s, u"1"_s, u"0"_s));
        // As a shop hands an order over without naming it: the server still
        // lists its number and product.
        QVERIFY(m_server.addOrder(
            {{u"orderno"_s, u"PLAIN"_s}, {u"status"_s, u"1"_s}, {u"txamt"_s, u"880"_s}}));
        // Listed twice: the first row is the one that counts.
        QVERIFY(addOrder(u"TWICE"_s, u"3"_s, u"100"_s));
        // The second TWICE row is payable (status 1), but the first row, with status 3, decides
        // the answer, so the page reports the order as paid.
        QVERIFY(addOrder(u"TWICE"_s, u"1"_s, u"100"_s));
    }

    // Puts the ZVManager globals back before each test, because tests change them (no reader, a
    // server time offset, a one-second timeout). clearRequests makes requestCount count only this
    // test's queries.
    void init()
    {
        QVERIFY(m_server.reset());
        QVERIFY(m_server.clearRequests());
        ZVManager::miraConnected = true;
        // Trade type 3 is the one the order page keeps when it pays; ending an episode drops it to
        // 0.
        ZVManager::tradeType = 3;
        ZVManager::tradeBusy = false;
        ZVManager::txamt.clear();
        ZVManager::callbackUrl = kCallback;
        ZVManager::onlineTimeout = 10;
        ZVManager::serverTimeOffset = 0;
    }

    // Releases the serial port opened in initTestCase.
    void cleanupTestCase() { MiraPort::instance()->ClosePort(); }

    // Each row gives the queried number, the view it must end on, the expected text, and the
    // amount the page must leave in ZVManager::txamt. Amounts are in cents: "3000" shows as ￥30.00
    // and "880" as ￥8.80.
    void orderStates_data()
    {
        QTest::addColumn<QString>("orderNo");
        QTest::addColumn<View>("view");
        // The order view: its lines as shown (blanks collapse in the markup),
        // joined by '|'.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("txamt");
        QTest::newRow("1 payable")
            << u"S1"_s << View::Order
            << u"订单号：订单 S1|金 额：￥30.00|商 品：米拉挂耳咖啡|商品简介：十包装"_s
            << u"3000"_s;
        QTest::newRow("4 payable, markup as text")
            << u"MARKUP"_s << View::Order
            << u"订单号：订单 MARKUP|金 额：￥0.05|商 品：<b>咖啡</b>&|商品简介：十包装"_s
            << u"5"_s;
        // PLAIN was added without tag or product fields, so the number line shows the order number
        // itself, and the product lines come from what the server lists.
        QTest::newRow("1 payable, added without its names")
            << u"PLAIN"_s << View::Order
            << u"订单号：PLAIN|金 额：￥8.80|商 品：米拉咖啡豆 250g|商品简介：云南小粒咖啡，中度烘焙"_s
            << u"880"_s;
        // This order was not added in initTestCase and is queried by its own number. The number
        // line shows its tag, which differs from that number.
        QTest::newRow("seeded order")
            << u"MIRA-ORDER-0002"_s << View::Order
            << u"订单号：WD20261214-0002|金 额：￥358.00|商 品：米拉手冲套装|商品简介：手冲壶、滤杯与滤纸"_s
            << u"35800"_s;
        QTest::newRow("2") << u"S2"_s << View::Message << u"该订单正在支付中"_s << QString();
        QTest::newRow("3") << u"S3"_s << View::Message << u"该订单已支付成功"_s << QString();
        QTest::newRow("5") << u"S5"_s << View::Message << u"该订单已被关闭"_s << QString();
        QTest::newRow("6") << u"S6"_s << View::Message << u"该订单已过期"_s << QString();
        QTest::newRow("7") << u"S7"_s << View::Message << u"该订单不可支付"_s << QString();
        QTest::newRow("0") << u"S0"_s << View::Message << u"该订单不可支付"_s << QString();
        QTest::newRow("two rows: the first one")
            << u"TWICE"_s << View::Message << u"该订单已支付成功"_s << QString();
        QTest::newRow("no amount to pay")
            << u"ZERO"_s << View::Message << u"该订单不可支付"_s << QString();
        QTest::newRow("no such order")
            << u"NOPE"_s << View::Message << u"该笔订单不存在"_s << QString();
    }

    // The page is shown so that isVisible on the buttons reflects the real layout.
    void orderStates()
    {
        QFETCH(QString, orderNo);
        QFETCH(View, view);
        QFETCH(QString, message);
        QFETCH(QString, txamt);
        OrderInfoWidget page;
        page.show();
        QSignalSpy notices(&page, &OrderInfoWidget::notify);
        QSignalSpy navigate(&page, &OrderInfoWidget::signalNavigateToPage);
        enter(page, orderNo);
        QCOMPARE(page.view(), view);
        // txamt is filled only for payable orders; every message row expects it to stay empty.
        QCOMPARE(ZVManager::txamt, txamt);
        if (view == View::Order) {
            QCOMPARE(page.orderLines().join(u'|'), message);
            QVERIFY(page.payButton()->isVisible());
            QVERIFY(page.cancelButton()->isVisible());
            QVERIFY(!page.doneButton()->isVisible());
        } else {
            QCOMPARE(page.messageText(), message);
            QVERIFY(page.doneButton()->isVisible());
            QCOMPARE(page.doneButton()->text(), u"完成"_s);
            QVERIFY(!page.retryButton()->isVisible());
            QVERIFY(!page.cancelButton()->isVisible());
            QVERIFY(!page.payButton()->isVisible());
        }
        // Neither a notice nor a navigation may come from the query alone, and tradeBusy stays set
        // while the page is open.
        QCOMPARE(notices.count(), 0);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 3);
        QVERIFY(ZVManager::tradeBusy);

        // The query names the order and the server's time.
        const QString sent = m_server.lastRequest(kOrderPath).value(u"text"_s).toString();
        const QUrlQuery query(sent);
        QCOMPARE(query.queryItemValue(u"orderno"_s), orderNo);
        const qint64 ts = query.queryItemValue(u"ts"_s).toLongLong();
        // With serverTimeOffset at 0, the ts item must lie within a minute of the local clock.
        QVERIFY(qAbs(ts - QDateTime::currentSecsSinceEpoch()) < 60);
        // One entry sends exactly one query; unansweredQuery checks that a retry adds a second.
        QCOMPARE(m_server.requestCount(kOrderPath), 1);
    }

    // Runs without show(), because the pay button's click slot works whether or not the page is
    // visible.
    void paysOnTheSwipePage()
    {
        OrderInfoWidget page;
        QSignalSpy navigate(&page, &OrderInfoWidget::signalNavigateToPage);
        // With the server clock an hour behind, ts must be about now minus 3600. Adding 3600 back
        // must land within 60 s of the local time.
        ZVManager::serverTimeOffset = -3600;
        enter(page, u"S4"_s);
        QCOMPARE(page.view(), View::Order);
        const QUrlQuery query(m_server.lastRequest(kOrderPath).value(u"text"_s).toString());
        QVERIFY(qAbs(query.queryItemValue(u"ts"_s).toLongLong() + 3600 -
                     QDateTime::currentSecsSinceEpoch()) < 60);
        page.payButton()->click();
        // Pay asks for the swipe page once and keeps trade type 3 and the amount the query filled
        // in.
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), OrderInfoWidget::SwipePage);
        QCOMPARE(ZVManager::tradeType, 3);
        QCOMPARE(ZVManager::txamt, u"3000"_s);
    }

    // Told at once, and again at each press, until the reader is back.
    void readerMissing()
    {
        // With the reader marked as disconnected, the query still runs and the order is shown;
        // only the notice and the blocked pay show the difference.
        ZVManager::miraConnected = false;
        OrderInfoWidget page;
        QSignalSpy notices(&page, &OrderInfoWidget::notify);
        QSignalSpy navigate(&page, &OrderInfoWidget::signalNavigateToPage);
        enter(page, u"S1"_s);
        QCOMPARE(page.view(), View::Order);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), u"MIRA未连接"_s);
        page.payButton()->click();
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), u"MIRA未连接"_s);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(page.view(), View::Order);
        // Reconnecting the reader is enough: the same page navigates on the next press without
        // another query.
        ZVManager::miraConnected = true;
        page.payButton()->click();
        QCOMPARE(navigate.count(), 1);
    }

    void refusedQuery()
    {
        // Arms a refusal for the next order query.
        QVERIFY(m_server.fault(u"refuse"_s));
        OrderInfoWidget page;
        page.show();
        enter(page, u"S1"_s);
        QCOMPARE(page.view(), View::Message);
        QCOMPARE(page.messageText(), u"请求被拒绝"_s);
        // A refused query offers no retry, and no amount is filled in.
        QVERIFY(!page.retryButton()->isVisible());
        QVERIFY(ZVManager::txamt.isEmpty());
    }

    // A query without an answer leaves the way out and a retry that asks again.
    void unansweredQuery_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connection closed") << u"drop"_s;
        QTest::newRow("answered after the time-out") << u"late"_s;
    }

    // A one-second online timeout is set, so the page gives up well before the 2500 ms answer in
    // the late case.
    void unansweredQuery()
    {
        QFETCH(QString, fault);
        ZVManager::onlineTimeout = 1;
        QVERIFY(m_server.fault(fault, 1, 2500));
        OrderInfoWidget page;
        page.show();
        QElapsedTimer clock;
        clock.start();
        enter(page, u"S1"_s);
        QCOMPARE(page.view(), View::Message);
        QCOMPARE(page.messageText(), kQueryFailed);
        QVERIFY(page.retryButton()->isVisible());
        QVERIFY(page.doneButton()->isVisible());
        if (fault == u"late"_s) {
            // The failure came before 2500 ms, which shows the page's own timeout ended the wait
            // rather than the late answer.
            QVERIFY(clock.elapsed() < 2500);
            // The answer that comes after all changes nothing.
            QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(kOrderPath), 1, 5000);
            // Sleeps until 500 ms after the 2500 ms mark. For example, at 1200 ms elapsed it waits
            // 1800 ms, so the late answer has surely arrived before the checks.
            QTest::qWait(2500 - int(clock.elapsed()) + 500);
            QCOMPARE(page.view(), View::Message);
            QVERIFY(ZVManager::txamt.isEmpty());
        }

        // Retry goes back to Loading at once and sends a new query, which is answered normally;
        // the second query brings the order with its amount.
        page.retryButton()->click();
        QCOMPARE(page.view(), View::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(page.view(), View::Order, 10000);
        QCOMPARE(ZVManager::txamt, u"3000"_s);
        QCOMPARE(m_server.requestCount(kOrderPath), 2);
    }

    // Cancel, and done on a message: the episode ends here, through the main
    // window, which the next show opens on the amount page.
    void endingTheEpisode_data()
    {
        QTest::addColumn<QString>("orderNo");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << u"S1"_s << true;
        QTest::newRow("done") << u"S3"_s << false;
    }

    // Opens the order page through MainWidget, so the episode's end goes through the window's own
    // handling of the callback, the tray and the page reset.
    void endingTheEpisode()
    {
        QFETCH(QString, orderNo);
        QFETCH(bool, cancel);
        // urls records the URLs the program asks to open, so the callback can be checked in
        // opened.
        UrlCatcher urls;
        MainWidget window;
        QSignalSpy balloons(&window, &MainWidget::balloonShown);
        ZVManager::orderNo = orderNo;
        window.navigatePageManageCenter(MainWidget::OrderPage);
        auto *page = qobject_cast<OrderInfoWidget *>(window.page(MainWidget::OrderPage));
        QVERIFY(page);
        // S1 is payable and shows the cancel button; S3 is already paid and shows done. Each case
        // waits for the view that has its button.
        QTRY_COMPARE_WITH_TIMEOUT(page->view(), cancel ? View::Order : View::Message, 20000);
        (cancel ? page->cancelButton() : page->doneButton())->click();
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(kCallback)});
        // Either button clears trade type and busy, so the window can be hidden without asking
        // whether a trade may be left.
        QCOMPARE(ZVManager::tradeType, 0);
        QVERIFY(!ZVManager::tradeBusy);
        // Hidden to the tray, or minimised where no tray can bring it back;
        // never asking whether a trade may be left.
        QCOMPARE(balloons.count(), 1);
        QVERIFY(!window.isVisible() || window.isMinimized());
        // The page reset may happen after the click returns, so the check waits for the amount
        // page.
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        // Showing the window again keeps the amount page and trade type 0, so the order is not
        // reopened.
        window.showWidget();
        QCOMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        QCOMPARE(ZVManager::tradeType, 0);
    }

    // An address that is not a web address is never handed to the desktop.
    void onlyWebCallbacksAreOpened()
    {
        UrlCatcher urls;
        // A file URL as the callback must not be opened, yet done still ends the episode and drops
        // trade type to 0.
        ZVManager::callbackUrl = u"file:///bin/sh"_s;
        OrderInfoWidget page;
        enter(page, u"S3"_s);
        page.doneButton()->click();
        QVERIFY(urls.opened.isEmpty());
        QCOMPARE(ZVManager::tradeType, 0);
    }

    // A later start of the program hands the order over; the merchant pays it
    // with a card on the reader, and the approval hands back to the ordering
    // program.
    void orderFromASecondStartIsPaid()
    {
        UrlCatcher urls;
        // No trade is running before the handover, so the message from the probe has to set trade
        // type 3 itself.
        ZVManager::tradeType = 0;
        // Switches signature input to the mouse, so MouseSignature can draw on the sign page.
        ZVManager::writeSetting(ZVManager::KeySignInput, u"mouse"_s);
        MainWidget window;
        // qApp is the SingleApplication built in main; its messages from other starts with the
        // same key go to the window as the program routes them.
        connect(qobject_cast<SingleApplication *>(qApp), &SingleApplication::messageAvailable,
                &window, &MainWidget::receiveMessage);
        // The window makes the session key of this run: the merchant logs in
        // after it, as in the program.
        QString error;
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));
        window.navigatePageManageCenter(MainWidget::AmountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));

        QProcess second;
        // The probe joins the instance key and sends an order_pay_mode message whose JSON names
        // the order and the callback.
        second.start(QStringLiteral(INSTANCE_PROBE),
                     {instanceKey(), u"send"_s,
                      u"order_pay_mode{\"orderNo\":\"MIRA-ORDER-0001\",\"callbackUrl\":\""_s +
                          kCallback + u"\"}"_s});
        QVERIFY(second.waitForStarted(5000));
        // Receiving the message switches the window to the order page, and the probe then exits
        // with code 0.
        QTRY_COMPARE_WITH_TIMEOUT(window.currentPageIndex(), int(MainWidget::OrderPage), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(window.isVisible());
        QCOMPARE(ZVManager::tradeType, 3);

        auto *page = qobject_cast<OrderInfoWidget *>(window.page(MainWidget::OrderPage));
        QTRY_COMPARE_WITH_TIMEOUT(page->view(), View::Order, 20000);
        // The second order line holds the amount; ￥12.00 matches the txamt of 1200 the server
        // books below.
        QCOMPARE(page->orderLines().at(1), u"金 额：￥12.00"_s);
        page->payButton()->click();
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::SwipePage));
        // Reading the card on the simulated reader can take a while. On timeout the notify
        // widget's text is printed to explain the failure.
        QTRY_VERIFY2_WITH_TIMEOUT(window.currentPageIndex() == MainWidget::SignPage,
                                  qPrintable(window.notifyWidget()->text()), 30000);
        // The cardholder signs with the mouse and wants no e-receipt.
        auto *sign = qobject_cast<SignWidget *>(window.page(MainWidget::SignPage));
        QVERIFY(sign);
        MouseSignature::sign(sign);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::SmsPage));
        auto *sms = qobject_cast<SMSWidget *>(window.page(MainWidget::SmsPage));
        QVERIFY(sms);
        // Skipping the e-receipt leaves the booked trade's contact empty.
        QTest::mouseClick(sms->skipButton(), Qt::LeftButton);

        // Approved: the ordering program is told and the window steps aside.
        QTRY_COMPARE_WITH_TIMEOUT(urls.opened.size(), 1, 30000);
        QCOMPARE(urls.opened.first(), QUrl(kCallback));
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        QVERIFY(!window.isVisible() || window.isMinimized());
        QCOMPARE(ZVManager::tradeType, 0);

        // The server booked one order payment of the order, which is paid now.
        int payments = 0;
        for (const QJsonValue &v : m_server.trades()) {
            const QJsonObject t = v.toObject();
            if (t.value(u"orderno"_s).toString() != u"MIRA-ORDER-0001"_s)
                continue;
            ++payments;
            QCOMPARE(t.value(u"busicd"_s).toString(), u"181000"_s);
            QCOMPARE(t.value(u"txamt"_s).toString(), u"1200"_s);
            QCOMPARE(t.value(u"respcd"_s).toString(), u"0000"_s);
            QCOMPARE(t.value(u"contact"_s).toString(), QString());
        }
        QCOMPARE(payments, 1);
        // A fresh page queried for the same order now ends on the paid message, showing that the
        // server marked the order as paid.
        OrderInfoWidget again;
        enter(again, u"MIRA-ORDER-0001"_s);
        QCOMPARE(again.messageText(), u"该订单已支付成功"_s);
    }
};

int main(int argc, char *argv[])
{
    // The same key as instanceKey gives the probe in orderFromASecondStartIsPaid, so its message
    // reaches this process.
    SingleApplication app(argc, argv, instanceKey());
    TestOrderInfoWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_orderinfowidget.moc"
