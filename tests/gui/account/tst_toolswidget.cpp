// The tools page against the payment-server simulator: the grid built from the
// server's list, its stretch rules, the kinds of buttons, the banner rotation
// and what logout leaves.

#include "AccountTestSession.h"

#include "ServerApi.h"
#include "ToolsWidget.h"
#include "ZVManager.h"
#include "bannerImgWidget.h"
#include "toolButtonWidget.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

class TestToolsWidget : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;

    // The page with the list of buttons and banners that the server holds.
    bool fill(ToolsWidget &tools, int buttons, int banners)
    {
        if (!m_session.sim().setToolList(buttons, banners))
            return false;
        QSignalSpy answer(ServerApi::instance(), &ServerApi::NineSquareFinished);
        tools.RefreshNineSquareButtons();
        return answer.wait(10000) && tools.toolButtons().size() == buttons &&
               tools.banners().size() == banners;
    }

    static QPoint cell(const ToolsWidget &tools, int index)
    {
        int row = -1, column = -1, rows = 0, columns = 0;
        const int at = tools.buttonGrid()->indexOf(tools.toolButtons().at(index));
        if (at >= 0)
            tools.buttonGrid()->getItemPosition(at, &row, &column, &rows, &columns);
        return {column, row};
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        QVERIFY2(m_session.login(QLatin1StringView(AccountTestSession::Merchant),
                                 QLatin1StringView(AccountTestSession::MerchantPassword), &error),
                 qPrintable(error));
    }

    void grid_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QList<int>>("stretchedColumns");
        QTest::addColumn<bool>("rowOneStretched");
        QTest::newRow("seven: row 0 full, one on row 1") << 7 << QList<int>{} << false;
        QTest::newRow("three") << 3 << QList<int>{2, 3, 4, 5} << true;
        QTest::newRow("one") << 1 << QList<int>{} << true;
        QTest::newRow("six") << 6 << QList<int>{5} << true;
    }

    void grid()
    {
        QFETCH(int, buttons);
        QFETCH(QList<int>, stretchedColumns);
        QFETCH(bool, rowOneStretched);
        ToolsWidget tools;
        QVERIFY(fill(tools, buttons, 0));
        QCOMPARE(tools.buttonGrid()->count(), buttons);
        for (int i = 0; i < buttons; ++i)
            QCOMPARE(cell(tools, i), QPoint(i % 6, i / 6));
        for (int c = 0; c < ToolsWidget::Columns; ++c)
            QCOMPARE(tools.buttonGrid()->columnStretch(c), stretchedColumns.contains(c) ? 1 : 0);
        QCOMPARE(tools.buttonGrid()->rowStretch(1), rowOneStretched ? 1 : 0);
        QVERIFY(!ZVManager::nineSquareDirty);
    }

    // A list that comes again without a logout replaces the buttons and
    // their stretches.
    void listAgainReplaces()
    {
        ToolsWidget tools;
        QVERIFY(fill(tools, 3, 2));
        QVERIFY(fill(tools, 7, 1));
        QCOMPARE(tools.buttonGrid()->count(), 7);
        for (int c = 0; c < ToolsWidget::Columns; ++c)
            QCOMPARE(tools.buttonGrid()->columnStretch(c), 0);
        QCOMPARE(tools.buttonGrid()->rowStretch(1), 0);
        QCOMPARE(tools.bannerStrip()->count(), 2); // one banner and the stretch
    }

    // A title is the server's text: markup in it is shown as written.
    void titleShowsMarkupAsText()
    {
        toolButtonWidget button;
        const QString title = u"<img src='http://x/a.png'>还款"_s;
        button.setTitle(title);
        auto *label = button.findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), title);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void buttonKinds()
    {
        ToolsWidget tools;
        QVERIFY(fill(tools, 5, 0));
        QSignalSpy navigate(&tools, &ToolsWidget::signalNavigateToPage);
        const QList<toolButtonWidget *> &b = tools.toolButtons();
        QCOMPARE(b.at(0)->title(), u"信用卡还款"_s);

        // Pictures arrive for every button; until then a placeholder shows.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(b.cbegin(), b.cend(), [](auto *w) { return w->hasPicture(); }), 10000);
        QVERIFY(QFile::exists(ToolsWidget::pictureFile(u"Button_4"_s)));

        // Disabled: shown, but a click does nothing.
        QVERIFY(b.at(3)->isVisibleTo(&tools));
        QVERIFY(!b.at(3)->isEnabled());
        b.at(3)->button()->click();
        QCOMPARE(navigate.count(), 0);

        // Another kind with another link: nothing.
        b.at(4)->button()->click();
        QCOMPARE(navigate.count(), 0);

        // E_YUE: the balance page.
        b.at(2)->button()->click();
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.at(0).at(0).toInt(), 12);

        // A web link: the web page loads that address afresh.
        ZVManager::webReloadWanted = true;
        b.at(0)->button()->click();
        QCOMPARE(navigate.count(), 2);
        QCOMPARE(navigate.at(1).at(0).toInt(), 14);
        QVERIFY(!ZVManager::webReloadWanted);
        QVERIFY(ZVManager::webPageUrl.endsWith(u"/web/tocredit"_s));
        QVERIFY(ZVManager::webPageUrl.startsWith(u"https://"_s));
    }

    // The server's pictures are real ones, large enough to stay sharp on a
    // screen of twice the density: a button's at least twice its 60-pixel
    // icon, a banner's twice its 240 x 100; each service has its own.
    void picturesAreTheServersOwn()
    {
        ToolsWidget tools;
        QVERIFY(fill(tools, 7, 4));
        const QList<toolButtonWidget *> &buttons = tools.toolButtons();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(buttons.cbegin(), buttons.cend(), [](auto *w) { return w->hasPicture(); }),
            10000);
        const QList<bannerImgWidget *> &banners = tools.banners();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(banners.cbegin(), banners.cend(),
                                             [](auto *b) { return !b->picture().isEmpty(); }),
                                 10000);
        auto colours = [](const QImage &image) {
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 2) {
                for (int x = 0; x < image.width(); x += 2)
                    seen.insert(image.pixel(x, y));
            }
            return seen.size();
        };
        QSet<QByteArray> distinct;
        for (int i = 0; i < buttons.size(); ++i) {
            const QString file = ToolsWidget::pictureFile(u"Button_"_s + QString::number(i));
            const QImage picture(file);
            QVERIFY2(picture.width() >= 120 && picture.height() >= 120, qPrintable(file));
            QVERIFY2(colours(picture) > 20, qPrintable(file));
            QFile bytes(file);
            QVERIFY(bytes.open(QIODevice::ReadOnly));
            distinct.insert(bytes.readAll());
        }
        // The five services differ; further services share one picture.
        QCOMPARE(distinct.size(), 6);
        QSet<QByteArray> bannerPictures;
        for (bannerImgWidget *banner : banners) {
            const QImage picture(banner->picture());
            QVERIFY2(picture.width() >= 480 && picture.height() >= 200,
                     qPrintable(banner->picture()));
            QVERIFY(colours(picture) > 20);
            QFile bytes(banner->picture());
            QVERIFY(bytes.open(QIODevice::ReadOnly));
            bannerPictures.insert(bytes.readAll());
        }
        QCOMPARE(bannerPictures.size(), 3);
    }

    // The main window fades its pages with an opacity effect that stays on
    // the page: the banners' own fade inside it draws without a warning
    // (an effect within an effect cannot be painted), and does fade.
    void rotationInsideAFadedPageDrawsCleanly()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        QWidget window;
        auto *tools = new ToolsWidget(&window);
        auto *pageFade = new QGraphicsOpacityEffect(tools);
        pageFade->setOpacity(1.0);
        tools->setGraphicsEffect(pageFade);
        tools->setRotationInterval(400);
        window.resize(tools->size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(fill(*tools, 1, 3));
        const QList<bannerImgWidget *> &banners = tools->banners();
        QTRY_VERIFY_WITH_TIMEOUT(!banners.at(2)->picture().isEmpty(), 10000);
        bool faded = false;
        QElapsedTimer time;
        time.start();
        while (time.elapsed() < 2 * 400 + ToolsWidget::FadeMs) {
            faded |= banners.first()->opacity() > 0.0 && banners.first()->opacity() < 1.0;
            window.repaint();
            QTest::qWait(20);
        }
        QVERIFY(faded);
        QTRY_COMPARE(banners.first()->opacity(), 1.0);
    }

    // Five banners: three in the strip, and each rotation moves every
    // banner's address and picture one place towards the front.
    void bannerRotation()
    {
        ToolsWidget tools;
        tools.setRotationInterval(700);
        QVERIFY(fill(tools, 1, 5));
        const QList<bannerImgWidget *> &banners = tools.banners();
        int shown = 0;
        for (bannerImgWidget *banner : banners)
            shown += banner->isVisibleTo(&tools) ? 1 : 0;
        QCOMPARE(shown, 3);
        QCOMPARE(tools.bannerStrip()->count(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!banners.at(4)->picture().isEmpty(), 10000);
        QStringList urls, pictures;
        for (bannerImgWidget *banner : banners) {
            urls << banner->url();
            pictures << banner->picture();
        }
        // The list's order, perhaps already moved on by some places.
        const int moved = urls.at(0).right(1).toInt();
        for (int i = 0; i < 5; ++i)
            QVERIFY2(urls.at(i).endsWith(u"/web/promo?"_s + QString::number((moved + i) % 5)),
                     qPrintable(urls.join(u' ')));
        QVERIFY(tools.bannerTimer()->isActive());

        for (int step = 1; step <= 5; ++step) {
            QTRY_COMPARE_WITH_TIMEOUT(banners.at(0)->url(), urls.at(step % 5), 3000);
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(banners.at(i)->url(), urls.at((i + step) % 5));
                QCOMPARE(banners.at(i)->picture(), pictures.at((i + step) % 5));
            }
        }
    }

    // Logout empties the page; a picture still on its way lands on its hidden
    // button.
    void logoutEmpties()
    {
        ToolsWidget tools;
        QVERIFY(fill(tools, 5, 3));
        emit tools.signaldeleteToolWidget();
        QVERIFY(!tools.toolButtons().at(3)->hasPicture());
        QCOMPARE(tools.buttonGrid()->count(), 0);
        for (toolButtonWidget *button : tools.toolButtons())
            QVERIFY(!button->isVisibleTo(&tools));
        for (bannerImgWidget *banner : tools.banners())
            QVERIFY(!banner->isVisibleTo(&tools));
        QVERIFY(!tools.bannerTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(tools.toolButtons().at(3)->hasPicture(), 10000);
        QVERIFY(!tools.toolButtons().at(3)->isVisibleTo(&tools));

        // Other pictures' names are not this page's business.
        tools.downloadPicCompleted(true, u"hotpost_1"_s);
        tools.downloadPicCompleted(true, u"Button_99"_s);
        tools.downloadPicCompleted(true, u"Img_x"_s);
    }

    // A failed or refused answer changes nothing and leaves the page dirty.
    void refusedListChangesNothing()
    {
        ToolsWidget tools;
        QVERIFY(fill(tools, 2, 1));
        ZVManager::nineSquareDirty = true;
        QVERIFY(m_session.sim().fault(u"refuse"_s));
        QSignalSpy answer(ServerApi::instance(), &ServerApi::NineSquareFinished);
        tools.NavigatedToPage();
        QVERIFY(answer.wait(10000));
        QCOMPARE(tools.toolButtons().size(), 2);
        QVERIFY(ZVManager::nineSquareDirty);
        QVERIFY(m_session.sim().reset());
    }
};

QTEST_MAIN(TestToolsWidget)
#include "tst_toolswidget.moc"
