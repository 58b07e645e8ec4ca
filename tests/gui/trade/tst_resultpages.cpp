// The pages that end a trade: approved (6), approved with details (15) and
// failed (7), as real widgets, and the main window's part in them.

#include "ApprovedInfo_Widget.h"
#include "Approved_Widget.h"
#include "Fail_Widget.h"
#include "MainWidget.h"
#include "TitleWidget.h"
#include "ZVManager.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the addresses handed to the desktop instead of opening them.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Both web schemes go to the openUrl slot by name, so a desktop open is recorded and no
    // browser starts; renaming the slot breaks this.
    UrlCatcher()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1StringView(scheme), this, "openUrl");
    }
    // Unregistering lets the next test's catcher take the schemes; each test builds its own
    // catcher on the stack.
    ~UrlCatcher() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1StringView(scheme));
    }
    // Addresses in call order, compared against the single callback or against an empty list.
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl &url) { opened << url; }
};

const QString kCallback = u"https://shop.example.com/paid?order=MIRA-ORDER-0001"_s;

// What a line shows, markup taken as such.
QString shown(const QLabel *label)
{
    // Parses the label's rich text back to plain text, so escaped tags and entities compare as the
    // original characters; unescaped markup would vanish and the comparison would fail.
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

QString line(const QString &text)
{
    // The detail-line markup the pages produce; approvedInfoPage also finds these labels by the
    // 13pt inside it.
    return u"<p style='font-size:13pt;color:#545759'>"_s + text + u"</p>"_s;
}

} // namespace

// Drives the result pages directly and through MainWidget. Every test reads and writes ZVManager's
// static session fields, so init resets them before each one.
class TestResultPages : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        ZVManager::initFixedValues();
    }

    void init()
    {
        // Each page is expected to clear tradeBusy when shown, and setting it here makes that
        // visible.
        ZVManager::tradeBusy = true;
        ZVManager::accountDirty = false;
        ZVManager::resultFromQuery = false;
        ZVManager::callbackUrl = kCallback;
        // The tags and ampersand check that the merchant line escapes the name instead of
        // rendering it as bold.
        ZVManager::merchantShortName = u"米拉咖啡<b>&</b>"_s;
        // 1234 shows as ￥12.34, so the amount is taken in hundredths.
        ZVManager::txamt = u"1234"_s;
    }

    void approvedPage_data()
    {
        QTest::addColumn<QList<int>>("types"); // trades shown one after the other
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("home");
        QTest::addColumn<bool>("orderEnded");
        // home is the page the done button asks for: 2 after a void and 1 otherwise.
        QTest::newRow("sale") << QList<int>{0} << u"交易成功"_s << 1 << false;
        QTest::newRow("void") << QList<int>{1} << u"撤销成功"_s << 2 << false;
        QTest::newRow("sale after a void") << QList<int>{1, 0} << u"交易成功"_s << 1 << false;
        QTest::newRow("order payment after a void")
            << QList<int>{1, 3} << u"交易成功"_s << 1 << true;
    }

    void approvedPage()
    {
        QFETCH(QList<int>, types);
        QFETCH(QString, title);
        QFETCH(int, home);
        QFETCH(bool, orderEnded);
        UrlCatcher urls;
        Approved_Widget page;
        QSignalSpy navigate(&page, &Approved_Widget::signalNavigateToPage);
        QSignalSpy closed(&page, &Approved_Widget::closeWidget);
        // One page object is shown once per type, so state from an earlier trade must not carry
        // over; tradeBusy is set again because each show clears it.
        for (int type : types) {
            ZVManager::tradeType = type;
            ZVManager::tradeBusy = true;
            page.NavigatedToPage();
        }
        QCOMPARE(page.title(), title);
        QCOMPARE(shown(page.merchantLine()), u"商户名称: 米拉咖啡<b>&</b>"_s);
        QCOMPARE(page.amountLine()->text(), line(u"交易金额: ￥12.34"_s));
        QCOMPARE(ZVManager::tradeBusy, false);
        QCOMPARE(ZVManager::accountDirty, true);
        // An order payment hands over to the ordering program at once.
        QCOMPARE(closed.count(), orderEnded ? 1 : 0);
        QCOMPARE(urls.opened, orderEnded ? QList<QUrl>{QUrl(kCallback)} : QList<QUrl>{});
        // The order case stops here: the page has already reset tradeType to 0 and asked for page
        // 1.
        if (orderEnded) {
            QCOMPARE(ZVManager::tradeType, 0);
            QCOMPARE(navigate.count(), 1);
            QCOMPARE(navigate.first().first().toInt(), 1);
            return;
        }
        QCOMPARE(navigate.count(), 0);
        // Printing only emits printClicked; the unchanged navigation count shows the page stays.
        QSignalSpy print(&page, &Approved_Widget::printClicked);
        page.printButton()->click();
        QCOMPARE(print.count(), 1);
        QCOMPARE(navigate.count(), 0);
        page.doneButton()->click();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toInt(), home);
    }

    void approvedInfoPage_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fromQuery");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");

        // A queried repayment nests its fields under trade, while the recharge reply has the same
        // flat shape in both modes.
        const QString repayment =
            uR"({"respcd":"0000","syssn":"20261214000001","trackdata":"622202******0123","txamt":"50000"})"_s;
        const QString repaymentQueried =
            uR"({"respcd":"0000","trade":{"syssn":"20261214000002","trackdata":"622848******9331","txamt":"7"}})"_s;
        const QString recharge =
            uR"({"respcd":"0000","phonenum":"13800138000","txamt":"10000","trackdata":"622202******0123","txdtm":"2026-12-14 09:01:02"})"_s;
        // txamt is in hundredths, so 50000 becomes 500.00元 and 7 becomes 0.07元; the credit card
        // line comes from inCardCd and the debit line from trackdata.
        QTest::newRow("repayment")
            << 4 << false << repayment << u"还款成功"_s
            << QStringList{u"流水号：      20261214000001"_s, u"信用卡卡号：  6225880000000001"_s,
                           u"借记卡卡号：  622202******0123"_s, u"还款金额：    500.00元"_s};
        QTest::newRow("repayment found by a query")
            << 4 << true << repaymentQueried << u"还款成功"_s
            << QStringList{u"流水号：      20261214000002"_s, u"信用卡卡号：  6225880000000001"_s,
                           u"借记卡卡号：  622848******9331"_s, u"还款金额：    0.07元"_s};
        QTest::newRow("recharge") << 5 << false << recharge << u"充值成功"_s
                                  << QStringList{u"交易类型：  手机充值"_s,
                                                 u"手机号：    13800138000"_s,
                                                 u"面值：      100.00元"_s,
                                                 u"交易卡号：  622202******0123"_s,
                                                 u"交易时间：  2026-12-14 09:01:02"_s};
        // The reply is the same as in the direct row, so only the query flag changes the first
        // line's label and spacing.
        QTest::newRow("recharge found by a query")
            << 5 << true << recharge << u"充值成功"_s
            << QStringList{u"充值类型：手机充值"_s, u"手机号：    13800138000"_s,
                           u"面值：      100.00元"_s, u"交易卡号：  622202******0123"_s,
                           u"交易时间：  2026-12-14 09:01:02"_s};
    }

    void approvedInfoPage()
    {
        QFETCH(int, type);
        QFETCH(bool, fromQuery);
        QFETCH(QString, reply);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        ApprovedInfo_Widget page;
        page.show();
        ZVManager::tradeType = type;
        ZVManager::rawTradeReply = reply;
        ZVManager::resultFromQuery = fromQuery;
        ZVManager::inCardCd = u"6225880000000001"_s;
        page.NavigatedToPage();
        QCOMPARE(page.title(), title);
        QStringList texts;
        for (const QLabel *label : page.shownLines()) {
            QVERIFY(label->isVisible());
            texts << label->text();
        }
        QStringList expected;
        for (const QString &text : lines)
            expected << line(text);
        QCOMPARE(texts, expected);
        int visible = 0;
        // Counting every visible 13pt label proves that the other layout's labels stay hidden.
        for (const QLabel *label : page.findChildren<QLabel *>())
            visible += label->isVisible() && label->text().contains(u"13pt"_s) ? 1 : 0;
        QCOMPARE(visible, lines.size()); // one group only
        // Showing the page consumes the query flag.
        QCOMPARE(ZVManager::resultFromQuery, false);
        QCOMPARE(ZVManager::tradeBusy, false);

        QSignalSpy navigate(&page, &ApprovedInfo_Widget::signalNavigateToPage);
        QSignalSpy defaultTab(&page, &ApprovedInfo_Widget::setDefaultTabSignal);
        page.doneButton()->click();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toInt(), 1);
        QCOMPARE(defaultTab.count(), 1);
    }

    void failPage_data()
    {
        QTest::addColumn<QList<int>>("types"); // trades shown one after the other
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("done"); // page asked for by "完  成"
        QTest::addColumn<bool>("defaultTab");
        QTest::addColumn<bool>("orderEnded");
        // A default tab is asked for by types 2, 4 and 5; retry and the callback appear only when
        // the last type is 3.
        QTest::newRow("sale") << QList<int>{0} << u"交易失败"_s << false << 1 << false << false;
        QTest::newRow("void") << QList<int>{1} << u"撤销失败"_s << false << 2 << false << false;
        QTest::newRow("balance query")
            << QList<int>{2} << u"交易失败"_s << false << 1 << true << false;
        QTest::newRow("order payment")
            << QList<int>{3} << u"交易失败"_s << true << 1 << false << true;
        QTest::newRow("repayment") << QList<int>{4} << u"还款失败"_s << false << 1 << true << false;
        QTest::newRow("recharge") << QList<int>{5} << u"充值失败"_s << false << 1 << true << false;
        // These two rows show that retry and order ending are worked out again on each show, from
        // the last type only.
        QTest::newRow("order payment after a sale")
            << QList<int>{0, 3} << u"交易失败"_s << true << 1 << false << true;
        QTest::newRow("sale after an order payment")
            << QList<int>{3, 0} << u"交易失败"_s << false << 1 << false << false;
    }

    void failPage()
    {
        QFETCH(QList<int>, types);
        QFETCH(QString, title);
        QFETCH(bool, retry);
        QFETCH(int, done);
        QFETCH(bool, defaultTab);
        QFETCH(bool, orderEnded);
        UrlCatcher urls;
        Fail_Widget page;
        page.show();
        // The markup must reach the screen as literal text, as shown() checks.
        ZVManager::errorText = u"余额不足 <i>51</i>"_s;
        for (int type : types) {
            ZVManager::tradeType = type;
            ZVManager::tradeBusy = true;
            page.NavigatedToPage();
        }
        QCOMPARE(page.title(), title);
        QCOMPARE(shown(page.messageLine()), u"余额不足 <i>51</i>"_s);
        QCOMPARE(page.retryButton()->isVisible(), retry);
        QCOMPARE(ZVManager::tradeBusy, false);

        QSignalSpy navigate(&page, &Fail_Widget::signalNavigateToPage);
        QSignalSpy tab(&page, &Fail_Widget::setDefaultTabSignal);
        QSignalSpy closed(&page, &Fail_Widget::closeWidget);
        page.doneButton()->click();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toInt(), done);
        QCOMPARE(tab.count(), defaultTab ? 1 : 0);
        QCOMPARE(closed.count(), orderEnded ? 1 : 0);
        // For an order payment, done also emits closeWidget and hands one address to the desktop.
        QCOMPARE(urls.opened.size(), orderEnded ? 1 : 0);
    }

    void failPageRetryOpensTheOrderPage()
    {
        Fail_Widget page;
        ZVManager::tradeType = 3;
        page.NavigatedToPage();
        // Set after NavigatedToPage, which clears it, so that only the retry click can clear it
        // again.
        ZVManager::tradeBusy = true;
        QSignalSpy navigate(&page, &Fail_Widget::signalNavigateToPage);
        page.retryButton()->click();
        QCOMPARE(navigate.count(), 1);
        // Retry asks for page 13 and leaves tradeType at 3.
        QCOMPARE(navigate.first().first().toInt(), 13);
        QCOMPARE(ZVManager::tradeBusy, false);
        QCOMPARE(ZVManager::tradeType, 3);
    }

    void mainWindowHandsOverAnApprovedOrder()
    {
        UrlCatcher urls;
        MainWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // balloonShown marks the window leaving the screen after it hands over the order.
        QSignalSpy balloons(&window, &MainWidget::balloonShown);
        ZVManager::tradeType = 3;
        window.navigatePageManageCenter(MainWidget::ApprovedPage);
        // Hidden to the tray, or minimised where no tray can bring it back.
        QTRY_COMPARE(balloons.count(), 1);
        QVERIFY(!window.isVisible() || window.isMinimized());
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(kCallback)});
        // The return to the amount page comes later from the event loop, so the check polls for
        // it.
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
    }

    void mainWindowSelectsItsDefaultTab()
    {
        MainWidget window;
        // Tab 2 is pressed first, so the reset to 0 after the repayment failure can be seen.
        window.titleWidget()->setDefaultButtonPressed(2);
        ZVManager::tradeType = 4;
        window.navigatePageManageCenter(MainWidget::FailedPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::FailedPage));
        qobject_cast<Fail_Widget *>(window.page(MainWidget::FailedPage))->doneButton()->click();
        QCOMPARE(window.titleWidget()->pressedTab(), 0);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
    }
};

// Builds the QApplication the widgets need and runs the slots in declaration order, with each data
// row as its own case.
QTEST_MAIN(TestResultPages)
#include "tst_resultpages.moc"
