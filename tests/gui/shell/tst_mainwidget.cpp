/*
 * GUI tests for MainWidget, run against a simulated server process that is started once for the
 * whole run, with the program set up in a temporary folder. Before each test, init() puts the
 * shared static session fields in ZVManager back to a logged-out, idle state. Each test then
 * drives a fresh window through its public methods and checks the results through signal spies,
 * the status bar and notify widget texts, the current page index and the ZVManager statics.
 * EntryCounter and FirstPaintWatch observe page entries and the first paint, and ModalAnswer
 * answers the modal boxes the window opens.
 */
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "Login_widget.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "ModalAnswer.h"
#include "NotifyWidget.h"
#include "PendingTrade.h"
#include "PageWidget.h"
#include "ProgramSetup.h"
#include "PushButton.h"
#include "ServerApi.h"
#include "SessionMacKey.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "StatusBar.h"
#include "TitleWidget.h"
#include "Unknown_Widget.h"
#include "ZVManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

// Counts how often a page is entered.
class EntryCounter : public QObject
{
public:
    // Connects one lambda per page index to signalNavigateCompleted. Each completed navigation
    // runs all of them, but only the lambda whose index matches the page now current increments
    // its count, so one completion adds at most one entry.
    explicit EntryCounter(MainWidget *window)
    {
        for (int i = 0; i < MainWidget::PageCount; ++i)
            connect(window, &MainWidget::signalNavigateCompleted, this, [this, window, i] {
                if (window->currentPageIndex() == i)
                    ++entries[i];
            });
    }
    // Zero-initialised and indexed by page index, so currentPageIndex must stay within 0 to
    // PageCount-1 when a navigation completes.
    int entries[MainWidget::PageCount] = {};
};

// Notes whether the server client had a request under way when the window
// was painted for the first time.
class FirstPaintWatch : public QObject
{
public:
    // Installs the watcher on the window, so it must be created before the window is first shown
    // to catch the first paint.
    explicit FirstPaintWatch(QWidget *window) { window->installEventFilter(this); }
    bool painted = false;
    bool requestUnderwayAtPaint = false;

protected:
    // Only the first Paint event is recorded. A QNetworkReply still parented to the ServerApi
    // instance is taken to mean that a request is in flight.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            requestUnderwayAtPaint =
                !ServerApi::instance()->findChildren<QNetworkReply *>().isEmpty();
        }
        // Returning false lets the window still receive and handle its paint.
        return false;
    }
};

class TestMainWidget : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test, so tests clear its recorded requests
    // before checking what they sent.
    SimServerProcess m_sim;
    QTemporaryDir m_dir;

    // Resets only the ZVManager fields listed here. Tests that set others, such as userId,
    // terminalId or serialReader, undo them themselves with scope guards.
    static void resetSession()
    {
        ZVManager::loggedIn = false;
        ZVManager::tradeBusy = false;
        ZVManager::tradeType = 0;
        ZVManager::currentTab = 0;
        ZVManager::initDone = false;
        ZVManager::noticeText.clear();
        ZVManager::nineSquareDirty = false;
        ZVManager::orderNo.clear();
        ZVManager::callbackUrl.clear();
    }

    // Builds a successful Init answer body ("respcd" "0000" plus a domain) and merges the caller's
    // keys into it, for example {"extend": {...}}, so initCompleted can be fed without a network
    // round trip.
    static QString initReply(const QVariantMap &extra)
    {
        QVariantMap reply{{u"respcd"_s, u"0000"_s}, {u"domain"_s, u"127.0.0.1:1"_s}};
        reply.insert(extra);
        return QString::fromUtf8(JsonCodec::serialize(reply));
    }

private slots:
    // The server has to be running before setUpProgramFor, which configures the program to use it.
    // A failure aborts the whole test case with the error text.
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_dir.path(), &error), qPrintable(error));
    }

    // QtTest runs init before every test function, so no test depends on the session left by the
    // one before it.
    void init() { resetSession(); }

    void startsOnLoginPageAndChecksForUpdates()
    {
        MainWidget window;
        // balloonShown carries the title, text and display time as arguments 0, 1 and 2.
        QSignalSpy balloons(&window, &MainWidget::balloonShown);
        FirstPaintWatch firstPaint(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window opens on the login page at its minimum size.
        QCOMPARE(window.currentPageIndex(), int(MainWidget::LoginPage));
        QCOMPARE(window.minimumSize(), QSize(800, 600));
        // The first show sends Init; the login button waits for its answer.
        QVERIFY(!window.loginPage()->loginButton()->isEnabled());
        // The window is on screen before the request goes out.
        QTRY_VERIFY(firstPaint.painted);
        // No reply object existed at the first paint, so the Init request is sent only after the
        // window is on screen.
        QVERIFY(!firstPaint.requestUnderwayAtPaint);
        QTRY_VERIFY(ZVManager::initDone);
        QVERIFY(window.loginPage()->loginButton()->isEnabled());
        // Exactly one balloon, carrying the notice text that the Init answer produced.
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(balloons.at(0).at(1).toString(), ZVManager::noticeText);
        QVERIFY(ZVManager::noticeText.startsWith(u"欢迎使用卓维MIRA！"_s));
        // The API base URL is taken from the Init answer and ends in /v2.
        QVERIFY(ZVManager::apiBaseUrl.endsWith(u"/v2"_s));
        // No reader on this machine.
        QCOMPARE(window.statusBar()->stateText(), u"MIRA未连接"_s);

        // A check the merchant asks for later, with no update on offer.
        window.checkUpdate();
        // The update check answers asynchronously, so the test waits for the notify text and then
        // checks that the same text went out as a balloon.
        QTRY_COMPARE(window.notifyWidget()->text(), u"已是最新版本"_s);
        QVERIFY(window.notifyWidget()->isVisible());
        QCOMPARE(balloons.last().at(1).toString(), u"已是最新版本"_s);
    }

    // A failed Init must re-enable the login button without marking initialisation as done.
    void failedInitGivesBackTheLoginButton()
    {
        MainWidget window;
        // Set before checkUpdate so that the Init request is the one the simulated server drops.
        QVERIFY(m_sim.fault(u"drop"_s));
        window.checkUpdate();
        // The button is disabled as soon as the request goes out, before any answer comes back.
        QVERIFY(!window.loginPage()->loginButton()->isEnabled());
        QTRY_VERIFY(window.loginPage()->loginButton()->isEnabled());
        QVERIFY(!ZVManager::initDone);
    }

    // Notices of up to 70 characters are kept whole. Longer ones are cut to their first 69
    // characters, so 71 gives 69.
    void noticeLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");
        QTest::newRow("70 stays whole") << 70 << 70;
        QTest::newRow("71 is cut to 69") << 71 << 69;
    }

    void noticeLength()
    {
        QFETCH(int, length);
        QFETCH(int, kept);
        MainWidget window;
        // The notice is built from one repeated character so that only its length matters.
        const QString notice(length, u'通');
        window.initCompleted(true, initReply({{u"extend"_s, QVariantMap{{u"notify"_s, notice}}}}));
        QCOMPARE(ZVManager::noticeText, notice.left(kept));
    }

    // Bounds are text in yyyy-MM-dd HH:mm:ss form, relative to the server clock. A blank or null
    // bound makes the notice show whatever the other bound says, for example a past end with a
    // blank start.
    void noticeTimeWindow_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("shown");
        // Offsets of whole days keep each row clear of the boundaries while the test runs.
        const QDateTime now = ZVManager::serverNow();
        const auto text = [&](int days) {
            return now.addDays(days).toString(u"yyyy-MM-dd HH:mm:ss"_s);
        };
        QTest::newRow("inside") << text(-1) << text(1) << true;
        QTest::newRow("over") << text(-2) << text(-1) << false;
        QTest::newRow("not yet") << text(1) << text(2) << false;
        QTest::newRow("no start") << u"  "_s << text(-1) << true;
        QTest::newRow("no end") << text(1) << QString() << true;
    }

    void noticeTimeWindow()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, shown);
        MainWidget window;
        ZVManager::initDone = true; // no welcome text in the way
        const QVariantMap extend{
            {u"notify"_s, u"系统维护"_s}, {u"startTime"_s, start}, {u"endTime"_s, end}};
        window.initCompleted(true, initReply({{u"extend"_s, extend}}));
        // A notice outside its window leaves noticeText empty rather than unchanged.
        QCOMPARE(ZVManager::noticeText, shown ? u"系统维护"_s : QString());
    }

    // Indices outside the pages, such as 16 and -1, are ignored, so the window stays on page 0 and
    // enters nothing. When two requests come back to back, only the second page is entered.
    void navigationFades_data()
    {
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<int>("finalPage");
        QTest::addColumn<int>("entriesOfFinal");
        QTest::newRow("to page 2") << QList<int>{2} << 2 << 1;
        QTest::newRow("to 16 shows nothing new") << QList<int>{16} << 0 << 0;
        QTest::newRow("to -1 shows nothing new") << QList<int>{-1} << 0 << 0;
        QTest::newRow("quick second request wins, entered once") << QList<int>{2, 3} << 3 << 1;
    }

    void navigationFades()
    {
        QFETCH(QList<int>, requests);
        QFETCH(int, finalPage);
        QFETCH(int, entriesOfFinal);
        MainWidget window;
        EntryCounter counter(&window);
        // Requests are issued without waiting, so a second one lands during the first one's fade.
        for (int page : requests)
            window.navigatePageManageCenter(page);
        // Three fade durations cover a fade out and a fade in, with margin to spare.
        QTest::qWait(MainWidget::FadeMs * 3);
        QCOMPARE(window.currentPageIndex(), finalPage);
        QCOMPARE(counter.entries[finalPage], entriesOfFinal);
        // After any sequence of requests, exactly one page may be visible inside the window.
        int visible = 0;
        for (int i = 0; i < MainWidget::PageCount; ++i)
            visible += window.page(i)->isVisibleTo(&window) ? 1 : 0;
        QCOMPARE(visible, 1);
        // No page other than the final one was entered, not even briefly during a superseded fade.
        for (int i = 0; i < MainWidget::PageCount; ++i) {
            if (i != finalPage)
                QCOMPARE(counter.entries[i], 0);
        }
    }

    void minimiseDuringTradeAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("minimised");
        // Each row is named after the button text that ModalAnswer presses.
        QTest::newRow("是") << u"是"_s << true;
        QTest::newRow("否") << u"否"_s << false;
    }

    void minimiseDuringTradeAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, minimised);
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ZVManager::tradeBusy = true;
        // Created before showMini because the question box is modal and would block the call until
        // answered.
        ModalAnswer box(answer);
        window.showMini();
        QVERIFY(box.answered());
        QCOMPARE(box.title(), u"提示"_s);
        QCOMPARE(box.text(), u"支付还未完成，请确认是否最小化？"_s);
        QCOMPARE(window.isMinimized(), minimised);
    }

    // Uses the same rows as the minimise test: "是" minimises and "否" keeps the window up.
    void closeButtonDuringTradeAsks_data() { minimiseDuringTradeAsks_data(); }

    // The close button asks the same question during a trade. Only a "yes" minimises and shows the
    // notification-centre balloon, and neither answer sets nineSquareDirty.
    void closeButtonDuringTradeAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, minimised);
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ZVManager::tradeBusy = true;
        QSignalSpy balloons(&window, &MainWidget::balloonShown);
        ModalAnswer box(answer);
        window.hideMainWidget();
        QVERIFY(box.answered());
        QCOMPARE(window.isMinimized(), minimised);
        QCOMPARE(balloons.count(), minimised ? 1 : 0);
        if (minimised)
            QCOMPARE(balloons.at(0).at(0).toString(), u"MIRA通知中心"_s);
        QVERIFY(!ZVManager::nineSquareDirty);
    }

    // Without a trade, the close button minimises at once without asking, sets nineSquareDirty and
    // shows a 3000 ms balloon.
    void closeButtonWithoutTrade()
    {
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy balloons(&window, &MainWidget::balloonShown);
        window.hideMainWidget();
        QVERIFY(window.isMinimized());
        QVERIFY(ZVManager::nineSquareDirty);
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(balloons.at(0).at(0).toString(), u"MIRA提示"_s);
        QCOMPARE(balloons.at(0).at(1).toString(), u"我被最小化到这里了"_s);
        QCOMPARE(balloons.at(0).at(2).toInt(), 3000);
    }

    // The unknown-result page hands the window over to an ordering program and
    // selects the default tab through the window.
    void unknownPageReachesTheWindow()
    {
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *page = qobject_cast<Unknown_Widget *>(window.page(MainWidget::UnknownPage));
        QVERIFY(page);
        // Another tab is checked first so that the reset to tab 0 caused by setDefaultTabSignal
        // can be seen.
        window.titleWidget()->tabButton(2)->setChecked(true);
        emit page->setDefaultTabSignal();
        QCOMPARE(window.titleWidget()->pressedTab(), 0);
        // closeWidget from the page ends with the window minimised.
        emit page->closeWidget();
        QVERIFY(window.isMinimized());
    }

    // No new card is taken while one of the merchant's trades is unsettled
    // and the program can still settle it: its query comes first. One only
    // customer service can settle (owed a reversal the server has none of)
    // does not hold the merchant up.
    void unsettledTradeComesBeforeTheNextCard_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<bool>("owed");
        QTest::addColumn<int>("page");
        // Trade types 0 and 5 follow the program's numbering, where 0 is a sale. The page column
        // is where asking for the swipe page ends up.
        QTest::newRow("sale left unknown") << 0 << false << int(MainWidget::UnknownPage);
        QTest::newRow("sale owed a reversal") << 0 << true << int(MainWidget::UnknownPage);
        QTest::newRow("recharge for customer service") << 5 << true << int(MainWidget::SwipePage);
    }

    void unsettledTradeComesBeforeTheNextCard()
    {
        QFETCH(int, tradeType);
        QFETCH(bool, owed);
        QFETCH(int, page);
        // These ids are set before the pending trade is recorded, and the recording step needs
        // them.
        ZVManager::loggedIn = true;
        ZVManager::userId = u"gate"_s;
        ZVManager::terminalId = u"1000000001"_s;
        ZVManager::psamId = u"a1b2c3d4e5f60708"_s;
        // The guard runs even when a QVERIFY returns early, so no pending-trade folder or user id
        // leaks into later tests.
        const auto cleanUp = qScopeGuard([] {
            QDir(PendingTrade::folder()).removeRecursively();
            ZVManager::userId.clear();
            ZVManager::tradeBusy = false;
        });
        // The earlier trade, as the trading page recorded it.
        ZVManager::tradeType = tradeType;
        ZVManager::clisn = u"000321"_s;
        ZVManager::txdtm = u"2026-12-14 09:00:00"_s;
        ZVManager::txamt = u"4200"_s;
        // Records the earlier trade as sent and unsettled. For owed rows it is also marked as
        // owing a reversal.
        QVERIFY(PendingTrade::paymentSent());
        if (owed)
            QVERIFY(PendingTrade::reversalOwed());
        // A new sale typed on the amount page.
        ZVManager::tradeType = 0;
        ZVManager::clisn.clear();
        ZVManager::txamt = u"999"_s;

        MainWidget window;
        // Asks for the swipe page. The window either goes there or turns to the unknown-result
        // page for the earlier trade.
        window.navigatePageManageCenter(MainWidget::SwipePage);
        QTRY_COMPARE(window.currentPageIndex(), page);
        if (page == MainWidget::UnknownPage) {
            QCOMPARE(window.notifyWidget()->text(), u"上一笔交易的结果未知，正在查询"_s);
            // The earlier trade's serial number and amount are loaded back into ZVManager, and
            // whether a reversal is owed is preserved.
            QCOMPARE(ZVManager::clisn, u"000321"_s);
            QCOMPARE(ZVManager::txamt, u"4200"_s);
            QCOMPARE(PendingTrade::isReversalOwed(), owed);
        } else {
            // For a recharge, the new sale's amount is left untouched.
            QCOMPARE(ZVManager::txamt, u"999"_s);
        }
    }

    void logoutDuringTradeIsRefused()
    {
        MainWidget window;
        window.navigatePageManageCenter(MainWidget::AmountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        ZVManager::loggedIn = true;
        ZVManager::tradeBusy = true;
        // Cleared so that any earlier logout request cannot satisfy the final check.
        m_sim.clearRequests();
        window.logoutAccount();
        QCOMPARE(window.notifyWidget()->text(), u"当前不允许注销"_s);
        // Waits two fades so that a navigation started by mistake would have shown by now.
        QTest::qWait(MainWidget::FadeMs * 2);
        QCOMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        QVERIFY(ZVManager::loggedIn);
        QVERIFY(m_sim.lastRequest(u"/merchant/v1/logout"_s).isEmpty());
    }

    void logoutResetsSession()
    {
        MainWidget window;
        window.navigatePageManageCenter(MainWidget::TradeListPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::TradeListPage));
        ZVManager::loggedIn = true;
        ZVManager::currentTab = 1;
        ZVManager::tradeListDirty = ZVManager::accountDirty = false;
        // Tab 1 is pressed so that its reset to -1 can be seen after logout.
        window.titleWidget()->setDefaultButtonPressed(1);
        // A leftover file in the temporary folder that logout must delete.
        QFile leftover(ZVManager::tempDir + u"/sign.png"_s);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        QSignalSpy deleteTools(&window, &MainWidget::signalDeleteToolWidget);
        m_sim.clearRequests();

        window.logoutAccount();

        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::LoginPage));
        QVERIFY(!ZVManager::loggedIn);
        QCOMPARE(ZVManager::currentTab, 0);
        QVERIFY(ZVManager::tradeListDirty && ZVManager::accountDirty);
        QVERIFY(ZVManager::tradeListFirstLoad);
        QCOMPARE(window.titleWidget()->pressedTab(), -1);
        QCOMPARE(deleteTools.count(), 1);
        QVERIFY(!QFile::exists(leftover.fileName()));
        // The logout request reaches the server asynchronously, after the page change, so the test
        // polls for it.
        QTRY_VERIFY(!m_sim.lastRequest(u"/merchant/v1/logout"_s).isEmpty());
    }

    // Deleting temporary files removes plain top-level files, hidden ones included, but leaves
    // subfolders with their contents and symbolic links, and it never touches a link's target.
    void deleteAllTempFilesKeepsFoldersAndLinks()
    {
        MainWidget window;
        QDir temp(ZVManager::tempDir);
        QVERIFY(temp.mkpath(u"keep/inner"_s));
        QFile outside(m_dir.filePath(u"outside.txt"_s));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        // The link's target lies outside the temporary folder, so following the link would delete
        // a file the program does not own.
        QVERIFY(QFile::link(outside.fileName(), temp.filePath(u"link"_s)));
        for (const QString &name : {u"a.png"_s, u".hidden"_s, u"keep/inner/b.png"_s}) {
            // Each QFile is opened and closed again when it leaves scope, which leaves an empty
            // file behind.
            QFile f(temp.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        window.deleteAllTempFiles();
        QVERIFY(!temp.exists(u"a.png"_s));
        QVERIFY(!temp.exists(u".hidden"_s));
        QVERIFY(temp.exists(u"keep/inner/b.png"_s));
        QVERIFY(QFileInfo(temp.filePath(u"link"_s)).isSymLink());
        QVERIFY(outside.exists());
        // The link is removed so that later tests start from a temporary folder without it.
        QFile::remove(temp.filePath(u"link"_s));
    }

    void orderMessage_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("decodeError");
        // An order message is the prefix order_pay_mode followed by JSON holding orderNo and
        // callbackUrl.
        const QString good =
            u"order_pay_mode{\"orderNo\":\"A1\",\"callbackUrl\":\"https://shop.example/back\"}"_s;
        // When logged in, a valid order goes to page 13 and is taken. Before login the window
        // stays on page 0, yet the order is still stored.
        QTest::newRow("logged in") << true << false << good << 13 << QString() << false;
        QTest::newRow("before login") << false << false << good << 0 << QString() << false;
        QTest::newRow("during a trade")
            << true << true << good << 1 << u"交易中，请稍后重新进行订单支付"_s << false;
        QTest::newRow("empty order")
            << true << false << u"order_pay_mode{}"_s << 1 << QString() << true;
        // A local file URL as callback is rejected with the same decode-error box as an empty
        // order or text that is not JSON.
        QTest::newRow("local program as callback")
            << true << false
            << u"order_pay_mode{\"orderNo\":\"A1\",\"callbackUrl\":\"file:///bin/sh\"}"_s << 1
            << QString() << true;
        QTest::newRow("not json") << true << false << u"order_pay_mode{orderNo"_s << 1 << QString()
                                  << true;
        // Any other text only brings the window forward and changes nothing else.
        QTest::newRow("bring forward")
            << true << false << u"other instance"_s << 1 << QString() << false;
    }

    void orderMessage()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, busy);
        QFETCH(QString, message);
        QFETCH(int, page);
        QFETCH(QString, notice);
        QFETCH(bool, decodeError);
        MainWidget window;
        if (loggedIn) {
            window.navigatePageManageCenter(MainWidget::AmountPage);
            QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        }
        ZVManager::loggedIn = loggedIn;
        ZVManager::tradeBusy = busy;
        // Presses OK on a decode-error box if one opens. answered() then reports whether a box was
        // shown.
        ModalAnswer box(u"OK"_s);
        window.receiveMessage(message);
        QTest::qWait(MainWidget::FadeMs * 3);
        QCOMPARE(window.currentPageIndex(), page);
        QCOMPARE(box.answered(), decodeError);
        if (decodeError) {
            QCOMPARE(box.title(), u"Tip"_s);
            QCOMPARE(box.text(), u"Data decode error, Try again"_s);
        }
        if (!notice.isEmpty())
            QCOMPARE(window.notifyWidget()->text(), notice);
        // An order counts as taken when it reached page 13, or when it parsed before login. A
        // taken order leaves tradeType 3 and orderNo A1 set.
        const bool taken = page == 13 || (!loggedIn && !busy && !decodeError &&
                                          message.startsWith(u"order_pay_mode"_s));
        QCOMPARE(ZVManager::tradeType, taken ? 3 : 0);
        QCOMPARE(ZVManager::orderNo, taken ? u"A1"_s : QString());
    }

    // Another program's start brings the window forward, unless a trade is in
    // progress: then the window stays as the merchant has it (here minimised).
    void messageDuringTradeLeavesWindowAlone_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("notice");
        const QString order =
            u"order_pay_mode{\"orderNo\":\"A1\",\"callbackUrl\":\"https://shop.example/back\"}"_s;
        const QString refused = u"交易中，请稍后重新进行订单支付"_s;
        // When idle, both kinds of message restore the window. During a trade it stays minimised,
        // and even an empty order gets the refusal notice instead of the decode check.
        QTest::newRow("bring forward") << false << u"other instance"_s << true << QString();
        QTest::newRow("order") << false << order << true << QString();
        QTest::newRow("bring forward during a trade")
            << true << u"other instance"_s << false << QString();
        QTest::newRow("order during a trade") << true << order << false << refused;
        QTest::newRow("invalid order during a trade")
            << true << u"order_pay_mode{}"_s << false << refused;
    }

    void messageDuringTradeLeavesWindowAlone()
    {
        QFETCH(bool, busy);
        QFETCH(QString, message);
        QFETCH(bool, restored);
        QFETCH(QString, notice);
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.navigatePageManageCenter(MainWidget::AmountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        ZVManager::loggedIn = true;
        // Minimised after the navigation so that a restore can be observed.
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        ZVManager::tradeBusy = busy;
        window.receiveMessage(message);
        QTest::qWait(MainWidget::FadeMs * 3);
        QCOMPARE(window.isMinimized(), !restored);
        if (!notice.isEmpty())
            QCOMPARE(window.notifyWidget()->text(), notice);
        if (busy)
            QCOMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
    }

    // Invalid orders keep arriving through the event loop while the first
    // box is open: one box shows, and none is opened inside another's loop.
    void invalidOrdersOpenOneBox()
    {
        MainWidget window;
        window.navigatePageManageCenter(MainWidget::AmountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        ZVManager::loggedIn = true;
        // Collects visible top-level message boxes that show the decode-error text.
        const auto decodeBoxes = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->text() == u"Data decode error, Try again"_s)
                    boxes << box;
            }
            return boxes;
        };
        constexpr int kMessages = 4;
        int delivered = 0;
        int most = 0;
        // Restarted at each delivery, so the watcher can wait for a quiet spell after the last
        // message.
        QElapsedTimer sinceLast;
        sinceLast.start();
        // Each message comes by an event of its own, as from the channel.
        for (int i = 0; i < kMessages; ++i) {
            // A queued call runs each message on its own pass of the event loop. If an open box
            // ran its own loop, the later messages would be delivered inside it.
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    ++delivered;
                    sinceLast.start();
                    window.receiveMessage(u"order_pay_mode{}"_s);
                },
                Qt::QueuedConnection);
        }
        // Counts the boxes and, once every message is in, answers them; it
        // also runs inside a box's own loop, should one wait there.
        QTimer watcher;
        // Polls every 10 ms and keeps in most the largest number of boxes open at the same time.
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, &window, [&] {
            most = std::max(most, int(decodeBoxes().size()));
            // Answers only after all four messages are in and 200 ms have passed, so every message
            // arrives while the first box is still open.
            if (delivered == kMessages && sinceLast.elapsed() > 200) {
                for (QMessageBox *box : decodeBoxes())
                    box->done(QMessageBox::Ok);
            }
        });
        watcher.start();
        QTRY_COMPARE(delivered, kMessages);
        QTRY_VERIFY(decodeBoxes().isEmpty());
        // A maximum of one open box shows that no message opened a second box, nested or not.
        QCOMPARE(most, 1);
        QCOMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
        QCOMPARE(ZVManager::tradeType, 0);
    }

    void readerUnpluggedDuringSwipeReturns_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<int>("page");
        // Trade types 0, 1, 2, 3 and 5 return to pages 1, 2, 12, 13 and 14.
        QTest::newRow("sale") << 0 << 1;
        QTest::newRow("void") << 1 << 2;
        QTest::newRow("balance") << 2 << 12;
        QTest::newRow("order") << 3 << 13;
        QTest::newRow("recharge") << 5 << 14;
    }

    void readerUnpluggedDuringSwipeReturns()
    {
        QFETCH(int, tradeType);
        QFETCH(int, page);
        MainWidget window;
        // The trade is set before the swipe page starts on it: whichever comes
        // first, the page's own failure or the reader check, returns it home.
        ZVManager::tradeBusy = true;
        ZVManager::tradeType = tradeType;
        // Cleared so the test can see whether the return sets it.
        ZVManager::webReloadWanted = false;
        window.navigatePageManageCenter(MainWidget::SwipePage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::SwipePage));
        window.CheckMIRA(); // no reader here: it is reported gone
        QTRY_COMPARE(window.currentPageIndex(), page);
        // The order page takes the order up again at once: querying it is
        // part of the order payment.
        QCOMPARE(ZVManager::tradeBusy, page == MainWidget::OrderPage);
        QCOMPARE(ZVManager::webReloadWanted, page == 14);
        // The reader check has also finished.
        QTRY_VERIFY(!window.isChecking());
    }

    // A serial reader whose ids hold letters: they are kept in the form the
    // swipe page and the server requests use, and they key the swipe MAC the
    // reader checks.
    void serialReaderIdsAreStoredForThePages()
    {
        SimReaderProcess reader;
        {
            // Written in its own scope so that QSettings flushes the file when destroyed, before
            // the reader process starts and reads it.
            QSettings ini(QDir(reader.stateDir()).filePath(u"reader.ini"_s), QSettings::IniFormat);
            ini.setValue(u"reader/terminal_id"_s, u"3130AABBCCDD45464748"_s);
            ini.setValue(u"reader/psam_id"_s, u"5053414D0000ABCD"_s);
            ini.setValue(u"reader/check_key"_s, u"8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061"_s);
        }
        QVERIFY(reader.start());
        // Points the program at the simulated serial port. The guard below undoes this and closes
        // the port even when a check fails.
        DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, reader.portName());
        const auto restore = qScopeGuard([] {
            DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, QString());
            MiraPort::instance()->ClosePort();
            ZVManager::serialReader = false;
            ZVManager::terminalId.clear();
            ZVManager::psamId.clear();
        });

        MainWidget window;
        window.CheckMIRA();
        QTRY_COMPARE(window.statusBar()->stateText(), u"MIRA已连接"_s);
        QVERIFY(!window.isChecking());
        QVERIFY(ZVManager::serialReader);
        QCOMPARE(ZVManager::serialPortName, reader.portName());
        QCOMPARE(ZVManager::terminalId, u"3130AABBCCDD45464748"_s);
        // The PSAM id is stored in lower case, while the terminal id keeps its letters as given:
        // "5053414D0000ABCD" becomes "5053414d0000abcd".
        QCOMPARE(ZVManager::psamId, u"5053414d0000abcd"_s);

        MiraPort *port = MiraPort::instance();
        // The MAC key is derived from the reader's check key and the stored terminal id. The
        // reader accepting the swipe shows that the stored id keys the same MAC.
        port->setMacKey(
            sessionMacKey(reader.readerValue(u"reader/check_key"_s), ZVManager::terminalId));
        QSignalSpy trade(port, &MiraPort::TradeReady);
        port->CommandSwipe(100, "123", "AB", 60, "20150108123456");
        // A swipe answer can take up to 10 seconds.
        QVERIFY(trade.wait(10000));
        QCOMPARE(trade.at(0).at(3).toBool(), true);
        // The reader's swipe event carries no refusal, so it accepted the MAC.
        QVERIFY(!reader.waitEvent("swipe").contains("refused"));
    }

    // Without word from the system of a device change, the serial reader that
    // went away is noticed by its port: the readers are checked again.
    void serialReaderGoneChecksAgain()
    {
        // Held in a unique_ptr so the reader process can be ended mid-test with reset().
        auto reader = std::make_unique<SimReaderProcess>();
        QVERIFY(reader->start());
        DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, reader->portName());
        const auto restore = qScopeGuard([] {
            DeploymentConfig::instance().set(ConfigKey::ReaderSerialPort, QString());
            MiraPort::instance()->ClosePort();
            ZVManager::serialReader = false;
        });

        MainWidget window;
        window.CheckMIRA();
        QTRY_COMPARE(window.statusBar()->stateText(), u"MIRA已连接"_s);
        QVERIFY(ZVManager::serialReader);
        // Ending the simulated reader takes its port away without any device-change notice from
        // the system.
        reader.reset();
        // No PC/SC reader here either: found missing, without the settling wait.
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->stateText(), u"MIRA未连接"_s,
                                  MainWidget::DeviceSettleMs / 2);
        QVERIFY(!ZVManager::serialReader);
        QVERIFY(!MiraPort::instance()->isOpen());
    }

    // While the status shows connected, a device change triggers an immediate check.
    void deviceChangeWhileConnectedChecksAtOnce()
    {
        MainWidget window;
        window.statusBar()->showConnectedMessage();
        window.deviceChanged(); // no reader here: found missing without the settling wait
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->stateText(), u"MIRA未连接"_s,
                                  MainWidget::DeviceSettleMs / 2);
        QVERIFY(!window.isChecking());
    }

    // While the status shows disconnected, a device change first waits DeviceSettleMs, showing the
    // checking text throughout.
    void deviceChangeWhileDisconnectedWaits()
    {
        MainWidget window;
        window.statusBar()->showDisConnectedMessage();
        window.deviceChanged();
        QCOMPARE(window.statusBar()->stateText(), u"正在检测MIRA..."_s);
        QVERIFY(window.isChecking());
        // A second device change during the wait neither restarts it nor starts another check.
        window.deviceChanged(); // ignored while a check is under way
        // One second before the settle wait ends, the check has still not reported.
        QTest::qWait(MainWidget::DeviceSettleMs - 1000);
        QCOMPARE(window.statusBar()->stateText(), u"正在检测MIRA..."_s);
        QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->stateText(), u"MIRA未连接"_s, 3000);
        QVERIFY(!window.isChecking());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order. The moc include
// is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWidget)
#include "tst_mainwidget.moc"
