// The trade list page against the payment-server simulator over HTTPS: paging
// by scrolling, refresh, offline and failed loads, the detail of each kind of
// trade with its actions and signature picture, and server texts kept plain.

#include "AccountTestSession.h"

#include "JsonCodec.h"
#include "RefreshButton.h"
#include "ServerApi.h"
#include "TextCell.h"
#include "TradeListDelegate.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "ZVManager.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {
// The colour searched for in painted rows. The strike-through check and the mark check count
// pixels close to it.
const QColor kOrange(244, 115, 33);

// Reads the text that the simulator recorded for its last /tradelist request as a URL query, so a
// test can pick out parameters such as start.
QUrlQuery lastListQuery(SimServerProcess &sim)
{
    return QUrlQuery(sim.lastRequest(u"/tradelist"_s).value(u"text"_s).toString());
}

// Blocking download used to compare the picture the simulator serves with the one the page shows.
// It waits at most 10 seconds, and if nothing usable arrives the returned image stays null.
QImage fetchPicture(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    // The spy is made before this check, so a reply that is already finished returns at once
    // instead of waiting out the timeout.
    if (!reply->isFinished())
        done.wait(10000);
    QImage image;
    image.loadFromData(reply->readAll());
    delete reply;
    return image;
}
} // namespace

// Drives a real TradeListWidget against the simulator. One logged-in session serves every test
// function, and init() puts the shared state back before each one.
class TestTradeListWidget : public QObject
{
    Q_OBJECT

private:
    // Started and logged in once in initTestCase. It owns the simulator process that every test
    // seeds and inspects.
    AccountTestSession m_session;

    SimServerProcess &sim() { return m_session.sim(); }

    // An empty answer from the simulator counts as failure. Tests begin a list with fresh=1 and
    // add to it by seeding again without it: tradeDetail seeds 2 and then 3 trades and expects 5
    // rows.
    bool seed(const QList<QPair<QString, QString>> &plan) { return !sim().seed(plan).isEmpty(); }

    // Enters the page as after a login and waits for the first answer.
    static bool enterAndWait(TradeListWidget &page)
    {
        // The page is marked dirty first, as a login would mark it, so that entering it asks for
        // the list. The spy is made before the call so an answer that arrives early is still
        // caught.
        ZVManager::tradeListDirty = true;
        QSignalSpy answer(ServerApi::instance(), &ServerApi::TradeListFinished);
        page.NavigatedToPage();
        return answer.wait(10000);
    }

    // Scrolls to the end of the list once the view has laid out its rows.
    static void scrollToBottom(TradeListWidget &page)
    {
        QScrollBar *bar = page.listView()->verticalScrollBar();
        // Polls until the scroll bar has room to move. Setting it to the maximum is then a real
        // scroll that the page can react to.
        QTRY_VERIFY(bar->maximum() > bar->value());
        bar->setValue(bar->maximum());
    }

    // Reaching the bottom of the list is what asks for the next page. Returns whether a list
    // answer arrived within 10 seconds.
    static bool scrollAndWait(TradeListWidget &page)
    {
        QSignalSpy answer(ServerApi::instance(), &ServerApi::TradeListFinished);
        scrollToBottom(page);
        return answer.wait(10000);
    }

private slots:
    // Starts the simulator and logs in as the merchant once for all tests. An error text from
    // either step is shown with the failed check.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
    }

    void init()
    {
        // Tests change these values: failedLoads goes offline, and paging clears the first-load
        // flag. Each test therefore starts online, with the flag set and the simulator reset.
        ServerApi::instance()->onlineStateChangedResult(true);
        ZVManager::tradeListFirstLoad = true;
        QVERIFY(sim().reset());
    }

    // Pages hold 10 rows and start indexes count from 1, so 25 trades are asked for at 1, 11 and
    // 21. Exactly 10 trades still need a second request at 11, which comes back empty.
    void pagingByScrolling_data()
    {
        QTest::addColumn<int>("trades");
        QTest::addColumn<QList<int>>("starts"); // start index of every request made

        QTest::newRow("7: one short page") << 7 << QList<int>{1};
        QTest::newRow("10: a full page, then an empty one") << 10 << QList<int>{1, 11};
        QTest::newRow("25: three pages") << 25 << QList<int>{1, 11, 21};
    }

    void pagingByScrolling()
    {
        QFETCH(int, trades);
        QFETCH(QList<int>, starts);
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, QString::number(trades)}}));
        QVERIFY(sim().clearRequests());

        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy notices(&page, &TradeListWidget::notify);
        QVERIFY(enterAndWait(page));
        // The first answer fills at most one page: 7 trades give 7 rows, 25 give 10.
        QCOMPARE(page.model()->rowCount(), qMin(trades, 10));
        QCOMPARE(page.listView()->currentIndex().row(), 0);
        QVERIFY(!page.isBusy());
        QVERIFY(!ZVManager::tradeListDirty);
        QVERIFY(!ZVManager::tradeListFirstLoad);

        // The loop starts at 1 because entering the page already made the first request. Each step
        // checks the start the page will send next and then scrolls to fetch that page; for 25
        // trades that is 11, then 21.
        for (qsizetype i = 1; i < starts.size(); ++i) {
            QCOMPARE(page.nextStartIndex(), starts.at(i));
            QVERIFY(!page.noMoreData());
            QVERIFY(scrollAndWait(page));
        }
        QVERIFY(page.noMoreData());
        QCOMPARE(page.model()->rowCount(), trades);

        // The end of the list: the web site has the rest, and no request goes out.
        QScrollBar *bar = page.listView()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // After the last fetch the bar may already sit at its maximum, where setting it again
        // changes nothing. In that case it moves to one short of the maximum, so the view scrolls
        // again either way.
        bar->setValue(bar->value() == bar->maximum() ? bar->maximum() - 1 : bar->maximum());
        QTRY_VERIFY(notices.contains(QVariantList{u"更多数据请到网站查询"_s}));
        // Gives any request that went out anyway time to reach the simulator before the recorded
        // requests are read.
        QTest::qWait(200);
        const QJsonArray sent = sim().requests();
        QList<int> made;
        for (const QJsonValue &entry : sent) {
            const QJsonObject r = entry.toObject();
            // Only list requests count. Each must ask for len=10 with stat=0, and their starts, in
            // order, must equal the expected list.
            if (r.value(u"path"_s).toString().endsWith(u"/tradelist"_s)) {
                const QUrlQuery q(r.value(u"text"_s).toString());
                QCOMPARE(q.queryItemValue(u"len"_s), u"10"_s);
                QCOMPARE(q.queryItemValue(u"stat"_s), u"0"_s);
                made << q.queryItemValue(u"start"_s).toInt();
            }
        }
        QCOMPARE(made, starts);

        // Newest first and each trade once, as the server lists them.
        QStringList times, serials;
        for (int row = 0; row < page.model()->rowCount(); ++row) {
            times << page.model()->item(row).tradeTime;
            serials << page.model()->item(row).syssn;
        }
        // Times are compared as text in descending order. This relies on a time format whose text
        // order matches time order, like the one used in rowsShowTheirValuesWhole.
        QStringList sorted = times;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        QCOMPARE(times, sorted);
        // Removing duplicate serials and comparing with the seeded count shows that no trade was
        // listed twice across page boundaries.
        serials.removeDuplicates();
        QCOMPARE(serials.size(), trades);
    }

    // Loads two pages (10 + 2 rows), selects the last row, then seeds a shorter list. A refresh
    // must ask again from start 1, replace the 12 rows with 3, select the first row and scroll
    // back to the top.
    void refreshStartsOver()
    {
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"12"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(enterAndWait(page));
        QVERIFY(scrollAndWait(page));
        QCOMPARE(page.model()->rowCount(), 12);
        page.listView()->setCurrentIndex(page.model()->index(11));

        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"3"_s}}));
        QSignalSpy notices(&page, &TradeListWidget::notify);
        QSignalSpy answer(ServerApi::instance(), &ServerApi::TradeListFinished);
        page.startRefresh();
        // The button animates while the request is out and must stop once the answer is handled.
        QVERIFY(page.refreshButton()->isAnimating());
        QVERIFY(answer.wait(10000));
        QCOMPARE(lastListQuery(sim()).queryItemValue(u"start"_s), u"1"_s);
        QCOMPARE(page.model()->rowCount(), 3);
        QCOMPARE(page.listView()->currentIndex().row(), 0);
        QCOMPARE(page.listView()->verticalScrollBar()->value(), 0);
        QVERIFY(page.noMoreData());
        QVERIFY(!page.refreshButton()->isAnimating());
        // Only the first notice is checked. If none was emitted, value(0) gives an empty variant,
        // and the comparison fails.
        QCOMPARE(notices.value(0), QVariantList{u"刷新成功"_s});
    }

    // Covers being offline and a dropped request, each before and after a first load. The expected
    // text depends only on offline versus failed.
    void failedLoads_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("loadedBefore");
        QTest::addColumn<QString>("text");

        QTest::newRow("offline, never loaded") << true << false << u"当前网络不可用"_s;
        QTest::newRow("offline, loaded") << true << true << u"当前网络不可用"_s;
        QTest::newRow("failed, never loaded") << false << false << u"网络请求超时请您重试"_s;
        QTest::newRow("failed, loaded") << false << true << u"网络请求超时请您重试"_s;
    }

    void failedLoads()
    {
        QFETCH(bool, offline);
        QFETCH(bool, loadedBefore);
        QFETCH(QString, text);
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"4"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // When loadedBefore is set, a first successful load of 4 rows sets up the state whose
        // survival is checked below.
        if (loadedBefore) {
            QVERIFY(enterAndWait(page));
            QCOMPARE(page.model()->rowCount(), 4);
        }
        // Cleared so that the offline case can show no list request was sent.
        QVERIFY(sim().clearRequests());
        QSignalSpy notices(&page, &TradeListWidget::notify);
        QSignalSpy answer(ServerApi::instance(), &ServerApi::TradeListFinished);
        if (offline) {
            // Offline, entering the page sends nothing. The 200 ms wait gives a request that went
            // out anyway time to reach the simulator.
            ServerApi::instance()->onlineStateChangedResult(false);
            ZVManager::tradeListDirty = true;
            page.NavigatedToPage();
            QTest::qWait(200);
            QCOMPARE(sim().requestCount(u"/tradelist"_s), 0);
        } else {
            // The drop fault spoils the next request, yet the answer signal still arrives, with
            // false as its first argument.
            QVERIFY(sim().fault(u"drop"_s));
            ZVManager::tradeListDirty = true;
            // A page that already shows a list fails through a refresh; a page that has never
            // loaded fails through entering it.
            if (loadedBefore)
                page.startRefresh(); // keeps what is shown until the answer
            else
                page.NavigatedToPage();
            QVERIFY(answer.wait(10000));
            QVERIFY(!answer.at(0).at(0).toBool());
        }
        QVERIFY(!page.isBusy());
        QVERIFY(!page.refreshButton()->isAnimating());
        if (loadedBefore) {
            // The list stays; the failure is a passing notice.
            QCOMPARE(notices.value(0), QVariantList{text});
            QCOMPARE(page.model()->rowCount(), 4);
            QVERIFY(page.listView()->isVisible());
            QVERIFY(!page.listMessage()->isVisible());
            return;
        }
        // With no list to keep, the failure text replaces the view. It is wrapped in the same grey
        // font markup as the empty-list text, and no passing notice is emitted.
        QVERIFY(notices.isEmpty());
        QVERIFY(!page.listView()->isVisible());
        QCOMPARE(page.listMessage()->text(),
                 u"<font color='#969696' size='+2' face='Tahoma'>"_s + text + u"</font>"_s);
        QVERIFY(page.retryButton()->isVisible());

        // Retry once the network is back.
        ServerApi::instance()->onlineStateChangedResult(true);
        // The spy may still hold the failed answer. Clearing it makes the wait below count only
        // the answer to the retry.
        answer.clear();
        QTest::mouseClick(page.retryButton(), Qt::LeftButton);
        QVERIFY(answer.wait(10000));
        QCOMPARE(page.model()->rowCount(), 4);
        QCOMPARE(page.listView()->currentIndex().row(), 0);
        QVERIFY(page.listView()->isVisible());
        QVERIFY(!page.listMessage()->isVisible());
        QVERIFY(!page.retryButton()->isVisible());
    }

    // An empty list is a successful answer, yet it leaves the first-load flag set, unlike a load
    // that brings rows. No retry button is offered.
    void noTradesYet()
    {
        QVERIFY(seed({{u"fresh"_s, u"1"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(enterAndWait(page));
        QCOMPARE(page.model()->rowCount(), 0);
        QCOMPARE(page.listMessage()->text(),
                 u"<font color='#969696' size='+2' face='Tahoma'>当前您还未有交易数据</font>"_s);
        QVERIFY(!page.retryButton()->isVisible());
        QVERIFY(ZVManager::tradeListFirstLoad);
    }

    // The list, newest first: a sale of today, a sale of yesterday, then (made
    // a minute apart) a refused trade, a reversed one and a voided sale.
    void tradeDetail_data()
    {
        // Each row gives the expected button visibility, a piece of the upper detail text, the
        // orange mark and whether the amount is struck through.
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<bool>("voidButton");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<QString>("mark"); // orange "已撤销"/"交易失败", empty: none
        QTest::addColumn<bool>("struck");

        // Only today's sale that has not been voided offers the void button. Yesterday's sale
        // keeps print and resend.
        QTest::newRow("sale of today")
            << 0 << true << true << u"交易类型： &nbsp;消费</p>"_s << QString() << false;
        QTest::newRow("sale of yesterday")
            << 1 << true << false << u"交易类型： &nbsp;消费</p>"_s << QString() << false;
        // A refused trade shows its failure text in place of a trade type and offers no actions.
        // Only the label is expected here, because the long message is checked separately for row
        // 2.
        QTest::newRow("refused") << 2 << false << false << u"失败信息： &nbsp;"_s << u"交易失败"_s
                                 << false;
        QTest::newRow("failed and reversed")
            << 3 << false << false << u"失败信息： &nbsp;交易失败，已冲正</p>"_s << u"交易失败"_s
            << false;
        QTest::newRow("voided sale of today")
            << 4 << true << false << u"交易类型： &nbsp;消费撤销</p>"_s << u"已撤销"_s << true;
    }

    void tradeDetail()
    {
        QFETCH(int, row);
        QFETCH(bool, buttons);
        QFETCH(bool, voidButton);
        QFETCH(QString, shows);
        QFETCH(QString, mark);
        QFETCH(bool, struck);
        // A 40-character failure text: the 7-character phrase repeated 6 times gives 42
        // characters, cut to 40.
        const QString message = QString(u"余额不足请换卡"_s).repeated(6).left(40);
        // Two seeds make the five rows of the data table: two sales with step 1440, then three
        // trades with step 1 carrying the failed, reversed and voided flags and the failure text.
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"2"_s}, {u"step"_s, u"1440"_s}}));
        QVERIFY(seed({{u"trades"_s, u"3"_s},
                      {u"step"_s, u"1"_s},
                      {u"failed"_s, u"1"_s},
                      {u"reversed"_s, u"1"_s},
                      {u"voided"_s, u"1"_s},
                      {u"failtext"_s, message}}));
        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(enterAndWait(page));
        QCOMPARE(page.model()->rowCount(), 5);
        // Selecting a row fills the upper and lower detail texts and the shared ZVManager fields
        // that are checked below.
        page.listView()->setCurrentIndex(page.model()->index(row));
        const TradeListItem &t = page.model()->item(row);

        QVERIFY2(page.upperText().contains(shows), qPrintable(page.upperText()));
        QCOMPARE(page.printButton()->isVisible(), buttons);
        QCOMPARE(page.resendButton()->isVisible(), buttons);
        QCOMPARE(page.voidButton()->isVisible(), voidButton);
        // The serial line and the lower confirmation text appear exactly when the action buttons
        // do.
        QCOMPARE(page.upperText().contains(u"交易编号： &nbsp;"_s + t.syssn), buttons);
        QCOMPARE(page.lowerText().contains(u"本人确认以上交易，同意将其计入账本"_s), buttons);
        if (row == 2) {
            // 40 characters: lines of 14, 20 and 6.
            const QString next = u"</p><p style='line-height:6px'>"_s;
            // mid(34) takes the last 6 characters, and the closing </p> shows that nothing follows
            // them.
            QVERIFY(page.upperText().contains(message.left(14) + next + message.mid(14, 20) + next +
                                              message.mid(34) + u"</p>"_s));
        }

        // What the print, resend and void dialogs read.
        QCOMPARE(ZVManager::syssn, t.syssn);
        QCOMPARE(ZVManager::origClisn, t.clisn);
        QCOMPARE(ZVManager::origBusicd, t.busicd);
        QCOMPARE(ZVManager::origDtm, t.tradeTime);
        QCOMPARE(ZVManager::shownCardNo, t.cardcd);
        // The amount is padded on the left with zeros to at least three digits: 5 becomes 005,
        // while 1250 stays as it is.
        QCOMPARE(ZVManager::txamt, t.txamt.rightJustified(3, u'0'));
        // Only the voided row (4) takes the void trade name. Every other row, the failed ones
        // included, uses the sale name.
        QCOMPARE(ZVManager::tradeName, row == 4 ? u"消费撤销"_s : u"消费"_s);

        // Paints the row into an image of the delegate's fixed row size and asks the delegate for
        // its laid-out text cells, so pixels can be checked against cell geometry.
        const QRect rowRect(QPoint(0, 0), TradeListDelegate::RowSize);
        const QImage painted =
            AccountTestSession::paintRow(*page.delegate(), *page.model(), row, rowRect.size());
        const QList<TextCell> cells = page.delegate()->cells(rowRect, page.model()->index(row));
        // The strike-through runs along the whole of the amount's text.
        const TextCell &amount = cells.first();
        // A one-pixel line at y 18, as long as the amount's natural text width. At least width
        // minus 1 orange pixels along it counts as struck, which allows one pixel of slack.
        const QRect strike(amount.rect.left(), 18, amount.naturalWidth(), 1);
        QCOMPARE(AccountTestSession::pixelsNear(painted, strike, kOrange) >= strike.width() - 1,
                 struck);
        // The mark sits at the right of the second line, as wide as its text.
        const QRect markSearch(140, 36, rowRect.width() - 140, 30);
        const int marked = AccountTestSession::pixelsNear(painted, markSearch, kOrange);
        QCOMPARE(marked > 0, !mark.isEmpty());
        if (!mark.isEmpty()) {
            // The mark must be the last cell, with its right edge 4 px inside the row. Every
            // orange pixel of the search area must fall inside that cell, so the mark is exactly
            // as wide as its text.
            QCOMPARE(cells.last().text, mark);
            QCOMPARE(cells.last().rect.right(), rowRect.right() - 4);
            QCOMPARE(AccountTestSession::pixelsNear(painted, cells.last().rect, kOrange), marked);
        }
    }

    // Realistic rows at the installed fonts: every value shows whole, no two
    // overlap, and nothing is drawn outside the row.
    void rowsShowTheirValuesWhole_data()
    {
        // Each row pairs a set of values with whether the amount cell may be elided. Only the
        // 14-digit amount is expected to be elided.
        QTest::addColumn<QString>("txamt");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("respcd");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<bool>("amountElided");
        QTest::newRow("small sale") << u"1250"_s << u"2026-12-13 21:23:05"_s
                                    << u"622588******1234"_s << u"0000"_s << u"0"_s << false;
        QTest::newRow("debit card limit")
            << u"5000000"_s << u"2026-12-31 23:59:59"_s << u"6222020200112233445"_s << u"0000"_s
            << u"0"_s << false;
        QTest::newRow("failed at the limit")
            << u"5000000"_s << u"2026-12-31 23:59:59"_s << u"6222020200112233445"_s << u"51"_s
            << u"0"_s << false;
        QTest::newRow("voided at the credit limit")
            << u"2000000"_s << u"2026-12-08 08:08:08"_s << u"4367480012345678"_s << u"0000"_s
            << u"2"_s << false;
        QTest::newRow("reversed") << u"88888"_s << u"2026-12-13 00:00:00"_s << u"622588******1234"_s
                                  << u"0000"_s << u"1"_s << false;
        QTest::newRow("beyond any limit: elided")
            << u"99999999999999"_s << u"2026-12-13 21:23:05"_s << u"622588******1234"_s << u"0000"_s
            << u"0"_s << true;
    }

    void rowsShowTheirValuesWhole()
    {
        QFETCH(QString, txamt);
        QFETCH(QString, time);
        QFETCH(QString, card);
        QFETCH(QString, respcd);
        QFETCH(QString, cancel);
        QFETCH(bool, amountElided);
        // The row is built by hand in a bare model, with no server involved, so only the
        // delegate's layout and painting are tested.
        TradeListItem item;
        item.txamt = txamt;
        item.tradeTime = time;
        item.cardcd = card;
        item.respcd = respcd;
        item.cancel = cancel;
        TradeListModel model;
        model.append(item);
        TradeListDelegate delegate;
        const QRect rowRect(QPoint(0, 0), TradeListDelegate::RowSize);
        const QList<TextCell> cells = delegate.cells(rowRect, model.index(0));
        // An empty text means cellsProblem found nothing to report. Any other text is printed with
        // the failure.
        const QString problem = AccountTestSession::cellsProblem(cells, rowRect, amountElided);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // As painted: no ink beyond the row's edges.
        const int margin = 40;
        const QImage painted =
            AccountTestSession::paintRowWithMargin(delegate, model, 0, rowRect.size(), margin);
        QCOMPARE(AccountTestSession::inkOutside(painted, rowRect.translated(margin, margin)), 0);
    }

    // A list that answers after the merchant left for a sale changes the
    // page's own view only: the sale keeps its amount, customer and serial.
    // The listed trade becomes the session's when the merchant acts on it,
    // never while a trade is busy.
    void lateListLeavesTheTradeAlone()
    {
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"2"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Makes the list answer arrive late. That leaves time to hide the page and fill in a sale
        // before the answer comes.
        QVERIFY(sim().fault(u"late"_s, 1, 1500));
        QSignalSpy answer(ServerApi::instance(), &ServerApi::TradeListFinished);
        ZVManager::tradeListDirty = true;
        page.NavigatedToPage();
        page.hide(); // off to the amount page; a sale is typed and swiped
        // These are the ZVManager fields that a row selection writes. Giving them the sale's
        // values lets the checks after the answer show that the late list did not overwrite them.
        ZVManager::txamt = u"1234"_s;
        ZVManager::contact = u"13900000000"_s;
        ZVManager::syssn = u"the-sale"_s;
        ZVManager::displayAmount = u"12.34"_s;
        ZVManager::shownCardNo = u"622588******0001"_s;
        // The scope guard clears the busy flag even if a check below returns early, so later tests
        // never start with a trade busy.
        ZVManager::tradeBusy = true;
        const auto idle = qScopeGuard([] { ZVManager::tradeBusy = false; });
        QVERIFY(answer.wait(10000));
        QVERIFY(answer.at(0).at(0).toBool());
        // Polls, because the rows may reach the model after the answer signal is handled.
        QTRY_VERIFY(page.model()->rowCount() > 0);
        QCOMPARE(ZVManager::txamt, u"1234"_s);
        QCOMPARE(ZVManager::contact, u"13900000000"_s);
        QCOMPARE(ZVManager::syssn, u"the-sale"_s);
        QCOMPARE(ZVManager::displayAmount, u"12.34"_s);
        QCOMPARE(ZVManager::shownCardNo, u"622588******0001"_s);

        // Shown again during the trade: its buttons take nothing.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy print(&page, &TradeListWidget::printReceipt);
        QSignalSpy notices(&page, &TradeListWidget::notify);
        // While a trade is busy, print emits nothing, gives exactly one notice and leaves syssn on
        // the sale.
        QTest::mouseClick(page.printButton(), Qt::LeftButton);
        QCOMPARE(print.size(), 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(ZVManager::syssn, u"the-sale"_s);

        // The trade over, the merchant's print takes the listed trade.
        ZVManager::tradeBusy = false;
        QTest::mouseClick(page.printButton(), Qt::LeftButton);
        QCOMPARE(print.size(), 1);
        // Once the trade is over, print copies the current row's serial into the session. This is
        // the point where the listed trade becomes the session's.
        QCOMPARE(ZVManager::syssn, page.model()->item(page.listView()->currentIndex().row()).syssn);
    }

    // With a single listed trade, which the load selects, each of the three buttons emits its own
    // signal exactly once per click.
    void actionButtonsSignal()
    {
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"1"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(enterAndWait(page));
        QSignalSpy print(&page, &TradeListWidget::printReceipt);
        QSignalSpy resend(&page, &TradeListWidget::showResendMsgReady);
        QSignalSpy repeal(&page, &TradeListWidget::showRepealReady);
        QTest::mouseClick(page.printButton(), Qt::LeftButton);
        QTest::mouseClick(page.resendButton(), Qt::LeftButton);
        QTest::mouseClick(page.voidButton(), Qt::LeftButton);
        QCOMPARE(print.size(), 1);
        QCOMPARE(resend.size(), 1);
        QCOMPARE(repeal.size(), 1);
    }

    // Choosing a second trade while the first picture is on its way shows the
    // second trade's picture, fetched from the folder of its date.
    void signaturePicture()
    {
        QVERIFY(seed({{u"fresh"_s, u"1"_s}, {u"trades"_s, u"2"_s}, {u"step"_s, u"1440"_s}}));
        TradeListWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy pictures(ServerApi::instance(), &ServerApi::DownloadPicCompleted);
        QVERIFY(enterAndWait(page));
        page.listView()->setCurrentIndex(page.model()->index(1));
        const QString syssn = page.model()->item(1).syssn;
        // Two downloads complete: one for row 0, which the load selected, and one for row 1. The
        // label must end up showing the second.
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 2, 10000);
        QTRY_VERIFY(page.signatureLabel()->isVisible());

        // The picture path is /sign/, then the serial's first 8 characters as the folder, then the
        // serial with .jpg.
        const QString path = u"/sign/"_s + syssn.left(8) + u'/' + syssn + u".jpg"_s;
        QCOMPARE(sim().lastRequest(u".jpg"_s).value(u"path"_s).toString(), path);
        // The same picture is fetched from sim().auxBase() so the page's copy can be compared with
        // what the simulator serves.
        const QImage sent = fetchPicture(sim().auxBase() + path);
        QVERIFY(!sent.isNull());
        const QImage shown = page.signatureLabel()->pixmap().toImage();
        // The label holds the picture at 186 by 85. Its centre pixel (93, 42) must match the
        // centre of the served image.
        QCOMPARE(shown.size(), QSize(186, 85));
        QCOMPARE(shown.pixelColor(93, 42), sent.pixelColor(sent.width() / 2, sent.height() / 2));
        const QImage other =
            fetchPicture(sim().auxBase() + u"/sign/"_s + page.model()->item(0).syssn.left(8) +
                         u'/' + page.model()->item(0).syssn + u".jpg"_s);
        // The two served pictures differ, so matching the label to the second one actually tells
        // the trades apart.
        QVERIFY(other.pixelColor(0, 0) != sent.pixelColor(0, 0));
    }

    // Serial numbers with parent-folder steps, a leading slash, a query mark or markup.
    void hostileSerialNumber_data()
    {
        QTest::addColumn<QString>("syssn");
        QTest::newRow("climbs out") << u"../../../etc/passwd"_s;
        QTest::newRow("absolute") << u"/tmp/x"_s;
        QTest::newRow("query") << u"2026?x=1"_s;
        QTest::newRow("markup") << u"<img src=x>"_s;
    }

    void hostileSerialNumber()
    {
        QFETCH(QString, syssn);
        // A list answer built by hand in the head/body table form the page reads. Its one row
        // carries the case's serial.
        const QVariantMap reply{
            {u"respcd"_s, u"0000"_s},
            {u"data"_s,
             QVariantMap{{u"tradelist"_s,
                          QVariantMap{{u"head"_s, QStringList{u"syssn"_s, u"respcd"_s, u"cancel"_s,
                                                              u"txamt"_s}},
                                      {u"body"_s, QVariantList{QStringList{syssn, u"0000"_s, u"0"_s,
                                                                           u"100"_s}}}}}}}};
        TradeListWidget page;
        page.show();
        QVERIFY(sim().clearRequests());
        QSignalSpy pictures(ServerApi::instance(), &ServerApi::DownloadPicCompleted);
        // The answer goes straight to the page's completion handler, with no request made.
        page.RequestTradeListDataCompleted(true, QString::fromUtf8(JsonCodec::serialize(reply)));
        page.listView()->setCurrentIndex(page.model()->index(0));
        QVERIFY(page.printButton()->isVisible());
        // The serial still shows in the detail text, HTML-escaped.
        QVERIFY(page.upperText().contains(syssn.toHtmlEscaped()));
        // No picture download completes within 500 ms and no .jpg is requested, so such a serial
        // never becomes part of a picture path.
        QVERIFY(!pictures.wait(500));
        QCOMPARE(sim().requestCount(u".jpg"_s), 0);
        QVERIFY(!page.signatureLabel()->isVisible());
        QCOMPARE(ZVManager::syssn, syssn); // the void and resend still name the trade
    }

    void serverTextsStayPlain()
    {
        // A failure text holding a link and an entity. Only its first 14 characters, the first
        // detail line, are checked in escaped form.
        const QString markup = u"<a href='http://x/'>点此</a>&amp;"_s;
        QVERIFY(seed({{u"fresh"_s, u"1"_s},
                      {u"trades"_s, u"1"_s},
                      {u"failed"_s, u"1"_s},
                      {u"failtext"_s, markup}}));
        // The merchant name is swapped for one with bold tags during the load. It is restored
        // right after, before any check can return early and leave it changed.
        const QString merchant = ZVManager::merchantName;
        ZVManager::merchantName = u"<b>米拉</b>"_s;
        TradeListWidget page;
        page.show();
        QVERIFY(enterAndWait(page));
        ZVManager::merchantName = merchant;
        const QString text = page.upperText();
        QVERIFY2(text.contains(u"&lt;b&gt;米拉&lt;/b&gt;"_s), qPrintable(text));
        QVERIFY(text.contains(markup.left(14).toHtmlEscaped()));
        // Neither the link nor the bold tag reaches the detail text as markup.
        QVERIFY(!text.contains(u"<a href"_s));
        QVERIFY(!text.contains(u"<b>"_s));
    }
};

QTEST_MAIN(TestTradeListWidget)
#include "tst_tradelistwidget.moc"
