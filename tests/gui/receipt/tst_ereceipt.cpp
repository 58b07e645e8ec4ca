// The e-receipt page and the resend dialog as real widgets; the resend goes
// to the payment-server simulator over HTTPS, which logs every request.

#include "JsonCodec.h"
#include "MainWidget.h"
#include "ProgramSetup.h"
#include "QClickEdit.h"
#include "ResendMsgDialog.h"
#include "SMSWidget.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "ZVManager.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
// The simulator logs requests by path; counting this path tells whether the dialog actually sent a
// resend.
const QString kResendPath = u"/trade/v1/sendreceipt"_s;

// Types into a field as the merchant does: a click for the focus, then keys.
void type(QClickEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    // Focus must be in the field before any keys are sent. The encoding check below holds only for
    // all-ASCII text, because Latin-1 and UTF-8 differ for every other character. Full-width
    // digits and 手机号 therefore go through insert().
    QVERIFY(edit->hasFocus());
    // Key presses stand for ASCII only; other text comes as from an input method.
    if (text.toLatin1() == text.toUtf8())
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}
} // namespace

// One simulator process, one home directory and one known trade serve every test. init() resets
// the simulator and the ZVManager globals before every test function and data row.
class TestEReceipt : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    QTemporaryDir m_home;
    QString m_syssn; // a trade the simulator knows

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_home.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();
        ZVManager::userAccount = u"18600000001"_s;
        ZVManager::password = u"mira2demo"_s;
        ServerApi *api = ServerApi::instance();
        QSignalSpy login(api, &ServerApi::LoginFinished);
        api->Login();
        // Logs in and waits up to 20 s; the second argument of the first emission is the server's
        // response text, which must carry respcd 0000.
        QVERIFY(login.wait(20000));
        QVERIFY(login.at(0).at(1).toString().contains(u"\"respcd\":\"0000\""_s));
        // The newest trade was sent with a number, the one before without.
        QVERIFY(!m_sim.seed({{u"trades"_s, u"2"_s}, {u"fresh"_s, u"1"_s}}).isEmpty());
        const QJsonArray trades = m_sim.trades();
        QVERIFY(!trades.isEmpty());
        // The last entry is the trade sent with a number, which the trade-list test later finds as
        // the first selected row.
        m_syssn = trades.last().toObject().value(u"syssn"_s).toString();
        QVERIFY(!m_syssn.isEmpty());
    }

    void init()
    {
        QVERIFY(m_sim.reset());
        // Empties the request log, so requestCount starts at zero in every test.
        QVERIFY(m_sim.clearRequests());
        ServerApi::instance()->onlineStateChangedResult(true);
        // "before" marks an untouched contact: rows that are refused expect it unchanged.
        ZVManager::contact = u"before"_s;
        ZVManager::syssn = m_syssn;
        ZVManager::resendContact.clear();
    }

    // ---- e-receipt page -------------------------------------------------

    void numberOnThePage_data()
    {
        // Accepted numbers have 11 digits and start with 13, 14, 15 or 18, with surrounding blanks
        // trimmed. Other prefixes, wrong lengths, letters, inner blanks or full-width digits get
        // the format notice. Empty text, blanks only, or the hint's own text get the
        // missing-number notice.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("notice"); // empty: accepted
        QTest::addColumn<QString>("contact");
        const QString format = u"请输入正确格式的手机号"_s;
        const QString missing = u"请输入手机号"_s;
        QTest::newRow("13") << u"13800138000"_s << QString() << u"13800138000"_s;
        QTest::newRow("14") << u"14700001111"_s << QString() << u"14700001111"_s;
        QTest::newRow("15") << u"15912345678"_s << QString() << u"15912345678"_s;
        QTest::newRow("18") << u"18600000001"_s << QString() << u"18600000001"_s;
        QTest::newRow("blanks around") << u"  13800138000 "_s << QString() << u"13800138000"_s;
        QTest::newRow("12") << u"12812345678"_s << format << u"before"_s;
        QTest::newRow("16") << u"16612345678"_s << format << u"before"_s;
        QTest::newRow("10 digits") << u"1380013800"_s << format << u"before"_s;
        QTest::newRow("12 digits") << u"138001380001"_s << format << u"before"_s;
        QTest::newRow("letter") << u"1380013800a"_s << format << u"before"_s;
        QTest::newRow("blank inside") << u"138 0013 8000"_s << format << u"before"_s;
        QTest::newRow("full-width digits") << u"１３８００１３８０００"_s << format << u"before"_s;
        QTest::newRow("nothing") << QString() << missing << u"before"_s;
        QTest::newRow("blanks only") << u"   "_s << missing << u"before"_s;
        // 手机号 is the text the field shows as its hint, so typing it counts as entering nothing.
        QTest::newRow("the hint typed") << u"手机号"_s << missing << u"before"_s;
    }

    // The page is shown and made active so that the click in type() can give the field focus. The
    // spies are made after NavigatedToPage, so only the Next press is seen.
    void numberOnThePage()
    {
        QFETCH(QString, typed);
        QFETCH(QString, notice);
        QFETCH(QString, contact);
        SMSWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        page.NavigatedToPage();
        QSignalSpy navigate(&page, &SMSWidget::signalNavigateToPage);
        QSignalSpy notices(&page, &SMSWidget::notify);
        type(page.numberEdit(), typed);
        page.nextButton()->click();
        // Exactly one notice on refusal and exactly one navigation to TradingPage on acceptance,
        // never both.
        QCOMPARE(notices.count(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.at(0).at(0).toString(), notice);
        QCOMPARE(navigate.count(), notice.isEmpty() ? 1 : 0);
        if (notice.isEmpty())
            QCOMPARE(navigate.at(0).at(0).toInt(), SMSWidget::TradingPage);
        QCOMPARE(ZVManager::contact, contact);
    }

    void returnAndEnterActAsNext_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void returnAndEnterActAsNext()
    {
        QFETCH(int, key);
        SMSWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        page.NavigatedToPage();
        QSignalSpy navigate(&page, &SMSWidget::signalNavigateToPage);
        type(page.numberEdit(), u"18600000001"_s);
        // Pressed in the field, where the merchant types.
        QTest::keyClick(page.numberEdit(), Qt::Key(key));
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(ZVManager::contact, u"18600000001"_s);
    }

    void skipLeavesNoContact()
    {
        // Nothing is typed, so the page needs no window; skipping clears the contact from "before"
        // to empty.
        SMSWidget page;
        page.NavigatedToPage();
        QSignalSpy navigate(&page, &SMSWidget::signalNavigateToPage);
        page.skipButton()->click();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), SMSWidget::TradingPage);
        QVERIFY(ZVManager::contact.isEmpty());
    }

    // The hint shown in the field is no number, and each entry starts over.
    void hintIsNeverTakenAsANumber()
    {
        SMSWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        type(page.numberEdit(), u"13800138000"_s);
        // Entering the page after typing must bring the hint back and drop the typed number.
        page.NavigatedToPage();
        QVERIFY(page.numberEdit()->showsHint());
        QCOMPARE(page.numberEdit()->text(), u"手机号"_s);
        QSignalSpy notices(&page, &SMSWidget::notify);
        QSignalSpy navigate(&page, &SMSWidget::signalNavigateToPage);
        page.nextButton()->click();
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), u"请输入手机号"_s);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::contact, u"before"_s);

        // Typing after the entry replaces the hint rather than adding to it,
        // and a click beside the field gives the hint back when it is empty.
        type(page.numberEdit(), u"1"_s);
        QCOMPARE(page.numberEdit()->text(), u"1"_s);
        page.numberEdit()->clear();
        QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!page.numberEdit()->hasFocus());
        QVERIFY(page.numberEdit()->showsHint());
    }

    // ---- resend dialog --------------------------------------------------

    void storedContact_data()
    {
        // A stored "0" counts as no number, like an empty one; both leave the hint showing. A real
        // number is filled in and sent.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("hint");
        QTest::newRow("none given with the trade") << u"0"_s << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("a number") << u"13800138000"_s << false;
    }

    void storedContact()
    {
        QFETCH(QString, stored);
        QFETCH(bool, hint);
        ZVManager::resendContact = stored;
        ResendMsgDialog dialog;
        QCOMPARE(dialog.title(), u"发送电子收据"_s);
        QCOMPARE(dialog.numberEdit()->showsHint(), hint);
        QCOMPARE(dialog.numberEdit()->enteredText(), hint ? QString() : stored);
        // Sends without showing the dialog. With only the hint there is no request; otherwise the
        // simulator's answer arrives asynchronously, hence QTRY_COMPARE.
        dialog.resendMsg();
        if (hint) {
            QCOMPARE(dialog.messageText(), u"您还未输入手机号"_s);
            QCOMPARE(m_sim.requestCount(kResendPath), 0);
        } else {
            QTRY_COMPARE(dialog.messageText(), u"发送成功！"_s);
        }
    }

    // The offline row uses a valid number, so only the online state refuses it.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QString() << true << u"您还未输入手机号"_s;
        QTest::newRow("blanks") << u"  "_s << true << u"您还未输入手机号"_s;
        QTest::newRow("12") << u"12812345678"_s << true << u"请输入正确格式的手机号"_s;
        QTest::newRow("12 digits") << u"138001380001"_s << true << u"请输入正确格式的手机号"_s;
        QTest::newRow("offline") << u"13800138000"_s << false << u"当前网络不可用"_s;
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, typed);
        QFETCH(bool, online);
        QFETCH(QString, message);
        ServerApi::instance()->onlineStateChangedResult(online);
        ResendMsgDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        type(dialog.numberEdit(), typed);
        dialog.sendButton()->click();
        QVERIFY(dialog.isMessageShown());
        QCOMPARE(dialog.messageText(), message);
        // After a refusal the button stays enabled and the dialog open. resendContact stays empty,
        // since only a request that was sent stores a number.
        QVERIFY(dialog.sendButton()->isEnabled());
        QVERIFY(dialog.isVisible());
        // Gives a request that was sent anyway time to reach the simulator's log.
        QTest::qWait(200);
        QCOMPARE(m_sim.requestCount(kResendPath), 0);
        QVERIFY(ZVManager::resendContact.isEmpty());
    }

    // Two quick presses and a Return while the first is under way: one request.
    void oneRequestWhileSending()
    {
        // Delays the simulator's answer, so the second click and the Return both fall while the
        // first request is still under way.
        m_sim.fault(u"late"_s, 1, 800);
        ResendMsgDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        type(dialog.numberEdit(), u" 15912345678 "_s);
        QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);
        // While sending, the button is disabled and reads "发送中..."; it goes back to "发 送" once the
        // answer comes.
        QVERIFY(!dialog.sendButton()->isEnabled());
        QCOMPARE(dialog.sendButton()->text(), u"发送中..."_s);
        QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);
        QTest::keyClick(dialog.numberEdit(), Qt::Key_Return);
        QTRY_COMPARE(dialog.messageText(), u"发送成功！"_s);
        QVERIFY(dialog.sendButton()->isEnabled());
        QCOMPARE(dialog.sendButton()->text(), u"发 送"_s);
        QCOMPARE(m_sim.requestCount(kResendPath), 1);
        const QString sent = m_sim.lastRequest(kResendPath).value(u"text"_s).toString();
        // The request body carries the trade and the trimmed number; the blanks typed around it
        // are gone.
        QCOMPARE(sent, u"syssn="_s + m_syssn + u"&contact=15912345678"_s);
        QCOMPARE(ZVManager::resendContact, u"15912345678"_s);
        QVERIFY(dialog.isVisible());

        // Ready for another: Return sends again.
        QTest::keyClick(dialog.numberEdit(), Qt::Key_Return);
        // Once the answer is in, a further Return sends a second request.
        QTRY_COMPARE(m_sim.requestCount(kResendPath), 2);
    }

    // Each row gives one server outcome and the message the dialog shows: a refusal, a trade the
    // simulator does not know, and no answer at all, which shows "error".
    void serverAnswers_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("syssn"); // empty: the known trade
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << u"refuse"_s << QString() << u"请求被拒绝"_s;
        QTest::newRow("unknown trade") << QString() << u"20991231000000"_s << u"交易不存在"_s;
        QTest::newRow("no answer") << u"drop"_s << QString() << u"error"_s;
    }

    void serverAnswers()
    {
        QFETCH(QString, fault);
        QFETCH(QString, syssn);
        QFETCH(QString, message);
        if (!fault.isEmpty())
            QVERIFY(m_sim.fault(fault));
        if (!syssn.isEmpty())
            ZVManager::syssn = syssn;
        ZVManager::resendContact = u"13800138000"_s;
        ResendMsgDialog dialog;
        dialog.resendMsg();
        // The button is disabled at once and enabled again only after the answer, whatever the
        // answer is; exactly one request is made.
        QVERIFY(!dialog.sendButton()->isEnabled());
        QTRY_VERIFY(dialog.sendButton()->isEnabled());
        QCOMPARE(dialog.messageText(), message);
        QCOMPARE(dialog.sendButton()->text(), u"发 送"_s);
        QCOMPARE(m_sim.requestCount(kResendPath), 1);
    }

    // Another dialog's answer is not this one's.
    void answersToOthersAreIgnored()
    {
        ResendMsgDialog dialog;
        // Emitted without this dialog having sent anything, so the dialog must ignore it and show
        // no message.
        emit ServerApi::instance()->ResendMsgFinished(true, u"{\"respcd\":\"0000\"}"_s);
        QVERIFY(!dialog.isMessageShown());
    }

    // The trade list's resend button: the dialog runs modally beside the
    // window, starting with the selected trade's own number.
    void mainWindowOpensTheDialogForTheSelectedTrade()
    {
        ZVManager::loggedIn = true;
        // Marks the trade list for reloading, so that navigating to it fetches the two seeded
        // trades.
        ZVManager::tradeListDirty = true;
        // This stale number must not appear: the dialog starts from the selected trade's own
        // number.
        ZVManager::resendContact = u"18600000009"_s; // typed for an earlier trade
        MainWidget window;
        window.move(40, 30);
        window.navigatePageManageCenter(MainWidget::TradeListPage);
        auto *list = qobject_cast<TradeListWidget *>(window.page(MainWidget::TradeListPage));
        QVERIFY(list);
        QTRY_COMPARE(list->model()->rowCount(), 2);
        // Loading the list selects the first row, which sets ZVManager::syssn to the newest trade.
        QTRY_COMPARE(ZVManager::syssn, m_syssn);

        struct Seen
        {
            QRect geometry;
            bool modal = false;
            QString number;
            bool hint = false;
        };
        // The single shot fires inside the modal dialog's event loop, records the dialog's state
        // and closes it. If no ResendMsgDialog is modal, seen keeps its defaults and the checks
        // after it fail.
        const auto openFromList = [&] {
            Seen seen;
            QTimer::singleShot(0, &window, [&] {
                auto *dialog = qobject_cast<ResendMsgDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                seen = {dialog->geometry(), dialog->isModal(), dialog->numberEdit()->enteredText(),
                        dialog->numberEdit()->showsHint()};
                dialog->closeDialog();
            });
            list->resendButton()->click(); // returns when the dialog is closed
            return seen;
        };
        Seen seen = openFromList();
        QVERIFY(seen.modal);
        // The dialog sits 250 and 200 pixels from the window's corner, with a size of 300 by 200:
        // a window at (40, 30) gives QRect(290, 230, 300, 200).
        QCOMPARE(seen.geometry, QRect(window.x() + 250, window.y() + 200, 300, 200));
        QCOMPARE(seen.number, u"13800138000"_s);

        // The older trade was sent without a number.
        list->listView()->setCurrentIndex(list->model()->index(1, 0));
        // Changing the selection must also change the global trade number.
        QVERIFY(ZVManager::syssn != m_syssn);
        seen = openFromList();
        QVERIFY(seen.hint);
        QVERIFY(seen.number.isEmpty());
        // After closing, either no dialog is left under the window or the one left is hidden.
        QVERIFY(window.findChildren<ResendMsgDialog *>().isEmpty() ||
                !window.findChild<ResendMsgDialog *>()->isVisible());
    }
};

// QTEST_MAIN builds the application object that the widgets need and runs the private slots in
// order.
QTEST_MAIN(TestEReceipt)
#include "tst_ereceipt.moc"
