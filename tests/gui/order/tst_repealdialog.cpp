// The void dialog as a real widget, and a void that runs from the trade list
// through the swipe, sign, e-receipt and trading pages of the main window against
// the payment-server simulator and the serial reader simulator.

#include "Approved_Widget.h"
#include "CardSession.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "MouseSignature.h"
#include "NotifyWidget.h"
#include "PageWidget.h"
#include "ProgramSetup.h"
#include "PushButton.h"
#include "QClickEdit.h"
#include "RepealDialog.h"
#include "SMSWidget.h"
#include "SignWidget.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "TradeCheck.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "TradingWidget.h"
#include "ZVManager.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// The session password init puts in ZVManager::password; the dialog compares typed text against
// it.
const QString kPassword = u"mira2demo"_s;
// Message the dialog shows for any rejected password, including an empty field against an empty
// session password.
const QString kWrong = u"密码错误！"_s;
} // namespace

class TestRepealDialog : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    SimReaderProcess m_reader;
    QTemporaryDir m_home;

    // Clicks into the field first and checks it has focus, because masking and the hint depend on
    // focus.
    static void type(RepealDialog &dialog, const QString &text)
    {
        QTest::mouseClick(dialog.passwordEdit(), Qt::LeftButton);
        QVERIFY(dialog.passwordEdit()->hasFocus());
        // toLatin1 and toUtf8 agree only for pure ASCII text, which is typed key by key. Any other
        // text, such as the hint in Chinese, is inserted whole. An empty string takes the first
        // path and types nothing.
        if (text.toLatin1() == text.toUtf8())
            QTest::keyClicks(dialog.passwordEdit(), text);
        else
            dialog.passwordEdit()->insert(text); // as from an input method
    }

private slots:
    // The session key is made before the reader starts and the merchant logs in.
    // voidRunsThroughTheSalePages logs in again after MainWidget makes its own key.
    void initTestCase()
    {
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();
        QVERIFY(m_reader.start());
        MiraPort::instance()->InitPort(m_reader.portName());
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));
        ZVManager::serialReader = true;
    }

    // Each test starts with no trade and a known contact, so every test can show whether the
    // dialog changed them.
    void init()
    {
        ZVManager::password = kPassword;
        ZVManager::miraConnected = true;
        ZVManager::tradeType = 0;
        ZVManager::contact = u"13800138000"_s;
    }

    void cleanupTestCase() { MiraPort::instance()->ClosePort(); }

    // Leading and trailing blanks are ignored, but case, a blank inside and any missing or extra
    // letter are not. An empty field and the field's own hint text are both rejected.
    void password_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << kPassword << true;
        QTest::newRow("trailing blank") << kPassword + u' ' << true;
        QTest::newRow("blanks around") << u"  "_s + kPassword + u"  "_s << true;
        QTest::newRow("a prefix") << u"mira2"_s << false;
        QTest::newRow("one more letter") << kPassword + u'x' << false;
        QTest::newRow("other case") << u"MIRA2DEMO"_s << false;
        QTest::newRow("blank inside") << u"mira2 demo"_s << false;
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("the hint typed") << u"卓维登录密码"_s << false;
    }

    void password()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        RepealDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.title(), u"撤销交易"_s);
        QSignalSpy navigate(&dialog, &RepealDialog::signalNavigateToPage);
        type(dialog, typed);
        dialog.confirmButton()->click();
        // An accepted password navigates once, to the swipe page. It sets trade type 1, replaces
        // the contact with "0" and hides the dialog; a rejection changes none of these.
        QCOMPARE(navigate.count(), accepted ? 1 : 0);
        QCOMPARE(ZVManager::tradeType, accepted ? 1 : 0);
        QCOMPARE(ZVManager::contact, accepted ? u"0"_s : u"13800138000"_s);
        QCOMPARE(dialog.isVisible(), !accepted);
        if (accepted) {
            QCOMPARE(navigate.at(0).at(0).toInt(), RepealDialog::SwipePage);
        } else {
            QVERIFY(dialog.isMessageShown());
            QCOMPARE(dialog.messageText(), kWrong);
        }
    }

    // A session without a password (nobody logged in) is not opened by an
    // empty field.
    void emptySessionPasswordNeverMatches()
    {
        // Calls confirm() on a dialog that was never shown, with both the session password and the
        // field empty.
        ZVManager::password.clear();
        RepealDialog dialog;
        QSignalSpy navigate(&dialog, &RepealDialog::signalNavigateToPage);
        dialog.confirm();
        QCOMPARE(dialog.messageText(), kWrong);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
    }

    void readerMissingLeavesTheTradeAlone()
    {
        ZVManager::miraConnected = false;
        RepealDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QSignalSpy navigate(&dialog, &RepealDialog::signalNavigateToPage);
        type(dialog, kPassword);
        // Return and, below, the keypad Enter both confirm from the field.
        QTest::keyClick(dialog.passwordEdit(), Qt::Key_Return);
        QCOMPARE(dialog.messageText(), u"未连接MIRA"_s);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
        QCOMPARE(ZVManager::contact, u"13800138000"_s);
        // The dialog stays open with the password still typed, so the next Enter can go on without
        // typing it again.
        QVERIFY(dialog.isVisible());

        // Plugged in again: the same dialog goes on.
        ZVManager::miraConnected = true;
        QTest::keyClick(dialog.passwordEdit(), Qt::Key_Enter);
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(ZVManager::tradeType, 1);
    }

    void passwordIsMaskedWhileTyped()
    {
        RepealDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QClickEdit *edit = dialog.passwordEdit();
        // While the hint is shown the echo is Normal, so the hint is readable; typed text switches
        // it to Password.
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QVERIFY(edit->showsHint());
        type(dialog, u"abc"_s);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // A click beside the field: the typed text stays masked.
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 60));
        QVERIFY(!edit->hasFocus());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // Emptied: the hint is readable again.
        type(dialog, QString());
        edit->clear();
        QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 60));
        QVERIFY(edit->showsHint());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    }

    void closingChangesNothing()
    {
        // Created on the heap because closing the dialog deletes it; the destroyed spy waits for
        // that deletion.
        auto *dialog = new RepealDialog;
        dialog->show();
        QSignalSpy navigate(dialog, &RepealDialog::signalNavigateToPage);
        QSignalSpy destroyed(dialog, &QObject::destroyed);
        // findChild returns the first PushButton child, which the test takes as the close button.
        auto *close = dialog->findChild<PushButton *>();
        QVERIFY(close);
        close->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(destroyed.wait(2000));
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::tradeType, 0);
        QCOMPARE(ZVManager::contact, u"13800138000"_s);
    }

    // A sale of today, voided from the trade list: the password, the card on
    // the reader, the customer's number, and the server's record of both.
    void voidRunsThroughTheSalePages()
    {
        // The window makes the session key of this run: the merchant logs in
        // after it, as in the program.
        MainWidget window;
        // A known window position; the dialog's geometry below is checked against it.
        window.move(40, 30);
        QString error;
        QVERIFY2(CardSession::logIn(m_server, m_reader.stateDir(), &error), qPrintable(error));

        // The sale to void, made on the simulated reader.
        QVERIFY(m_server.reset());
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"2500"_s;
        ZVManager::contact.clear();
        // Reads the card on the simulated reader for the sale of 2500, made with trade type 0 and
        // no contact.
        QVERIFY2(CardSession::readSerial(MiraPort::instance(), &error), qPrintable(error));
        {
            TradingWidget trading;
            int navigations = 0;
            // TradeCheck drives the trading page to the approved page. The block destroys the
            // TradingWidget before the window's own pages are used.
            QCOMPARE(TradeCheck::run(trading, &navigations), int(MainWidget::ApprovedPage));
        }
        const QString saleSyssn = ZVManager::syssn;
        // A trade's serial is the second its card was read: the void's card is
        // read in a later second than the sale's, as a merchant's would be.
        const QString saleSecond = ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s);
        QTRY_VERIFY(ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s) != saleSecond);

        // Marks the merchant as logged in and the list as stale, so the trade list reloads.
        // Clearing syssn and txamt shows that the list's selection fills them again.
        ZVManager::loggedIn = true;
        ZVManager::tradeBusy = false;
        ZVManager::tradeListDirty = true;
        ZVManager::txamt.clear();
        ZVManager::syssn.clear();
        window.navigatePageManageCenter(MainWidget::TradeListPage);
        auto *list = qobject_cast<TradeListWidget *>(window.page(MainWidget::TradeListPage));
        QVERIFY(list);
        // The newest trade is selected first.
        QTRY_COMPARE_WITH_TIMEOUT(ZVManager::syssn, saleSyssn, 20000);
        // isVisibleTo checks the button against the list alone, whatever state the top-level
        // window is in.
        QVERIFY(list->voidButton()->isVisibleTo(list));
        list->voidButton()->click();

        auto *dialog = window.findChild<RepealDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        // The dialog is placed at 250, 200 from the window's corner with a size of 300 by 200.
        // With the window at 40, 30 that gives QRect(290, 230, 300, 200).
        QCOMPARE(dialog->geometry(), QRect(window.x() + 250, window.y() + 200, 300, 200));
        // A trailing blank is accepted, as in the password test.
        dialog->passwordEdit()->setEnteredText(kPassword + u' ');
        QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);
        QCOMPARE(ZVManager::tradeType, 1);
        QVERIFY(!dialog->isVisible());
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::SwipePage));

        // The card is read; the cardholder signs with the mouse.
        QTRY_VERIFY2_WITH_TIMEOUT(window.currentPageIndex() == MainWidget::SignPage,
                                  qPrintable(window.notifyWidget()->text()), 30000);
        auto *sign = qobject_cast<SignWidget *>(window.page(MainWidget::SignPage));
        QVERIFY(sign);
        // txamt was cleared above, so the ￥25.00 shown comes from the selected sale of 2500.
        QCOMPARE(sign->amountLine()->text(),
                 u"<p style='font-size:15pt;font-weight:bold;color:#545759'>￥25.00</p>"_s);
        MouseSignature::sign(sign);
        QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::SmsPage));
        const QString signature = ZVManager::signatureImage;
        // The signature is kept as base64 PNG data, and the void request must carry exactly this
        // string.
        QVERIFY(!QImage::fromData(QByteArray::fromBase64(signature.toLatin1()), "PNG").isNull());
        auto *sms = qobject_cast<SMSWidget *>(window.page(MainWidget::SmsPage));
        QVERIFY(sms);
        QVERIFY(sms->numberEdit()->showsHint());
        sms->numberEdit()->setEnteredText(u"15912345678"_s);
        QTest::keyClick(sms->numberEdit(), Qt::Key_Return);

        // On timeout, ZVManager::errorText is printed to explain why the approved page was not
        // reached.
        QTRY_VERIFY2_WITH_TIMEOUT(window.currentPageIndex() == MainWidget::ApprovedPage,
                                  qPrintable(ZVManager::errorText), 30000);
        auto *approved = qobject_cast<Approved_Widget *>(window.page(MainWidget::ApprovedPage));
        QVERIFY(approved);
        QCOMPARE(approved->title(), u"撤销成功"_s);

        // The server voided the sale once, with the customer's number.
        int voids = 0;
        bool saleVoided = false;
        for (const QJsonValue &v : m_server.trades()) {
            const QJsonObject t = v.toObject();
            // Void records are the trades with busicd 201000. Each must point back to the sale,
            // carry the typed number and the sale's amount.
            if (t.value(u"busicd"_s).toString() == u"201000"_s) {
                ++voids;
                QCOMPARE(t.value(u"origsyssn"_s).toString(), saleSyssn);
                QCOMPARE(t.value(u"contact"_s).toString(), u"15912345678"_s);
                QCOMPARE(t.value(u"txamt"_s).toString(), u"2500"_s);
            }
            // The sale's own record counts as voided when its cancel field reads "2".
            if (t.value(u"syssn"_s).toString() == saleSyssn)
                saleVoided = t.value(u"cancel"_s).toString() == u"2"_s;
        }
        QCOMPARE(voids, 1);
        QVERIFY(saleVoided);
        // Exactly one request went to the void endpoint; its JSON body is read back to compare the
        // signature.
        QCOMPARE(m_server.requestCount(u"/trade/cancel2"_s), 1);
        // The void carried the cardholder's signature.
        const QJsonObject sent =
            QJsonDocument::fromJson(
                m_server.lastRequest(u"/trade/cancel2"_s).value(u"text"_s).toString().toUtf8())
                .object();
        QCOMPARE(sent.value(u"signature"_s).toString(), signature);
    }
};

// QTEST_MAIN supplies main() for this class.
QTEST_MAIN(TestRepealDialog)
#include "tst_repealdialog.moc"
