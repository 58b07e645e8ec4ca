/*
 * Tests the shell's shared widgets one by one: the hinted line edit, the self-sizing notice, the
 * four-frame picture button, the styled dialog, the about dialog's debug switch, the status bar,
 * the title bar's tabs and the link label. Each test builds its widget, drives it with focus
 * changes, mouse clicks, key presses or sent enter/leave events, and checks visible state or
 * signal counts against its data rows. Several widgets read and write the global ZVManager session
 * fields, so init() puts those fields back into a fixed state before every test.
 */
#include "AboutUsDialog.h"
#include "MiraStyleDialog.h"
#include "NotifyWidget.h"
#include "PushButton.h"
#include "QClickEdit.h"
#include "QClickLabel.h"
#include "StatusBar.h"
#include "TitleWidget.h"
#include "ZVManager.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

class TestSharedWidgets : public QObject
{
    Q_OBJECT

private:
    // Owns the folder for generated pictures; it lives as long as the test object, so a path from
    // makeStrip stays valid in later tests and data rows.
    QTemporaryDir m_dir;

    // A strip of four 30x20 frames, each filled with its own colour.
    QString makeStrip()
    {
        // Frame i covers x from i*30 to i*30+29, so frame 1 (x 30..59) is green and frame 2 (x
        // 60..89) is blue; pushButtonDrawsStateFrame reads these colours back to tell which frame
        // is drawn.
        QImage strip(120, 20, QImage::Format_RGB32);
        QPainter p(&strip);
        const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::black};
        for (int i = 0; i < 4; ++i)
            p.fillRect(i * 30, 0, 30, 20, colours[i]);
        // Painting is ended before the image is written out.
        p.end();
        const QString path = m_dir.filePath(QStringLiteral("strip.png"));
        strip.save(path);
        return path;
    }

    // Logged out, no trade running, trade type 0, tab 0 and MIRA connected; tabs() and the status
    // bar tests start from these values.
    void resetSession()
    {
        ZVManager::loggedIn = false;
        ZVManager::tradeBusy = false;
        ZVManager::tradeType = 0;
        ZVManager::currentTab = 0;
        ZVManager::miraConnected = true;
    }

private slots:
    void init() { resetSession(); }

    // An empty edit shows the hint, which focus-in clears and focus-out brings back; other text is
    // never touched; text equal to the hint behaves like the hint itself.
    void clickEditHint_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterFocusIn");
        QTest::addColumn<QString>("afterFocusOut");
        QTest::newRow("only the hint") << QString() << QString() << QStringLiteral("请输入账号");
        QTest::newRow("other text stays")
            << QStringLiteral("demo") << QStringLiteral("demo") << QStringLiteral("demo");
        QTest::newRow("hint typed back")
            << QStringLiteral("请输入账号") << QString() << QStringLiteral("请输入账号");
    }

    void clickEditHint()
    {
        QFETCH(QString, typed);
        QFETCH(QString, afterFocusIn);
        QFETCH(QString, afterFocusOut);
        QWidget window;
        auto *edit = new QClickEdit(&window);
        auto *other = new QLineEdit(&window);
        // The hint is set before any text, so an edit left empty shows the hint at once.
        edit->setHint(QStringLiteral("请输入账号"));
        if (!typed.isEmpty())
            edit->setText(typed);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Focus goes to the other field first, so the later focus on the edit is a real change;
        // QTRY waits because the window system delivers focus asynchronously.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(edit->text(), typed.isEmpty() ? QStringLiteral("请输入账号") : typed);
        // The spies start after this setup, so each counts exactly one focus transition.
        QSignalSpy focusIn(edit, &QClickEdit::LineEditFocusIn);
        QSignalSpy focusOut(edit, &QClickEdit::LineEditFocusOut);

        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QCOMPARE(edit->text(), afterFocusIn);
        // While focused the edit uses 12 pt; after focus-out it is 10 pt only if it shows the hint
        // again.
        QCOMPARE(edit->font().pointSize(), 12);
        QCOMPARE(focusIn.count(), 1);

        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(edit->text(), afterFocusOut);
        QCOMPARE(edit->font().pointSize(), edit->showsHint() ? 10 : 12);
        QCOMPARE(focusOut.count(), 1);
    }

    void clickEditPressSignals()
    {
        QClickEdit edit;
        QSignalSpy clicked(&edit, &QClickEdit::LineEditClicked);
        QTest::mouseClick(&edit, Qt::LeftButton);
        // Only the left click is expected to emit LineEditClicked, so the count stays 1.
        QTest::mouseClick(&edit, Qt::RightButton);
        QCOMPARE(clicked.count(), 1);
    }

    void notifyWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        // The rows expect 18 px per character plus 60: ten characters give 10*18+60 = 240, the
        // seven characters of "MIRA已连接" give 7*18+60 = 186, empty text gives 60.
        QTest::newRow("10 characters") << QStringLiteral("0123456789") << 240;
        QTest::newRow("chinese notice") << QStringLiteral("MIRA已连接") << 6 * 18 + 60 + 18 * 1;
        QTest::newRow("empty") << QString() << 60;
    }

    void notifyWidth()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        NotifyWidget notice;
        notice.setText(text);
        QCOMPARE(notice.width(), width);
        QCOMPARE(notice.height(), 60);
    }

    // Notices carry the server's "resperr": markup in it is shown as text.
    void notifyShowsMarkupAsText()
    {
        NotifyWidget notice;
        const QString text = QStringLiteral("<img src='http://x/a.png'><b>交易失败</b>");
        notice.setText(text);
        auto *label = notice.findChild<QLabel *>();
        QVERIFY(label);
        // The label keeps the raw string as plain text, so the img tag loads nothing and the b tag
        // is shown literally.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void notifyHidesItself()
    {
        QWidget window;
        window.resize(400, 300);
        auto *notice = new NotifyWidget(&window);
        window.show();
        notice->setText(QStringLiteral("已是最新版本"));
        QElapsedTimer shown;
        shown.start();
        notice->show();
        QVERIFY(notice->isVisible());
        // Waits until 500 ms before the notice's show time runs out, when it must still be on
        // screen.
        QTest::qWait(NotifyWidget::ShowMs - 500);
        // A busy machine may wake the wait late; only a timely look counts.
        if (shown.elapsed() < NotifyWidget::ShowMs - 100)
            QVERIFY(notice->isVisible());
        // Once the show time is over the notice must hide within two more seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 2000);
    }

    void pushButtonFrames()
    {
        PushButton button;
        button.setImage(makeStrip());
        // The button takes the size of one frame: the 120 px strip split into four gives 30x20.
        QCOMPARE(button.size(), QSize(30, 20));
        QCOMPARE(button.frameSize(), QSize(30, 20));
    }

    void pushButtonStripSize_data()
    {
        QTest::addColumn<QString>("path");
        // Two SVG resources and one raster picture; stripSize must agree with the pixmap's own
        // size, and a frame is a quarter of its width at full height.
        QTest::newRow("svg strip") << QStringLiteral(":/main_frame/close");
        QTest::newRow("svg tab strip") << QStringLiteral(":/main_frame/tools");
        QTest::newRow("other picture") << makeStrip();
    }

    void pushButtonStripSize()
    {
        QFETCH(QString, path);
        const QSize drawn = QPixmap(path).size();
        QVERIFY(!drawn.isEmpty());
        QCOMPARE(PushButton::stripSize(path), drawn);
        PushButton button;
        button.setImage(path);
        QCOMPARE(button.frameSize(), QSize(drawn.width() / 4, drawn.height()));
    }

    void pushButtonRelease_data()
    {
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("state");
        // Release at (10,10) is inside the 30x20 button, so it counts as a click and leaves Hover;
        // release at (100,100) is outside, so no click and the button falls back to Normal.
        QTest::newRow("inside") << QPoint(10, 10) << 1 << int(PushButton::Hover);
        QTest::newRow("outside") << QPoint(100, 100) << 0 << int(PushButton::Normal);
    }

    void pushButtonRelease()
    {
        QFETCH(QPoint, releaseAt);
        QFETCH(int, clicks);
        QFETCH(int, state);
        PushButton button;
        button.setImage(makeStrip());
        QSignalSpy clicked(&button, &PushButton::clicked);
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(button.state(), PushButton::Pressed);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, releaseAt);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(int(button.state()), state);
    }

    void pushButtonDrawsStateFrame()
    {
        PushButton button;
        button.setImage(makeStrip());
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
        // grab() renders the current state's frame; (5,5) lies inside it.
        const QImage pressed = button.grab().toImage();
        QCOMPARE(pressed.pixelColor(5, 5), QColor(Qt::blue));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(button.grab().toImage().pixelColor(5, 5), QColor(Qt::green));
    }

    void dialogIgnoresEscape()
    {
        // Created on the heap because closing deletes it later; the QPointer turns null once that
        // happens.
        auto *dialog = new MiraStyleDialog;
        dialog->setTitle(QStringLiteral("提示"));
        QPointer<MiraStyleDialog> guard(dialog);
        bool stillOpenAfterEscape = false;
        // Fires inside exec()'s own event loop: Escape is pressed, visibility recorded, then
        // closeDialog() ends exec().
        QTimer::singleShot(100, dialog, [&] {
            QTest::keyClick(dialog, Qt::Key_Escape);
            stillOpenAfterEscape = dialog->isVisible();
            dialog->closeDialog();
        });
        dialog->exec();
        QVERIFY(stillOpenAfterEscape);
        QVERIFY(!dialog->isVisible());
        // QTRY spins the event loop so the deferred deletion can run.
        QTRY_VERIFY(guard.isNull()); // deleted later
    }

    void dialogMessageBar()
    {
        MiraStyleDialog dialog;
        dialog.resize(300, 200);
        dialog.show();
        QVERIFY(!dialog.isMessageShown());
        dialog.showMessage(true, QStringLiteral("密码错误"));
        QVERIFY(dialog.isMessageShown());
        QCOMPARE(dialog.messageText(), QStringLiteral("密码错误"));
        dialog.hideError();
        QVERIFY(!dialog.isMessageShown());
    }

    void dialogCloseButton()
    {
        auto *dialog = new MiraStyleDialog;
        QPointer<MiraStyleDialog> guard(dialog);
        dialog->show();
        QSignalSpy closeClicked(dialog, &MiraStyleDialog::closeButtonClicked);
        // The first PushButton child is taken as the close button; a click must emit
        // closeButtonClicked once and destroy the dialog.
        auto *close = dialog->findChild<PushButton *>();
        QVERIFY(close);
        close->click();
        QCOMPARE(closeClicked.count(), 1);
        QTRY_VERIFY(guard.isNull());
    }

    void aboutDebugSwitch()
    {
        // debugMode is global; starting it false fixes the first caption, and the two toggles
        // leave it false again.
        ZVManager::debugMode = false;
        AboutUsDialog about;
        QCOMPARE(about.debugButtonText(), QStringLiteral("打开调试模式"));
        about.debugModeReset();
        QVERIFY(ZVManager::debugMode);
        QCOMPARE(about.debugButtonText(), QStringLiteral("关闭调试模式"));
        about.debugModeReset();
        QVERIFY(!ZVManager::debugMode);
    }

    // The reconnect link appears only on the second disconnect in a row; the checking message
    // hides it and leaves miraConnected as it was.
    void statusBarReconnectLink()
    {
        StatusBar bar;
        QCOMPARE(bar.stateText(), QStringLiteral("MIRA未连接"));
        bar.showConnectedMessage();
        QVERIFY(ZVManager::miraConnected);
        QVERIFY(bar.showsLinkIcon());
        bar.showDisConnectedMessage();
        QVERIFY(!bar.isReconnectShown()); // first unplug
        QVERIFY(!ZVManager::miraConnected);
        bar.showDisConnectedMessage();
        QVERIFY(bar.isReconnectShown()); // second in a row
        bar.showConnecttingMessage();
        QCOMPARE(bar.stateText(), QStringLiteral("正在检测MIRA..."));
        QVERIFY(!bar.isReconnectShown());
        QVERIFY(!ZVManager::miraConnected); // checking changes nothing
        QSignalSpy again(&bar, &StatusBar::connectagain);
        bar.showDisConnectedMessage();
        // The link is taken to be the bar's third QLabel child, so this depends on the order the
        // bar creates its labels.
        auto *link = bar.findChildren<QLabel *>().at(2);
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(again.count(), 1);
    }

    void statusBarNamesTheReader_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::addColumn<QString>("reader");
        QTest::newRow("serial reader") << true << u"串口读卡器"_s;
        QTest::newRow("PC/SC reader") << false << u"PC/SC读卡器"_s;
    }

    void statusBarNamesTheReader()
    {
        QFETCH(bool, serial);
        QFETCH(QString, reader);
        // serialReader is not reset by init(), so the row sets it here and clears it at the end.
        ZVManager::serialReader = serial;
        StatusBar bar;
        bar.showConnectedMessage();
        QCOMPARE(bar.stateText(), u"MIRA已连接"_s);
        // The tooltip names the reader only while connected; both other states clear it.
        QCOMPARE(bar.stateToolTip(), reader);
        bar.showDisConnectedMessage();
        QVERIFY(bar.stateToolTip().isEmpty());
        bar.showConnectedMessage();
        bar.showConnecttingMessage();
        QVERIFY(bar.stateToolTip().isEmpty());
        ZVManager::serialReader = false;
    }

    void tabs_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<int>("currentTab");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("navigatedTo"); // -1: no navigation
        QTest::addColumn<int>("pressed");
        QTest::addColumn<bool>("notified");
        // Before login no tab is pressed (-1) and clicks do nothing; in the rows tab 1 navigates
        // to page 2 and tab 3 to page 4, and clicking the already pressed tab emits nothing.
        QTest::newRow("before login") << false << false << 0 << 0 << 2 << -1 << -1 << false;
        QTest::newRow("to trade list") << true << false << 0 << 0 << 1 << 2 << 1 << false;
        QTest::newRow("to tools") << true << false << 0 << 0 << 3 << 4 << 3 << false;
        QTest::newRow("same tab") << true << false << 0 << 2 << 2 << -1 << 2 << false;
        // While a trade runs, its own tab keeps the press: clicking another tab only emits the
        // warning notice, clicking the trade's own tab does nothing at all.
        QTest::newRow("void, tab 0") << true << true << 1 << 1 << 0 << -1 << 1 << true;
        QTest::newRow("void, own tab") << true << true << 1 << 1 << 1 << -1 << 1 << false;
        QTest::newRow("sale, tab 2") << true << true << 0 << 0 << 2 << -1 << 0 << true;
        QTest::newRow("balance, tab 3") << true << true << 2 << 3 << 3 << -1 << 3 << false;
        QTest::newRow("balance, tab 0") << true << true << 2 << 3 << 0 << -1 << 3 << true;
    }

    void tabs()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, busy);
        QFETCH(int, tradeType);
        QFETCH(int, currentTab);
        QFETCH(int, clicked);
        QFETCH(int, navigatedTo);
        QFETCH(int, pressed);
        QFETCH(bool, notified);
        ZVManager::loggedIn = loggedIn;
        ZVManager::tradeBusy = busy;
        ZVManager::tradeType = tradeType;
        ZVManager::currentTab = currentTab;
        TitleWidget title;
        // Only a logged-in title bar gets a pressed tab, matching pressedTab() of -1 in the
        // before-login row.
        if (loggedIn)
            title.setDefaultButtonPressed(currentTab);
        QSignalSpy navigate(&title, &TitleWidget::signalNavigateToPage);
        QSignalSpy notify(&title, &TitleWidget::notify);

        title.tabButton(clicked)->click();

        QCOMPARE(navigate.count(), navigatedTo < 0 ? 0 : 1);
        if (navigatedTo >= 0) {
            QCOMPARE(navigate.at(0).at(0).toInt(), navigatedTo);
            // A navigation also records the clicked tab in the shared currentTab.
            QCOMPARE(ZVManager::currentTab, clicked);
        }
        QCOMPARE(title.pressedTab(), pressed);
        QCOMPARE(notify.count(), notified ? 1 : 0);
        if (notified)
            QCOMPARE(notify.at(0).at(0).toString(), QStringLiteral("交易未完成，请勿切换页面"));
    }

    // Picture-only buttons say what they do when the pointer rests on them.
    void titleButtonsSayWhatTheyDo()
    {
        TitleWidget title;
        const QStringList captions{u"收款"_s, u"交易记录"_s, u"我的账户"_s, u"工具"_s};
        for (int tab = 0; tab < TitleWidget::TabCount; ++tab)
            QCOMPARE(title.tabButton(tab)->toolTip(), captions.at(tab));
        const QList<QPushButton *> buttons = title.findChildren<QPushButton *>();
        // The tab buttons plus five further picture buttons, all without text; the accessible name
        // identifies a button whose tooltip is missing.
        QCOMPARE(buttons.size(), TitleWidget::TabCount + 5);
        for (QPushButton *button : buttons) {
            QVERIFY(button->text().isEmpty());
            QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->accessibleName()));
        }
        QCOMPARE(title.closeButton()->toolTip(), u"关闭"_s);
    }

    // A link looks like one: the pointing hand, and an underline while the
    // pointer is over it.
    void clickLabelLooksLikeALink()
    {
        QWidget window;
        auto *link = new QClickLabel(&window);
        link->setText(u"注册账号"_s);
        link->setStyleSheet(u"QLabel{color:#545759;font-size:12px;}"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave); // wherever the pointer was at the start
        QCoreApplication::sendEvent(link, &leave);
        QVERIFY(!link->font().underline());
        // Local, scene and global positions of the pointer, all at (2,2) inside the label.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(link, &enter);
        QVERIFY(link->font().underline());
        QCOMPARE(link->font().pixelSize(), 12); // the style's size stays
        QCoreApplication::sendEvent(link, &leave);
        QVERIFY(!link->font().underline());
    }

    void brandTitle()
    {
        // merchantName is not reset by init(), so this value stays set for any later test.
        ZVManager::merchantName = QStringLiteral("卓维测试商户");
        TitleWidget title;
        title.updateBrandTitle();
        QCOMPARE(title.merchantText(), QStringLiteral("卓维测试商户"));
        QCOMPARE(title.height(), TitleWidget::Height);
    }
};

// Creates the application and runs every private slot in declaration order, with init() before
// each one.
QTEST_MAIN(TestSharedWidgets)
#include "tst_sharedwidgets.moc"
