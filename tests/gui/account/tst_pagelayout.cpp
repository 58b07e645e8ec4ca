// Every page the merchant looks at after login, inside the real window with
// the day's trades, a long merchant name and the largest amounts: no text
// is cut or drawn over another (LayoutInspector). CTest runs it at the
// window's normal density and again at QT_SCALE_FACTOR=2.

#include "AccountTestSession.h"

#include "AccountWidget.h"
#include "LayoutInspector.h"
#include "Login_widget.h"
#include "MainWidget.h"
#include "SettlementListModel.h"
#include "ToolsWidget.h"
#include "TradeListItem.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "ZVManager.h"
#include "bannerImgWidget.h"
#include "toolButtonWidget.h"

#include <QListView>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Twenty-one characters, as long a shop name as the server holds.
const QString kLongName = u"上海米拉咖啡餐饮管理有限公司徐汇区第一分店"_s;
} // namespace

// One MainWidget and one session serve every slot, and the slots run in declaration order.
// loginAfterLogout comes last because it logs the window out.
class TestPageLayout : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;
    std::unique_ptr<MainWidget> m_window;

    // Asks the window for the page, then retries until currently shown index matches, since the
    // switch is not checked as immediate.
    void enter(MainWidget::Page page)
    {
        m_window->navigatePageManageCenter(page);
        QTRY_COMPARE(m_window->currentPageIndex(), int(page));
    }

    // What the window shows has nothing cut or overlapping.
    static bool readable(const QWidget *window, QStringList *problems)
    {
        *problems = LayoutInspector::inspect(window);
        // An empty problem list means readable. Otherwise the list is the failure message, joined
        // one problem per line.
        return problems->isEmpty();
    }

private slots:
    // Order matters. The simulator is seeded and given 7 buttons and 3 banners, then login runs.
    // The long name and connected reader are set before the window is built and login success is
    // announced.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        // The day's trades: a refused one, a reversed one, a voided sale.
        QVERIFY(!m_session.sim()
                     .seed({{u"fresh"_s, u"1"_s},
                            {u"trades"_s, u"25"_s},
                            {u"failed"_s, u"1"_s},
                            {u"reversed"_s, u"1"_s},
                            {u"voided"_s, u"1"_s}})
                     .isEmpty());
        QVERIFY(m_session.sim().setToolList(7, 3));
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
        ZVManager::merchantName = kLongName;
        ZVManager::miraConnected = true;
        m_window = std::make_unique<MainWidget>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Confirms that the run really has the density CTest asked for: 2.0 when QT_SCALE_FACTOR
        // is 2, else 1.0.
        QCOMPARE(qGuiApp->devicePixelRatio(),
                 qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2 ? 2.0 : 1.0);
        // Announcing success straight from the login page skips typing the credentials into the
        // form.
        emit m_window->loginPage()->loginSuccess();
    }

    void cleanupTestCase() { m_window.reset(); }

    void tradeList()
    {
        auto *page = qobject_cast<TradeListWidget *>(m_window->page(MainWidget::TradeListPage));
        enter(MainWidget::TradeListPage);
        QTRY_COMPARE_WITH_TIMEOUT(page->model()->rowCount(), 10, 10000);
        // The largest amounts a card takes, at the end of the list.
        for (const QString &fen : {u"5000000"_s, u"2000000"_s}) {
            // Copies row 0 and changes only its amount, so the two added rows, at indexes 10 and
            // 11, differ from a real trade only in size.
            TradeListItem item = page->model()->item(0);
            item.txamt = fen;
            page->model()->append(item);
        }
        // Checks the first row, a middle one and the first added large amount, scrolling each into
        // view. QTRY retries until the scroll and repaint settle.
        for (int row : {0, 3, 10}) {
            page->listView()->setCurrentIndex(page->model()->index(row));
            page->listView()->scrollTo(page->model()->index(row));
            QStringList problems;
            QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
        }
    }

    void account()
    {
        auto *page = qobject_cast<AccountWidget *>(m_window->page(MainWidget::AccountPage));
        // Marking the account dirty before entering makes the page reload. The test waits for
        // settlement rows and for the flag to clear before inspecting.
        ZVManager::accountDirty = true;
        enter(MainWidget::AccountPage);
        QTRY_VERIFY_WITH_TIMEOUT(page->settlementModel()->rowCount() > 0, 10000);
        QTRY_VERIFY(!ZVManager::accountDirty);
        QStringList problems;
        QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
    }

    void tools()
    {
        auto *page = qobject_cast<ToolsWidget *>(m_window->page(MainWidget::ToolsPage));
        enter(MainWidget::ToolsPage);
        // Waits until all seven buttons exist and have their pictures, so the layout is inspected
        // with its final content.
        QTRY_COMPARE_WITH_TIMEOUT(page->toolButtons().size(), 7, 10000);
        const QList<toolButtonWidget *> &buttons = page->toolButtons();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(buttons.cbegin(), buttons.cend(), [](auto *b) { return b->hasPicture(); }),
            10000);
        QStringList problems;
        QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
    }

    void balance()
    {
        enter(MainWidget::BalancePage);
        QStringList problems;
        QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
    }

    void amount()
    {
        enter(MainWidget::AmountPage);
        QStringList problems;
        QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
    }

    void loginAfterLogout()
    {
        // Logout must bring the window back to the login page, which is then inspected like the
        // others.
        m_window->logoutAccount();
        QTRY_COMPARE(m_window->currentPageIndex(), int(MainWidget::LoginPage));
        QStringList problems;
        QTRY_VERIFY2(readable(m_window.get(), &problems), qPrintable(problems.join(u'\n')));
    }
};

QTEST_MAIN(TestPageLayout)
#include "tst_pagelayout.moc"
