// The login page in a real window on a real X server, driven by real key
// presses (xdotool): only there does a field take the focus and drop its
// hint, which is what these faults turn on.

#include "DeploymentConfig.h"
#include "Login_widget.h"
#include "MainWidget.h"
#include "ProgramSetup.h"
#include "QClickEdit.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "ZVManager.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestLoginFocus : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    QTemporaryDir m_dir;
    QString m_xdotool;
    MainWidget *m_window = nullptr;

    Login_widget *page() const { return m_window->loginPage(); }

    // Keys typed on the X server's keyboard, to whichever window has the focus.
    void xdotool(const QStringList &arguments)
    {
        QCOMPARE(QProcess::execute(m_xdotool, arguments), 0);
        QCoreApplication::processEvents();
    }

    void focusField(QClickEdit *edit)
    {
        edit->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(edit->hasFocus());
    }

private slots:
    void initTestCase()
    {
        m_xdotool = QStandardPaths::findExecutable(u"xdotool"_s);
        QVERIFY2(!m_xdotool.isEmpty(), "xdotool is needed (scripts/install-deps)");
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_dir.path(), &error), qPrintable(error));
        // A PC/SC test's reader is left alone.
        DeploymentConfig::instance().set(ConfigKey::ReaderName, u"no reader here"_s);
        // Signatures by mouse: no pad settings dialog over the window.
        QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeySignInput), u"mouse"_s));
    }

    void cleanupTestCase() { delete m_window; }

    // The start-up update check holds the login button, which had the focus.
    // The page must still open with both hints and, once the check has
    // answered, the button focused: Enter then asks for the phone number.
    void windowOpensWithHintsAndButtonFocused()
    {
        QVERIFY(m_sim.fault(u"late"_s, 1, 1500));
        m_window = new MainWidget;
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));

        QTRY_VERIFY(!page()->loginButton()->isEnabled()); // the check is under way
        QTest::qWait(300);                                // time for the focus to settle
        QVERIFY(page()->accountEdit()->showsHint());
        QVERIFY(page()->passwordEdit()->showsHint());
        QVERIFY(QApplication::focusWidget() != page()->accountEdit());
        QVERIFY(QApplication::focusWidget() != page()->passwordEdit());

        QTRY_VERIFY_WITH_TIMEOUT(page()->loginButton()->isEnabled(), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), page()->loginButton());
        QVERIFY(page()->accountEdit()->showsHint());
        QVERIFY(page()->passwordEdit()->showsHint());

        QSignalSpy notify(page(), &Login_widget::notify);
        xdotool({u"key"_s, u"Return"_s});
        QTRY_COMPARE(notify.count(), 1);
        QCOMPARE(notify.at(0).at(0).toString(), u"请您输入手机号"_s);
    }

    // A manual check started from the menu does the same to a page that has
    // been shown for a while.
    void updateCheckGivesTheFocusBack()
    {
        QVERIFY(m_sim.fault(u"late"_s, 1, 800));
        page()->loginButton()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), page()->loginButton());
        m_window->checkUpdate();
        QVERIFY(!page()->loginButton()->isEnabled());
        QTest::qWait(300);
        QVERIFY(page()->accountEdit()->showsHint());
        QTRY_VERIFY_WITH_TIMEOUT(page()->loginButton()->isEnabled(), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), page()->loginButton());
        QVERIFY(page()->accountEdit()->showsHint());
    }

    void enterInAnEmptyFocusedField_data()
    {
        QTest::addColumn<bool>("accountFocused");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("message");
        QTest::newRow("account field") << true << u"mira2demo"_s << u"请您输入手机号"_s;
        QTest::newRow("password field") << false << u"18600000001"_s << u"请您输入密码"_s;
    }

    // The focused empty field must count as empty: its hint, which comes back
    // when the field loses the focus, is never sent as input.
    void enterInAnEmptyFocusedField()
    {
        QFETCH(bool, accountFocused);
        QFETCH(QString, other);
        QFETCH(QString, message);
        QVERIFY(m_sim.clearRequests());
        QClickEdit *empty = accountFocused ? page()->accountEdit() : page()->passwordEdit();
        QClickEdit *filled = accountFocused ? page()->passwordEdit() : page()->accountEdit();
        empty->clear();
        focusField(filled);
        filled->selectAll();
        xdotool({u"type"_s, u"--delay"_s, u"20"_s, other});
        QTRY_COMPARE(filled->text(), other);
        focusField(empty);
        QCOMPARE(empty->text(), QString());

        QSignalSpy notify(page(), &Login_widget::notify);
        xdotool({u"key"_s, u"Return"_s});
        QTRY_COMPARE(notify.count(), 1);
        QCOMPARE(notify.at(0).at(0).toString(), message);
        QTest::qWait(500);
        QCOMPARE(m_sim.requestCount(u"/manage/login"_s), 0);
        QVERIFY(page()->loginButton()->isEnabled());
        QVERIFY(empty->isEnabled());
    }

    // With both fields typed, the typed values go out, from the field that
    // still has the focus too.
    void enterSendsWhatWasTyped()
    {
        QVERIFY(m_sim.clearRequests());
        focusField(page()->accountEdit());
        page()->accountEdit()->selectAll();
        xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"18600000001"_s});
        focusField(page()->passwordEdit());
        page()->passwordEdit()->selectAll();
        xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"mira2demo"_s});
        QTRY_COMPARE(page()->passwordEdit()->text(), u"mira2demo"_s);
        xdotool({u"key"_s, u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(ZVManager::loggedIn, 10000);
        QCOMPARE(ZVManager::userAccount, u"18600000001"_s);
        QCOMPARE(m_sim.requestCount(u"/manage/login"_s), 1);
    }
};

QTEST_MAIN(TestLoginFocus)
#include "tst_loginfocus.moc"
