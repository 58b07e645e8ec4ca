// The amount page: keypad and keyboard, the swipe step, the reader firmware
// check and the reader report, the notice and hot-post lines and the
// calculator; the server is the payment-server simulator over HTTPS, the
// PC/SC reader a double.

#include "FakeFirmwareReader.h"

#include "ContentWidget.h"
#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ProgramSetup.h"
#include "PushButton.h"
#include "QClickLabel.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "ZVManager.h"

#include <QDesktopServices>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {
// Account of the simulator's demo merchant. initTestCase puts it into ZVManager before
// ServerApi::Login, and the login must answer respcd 0000; if initTestCase fails, QtTest runs none
// of the test functions.
const QString kAccount = u"18600000001"_s;
const QString kPassword = u"mira2demo"_s;

// Records the addresses handed to the desktop instead of opening them.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Makes this object the desktop handler for five schemes, so every QDesktopServices::openUrl
    // on them lands in openUrl instead of a browser. Qt finds the slot by name, so it must stay a
    // slot called openUrl that takes a QUrl.
    UrlCatcher()
    {
        for (const char *scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1StringView(scheme), this, "openUrl");
    }
    // Unsets the same schemes the constructor set, so no handler is left pointing at a destroyed
    // object. Tests create the catcher on the stack, which limits the registration to one test
    // function.
    ~UrlCatcher() override
    {
        for (const char *scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1StringView(scheme));
    }
    // Every address received, in arrival order. Tests check its size and its entries.
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl &url) { opened << url; }
};

// Rows [first, last] of a picture where some pixel in columns [left, right]
// passes `ink`, split into runs of consecutive rows.
QList<QPair<int, int>> inkBands(const QImage &image, int left, int right,
                                const std::function<bool(QColor)> &ink)
{
    // Each row is scanned for a single pixel that passes `ink`. A hit either extends the last band
    // or starts a new one. For example, ink in rows 3, 4, 5 and 9 gives the bands (3,5) and (9,9).
    QList<QPair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        bool any = false;
        // The columns are clamped to the image. If left is greater than right, or the range falls
        // outside the picture, no row matches and the list stays empty. The inner loop stops at
        // the first matching pixel in a row.
        for (int x = std::max(left, 0); x <= std::min(right, image.width() - 1) && !any; ++x)
            any = ink(image.pixelColor(x, y));
        if (!any)
            continue;
        // A row joins the previous band only if that band ended on the row directly above.
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    return bands;
}

QString lineOf(const QString &text)
{
    // Builds the exact HTML wrapper the page is expected to give its notice and hot-post lines.
    // Tests compare whole strings against it, so any change to the page's styling must be made
    // here too.
    return u"<p style='line-height:150%'>"_s + text + u"</p>"_s;
}
} // namespace

// One simulator, one temporary directory and one reader double are shared by every test function.
// init resets the reader and the simulator before each function and each data row. ZVManager
// statics and stored settings are not reset there, so tests set what they need themselves.
class TestContentWidget : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase. init resets it and clears its request log, so request counts
    // start at zero in each test.
    SimServerProcess m_sim;
    // Holds the program setup written by setUpProgramFor and the calculator script. QTemporaryDir
    // removes it by default when the test object is destroyed.
    QTemporaryDir m_dir;
    // Passed to every page under test. init restores its version, versionOk and versionReads.
    FakeFirmwareReader m_reader;

    // A page as the main window leaves it after entry, without the reader
    // check or the hot post unless a test asks for them.
    static void quietSession()
    {
        // A serial reader means no firmware read (see versionReadOnlyForAConnectedPcscReader), and
        // a clean hotPostDirty means no fetch. The "unset" txamt and trade type 3 are values an
        // accepted swipe overwrites, so tests can tell whether it ran.
        ZVManager::miraConnected = true;
        ZVManager::serialReader = true;
        ZVManager::hotPostDirty = false;
        ZVManager::txamt = u"unset"_s;
        ZVManager::tradeType = 3;
    }

    // Keys as typed: digits, '.', '<' delete one step, 'x' clear, 'a' a key
    // the page does not use.
    static void typeOnKeyboard(ContentWidget &page, const QString &keys)
    {
        // Every key is sent to the swipe button, since the page handles typed keys through the
        // widget that holds its focus.
        QWidget *focus = page.swipeButton(); // the page gives it the focus
        for (QChar c : keys) {
            if (c.isDigit())
                QTest::keyClick(focus, Qt::Key(Qt::Key_0 + c.digitValue()));
            else if (c == u'.')
                QTest::keyClick(focus, Qt::Key_Period);
            else if (c == u'<')
                QTest::keyClick(focus, Qt::Key_Backspace);
            else if (c == u'x')
                QTest::keyClick(focus, Qt::Key_Delete);
            else
                QTest::keyClick(focus, Qt::Key_A);
        }
    }

    // Uses the same key letters as typeOnKeyboard. A letter with no button, such as 'a', is
    // skipped. A failing QVERIFY2 is recorded but only returns from this helper, so the calling
    // test goes on.
    static void clickOnKeypad(ContentWidget &page, const QString &keys)
    {
        for (QChar c : keys) {
            QString name = c;
            if (c == u'.')
                name = u"dot"_s;
            else if (c == u'<')
                name = u"cancel"_s;
            else if (c == u'x')
                name = u"clear"_s;
            else if (!c.isDigit())
                continue; // no such button
            PushButton *button = page.keypadButton(name);
            QVERIFY2(button, qPrintable(name));
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    // Counts the simulator's logged applog requests whose form body names the given terminal. This
    // is how the report tests prove that a reader was reported exactly once or twice.
    int applogRequests(const QString &terminalId)
    {
        int n = 0;
        for (const QJsonValue &entry : m_sim.requests()) {
            const QJsonObject r = entry.toObject();
            if (r.value(u"kind"_s).toString() != u"applog"_s)
                continue;
            // The logged text is a URL-encoded form body, so QUrlQuery can read its fields.
            const QUrlQuery form(r.value(u"text"_s).toString());
            if (form.queryItemValue(u"terminalid"_s, QUrl::FullyDecoded) == terminalId)
                ++n;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        // MIRA_SIM_SERVER is a build-time path to the simulator program. A failed start is
        // reported with the simulator's own error text.
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        // Points the program's configuration, in the temporary directory, at the running
        // simulator. This must happen before any ServerApi call.
        QVERIFY2(setUpProgramFor(m_sim, m_dir.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();

        // The hot post is the merchant's: log in as the demo merchant.
        ZVManager::userAccount = kAccount;
        ZVManager::password = kPassword;
        ServerApi *api = ServerApi::instance();
        QSignalSpy login(api, &ServerApi::LoginFinished);
        // Login is asynchronous. The spy waits up to 20 s for LoginFinished, whose first argument
        // is transport success and whose second is the JSON body.
        api->Login();
        QVERIFY(login.wait(20000));
        QVERIFY(login.at(0).at(0).toBool());
        const QVariantMap reply = JsonCodec::parse(login.at(0).at(1).toString()).toMap();
        QCOMPARE(reply.value(u"respcd"_s).toString(), u"0000"_s);
        // The user id and the logged-in flag stay in ZVManager statics for every later server call
        // in this run.
        ZVManager::userId = reply.value(u"userid"_s).toString();
        ZVManager::loggedIn = true;
    }

    void init()
    {
        // quietSession runs again here, so a test that changed reader or hot-post flags does not
        // affect the next one.
        quietSession();
        // This date counts as current in readerVersion_data, so tests that do not ask for an
        // upgrade prompt get none.
        m_reader.version = "Sep 20 2014 10:20";
        m_reader.versionOk = true;
        m_reader.versionReads = 0;
        // Clearing the request log makes the applog and banner counts in later tests start from
        // zero.
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearRequests());
    }

    void startsEmpty()
    {
        ContentWidget page(nullptr, &m_reader);
        // The page has a fixed size of 800 by 457. The hot-post address starts as the deployment's
        // forum address, before any fetch.
        QCOMPARE(page.size(), QSize(800, 457));
        QCOMPARE(page.amountText(), u"0.00"_s);
        QCOMPARE(page.noticeText(), lineOf(u"通知：欢迎使用卓维MIRA，祝您生意兴隆！"_s));
        QCOMPARE(page.hotPostText(), lineOf(u"热帖：进入卓维官方论坛，了解更多产品动态"_s));
        QCOMPARE(page.currentHotPostUrl(), DeploymentConfig::instance().text(ConfigKey::WebForum));
        QCOMPARE(page.calculatorButton()->toolTip(), u"计算器"_s);
        QCOMPARE(page.hotPostLabel()->toolTip(), u"点击查看详情"_s);
    }

    // The welcome text comes in two lines and shows so.
    void noticeKeepsItsLineBreaks()
    {
        ContentWidget page(nullptr, &m_reader);
        // The page reads ZVManager::noticeText on entry, so it is set before NavigatedToPage. It
        // is cleared afterwards because the static outlives the test.
        ZVManager::noticeText = u"欢迎使用卓维MIRA！\n使用过程中遇到问题可拨打客服电话"_s;
        page.NavigatedToPage();
        QTextDocument shown;
        // Parsing the HTML back to plain text shows that the newline survived as a line break,
        // whatever markup the page used for it.
        shown.setHtml(page.noticeText());
        QCOMPARE(shown.toPlainText(), u"通知："_s + ZVManager::noticeText);
        ZVManager::noticeText.clear();
    }

    // The notice panel as drawn: each icon centred on its text's first line,
    // no line of the background through the text, and room to the panel's
    // edge.
    void noticePanelReads()
    {
        ContentWidget page(nullptr, &m_reader);
        ZVManager::noticeText =
            u"系统将于今晚二十三点至次日凌晨一点进行升级维护，期间暂停交易，请提前做好安排"_s;
        page.NavigatedToPage();
        // Showing the page and waiting for exposure makes layout and word wrap real before the
        // panel is grabbed.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Clearing the text now is fine, because the page took its copy on entry.
        ZVManager::noticeText.clear();
        QLabel *notice = nullptr;
        // Finds the label that displays the notice by matching its text. The last match wins.
        for (QLabel *label : page.findChildren<QLabel *>()) {
            if (label->text() == page.noticeText())
                notice = label;
        }
        QVERIFY(notice);
        QWidget *panel = notice->parentWidget();
        QLabel *mark = nullptr;
        // The first 20×20 label in findChildren order is taken as the notice icon.
        for (QLabel *label : panel->findChildren<QLabel *>()) {
            if (label->size() == QSize(20, 20) && !mark)
                mark = label; // the first icon is the notice's
        }
        QVERIFY(mark);
        // Only the panel is rendered. The conversion to RGB32 gives pixelColor one format to read.
        const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Treats as ink the colour the notice text and its icon are drawn in: red above 200, green
        // below 190, blue below 160.
        const auto orange = [](QColor c) {
            return c.red() > 200 && c.green() < 190 && c.blue() < 160;
        };

        const QRect text = notice->geometry();
        // The label's geometry is relative to the panel, the same coordinates as the grabbed
        // image. Each band of orange rows within its columns is therefore one text line.
        const auto lines = inkBands(image, text.left(), text.right(), orange);
        QVERIFY2(lines.size() >= 2, "the long notice wraps");
        // The icon's 20 columns must hold one band of ink. A split band would mean the icon is cut
        // or something else is drawn there.
        const auto icon = inkBands(image, mark->x(), mark->x() + 19, orange);
        QCOMPARE(icon.size(), 1);
        // For example, icon rows 10..29 give a centre of 19.5, and first-line rows 12..27 also
        // give 19.5. Their distance of 0 is within the 3-pixel allowance.
        const double iconCentre = (icon.first().first + icon.first().second) / 2.0;
        const double lineCentre = (lines.first().first + lines.first().second) / 2.0;
        QVERIFY2(qAbs(iconCentre - lineCentre) <= 3,
                 qPrintable(u"icon at %1, first line at %2"_s.arg(iconCentre).arg(lineCentre)));

        // No row between the text's lines is crossed by a drawn line.
        for (int y = lines.first().first; y <= lines.last().second; ++y) {
            // Counts the pixels in this row that are neither white nor ink. A line drawn across
            // the text would cover half the width or more, while anti-aliased glyph edges stay far
            // below that.
            int marked = 0;
            for (int x = text.left(); x <= text.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                marked += c != Qt::white && !orange(c) ? 1 : 0;
            }
            QVERIFY2(marked < text.width() / 2, qPrintable(u"a line runs along row %1"_s.arg(y)));
        }

        // Scans from the text's left edge to the image's right edge, over the text rows only, for
        // the rightmost ink pixel. It must sit more than 12 pixels inside the panel.
        int rightmost = 0;
        for (int y = lines.first().first; y <= lines.last().second; ++y) {
            for (int x = text.left(); x < image.width(); ++x) {
                if (orange(image.pixelColor(x, y)))
                    rightmost = std::max(rightmost, x);
            }
        }
        QVERIFY2(rightmost < panel->width() - 12, qPrintable(QString::number(rightmost)));
    }

    // The keys drawn without a digit say what they do.
    void keysSayWhatTheyDo_data()
    {
        // Only the keys drawn without a digit are listed. keypadButton also gives the swipe
        // button, under the name "swipe".
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("dot") << u"dot"_s << u"小数点"_s;
        QTest::newRow("cancel") << u"cancel"_s << u"退格"_s;
        QTest::newRow("clear") << u"clear"_s << u"清除金额"_s;
        QTest::newRow("swipe") << u"swipe"_s << u"刷卡收款（回车键）"_s;
    }

    void keysSayWhatTheyDo()
    {
        QFETCH(QString, key);
        QFETCH(QString, toolTip);
        ContentWidget page(nullptr, &m_reader);
        QCOMPARE(page.keypadButton(key)->toolTip(), toolTip);
    }

    void keypad_data()
    {
        // Each row runs twice, once typed and once clicked, on one page. Both paths must reach the
        // same display and the same txamt.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("display");
        // The txamt is the displayed amount without its dot, so it is in hundredths: 0.05 gives
        // "005" and 1234567.00 gives "123456700".
        QTest::addColumn<QString>("txamt"); // empty: the swipe is refused

        // At most seven integer digits are kept.
        QTest::newRow("eighth digit ignored") << u"12345678"_s << u"1234567.00"_s << u"123456700"_s;
        QTest::newRow("leading zeros replaced") << u"005"_s << u"5.00"_s << u"500"_s;
        QTest::newRow("five fen") << u".05"_s << u"0.05"_s << u"005"_s;
        QTest::newRow("zero keeps second decimal open") << u"1.20"_s << u"1.20"_s << u"120"_s;
        // After 1.20, the typed zero still leaves the second decimal open, so 5 replaces it: 1.25,
        // txamt "125".
        QTest::newRow("second decimal after zero") << u"1.205"_s << u"1.25"_s << u"125"_s;
        QTest::newRow("complete amount ignores digits") << u"1.2056"_s << u"1.25"_s << u"125"_s;
        QTest::newRow("double zero then five") << u"1.005"_s << u"1.05"_s << u"105"_s;
        // Every row that ends on 0.00 has an empty txamt, because a zero amount is refused.
        QTest::newRow("three deletes from 1.25") << u"1.25<<<"_s << u"0.00"_s << QString();
        QTest::newRow("one delete from 1.25") << u"1.25<"_s << u"1.20"_s << u"120"_s;
        QTest::newRow("two deletes from 1.25") << u"1.25<<"_s << u"1.00"_s << u"100"_s;
        QTest::newRow("delete after dot goes back to integer")
            << u"12.<3"_s << u"13.00"_s << u"1300"_s;
        QTest::newRow("dot after complete amount") << u"1.25.9"_s << u"1.25"_s << u"125"_s;
        QTest::newRow("dot after first decimal") << u"1.2.9"_s << u"1.90"_s << u"190"_s;
        QTest::newRow("deleted first decimal retyped") << u"1.2<5"_s << u"1.50"_s << u"150"_s;
        QTest::newRow("deleted second decimal retyped") << u"1.25<7"_s << u"1.27"_s << u"127"_s;
        QTest::newRow("integer digits deleted one by one") << u"100<<"_s << u"1.00"_s << u"100"_s;
        QTest::newRow("last integer digit deleted") << u"100<<<"_s << u"0.00"_s << QString();
        QTest::newRow("delete on empty entry") << u"<<5"_s << u"5.00"_s << u"500"_s;
        QTest::newRow("clear") << u"12.3x"_s << u"0.00"_s << QString();
        QTest::newRow("clear then new amount") << u"12.3x4"_s << u"4.00"_s << u"400"_s;
        QTest::newRow("zero alone") << u"0"_s << u"0.00"_s << QString();
        // 'a' is sent as a real key when typing and skipped when clicking, so both paths must
        // ignore it.
        QTest::newRow("other keys ignored") << u"1a2"_s << u"12.00"_s << u"1200"_s;
    }

    void keypad()
    {
        QFETCH(QString, keys);
        QFETCH(QString, display);
        QFETCH(QString, txamt);
        ContentWidget page(nullptr, &m_reader);
        QSignalSpy navigate(&page, &ContentWidget::signalNavigateToPage);
        QSignalSpy notices(&page, &ContentWidget::notify);

        // The second pass reuses the page after the first. NavigatedToPage must therefore zero the
        // amount and re-enable the swipe button that an accepted swipe disabled. notices is not
        // cleared, so only its last entry is checked.
        for (bool keyboard : {true, false}) {
            quietSession();
            navigate.clear();
            page.NavigatedToPage();
            QCOMPARE(page.amountText(), u"0.00"_s);
            if (keyboard)
                typeOnKeyboard(page, keys);
            else
                clickOnKeypad(page, keys);
            QCOMPARE(page.amountText(), display);

            // The keyboard pass ends with Return and the keypad pass with a click.
            if (keyboard)
                QTest::keyClick(page.swipeButton(), Qt::Key_Return);
            else
                QTest::mouseClick(page.swipeButton(), Qt::LeftButton);
            if (txamt.isEmpty()) {
                QCOMPARE(navigate.count(), 0);
                QCOMPARE(notices.last().at(0).toString(), u"未输入有效交易金额"_s);
                QCOMPARE(ZVManager::txamt, u"unset"_s);
                QVERIFY(page.swipeButton()->isEnabled());
            } else {
                QCOMPARE(navigate.count(), 1);
                // An accepted swipe asks for page 5 and sets tradeType 0.
                QCOMPARE(navigate.at(0).at(0).toInt(), 5);
                QCOMPARE(ZVManager::txamt, txamt);
                QCOMPARE(ZVManager::tradeType, 0);
                QVERIFY(!page.swipeButton()->isEnabled());
                // The page is on its way out: a second Enter starts nothing.
                QTest::keyClick(page.swipeButton(), Qt::Key_Enter);
                QCOMPARE(navigate.count(), 1);
            }
        }
    }

    void swipeRefused_data()
    {
        // With no reader, even an empty amount gets the not-connected notice, so the connection is
        // checked before the amount.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no reader, amount") << false << u"12"_s << u"未连接MIRA"_s;
        QTest::newRow("no reader, no amount") << false << QString() << u"未连接MIRA"_s;
        QTest::newRow("reader, no amount") << true << QString() << u"未输入有效交易金额"_s;
        QTest::newRow("reader, zero cents") << true << u".00"_s << u"未输入有效交易金额"_s;
    }

    void swipeRefused()
    {
        QFETCH(bool, connected);
        QFETCH(QString, keys);
        QFETCH(QString, notice);
        ContentWidget page(nullptr, &m_reader);
        page.NavigatedToPage();
        // Set after entry, so the flag is read at the time of the swipe. The PC/SC read is not
        // reached either way, because quietSession left a serial reader.
        ZVManager::miraConnected = connected;
        clickOnKeypad(page, keys);
        const QString before = page.amountText();
        // The spies start after typing, so only the swipe's own signals count. Exactly one notice
        // is expected.
        QSignalSpy navigate(&page, &ContentWidget::signalNavigateToPage);
        QSignalSpy notices(&page, &ContentWidget::notify);
        QTest::mouseClick(page.swipeButton(), Qt::LeftButton);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        QCOMPARE(navigate.count(), 0);
        QCOMPARE(ZVManager::txamt, u"unset"_s);
        QCOMPARE(ZVManager::tradeType, 3);
        // A refused swipe keeps the typed amount and leaves the button usable.
        QCOMPARE(page.amountText(), before);
        QVERIFY(page.swipeButton()->isEnabled());
    }

    void entryClearsTheAmountAndShowsTheNotice()
    {
        ContentWidget page(nullptr, &m_reader);
        // Showing the page lets it take focus. The check below also accepts a window that is never
        // activated, as on an offscreen platform.
        page.show();
        page.NavigatedToPage();
        clickOnKeypad(page, u"42.5"_s);
        // Set between two entries, which shows that each entry reads the current text. The tags
        // come back escaped.
        ZVManager::noticeText = u"今晚<b>维护</b>"_s;
        page.NavigatedToPage();
        QCOMPARE(page.amountText(), u"0.00"_s);
        // Server text is shown as text, not as markup.
        QCOMPARE(page.noticeText(), lineOf(u"通知：今晚&lt;b&gt;维护&lt;/b&gt;"_s));
        QVERIFY(page.swipeButton()->hasFocus() || !page.isActiveWindow());
        QVERIFY(page.swipeButton()->isEnabled());
        ZVManager::noticeText.clear();
    }

    void readerVersion_data()
    {
        // The version is a build date, "Mon dd yyyy hh:mm". From these rows, a date before Sep 20
        // 2014 or a month that fails to parse prompts an upgrade. A failed read, or too few
        // fields, prompts nothing.
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("upgrade");

        QTest::newRow("Sep 19 2014 is older") << QByteArray("Sep 19 2014 10:20") << true << true;
        QTest::newRow("Sep 20 2014 is current") << QByteArray("Sep 20 2014 10:20") << true << false;
        QTest::newRow("padded one-digit day is read")
            << QByteArray("Oct  5 2014 10:20") << true << false;
        QTest::newRow("padded one-digit day, older")
            << QByteArray("Sep  5 2014 10:20") << true << true;
        QTest::newRow("Oct 15 2014 is newer") << QByteArray("Oct 15 2014 10:20") << true << false;
        QTest::newRow("Dec 31 2013 is older") << QByteArray("Dec 31 2013 10:20") << true << true;
        QTest::newRow("unknown month does not parse")
            << QByteArray("Sept 20 2014 10:20") << true << true;
        QTest::newRow("month names are case-sensitive")
            << QByteArray("SEP 20 2014 10:20") << true << true;
        QTest::newRow("failed read") << QByteArray("Sep 19 2014 10:20") << false << false;
        QTest::newRow("too few fields") << QByteArray("Sep19") << true << false;
    }

    void readerVersion()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, result);
        QFETCH(bool, upgrade);
        // This reader was reported before: no server traffic here.
        ZVManager::terminalId = u"V0000001"_s;
        QVERIFY(ZVManager::writeSetting(ContentWidget::reportedReaderKey(ZVManager::terminalId),
                                        ZVManager::terminalId));
        m_reader.version = version;
        m_reader.versionOk = result;
        ContentWidget page(nullptr, &m_reader);
        QSignalSpy upgrades(&page, &ContentWidget::showUpgrade);
        // Only a connected reader that is not serial is read. quietSession leaves a serial one.
        ZVManager::serialReader = false;
        page.NavigatedToPage();
        // The double counts its reads: one entry, one read.
        QCOMPARE(m_reader.versionReads, 1);
        QCOMPARE(upgrades.count(), upgrade ? 1 : 0);
        // The page listens for one answer only.
        emit m_reader.VersionReady("Sep 19 2014 10:20", true);
        QCOMPARE(upgrades.count(), upgrade ? 1 : 0);
    }

    void versionReadOnlyForAConnectedPcscReader_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<int>("reads");
        // Only a connected PC/SC reader is read. A serial reader and a missing reader give no
        // read.
        QTest::newRow("PC/SC reader") << true << false << 1;
        QTest::newRow("serial reader") << true << true << 0;
        QTest::newRow("no reader") << false << false << 0;
    }

    void versionReadOnlyForAConnectedPcscReader()
    {
        QFETCH(bool, connected);
        QFETCH(bool, serial);
        QFETCH(int, reads);
        // No reported record is written here, so an entry with a PC/SC reader may also send a
        // report.
        ZVManager::terminalId = u"V0000001"_s;
        ContentWidget page(nullptr, &m_reader);
        ZVManager::miraConnected = connected;
        ZVManager::serialReader = serial;
        page.NavigatedToPage();
        QCOMPARE(m_reader.versionReads, reads);
    }

    void readerReportedOncePerTerminalId()
    {
        ContentWidget page(nullptr, &m_reader);
        ZVManager::serialReader = false;
        const QString first = u"T0000001"_s;
        const QString second = u"T0000002"_s;

        ZVManager::terminalId = first;
        // Each report test uses its own terminal id, because stored settings persist between test
        // functions and a record left by another test would suppress the report.
        QCOMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(first)), QString());
        page.NavigatedToPage();
        // The report is asynchronous. The page stores the terminal id under its key only after a
        // successful answer, so QTRY waits for it.
        QTRY_COMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(first)), first);
        // The request's text is its form body. It carries the reader's version as read, the
        // terminal id and the function name.
        const QJsonObject sent = m_sim.lastRequest(u"/applog/"_s);
        const QUrlQuery form(sent.value(u"text"_s).toString());
        QCOMPARE(form.queryItemValue(u"devver"_s, QUrl::FullyDecoded),
                 QString::fromLatin1(m_reader.version));
        QCOMPARE(form.queryItemValue(u"terminalid"_s, QUrl::FullyDecoded), first);
        QCOMPARE(form.queryItemValue(u"func"_s), u"devupdate"_s);

        // Entering again with the same reader reports nothing; another reader
        // is reported once.
        page.NavigatedToPage();
        // Four entries give four version reads, but only two reports: one for the first id and one
        // for the second.
        page.NavigatedToPage();
        ZVManager::terminalId = second;
        page.NavigatedToPage();
        QTRY_COMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(second)), second);
        QCOMPARE(applogRequests(first), 1);
        QCOMPARE(applogRequests(second), 1);
        QCOMPARE(m_reader.versionReads, 4);
    }

    void failedReportIsRetriedOnTheNextEntry()
    {
        ContentWidget page(nullptr, &m_reader);
        ZVManager::serialReader = false;
        const QString tid = u"T0000003"_s;
        ZVManager::terminalId = tid;
        QSignalSpy answers(ServerApi::instance(), &ServerApi::TerminalIdFinished);
        // With the fault set, the simulator drops the next report. The answer then fails and
        // nothing is recorded.
        QVERIFY(m_sim.fault(u"drop"_s));
        page.NavigatedToPage();
        QVERIFY(answers.wait(20000));
        QCOMPARE(answers.at(0).at(0).toBool(), false);
        QCOMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(tid)), QString());

        // The second entry's report succeeds, which makes two applog requests for this terminal.
        page.NavigatedToPage();
        QTRY_COMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(tid)), tid);
        QCOMPARE(applogRequests(tid), 2);
    }

    void reportRefusedByTheServerIsNotRecorded()
    {
        ContentWidget page(nullptr, &m_reader);
        ZVManager::serialReader = false;
        ZVManager::terminalId = u"T0000004"_s;
        page.NavigatedToPage();
        // Calling the handler directly with a refusal, and then with a body that is not JSON,
        // leaves the record unset.
        page.terminalIdReceived(true, u"{\"ret\":\"FAIL\",\"msg\":\"bad\"}"_s);
        QCOMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(u"T0000004"_s)),
                 QString());
        page.terminalIdReceived(true, u"not json"_s);
        QCOMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(u"T0000004"_s)),
                 QString());
        // Let the real answer arrive before the next test.
        QTRY_COMPARE(ZVManager::readSetting(ContentWidget::reportedReaderKey(u"T0000004"_s)),
                     u"T0000004"_s);
    }

    void hotPostFetchedOnceAfterLogin()
    {
        // The catcher is created before the page, so the click on the label is captured rather
        // than opened.
        UrlCatcher catcher;
        ContentWidget page(nullptr, &m_reader);
        ZVManager::hotPostDirty = true;
        page.NavigatedToPage();
        // Entry clears the flag when it starts the fetch, so each login leads to at most one
        // fetch.
        QVERIFY(!ZVManager::hotPostDirty);
        QTRY_COMPARE(page.hotPostText(), lineOf(u"热帖：米拉读卡器新固件发布"_s));
        // The line and the address come from the simulator's last banner record.
        QCOMPARE(page.currentHotPostUrl(), u"https://www.zerevuz.com/news/2"_s);

        QTest::mouseClick(page.hotPostLabel(), Qt::LeftButton);
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(u"https://www.zerevuz.com/news/2"_s)});

        // Entering again does not fetch it again, until the next login.
        page.NavigatedToPage();
        ZVManager::hotPostDirty = true;
        QSignalSpy answers(ServerApi::instance(), &ServerApi::HotPostFinished);
        page.NavigatedToPage();
        QVERIFY(answers.wait(20000));
        QCOMPARE(m_sim.requestCount(u"/app/v1/banner"_s), 2);
    }

    void hotPostRefusedKeepsTheLine()
    {
        ContentWidget page(nullptr, &m_reader);
        const QString before = page.hotPostText();
        // With this fault, an answer arrives but refuses. The line and the forum address stay
        // unchanged.
        QVERIFY(m_sim.fault(u"refuse"_s));
        QSignalSpy answers(ServerApi::instance(), &ServerApi::HotPostFinished);
        ZVManager::hotPostDirty = true;
        page.NavigatedToPage();
        QVERIFY(answers.wait(20000));
        QCOMPARE(page.hotPostText(), before);
        QCOMPARE(page.currentHotPostUrl(), DeploymentConfig::instance().text(ConfigKey::WebForum));
    }

    void hotPostAnswers_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("line"); // empty: unchanged
        QTest::addColumn<QString>("url");  // what the label's address becomes
        QTest::addColumn<bool>("opens");   // whether a click opens it

        const QString forum = DeploymentConfig::instance().text(ConfigKey::WebForum);
        // Wraps the given records in a successful answer body.
        const auto reply = [](const QString &records) -> QString {
            return u"{\"respcd\":\"0000\",\"data\":{\"records\":["_s + records + u"]}}"_s;
        };
        QTest::newRow("transport failure") << false << u"error"_s << QString() << forum << true;
        QTest::newRow("refused") << true << u"{\"respcd\":\"1002\",\"resperr\":\"请先登录\"}"_s
                                 << QString() << forum << true;
        QTest::newRow("no records") << true << reply(QString()) << QString() << forum << true;
        QTest::newRow("not json") << true << u"<html>"_s << QString() << forum << true;
        // With two records, the line and address come from the last one.
        QTest::newRow("last record wins")
            << true
            << reply(u"{\"title\":\"旧\",\"url\":\"https://a.example/1\"},"
                     "{\"title\":\"新\",\"url\":\"http://b.example/2\"}"_s)
            << lineOf(u"热帖：新"_s) << u"http://b.example/2"_s << true;
        QTest::newRow("markup in the title is text")
            << true << reply(u"{\"title\":\"<img src=x>\",\"url\":\"https://a.example/\"}"_s)
            << lineOf(u"热帖：&lt;img src=x&gt;"_s) << u"https://a.example/"_s << true;
        // The address is still stored and the title shown, but a click opens nothing. The catcher
        // handles file and javascript too, so an empty list proves the page made no openUrl call.
        QTest::newRow("local file is not opened")
            << true << reply(u"{\"title\":\"t\",\"url\":\"file:///etc/passwd\"}"_s)
            << lineOf(u"热帖：t"_s) << u"file:///etc/passwd"_s << false;
        QTest::newRow("script is not opened")
            << true << reply(u"{\"title\":\"t\",\"url\":\"javascript:alert(1)\"}"_s)
            << lineOf(u"热帖：t"_s) << u"javascript:alert(1)"_s << false;
    }

    void hotPostAnswers()
    {
        QFETCH(bool, ok);
        QFETCH(QString, reply);
        QFETCH(QString, line);
        QFETCH(QString, url);
        QFETCH(bool, opens);
        UrlCatcher catcher;
        ContentWidget page(nullptr, &m_reader);
        const QString before = page.hotPostText();
        // Calls the answer handler directly, so no request reaches the simulator.
        page.hotPostDataReceived(ok, reply);
        QCOMPARE(page.hotPostText(), line.isEmpty() ? before : line);
        QCOMPARE(page.currentHotPostUrl(), url);
        QTest::mouseClick(page.hotPostLabel(), Qt::LeftButton);
        QCOMPARE(catcher.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(catcher.opened.at(0), QUrl(url));
    }

    void calculatorStartsTheConfiguredProgram()
    {
        const QString marker = m_dir.filePath(u"calculator-ran"_s);
        const QString program = m_dir.filePath(u"calc.sh"_s);
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its argument count to the marker file. The marker path sits inside
        // single quotes, so it must not contain one.
        script.write("#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The program path is read from the deployment configuration, and is set back to empty at
        // the end so later pages do not start it.
        DeploymentConfig::instance().set(ConfigKey::Calculator, program);

        ContentWidget page(nullptr, &m_reader);
        QTest::mouseClick(page.calculatorButton(), Qt::LeftButton);
        // The script writes how many arguments it was given: none.
        const auto written = [&marker] {
            QFile ran(marker);
            // Until the script has run there is no file, and the empty result keeps QTRY_COMPARE
            // polling.
            return ran.open(QIODevice::ReadOnly) ? ran.readAll().trimmed() : QByteArray();
        };
        QTRY_COMPARE(written(), QByteArray("0"));
        DeploymentConfig::instance().set(ConfigKey::Calculator, QString());
    }
};

// QTEST_MAIN builds the application object and runs the test functions in declaration order. The
// moc include is needed because both Q_OBJECT classes live in this .cpp file.
QTEST_MAIN(TestContentWidget)
#include "tst_contentwidget.moc"
