/*
 * Drives Login_widget against a simulated server process started once in initTestCase, with the
 * program set up in a temporary directory. init resets the global ZVManager login flags, marks the
 * network online and clears the simulator's faults and request log. Settings and stored
 * credentials carry over between tests, and Qt Test runs slots in declaration order.
 * freshStartShowsHints therefore relies on running before anything is saved, and the
 * remembered-password tests build on each other: one saves, the next reads, the third clears.
 * storedPassword turns the asynchronous credential-store read into a blocking one for these
 * checks.
 */
#include "CredentialStore.h"
#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "Login_widget.h"
#include "ProgramSetup.h"
#include "QClickEdit.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "ZVManager.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString kAccount = u"18600000001"_s;
const QString kPassword = u"mira2demo"_s;

// Waits for the store's callback and returns an empty string when the read fails, when nothing is
// stored or when the wait runs out. These three cases look the same to the caller.
QString storedPassword(const QString &account)
{
    bool done = false;
    QString password;
    // Context for the callback, alive only for the duration of this call.
    QObject context;
    CredentialStore::instance()->readPassword(account, &context, [&](bool ok, const QString &p) {
        done = true;
        password = ok ? p : QString();
    });
    QElapsedTimer timer;
    timer.start();
    // Spins the event loop in 20 ms slices for at most 10 s, so a store that never answers ends
    // the wait instead of hanging the test.
    while (!done && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return password;
}
} // namespace

class TestLoginPage : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    QTemporaryDir m_dir;
    QWidget m_focusElsewhere;

    // Types into an edit the way a merchant does: focus, then keys.
    static void type(QClickEdit *edit, const QString &text)
    {
        // The edit is focused first, as a merchant would do, so it goes through its focus handling
        // before any key arrives.
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_dir.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();
    }

    void init()
    {
        ZVManager::loggedIn = false;
        ZVManager::tradeType = 0;
        ZVManager::initDone = false;
        // Tests that take the page offline switch it back here, so each test starts online.
        ServerApi::instance()->onlineStateChangedResult(true);
        m_sim.reset();
        m_sim.clearRequests();
    }

    void freshStartShowsHints()
    {
        // Holds only when no earlier test has written settings, which is why this slot comes
        // first.
        QVERIFY(!ZVManager::settingsFileExists());
        Login_widget page;
        QVERIFY(page.accountEdit()->showsHint());
        QCOMPARE(page.accountEdit()->text(), u"手机号"_s);
        QVERIFY(page.passwordEdit()->showsHint());
        QCOMPARE(page.passwordEdit()->echoMode(), QLineEdit::Normal);
        QVERIFY(!page.rememberBox()->isChecked());
        QCOMPARE(page.size(), QSize(800, 457));
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Offline is refused with the network message even though both fields are filled.
        QTest::newRow("no network") << false << kAccount << kPassword << u"当前网络不可用"_s;
        QTest::newRow("no account") << true << QString() << kPassword << u"请您输入手机号"_s;
        QTest::newRow("no password") << true << kAccount << QString() << u"请您输入密码"_s;
    }

    void refusedBeforeSending()
    {
        QFETCH(bool, online);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, message);
        Login_widget page;
        ServerApi::instance()->onlineStateChangedResult(online);
        // An empty value is left untouched, so that field keeps its hint instead of being set to
        // an empty string.
        if (!account.isEmpty())
            page.accountEdit()->setText(account);
        if (!password.isEmpty())
            page.passwordEdit()->setText(password);
        QSignalSpy notify(&page, &Login_widget::notify);
        page.loginButton()->click();
        QCOMPARE(notify.count(), 1);
        QCOMPARE(notify.at(0).at(0).toString(), message);
        QVERIFY(page.loginButton()->isEnabled());
        // The short wait lets any stray request reach the simulator before checking that none
        // arrived.
        QTest::qWait(200);
        QVERIFY(m_sim.requests().isEmpty());
    }

    void loginRemembersPassword()
    {
        Login_widget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        type(page.accountEdit(), kAccount);
        type(page.passwordEdit(), kPassword);
        // Typing into the password field switches it from showing its plain hint to hidden input.
        QCOMPARE(page.passwordEdit()->echoMode(), QLineEdit::Password);
        page.rememberBox()->setChecked(true);
        QSignalSpy success(&page, &Login_widget::loginSuccess);
        QSignalSpy navigate(&page, &Login_widget::signalNavigateToPage);

        page.loginButton()->click();
        // These are checked right after the click, while the request is still in flight: the busy
        // label, and the button, account field and remember box all disabled.
        QCOMPARE(page.loginButton()->text(), u"登录中"_s);
        QVERIFY(!page.loginButton()->isEnabled());
        QVERIFY(!page.accountEdit()->isEnabled() && !page.rememberBox()->isEnabled());

        QTRY_COMPARE(success.count(), 1);
        QCOMPARE(navigate.count(), 1);
        // This is the page number reached after a plain login; orderModeGoesToOrderPage expects 13
        // when tradeType is 3.
        QCOMPARE(navigate.at(0).at(0).toInt(), 1);
        QVERIFY(ZVManager::loggedIn && ZVManager::initDone);
        QCOMPARE(ZVManager::userAccount, kAccount);
        QCOMPARE(ZVManager::merchantName, u"米拉测试便利店"_s);
        QCOMPARE(ZVManager::merchantShortName, u"米拉测试便利店"_s);
        QVERIFY(!ZVManager::userId.isEmpty() && !ZVManager::opUid.isEmpty());
        QCOMPARE(page.loginButton()->text(), u"登录"_s);
        QVERIFY(page.loginButton()->isEnabled());
        QVERIFY(!ServerApi::instance()->cookieString().isEmpty());

        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyAccount)), kAccount);
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyRemember)), u"true"_s);
        // With remember on, the password goes to the credential store and the settings key stays
        // empty. The raw file is read as well to catch it under any other key.
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyPassword)), QString());
        QCOMPARE(storedPassword(kAccount), kPassword);
        // The settings file holds no trace of the password.
        QFile ini(ZVManager::userIniPath);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains(kPassword.toUtf8()));
    }

    void nextStartFillsRememberedPassword()
    {
        Login_widget page;
        QSignalSpy loaded(&page, &Login_widget::rememberedPasswordLoaded);
        // The account is filled while the page is being built, but the password arrives later
        // through the asynchronous load, hence the QTRY wait on the signal.
        QCOMPARE(page.accountEdit()->text(), kAccount);
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(loaded.at(0).at(0).toBool());
        QCOMPARE(page.passwordEdit()->text(), kPassword);
        QCOMPARE(page.passwordEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(page.rememberBox()->isChecked());
    }

    void enterInPasswordStartsLoginWithoutRemembering()
    {
        Login_widget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy loaded(&page, &Login_widget::rememberedPasswordLoaded);
        QTRY_COMPARE(loaded.count(), 1);
        page.rememberBox()->setChecked(false);
        QSignalSpy success(&page, &Login_widget::loginSuccess);
        page.passwordEdit()->setFocus();
        QTest::keyClick(page.passwordEdit(), Qt::Key_Return);
        // A second Enter while the first login runs sends nothing more.
        QTest::keyClick(page.passwordEdit(), Qt::Key_Enter);
        QTRY_COMPARE(success.count(), 1);
        QTest::qWait(300);
        QCOMPARE(m_sim.requestCount(u"/manage/login"_s), 1);
        QVERIFY(page.passwordEdit()->text().isEmpty());
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyRemember)), u"false"_s);
        // Logging in with remember off also removes what the earlier test stored.
        QCOMPARE(storedPassword(kAccount), QString());

        Login_widget next;
        QSignalSpy nextLoaded(&next, &Login_widget::rememberedPasswordLoaded);
        QCOMPARE(next.accountEdit()->text(), kAccount);
        QTest::qWait(300);
        // With remember saved as false, the page never starts a credential read, so the signal
        // stays silent.
        QCOMPARE(nextLoaded.count(), 0); // not remembered: not even asked
        QVERIFY(next.passwordEdit()->showsHint());
        QVERIFY(!next.rememberBox()->isChecked());
    }

    void oldPasswordMovesToCredentialStore()
    {
        const QString account = u"18600000002"_s;
        // Builds the older layout, a plain password in the settings file, which the page is
        // expected to move into the credential store and blank out when it opens.
        ZVManager::writeSetting(QString(ZVManager::KeyAccount), account);
        ZVManager::writeSetting(QString(ZVManager::KeyRemember), u"true"_s);
        ZVManager::writeSetting(QString(ZVManager::KeyPassword), u"op2468"_s);
        Login_widget page;
        QSignalSpy loaded(&page, &Login_widget::rememberedPasswordLoaded);
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(page.passwordEdit()->text(), u"op2468"_s);
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyPassword)), QString());
        QCOMPARE(storedPassword(account), u"op2468"_s);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("initDone");
        QTest::addColumn<bool>("serverText");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password")
            << kAccount << u"nope"_s << QString() << true << true << QString();
        QTest::newRow("user class 5")
            << u"18600000009"_s << u"blocked9"_s << QString() << true << true << QString();
        QTest::newRow("login dropped")
            << kAccount << kPassword << u"drop"_s << true << false << u"网络不可用，请重试"_s;
        QTest::newRow("init dropped")
            << kAccount << kPassword << u"drop"_s << false << false << u"网络不可用，请重试"_s;
        QTest::newRow("bad signature") << kAccount << kPassword << u"bad-signature"_s << true
                                       << false << u"网络不可用，请重试"_s;
    }

    void failures()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, fault);
        QFETCH(bool, initDone);
        QFETCH(bool, serverText);
        QFETCH(QString, message);
        // The "login dropped" and "init dropped" rows differ only in this flag, so the dropped
        // reply meets the page in a different state.
        ZVManager::initDone = initDone;
        Login_widget page;
        page.accountEdit()->setText(account);
        page.passwordEdit()->setText(password);
        if (!fault.isEmpty())
            QVERIFY(m_sim.fault(fault));
        QSignalSpy notify(&page, &Login_widget::notify);
        QSignalSpy navigate(&page, &Login_widget::signalNavigateToPage);
        page.loginButton()->click();
        QTRY_COMPARE(notify.count(), 1);
        const QString shown = notify.at(0).at(0).toString();
        if (serverText)
            QVERIFY2(!shown.isEmpty() && shown != u"网络不可用，请重试"_s, qPrintable(shown));
        else
            QCOMPARE(shown, message);
        // After any failure there is no navigation, the login flag is still false, and the button
        // is back to its normal label and enabled.
        QCOMPARE(navigate.count(), 0);
        QVERIFY(!ZVManager::loggedIn);
        QVERIFY(page.loginButton()->isEnabled());
        QCOMPARE(page.loginButton()->text(), u"登录"_s);
    }

    void orderModeGoesToOrderPage()
    {
        ZVManager::tradeType = 3;
        Login_widget page;
        page.accountEdit()->setText(kAccount);
        page.passwordEdit()->setText(kPassword);
        QSignalSpy navigate(&page, &Login_widget::signalNavigateToPage);
        page.loginButton()->click();
        QTRY_COMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), 13);
    }

    void loadingTextCycles()
    {
        Login_widget page;
        page.setLoadingState();
        QStringList seen{page.loginButton()->text()};
        for (int i = 0; i < 4; ++i) {
            page.handleTimeOut();
            seen << page.loginButton()->text();
        }
        // Each timeout adds one dot, up to three, then wraps: four calls after setLoadingState
        // show zero, one, two and three dots, then none again.
        QCOMPARE(seen, QStringList({u"登录中"_s, u"登录中."_s, u"登录中.."_s, u"登录中..."_s,
                                    u"登录中"_s}));
        page.setNormalState();
        QCOMPARE(page.loginButton()->text(), u"登录"_s);
    }

    void shortMerchantName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shortName");
        QTest::newRow("10") << u"一二三四五六七八九十"_s << u"一二三四五六七八九十"_s;
        // Ten characters are kept whole; eleven become the first nine plus three dots.
        QTest::newRow("11") << u"一二三四五六七八九十百"_s << u"一二三四五六七八九..."_s;
    }

    void shortMerchantName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shortName);
        Login_widget page;
        const QVariantMap reply{{u"respcd"_s, u"0000"_s}, {u"usercd"_s, 0}, {u"mchntnm"_s, name}};
        // Feeds a serialized success reply straight to the completion handler, so only the name
        // shortening is exercised, with no server round trip.
        page.loginCompleted(true, QString::fromUtf8(JsonCodec::serialize(reply)));
        QCOMPARE(ZVManager::merchantShortName, shortName);
    }
};

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
