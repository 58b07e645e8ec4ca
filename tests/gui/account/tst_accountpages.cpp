// The trade list, account and balance pages inside the main window: entered
// through its navigation, and the account page emptied at logout.

#include "AccountTestSession.h"

#include "AccountWidget.h"
#include "BalanceWidget.h"
#include "Login_widget.h"
#include "MainWidget.h"
#include "ServerApi.h"
#include "SettlementListModel.h"
#include "ToolsWidget.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "WebViewPage.h"
#include "ZVManager.h"
#include "toolButtonWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

class TestAccountPages : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        QVERIFY(!m_session.sim().seed({{u"trades"_s, u"12"_s}, {u"step"_s, u"1440"_s}}).isEmpty());
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
        ZVManager::miraConnected = true;
    }

    void pagesThroughTheWindow()
    {
        MainWidget window;
        auto *trades = qobject_cast<TradeListWidget *>(window.page(MainWidget::TradeListPage));
        auto *account = qobject_cast<AccountWidget *>(window.page(MainWidget::AccountPage));
        auto *balance = qobject_cast<BalanceWidget *>(window.page(MainWidget::BalancePage));
        QVERIFY(trades && account && balance);

        window.navigatePageManageCenter(MainWidget::TradeListPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::TradeListPage));
        QTRY_COMPARE_WITH_TIMEOUT(trades->model()->rowCount(), 10, 10000);

        window.navigatePageManageCenter(MainWidget::AccountPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AccountPage));
        QTRY_COMPARE_WITH_TIMEOUT(account->settlementModel()->rowCount(), 10, 10000);
        QTRY_VERIFY(!ZVManager::accountDirty);
        QVERIFY(account->todayCountText().contains(u"1笔"_s));

        window.navigatePageManageCenter(MainWidget::BalancePage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::BalancePage));
        QVERIFY(!balance->introduction()->isHidden());

        // After logout nothing of the merchant's account is left to see.
        window.logoutAccount();
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::LoginPage));
        QCOMPARE(account->settlementModel()->rowCount(), 0);
        QVERIFY(account->todayCountText().contains(u"0笔"_s));
        QVERIFY(account->headerText().isEmpty());
    }

    // The tools page is filled after a login and emptied at logout; the web
    // page is there from the start, its engine not yet.
    void toolsAndWebPageThroughTheWindow()
    {
        QString error;
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
        QVERIFY(m_session.sim().setToolList(4, 2));
        MainWidget window;
        auto *tools = qobject_cast<ToolsWidget *>(window.page(MainWidget::ToolsPage));
        auto *web = qobject_cast<WebViewPage *>(window.page(MainWidget::WebPage));
        QVERIFY(tools && web);
        QVERIFY(!web->backend());

        emit window.loginPage()->loginSuccess();
        QTRY_COMPARE_WITH_TIMEOUT(tools->toolButtons().size(), 4, 10000);
        QCOMPARE(tools->buttonGrid()->count(), 4);

        // The balance button leads through the window to the balance page.
        window.navigatePageManageCenter(MainWidget::ToolsPage);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::ToolsPage));
        tools->toolButtons().at(2)->button()->click();
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::BalancePage));

        window.logoutAccount();
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::LoginPage));
        QCOMPARE(tools->buttonGrid()->count(), 0);
        QVERIFY(!tools->bannerTimer()->isActive());
        QVERIFY(ZVManager::nineSquareDirty);
        QVERIFY(!web->backend());
    }

    // The trade list's page and the account page's day totals are separate
    // requests: the account page asking while a slow page of trades is on
    // its way leaves both answers to arrive, and no spinner left turning.
    void pagesKeepTheirOwnRequests()
    {
        QString error;
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
        TradeListWidget trades;
        AccountWidget account;
        QVERIFY(m_session.sim().fault(u"late"_s, 1, 1500));
        trades.NavigatedToPage();
        QVERIFY(trades.isBusy());
        QSignalSpy pages(ServerApi::instance(), &ServerApi::TradeListFinished);
        QSignalSpy totals(ServerApi::instance(), &ServerApi::TodayStatFinished);
        account.NavigatedToPage();
        QVERIFY(totals.wait(10000));
        QVERIFY(account.todayCountText().contains(u"1笔"_s));
        QTRY_COMPARE_WITH_TIMEOUT(pages.count(), 1, 10000);
        QCOMPARE(totals.count(), 1);
        QCOMPARE(trades.model()->rowCount(), 10);
        QVERIFY(!trades.isBusy());
        QVERIFY(trades.listMessage()->isHidden());
        QVERIFY(!ZVManager::tradeListDirty);
        QVERIFY(m_session.sim().reset());
    }

    // And the other way round: the trade list asking while the day totals
    // are late.
    void totalsSurviveATradeListRequest()
    {
        TradeListWidget trades;
        AccountWidget account;
        ZVManager::accountDirty = true;
        ZVManager::tradeListDirty = true;
        QVERIFY(m_session.sim().fault(u"late"_s, 1, 1500));
        QSignalSpy totals(ServerApi::instance(), &ServerApi::TodayStatFinished);
        account.NavigatedToPage();
        trades.NavigatedToPage();
        QTRY_COMPARE_WITH_TIMEOUT(trades.model()->rowCount(), 10, 10000);
        // On a loaded machine the list may come after the late totals.
        QTRY_COMPARE_WITH_TIMEOUT(totals.count(), 1, 10000);
        QVERIFY(totals.first().first().toBool());
        QVERIFY(account.todayCountText().contains(u"1笔"_s));
        QVERIFY(m_session.sim().reset());
    }
};

QTEST_MAIN(TestAccountPages)
#include "tst_accountpages.moc"
