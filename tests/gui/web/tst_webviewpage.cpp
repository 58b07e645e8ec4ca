// The web page on the web engine plugin, on a real X display, against the
// payment-server simulator's service pages: the merchant's session goes along,
// the pages reach "toolsWidget" only on the server's own origin, and what they
// hand over is checked before a trade starts.

#include "AccountTestSession.h"

#include "DeploymentConfig.h"
#include "ServerApi.h"
#include "WebBridge.h"
#include "WebViewBackend.h"
#include "WebViewButton.h"
#include "WebViewPage.h"
#include "ZVManager.h"

#include <QApplication>
#include <QJsonObject>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kLoadMs = 30000;
}

class TestWebViewPage : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;
    QString m_origin;
    std::unique_ptr<WebViewPage> m_page;

    SimServerProcess &sim() { return m_session.sim(); }

    // Opens address as a button of the tools page does, and waits for the load.
    bool open(const QString &address)
    {
        ZVManager::webReloadWanted = false;
        ZVManager::webPageUrl = address;
        m_page->NavigatedToPage();
        if (!m_page->backend() || m_page->cover()->isHidden())
            return false;
        return QTest::qWaitFor([&] { return m_page->cover()->isHidden(); }, kLoadMs);
    }

    // The reports of the pages whose name is page, as query items.
    QList<QUrlQuery> reports(const QString &page)
    {
        QList<QUrlQuery> out;
        for (const QJsonValue &v : sim().requests()) {
            const QJsonObject entry = v.toObject();
            const QUrlQuery query(entry.value(u"text"_s).toString());
            if (entry.value(u"path"_s).toString() == u"/web/report"_s &&
                query.queryItemValue(u"page"_s) == page)
                out << query;
        }
        return out;
    }

    bool waitReports(const QString &page, int count)
    {
        return QTest::qWaitFor([&] { return reports(page).size() >= count; }, kLoadMs);
    }

    void resetTrade()
    {
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"1"_s;
        ZVManager::inCardCd.clear();
        ZVManager::phoneNum.clear();
        ZVManager::contact = u"13911112222"_s;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::WebPlugin, QStringLiteral(MIRA2_WEB_PLUGIN));
        m_origin = u"https://"_s + DeploymentConfig::instance().text(ConfigKey::ApiHost);
        m_page = std::make_unique<WebViewPage>();
        m_page->show();
    }

    void cleanupTestCase() { m_page.reset(); }

    void init()
    {
        QVERIFY(sim().clearRequests());
        resetTrade();
    }

    // The engine is not there before the page is first shown.
    void engineOnlyWhenShown()
    {
        WebViewPage page;
        QVERIFY(!page.backend());
        QVERIFY(WebViewPage::isServerOrigin(QUrl(m_origin + u"/web/tocredit"_s)));
        QVERIFY(!WebViewPage::isServerOrigin(QUrl(sim().foreignOrigin() + u"/web/foreign"_s)));
        QVERIFY(!WebViewPage::isServerOrigin(QUrl(u"http://"_s + QUrl(m_origin).authority())));
    }

    void serviceLoadsWithSession()
    {
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(m_origin + u"/web/tocredit"_s));
        QVERIFY(!m_page->viewArea()->isHidden());
        QCOMPARE(m_page->progressBar()->value(), 100);
        const QJsonObject load = sim().lastRequest(u"/web/tocredit"_s);
        const QString session = QString::fromUtf8(ServerApi::instance()->sessionCookie().value());
        QVERIFY(!session.isEmpty());
        QVERIFY2(load.value(u"cookie"_s).toString().contains(u"sessionid="_s + session),
                 qPrintable(load.value(u"cookie"_s).toString()));
        QVERIFY(waitReports(u"tocredit"_s, 1));
        QCOMPARE(reports(u"tocredit"_s).at(0).queryItemValue(u"bridge"_s), u"yes"_s);
        // The session travels with requests, out of the scripts' reach.
        QCOMPARE(reports(u"tocredit"_s).at(0).queryItemValue(u"cookie"_s), u"no"_s);
        QCOMPARE(navigate.count(), 0);
    }

    void readerState_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("unplugged") << false;
        QTest::newRow("plugged") << true;
    }

    void readerState()
    {
        QFETCH(bool, connected);
        ZVManager::miraConnected = connected;
        QVERIFY(open(m_origin + u"/web/recharge"_s));
        QVERIFY(waitReports(u"recharge"_s, 1));
        QCOMPARE(reports(u"recharge"_s).at(0).queryItemValue(u"mira"_s),
                 connected ? u"true"_s : u"false"_s);
        ZVManager::miraConnected = true;
    }

    void repaymentStarts()
    {
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(m_origin + u"/web/tocredit?amount=10000&card=6225880112345678"_s
                                u"&phone=13800138000"_s));
        QVERIFY(navigate.wait(kLoadMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 5);
        QCOMPARE(ZVManager::tradeType, 4);
        QCOMPARE(ZVManager::txamt, u"10000"_s);
        QCOMPARE(ZVManager::centsToYuan(ZVManager::txamt), u"100.00"_s);
        QCOMPARE(ZVManager::inCardCd, u"6225880112345678"_s);
        QCOMPARE(ZVManager::contact, u"13800138000"_s);

        // The swipe was cancelled: the page comes back and loads again what
        // the merchant saw, without sending the form a second time.
        const int loads = sim().requestCount(u"/web/tocredit"_s);
        // Leaving the page leaves no document running behind it.
        m_page->hide();
        QTRY_COMPARE_WITH_TIMEOUT(m_page->backend()->url(), WebViewPage::blankPage(), kLoadMs);
        QVERIFY(m_page->lastUrl().toString().endsWith(u"phone=13800138000"_s));
        m_page->show();
        ZVManager::webReloadWanted = true;
        navigate.clear();
        m_page->NavigatedToPage();
        QVERIFY(m_page->cover()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(sim().requestCount(u"/web/tocredit"_s) == loads + 1, kLoadMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->viewArea()->isHidden(), kLoadMs);
        QVERIFY(waitReports(u"tocredit"_s, 2));
        QTest::qWait(300);
        QCOMPARE(navigate.count(), 0);
        QVERIFY(m_page->backend()->url().toString().endsWith(u"phone=13800138000"_s));
    }

    void rechargeStarts()
    {
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(m_origin + u"/web/recharge?amount=5000&phone=13800138000"_s));
        QVERIFY(navigate.wait(kLoadMs));
        QCOMPARE(navigate.at(0).at(0).toInt(), 5);
        QCOMPARE(ZVManager::tradeType, 5);
        QCOMPARE(ZVManager::txamt, u"5000"_s);
        QCOMPARE(ZVManager::phoneNum, u"13800138000"_s);
        // No earlier customer's number receives this receipt.
        QCOMPARE(ZVManager::contact, QString());
    }

    // The session's trade belongs to the trade under way: a page's script
    // starts nothing during another trade, nor once the merchant has left.
    void startsNothingWhenNotItsTurn_data()
    {
        QTest::addColumn<bool>("tradeBusy");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("amount"); // a form sends itself once per amount
        QTest::newRow("another trade under way") << true << true << u"77777"_s;
        QTest::newRow("logged out") << false << false << u"77778"_s;
    }

    void startsNothingWhenNotItsTurn()
    {
        QFETCH(bool, tradeBusy);
        QFETCH(bool, loggedIn);
        QFETCH(QString, amount);
        ZVManager::tradeBusy = tradeBusy;
        ZVManager::loggedIn = loggedIn;
        const auto restore = qScopeGuard([] {
            ZVManager::tradeBusy = false;
            ZVManager::loggedIn = true;
        });
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QSignalSpy notices(m_page.get(), &WebViewPage::notify);
        QVERIFY(open(m_origin + u"/web/tocredit?amount="_s + amount + u"&card=6225880112345678"_s));
        QVERIFY(notices.wait(kLoadMs));
        QCOMPARE(notices.at(0).at(0).toString(), u"当前不能开始交易，交易未开始"_s);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
        QCOMPARE(ZVManager::txamt, u"1"_s);
        QCOMPARE(ZVManager::contact, u"13911112222"_s);
        QVERIFY(ZVManager::inCardCd.isEmpty());
    }

    // Logging out leaves no page running, no way back to one, and no cookie.
    void logoutEndsTheSession()
    {
        QVERIFY(open(m_origin + u"/web/recharge"_s));
        QVERIFY(open(m_origin + u"/web/tocredit"_s));
        QTRY_VERIFY(m_page->backend()->canGoBack());
        m_page->endSession();
        QTRY_COMPARE_WITH_TIMEOUT(m_page->backend()->url(), WebViewPage::blankPage(), kLoadMs);
        // The blank page shows before its load has finished; the history
        // goes with that finish.
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->backend()->canGoBack(), kLoadMs);
        // A service page loaded now goes without the old session.
        QVERIFY(sim().clearRequests());
        m_page->backend()->load(QUrl(m_origin + u"/web/tocredit"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sim().requestCount(u"/web/tocredit"_s) > 0, kLoadMs);
        QVERIFY(!sim()
                     .lastRequest(u"/web/tocredit"_s)
                     .value(u"cookie"_s)
                     .toString()
                     .contains(u"sessionid="_s));
    }

    void badValuesRefused_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("notice");
        const QString amount = u"还款金额无效，交易未开始"_s;
        QTest::newRow("point") << u"amount=100.50"_s << amount;
        QTest::newRow("sign") << u"amount=-100"_s << amount;
        QTest::newRow("zero") << u"amount=000"_s << amount;
        QTest::newRow("letters") << u"amount=1e5"_s << amount;
        QTest::newRow("too long") << u"amount=12345678901"_s << amount;
        QTest::newRow("over the keypad maximum") << u"amount=1000000000"_s << amount;
        QTest::newRow("leading zero") << u"amount=0100"_s << amount;
        QTest::newRow("card with letters")
            << u"amount=100&card=6225abc112345678"_s << u"信用卡卡号无效，交易未开始"_s;
        QTest::newRow("phone with spaces")
            << u"amount=100&phone=138%2000138000"_s << u"联系电话无效，交易未开始"_s;
    }

    void badValuesRefused()
    {
        QFETCH(QString, query);
        QFETCH(QString, notice);
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QSignalSpy notices(m_page.get(), &WebViewPage::notify);
        QVERIFY(open(m_origin + u"/web/tocredit?"_s + query));
        QVERIFY(notices.wait(kLoadMs));
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
        QCOMPARE(ZVManager::txamt, u"1"_s);
        QVERIFY(ZVManager::inCardCd.isEmpty());
    }

    void bridgeChecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("amount");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("phone");
        QTest::newRow("cents") << u"10000"_s << true << false << true;
        QTest::newRow("one fen") << u"1"_s << true << false << false;
        QTest::newRow("card") << u"6225880112345678"_s << false << true << false;
        QTest::newRow("full-width digits") << u"１００"_s << false << false << false;
        QTest::newRow("empty") << QString() << false << false << false;
        QTest::newRow("keypad maximum") << u"999999999"_s << true << false << true;
        QTest::newRow("over the keypad maximum") << u"1000000000"_s << false << false << true;
        QTest::newRow("ten digits") << u"9999999999"_s << false << false << true;
        QTest::newRow("leading zero") << u"0100"_s << false << false << false;
        QTest::newRow("zero") << u"0"_s << false << false << false;
    }

    void bridgeChecks()
    {
        QFETCH(QString, text);
        QFETCH(bool, amount);
        QFETCH(bool, card);
        QFETCH(bool, phone);
        QCOMPARE(WebBridge::isAmount(text), amount);
        QCOMPARE(WebBridge::isCardNumber(text), card);
        QCOMPARE(WebBridge::isPhoneNumber(text), phone);
    }

    // The program's own CAs vouch for its configured hosts only: the
    // foreign origin (whose certificate is of the simulator's CA) does not
    // load. Before any other test loads it, as the engine remembers a
    // certificate it was told to take.
    void foreignCertificateRefused()
    {
        const QString foreign = sim().foreignOrigin();
        QVERIFY(!WebViewPage::serverHosts().contains(QUrl(foreign).host()));
        ZVManager::webReloadWanted = false;
        ZVManager::webPageUrl = foreign + u"/web/foreign"_s;
        m_page->NavigatedToPage();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->cover()->isHidden(), kLoadMs);
        QTest::qWait(500);
        QCOMPARE(sim().requestCount(u"/web/foreign"_s), 0);
        QVERIFY(reports(u"foreign"_s).isEmpty());

        // From here on the foreign origin stands for a partner's site whose
        // certificate the browser's own store would take: the test names it
        // as the picture host, a configured host that is not an origin of
        // the bridge.
        DeploymentConfig::instance().set(ConfigKey::ImageHost, QUrl(foreign).authority());
        QVERIFY(!WebViewPage::isServerOrigin(QUrl(foreign)));
    }

    // A page of another origin finds no bridge, neither on its own nor
    // framed inside one of the server's pages.
    void foreignFindsNoBridge()
    {
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(sim().foreignOrigin() + u"/web/foreign"_s));
        QVERIFY(waitReports(u"foreign"_s, 1));
        const QUrlQuery alone = reports(u"foreign"_s).at(0);
        QCOMPARE(alone.queryItemValue(u"bridge"_s), u"no"_s);
        QVERIFY(sim().lastRequest(u"/web/foreign"_s).value(u"cookie"_s).toString().isEmpty());

        QVERIFY(open(m_origin + u"/web/framed"_s));
        QVERIFY(waitReports(u"framed"_s, 1));
        QVERIFY(waitReports(u"foreign"_s, 2));
        QCOMPARE(reports(u"framed"_s).at(0).queryItemValue(u"bridge"_s), u"yes"_s);
        const QUrlQuery framed = reports(u"foreign"_s).at(1);
        QCOMPARE(framed.queryItemValue(u"framed"_s), u"1"_s);
        QCOMPARE(framed.queryItemValue(u"bridge"_s), u"no"_s);
        QCOMPARE(framed.queryItemValue(u"parentTransport"_s), u"no"_s);
        QTest::qWait(300);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
    }

    // A foreign page that opens channel after channel while the program
    // loads a slow page of the server is never offered the bridge: it is
    // published only once the server's page has loaded.
    void floodDuringASlowLoadFindsNoBridge()
    {
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(sim().foreignOrigin() + u"/web/flood"_s));
        QVERIFY(waitReports(u"flood"_s, 1));
        QVERIFY(open(m_origin + u"/web/slow?ms=3000"_s));
        QCOMPARE(m_page->backend()->url().path(), u"/web/slow"_s);
        QTest::qWait(500);
        QCOMPARE(reports(u"flood"_s).size(), 1);
        QCOMPARE(reports(u"flood"_s).at(0).queryItemValue(u"stage"_s), u"started"_s);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
        QCOMPARE(ZVManager::txamt, u"1"_s);
    }

    // A navigation that shows no new document (an empty answer, a download)
    // leaves the bridge as the document still shown had it: a foreign page
    // does not gain it by asking for the server's address, and a server page
    // does not lose it by following a link to a foreign one.
    void navigationThatShowsNothing_data()
    {
        QTest::addColumn<bool>("fromServer");
        QTest::addColumn<QString>("to");
        QTest::newRow("foreign page, server's empty answer") << false << u"/web/nocontent"_s;
        QTest::newRow("foreign page, server's download") << false << u"/web/download"_s;
        QTest::newRow("server page, foreign empty answer") << true << u"/web/nocontent"_s;
        QTest::newRow("server page, foreign download") << true << u"/web/download"_s;
    }

    void navigationThatShowsNothing()
    {
        QFETCH(bool, fromServer);
        QFETCH(QString, to);
        const QString from = fromServer ? m_origin : sim().foreignOrigin();
        const QString target = (fromServer ? sim().foreignOrigin() : m_origin) + to;
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        QVERIFY(open(from + u"/web/hop?then=recharge&to="_s +
                     QString::fromLatin1(QUrl::toPercentEncoding(target))));
        QVERIFY(waitReports(u"hop"_s, 2));
        const QList<QUrlQuery> hops = reports(u"hop"_s);
        const QString expected = fromServer ? u"yes"_s : u"no"_s;
        QCOMPARE(hops.at(0).queryItemValue(u"stage"_s), u"before"_s);
        QCOMPARE(hops.at(0).queryItemValue(u"bridge"_s), expected);
        QCOMPARE(hops.at(1).queryItemValue(u"stage"_s), u"after"_s);
        QCOMPARE(hops.at(1).queryItemValue(u"bridge"_s), expected);
        QVERIFY(sim().requestCount(to) >= 1);
        QVERIFY(m_page->backend()->url().toString().startsWith(from + u"/web/hop"_s));
        if (fromServer) {
            // The recharge from the page still shown goes through.
            QVERIFY(navigate.count() > 0 || navigate.wait(kLoadMs));
            QCOMPARE(navigate.at(0).at(0).toInt(), 5);
            QCOMPARE(ZVManager::tradeType, 5);
        } else {
            QTest::qWait(300);
            QCOMPARE(navigate.count(), 0);
            QCOMPARE(ZVManager::tradeType, 0);
        }
    }

    // "首页" forgets the pages seen; the tools page comes next.
    void homeClearsHistory()
    {
        QVERIFY(open(m_origin + u"/web/promo"_s));
        QVERIFY(open(m_origin + u"/web/recharge"_s));
        QTRY_VERIFY(m_page->backend()->canGoBack());
        QSignalSpy navigate(m_page.get(), &WebViewPage::signalNavigateToPage);
        emit m_page->navigationButton(0)->clicked();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), 4);
        QVERIFY(!m_page->backend()->canGoBack());
    }
};

// The web engine shares OpenGL contexts, which must be asked for before the
// application exists, as the program's main() does.
int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestWebViewPage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webviewpage.moc"
