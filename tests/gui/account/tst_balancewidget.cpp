// The balance query page: the checks before handing over to the swipe page,
// the result the trading page leaves in the session, and what leaving clears.

#include "BackButton.h"
#include "BalanceWidget.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Wraps text in the paragraph markup that the page uses for its introduction, card and balance
// lines, so expected texts can be compared as exact strings. For example, line("x") gives "<p
// style='font-size:14pt;color:#545759'>x</p>".
QString line(const QString &text)
{
    return u"<p style='font-size:14pt;color:#545759'>"_s + text + u"</p>"_s;
}
} // namespace

// Each test builds its own BalanceWidget, but the ZVManager fields and the ServerApi singleton are
// static. They outlive each test and row, so init() resets them.
class TestBalanceWidget : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and data row. It leaves the reader connected, no trade pending,
    // tradeType 0, txamt "500" and the network online, so each case starts from a page that is
    // ready to query.
    void init()
    {
        ZVManager::miraConnected = true;
        ZVManager::tradeBusy = false;
        ZVManager::tradeType = 0;
        ZVManager::txamt = u"500"_s;
        ServerApi::instance()->onlineStateChangedResult(true);
    }

    // An empty notice means the click goes on to the swipe page. The last row sets both flags
    // false and expects the reader's notice, so the reader is checked before the network.
    void queryButton_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("notice"); // empty: on to the swipe page

        QTest::newRow("ready") << true << true << QString();
        QTest::newRow("reader missing") << false << true << u"未连接MIRA"_s;
        QTest::newRow("offline") << true << false << u"当前网络不可用"_s;
        QTest::newRow("both missing: the reader first") << false << false << u"未连接MIRA"_s;
    }

    void queryButton()
    {
        QFETCH(bool, reader);
        QFETCH(bool, online);
        QFETCH(QString, notice);
        BalanceWidget page;
        page.show();
        // These are set after show() and before the click, so the click's checks see these values.
        ZVManager::miraConnected = reader;
        ServerApi::instance()->onlineStateChangedResult(online);
        QSignalSpy pages(&page, &BalanceWidget::signalNavigateToPage);
        QSignalSpy notices(&page, &BalanceWidget::notify);
        // On success there is one navigation to index 5, tradeType becomes 2 and there is no
        // notice. On failure there is no navigation, tradeType keeps init's 0 and exactly one
        // notice carries the expected text.
        QTest::mouseClick(page.queryButton(), Qt::LeftButton);
        if (notice.isEmpty()) {
            QCOMPARE(pages.size(), 1);
            QCOMPARE(pages.at(0).at(0).toInt(), 5);
            QCOMPARE(ZVManager::tradeType, 2);
            QVERIFY(notices.isEmpty());
        } else {
            QVERIFY(pages.isEmpty());
            QCOMPARE(ZVManager::tradeType, 0);
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices.at(0).at(0).toString(), notice);
        }
    }

    // The query button in each of its looks draws without a word in the log:
    // a style the style sheet parser cannot read is a warning there, and the
    // look it names is not shown.
    void buttonStylesReadCleanly()
    {
        // The pattern matches every message, so any warning logged from here to the end fails the
        // test.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        BalanceWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QPushButton *button = page.queryButton();
        // The button drawn by its style in a state, the colour beside its caption.
        auto look = [button](QStyle::State state) {
            QStyleOptionButton option;
            option.initFrom(button);
            // Mouse-over is cleared before the requested state is ORed in. Otherwise the real
            // cursor's position could turn the plain look into the hovered one.
            option.state = (option.state & ~QStyle::State_MouseOver) | state;
            QImage image(button->size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
            painter.end();
            // The pixel at x=8, halfway down, lies in the button's background beside the caption
            // rather than on the text.
            return image.pixelColor(8, button->height() / 2);
        };
        const QColor plain = look(QStyle::State_None);
        const QColor hovered = look(QStyle::State_MouseOver);
        // Hovered: the lighter blue the style names, rgb(64,180,232).
        QCOMPARE(hovered, QColor(64, 180, 232));
        QVERIFY(plain != hovered);
        // The pressed look is drawn only so that any warning it raises fails the test. Its colour
        // is not checked.
        look(QStyle::State_Sunken);
    }

    // The click is emitted directly, so the page needs no show(). Back must navigate once to index
    // 4.
    void backGoesToTools()
    {
        BalanceWidget page;
        QSignalSpy pages(&page, &BalanceWidget::signalNavigateToPage);
        emit page.backButton()->clicked();
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).at(0).toInt(), 4);
    }

    // fen is a whole number of fen, and balance is the yuan text expected from it with two
    // decimals: 12345 gives 123.45 and 5 gives 0.05. An empty balance means the introduction must
    // show instead of the result.
    void returnFromQuery_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("reader");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("fen");
        QTest::addColumn<QString>("balance"); // empty: the initial view

        QTest::newRow("12345 fen")
            << true << true << u"622848******0042"_s << u"12345"_s << u"123.45"_s;
        QTest::newRow("five fen") << true << true << u"622848******0042"_s << u"5"_s << u"0.05"_s;
        QTest::newRow("reader unplugged")
            << true << false << u"622848******0042"_s << u"12345"_s << QString();
        QTest::newRow("no result pending")
            << false << true << u"622848******0042"_s << u"12345"_s << QString();
        QTest::newRow("no card number") << true << true << QString() << u"12345"_s << QString();
        QTest::newRow("no balance")
            << true << true << u"622848******0042"_s << QString() << QString();
        QTest::newRow("markup in the card number")
            << true << true << u"<i>6228</i>"_s << u"100"_s << u"1.00"_s;
    }

    void returnFromQuery()
    {
        QFETCH(bool, pending);
        QFETCH(bool, reader);
        QFETCH(QString, card);
        QFETCH(QString, fen);
        QFETCH(QString, balance);
        BalanceWidget page;
        page.show();
        ZVManager::tradeBusy = pending;
        ZVManager::miraConnected = reader;
        ZVManager::balanceTrackData = card;
        ZVManager::balanceTxamt = fen;
        // After NavigatedToPage, every row expects tradeBusy cleared, txamt empty and the query
        // button enabled, whether or not a result is shown.
        page.NavigatedToPage();

        QVERIFY(!ZVManager::tradeBusy);
        QVERIFY(ZVManager::txamt.isEmpty());
        QVERIFY(page.queryButton()->isEnabled());
        // The rows that expect the initial view are: reader gone, no result pending, empty card or
        // empty amount. In each, the back button is also enabled.
        if (balance.isEmpty()) {
            QVERIFY(!page.resultPanel()->isVisible());
            QVERIFY(page.introduction()->isVisible());
            QCOMPARE(page.introduction()->text(), line(u"您可以查询借记卡中的余额"_s));
            QVERIFY(page.backButton()->isEnabled());
            return;
        }
        QVERIFY(page.resultPanel()->isVisible());
        QVERIFY(!page.introduction()->isVisible());
        // The card number is expected HTML-escaped, so "<i>6228</i>" shows as literal text inside
        // the paragraph.
        QCOMPARE(page.cardText(), line(u"卡号："_s + card.toHtmlEscaped()));
        QCOMPARE(page.balanceText(), line(u"余额：￥"_s + balance));
    }

    void leavingClearsTheResult()
    {
        BalanceWidget page;
        page.show();
        ZVManager::tradeBusy = true;
        ZVManager::balanceTrackData = u"622848******0042"_s;
        ZVManager::balanceTxamt = u"12345"_s;
        page.NavigatedToPage();
        QVERIFY(page.resultPanel()->isVisible());

        // Hiding the page must clear both result fields in ZVManager.
        page.hide();
        QVERIFY(ZVManager::balanceTrackData.isEmpty());
        QVERIFY(ZVManager::balanceTxamt.isEmpty());
        // The pending flag is true again but the card and amount are now empty, so the next entry
        // must show the introduction and clear the flag.
        ZVManager::tradeBusy = true; // as if a stale flag were left behind
        page.show();
        page.NavigatedToPage();
        QVERIFY(!page.resultPanel()->isVisible());
        QVERIFY(page.introduction()->isVisible());
        QVERIFY(!ZVManager::tradeBusy);
    }
};

QTEST_MAIN(TestBalanceWidget)
#include "tst_balancewidget.moc"
