// The account page against the payment-server simulator over HTTPS: the
// merchant's and an operator's view, today's totals, the quota bar and the
// settlements drawn from the simulator's trades, refresh and reset.

#include "AccountTestSession.h"

#include "AccountWidget.h"
#include "JsonCodec.h"
#include "RefreshButton.h"
#include "ServerApi.h"
#include "SettlementListDelegate.h"
#include "SettlementListItem.h"
#include "SettlementListModel.h"
#include "TextCell.h"
#include "ZVManager.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// These helpers rebuild the exact markup the page puts into its labels, so the comparisons check
// colour and font as well as the text.
QString blue(const QString &text)
{
    return u"<font color='#00a2e0' face='Tahoma'>"_s + text + u"</font>"_s;
}

QString grey(const QString &text)
{
    return u"<font color='#545759'>"_s + text + u"</font>"_s;
}

QString note(const QString &text)
{
    // This is the markup of the note panel's messages, such as the restricted-view and
    // no-settlements notes.
    return u"<font color='#545759' face='Tahoma' size='6'>"_s + text + u"</font>"_s;
}

QString namePiece(const QString &text)
{
    // The header is a run of these paragraphs, one for each piece of the merchant's name,
    // optionally followed by an operator paragraph.
    return u"<p style='font-size:11pt;color:#545759;' >"_s + text + u"</p>"_s;
}
} // namespace

class TestAccountWidget : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;
    // The operators from seeding are kept so that operatorView can look up the account and
    // password of operator 7.
    QJsonArray m_operators;

    SimServerProcess &sim() { return m_session.sim(); }

    // Enters the page and waits for the answers it asked for.
    static bool enterAndWait(AccountWidget &page, bool settlements)
    {
        ServerApi *api = ServerApi::instance();
        // The spies are created before the page is entered, so answers that arrive during the call
        // are still counted.
        QSignalSpy stats(api, &ServerApi::TodayStatFinished);
        QSignalSpy quota(api, &ServerApi::QuotaInfoFinished);
        QSignalSpy settle(api, &ServerApi::SettleMentListFinished);
        // Marking the data stale makes NavigatedToPage ask the server instead of keeping what it
        // already shows.
        ZVManager::accountDirty = true;
        page.NavigatedToPage();
        // A signal may already have fired while an earlier wait ran, so an empty spy is the only
        // case that still waits. The settlement answer is awaited only when the caller expects
        // one.
        return (!stats.isEmpty() || stats.wait(10000)) && (!quota.isEmpty() || quota.wait(10000)) &&
               (!settlements || !settle.isEmpty() || settle.wait(10000));
    }

    void loginAs(const QString &account, const QString &password)
    {
        QString error;
        QVERIFY2(m_session.login(account, password, &error), qPrintable(error));
    }

    void loginAsMerchant()
    {
        loginAs(QLatin1StringView(AccountTestSession::Merchant),
                QLatin1StringView(AccountTestSession::MerchantPassword));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_session.start(&error), qPrintable(error));
        // Three trades made now (1.00, 8.33 and 15.66 yuan) and one a day over
        // the last nine days; operators numbered 2 to 7 beside the built-in 1.
        QVERIFY(!sim().seed({{u"trades"_s, u"10"_s}, {u"step"_s, u"1440"_s}}).isEmpty());
        // The second seeding call returns the operators it created, with their accounts and
        // passwords.
        const QJsonObject seeded =
            sim().seed({{u"trades"_s, u"3"_s}, {u"step"_s, u"0"_s}, {u"operators"_s, u"6"_s}});
        m_operators = seeded.value(u"operators"_s).toArray();
        QCOMPARE(m_operators.size(), 6);
        // This puts the client online. failedAnswers and headerPieces turn it off around entering
        // the page to keep requests from going out.
        ServerApi::instance()->onlineStateChangedResult(true);
    }

    void merchantView()
    {
        loginAsMerchant();
        // The request log is cleared here, so the "asks for nothing" check below counts only what
        // this page sends.
        QVERIFY(sim().clearRequests());
        AccountWidget page;
        page.show();
        QVERIFY(enterAndWait(page, true));
        QCOMPARE(page.headerText(), namePiece(u"米拉测试便利店"_s));
        // The seeding gives four trades today totalling 25.99. The three made just now add up to
        // 24.99 (1.00 + 8.33 + 15.66).
        QCOMPARE(page.todayCountText(), blue(u"4笔"_s));
        QCOMPARE(page.todayAmountText(), blue(u"￥25.99"_s));
        QVERIFY(!ZVManager::accountDirty);
        QVERIFY(!page.refreshButton()->isAnimating());
        QCOMPARE(page.refreshButton()->pos(), QPoint(710, 10));

        const QStringList quotas = page.quotaTexts();
        QCOMPARE(quotas.mid(1), (QStringList{grey(u"￥20000.00"_s), grey(u"￥500000.00"_s),
                                             grey(u"￥50000.00"_s)}));
        QCOMPARE(page.quotaBar()->maximum(), 500000);
        // The bar shows the remaining quota in whole yuan.
        const QString remaining = quotas.at(0).section(u'￥', 1).section(u'<', 0, 0);
        QCOMPARE(page.quotaBar()->value(), int(remaining.toDouble()));
        QVERIFY(page.quotaBar()->value() < 500000);

        // One settlement per closed day, newest first; the newest is still on its way.
        SettlementListModel *model = page.settlementModel();
        // The newest settlement ("划款中") is still being transferred and the oldest ("已划款") is paid;
        // the two are painted in different colours below.
        QCOMPARE(model->rowCount(), 9);
        QVERIFY(page.settlementView()->isVisible());
        QVERIFY(!page.notePanel()->isVisible());
        QCOMPARE(model->index(0).data(SettlementListModel::StateRole).toString(), u"划款中"_s);
        QVERIFY(model->index(0).data(SettlementListModel::PeriodRole).toString().contains(u'~'));
        const int last = model->rowCount() - 1;
        QCOMPARE(model->index(last).data(SettlementListModel::StateRole).toString(), u"已划款"_s);

        const QColor green(144, 195, 31), blueInk(0, 162, 224);
        const QSize rowSize = SettlementListDelegate::RowSize;
        // The column rectangle is stretched down by a row's height so that it covers the painted
        // row. pixelsNear clips anything beyond the image.
        const QRect stateArea = SettlementListDelegate::columns(rowSize.width())
                                    .at(SettlementListDelegate::State)
                                    .adjusted(0, 0, 0, rowSize.height());
        const QImage paid =
            AccountTestSession::paintRow(*page.settlementDelegate(), *model, last, rowSize);
        // A paid row's state is drawn in green with no blue, and the in-progress row the other way
        // round.
        QVERIFY(AccountTestSession::pixelsNear(paid, stateArea, green) > 0);
        QCOMPARE(AccountTestSession::pixelsNear(paid, stateArea, blueInk), 0);
        const QImage onTheWay =
            AccountTestSession::paintRow(*page.settlementDelegate(), *model, 0, rowSize);
        QCOMPARE(AccountTestSession::pixelsNear(onTheWay, stateArea, green), 0);
        QVERIFY(AccountTestSession::pixelsNear(onTheWay, stateArea, blueInk) > 0);

        // Not stale any more: entering again asks for nothing.
        QVERIFY(sim().clearRequests());
        // The data is no longer stale, so entering the page again must send no request at all.
        page.NavigatedToPage();
        QTest::qWait(200);
        QCOMPARE(sim().requests().size(), 0);

        // Refresh asks again and says so; reset forgets everything.
        QSignalSpy notices(&page, &AccountWidget::notify);
        QSignalSpy quota(ServerApi::instance(), &ServerApi::QuotaInfoFinished);
        // Refreshing sends the requests again. The spinner has to stop, and the page has to
        // announce "刷新成功".
        page.startRefresh();
        QVERIFY(quota.wait(10000));
        QTRY_VERIFY(!page.refreshButton()->isAnimating());
        QVERIFY(notices.contains(QVariantList{u"刷新成功"_s}));
        // After resetContents every label returns to zero or empty, including all four quota
        // texts.
        page.resetContents();
        QCOMPARE(page.todayCountText(), blue(u"0笔"_s));
        QCOMPARE(page.todayAmountText(), blue(u"￥0.00"_s));
        QCOMPARE(page.quotaTexts(), QStringList(4, grey(u"￥0.00"_s)));
        QCOMPARE(page.quotaBar()->value(), 0);
        QCOMPARE(page.settlementModel()->rowCount(), 0);
        QVERIFY(page.headerText().isEmpty());
    }

    void operatorView()
    {
        QString account, password;
        for (const QJsonValue &op : std::as_const(m_operators)) {
            // The operator with opuid 7 is picked so that the header can be checked for "操作员:7".
            if (op[u"opuid"_s].toString() == u"7"_s) {
                account = op[u"account"_s].toString();
                password = op[u"password"_s].toString();
            }
        }
        QVERIFY(!account.isEmpty());
        loginAs(account, password);
        QVERIFY(sim().clearRequests());
        AccountWidget page;
        page.show();
        // An operator gets no settlement answer to wait for, because the page is expected never to
        // ask for one.
        QVERIFY(enterAndWait(page, false));
        QCOMPARE(page.headerText(),
                 namePiece(u"米拉测试便利店"_s) +
                     u"<p style='font-size:10pt;color:#545759;' >操作员:7</p>"_s);
        QCOMPARE(page.notePanel()->text(), note(u"查看清算信息受限"_s));
        QVERIFY(page.notePanel()->isVisible());
        QVERIFY(!page.settlementView()->isVisible());
        QCOMPARE(page.todayCountText(), blue(u"4笔"_s));
        QTest::qWait(200);
        // The wait gives a stray settlement request time to reach the simulator before none is
        // asserted.
        QCOMPARE(sim().requestCount(u"/settleinfo"_s), 0);
        // The merchant is logged back in so that later tests run with the merchant's view.
        loginAsMerchant();
    }

    void quotaBar_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("monthLabel");

        // The limit is in fen and the bar's maximum in whole yuan, cut down: 12345678 gives
        // 123456.78 yuan and a maximum of 123456. A zero limit still gives a maximum of 1, so the
        // bar never has an empty range.
        QTest::newRow("no limit counts as one yuan") << u"0"_s << 1 << u"￥0.00"_s;
        QTest::newRow("123456.78 yuan") << u"12345678"_s << 123456 << u"￥123456.78"_s;
    }

    void quotaBar()
    {
        QFETCH(QString, limit);
        QFETCH(int, maximum);
        QFETCH(QString, monthLabel);
        QVERIFY(!sim().seed({{u"monthlimit"_s, limit}}).isEmpty());
        AccountWidget page;
        QVERIFY(enterAndWait(page, true));
        QCOMPARE(page.quotaBar()->minimum(), 0);
        QCOMPARE(page.quotaBar()->maximum(), maximum);
        QVERIFY(page.quotaBar()->value() >= 0 && page.quotaBar()->value() <= maximum);
        QCOMPARE(page.quotaTexts().at(2), grey(monthLabel));
        // The limit is set back to 50000000 fen, which is the 500000-yuan maximum that
        // merchantView expects.
        QVERIFY(!sim().seed({{u"monthlimit"_s, u"50000000"_s}}).isEmpty());
    }

    // Settlement rows with the server's periods and the largest sums a day
    // settles: each value shows whole in its column, under its title.
    void settlementRowsShowTheirValuesWhole_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("payamt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("principalElided");
        // The rows cover full timestamps, dates alone, a large sum and a 20-digit sum. Only the
        // 20-digit sum is allowed to be elided.
        QTest::newRow("a day's period") << u"2026-12-13 23:00:00"_s << u"2026-12-14 23:00:00"_s
                                        << u"214570"_s << u"已划款"_s << false;
        QTest::newRow("a large day") << u"2026-12-13 23:00:00"_s << u"2026-12-14 23:00:00"_s
                                     << u"9999999999"_s << u"划款中"_s << false;
        QTest::newRow("dates only")
            << u"2026-12-13"_s << u"2026-12-14"_s << u"5"_s << u"已划款"_s << false;
        QTest::newRow("beyond any day: elided")
            << u"2026-12-13 23:00:00"_s << u"2026-12-14 23:00:00"_s << u"99999999999999999999"_s
            << u"已划款"_s << true;
    }

    void settlementRowsShowTheirValuesWhole()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, payamt);
        QFETCH(QString, status);
        QFETCH(bool, principalElided);
        SettlementListModel model;
        // The model is filled straight from a record, without the server, so each row's contents
        // are fixed.
        model.append(SettlementListItem::fromRecord(
            {{u"period"_s, QVariantMap{{u"start"_s, start}, {u"end"_s, end}}},
             {u"payamt"_s, payamt},
             {u"status"_s, status},
             {u"expectdate"_s, u"2026-12-15"_s}}));
        SettlementListDelegate delegate;
        const QRect row(QPoint(0, 0), SettlementListDelegate::RowSize);
        const QList<TextCell> cells = delegate.cells(row, model.index(0));
        // The period is split over two cells, so the two joined by "~" must give back exactly the
        // start and end.
        QCOMPARE(cells.size(), 5); // the period's two lines, principal, state, date
        QCOMPARE(cells.at(0).text + cells.at(1).text, start + u'~' + end);
        const QString problem = AccountTestSession::cellsProblem(cells, row, principalElided);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The row is painted inside a 40-pixel white frame, and any ink in the frame means the
        // delegate drew outside its row.
        const int margin = 40;
        const QImage painted =
            AccountTestSession::paintRowWithMargin(delegate, model, 0, row.size(), margin);
        QCOMPARE(AccountTestSession::inkOutside(painted, row.translated(margin, margin)), 0);
    }

    // The column titles stand over the columns the rows draw, side by side.
    void columnTitlesOverTheirColumns()
    {
        AccountWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QListView *view = page.settlementView();
        const QList<QRect> columns =
            SettlementListDelegate::columns(SettlementListDelegate::RowSize.width());
        const QStringList titles = SettlementListDelegate::titles();
        QList<QRect> shown;
        for (qsizetype i = 0; i < titles.size(); ++i) {
            // Each title is found by its text among all of the page's labels, and a missing title
            // fails with its name.
            const QList<QLabel *> labels = page.findChildren<QLabel *>();
            const auto title = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) {
                return l->text().contains(titles.at(i));
            });
            QVERIFY2(title != labels.end(), qPrintable(titles.at(i)));
            const QRect geometry((*title)->mapTo(view->parentWidget(), QPoint(0, 0)),
                                 (*title)->size());
            // The title's left edge, mapped into the view's parent, must match the column's left
            // edge plus the offsets of the view and its viewport.
            QCOMPARE(geometry.left(), view->x() + view->viewport()->x() + columns.at(i).left());
            QVERIFY((*title)->sizeHint().width() <= geometry.width());
            // Each title is checked against all earlier ones, so no two titles overlap.
            for (const QRect &before : std::as_const(shown))
                QVERIFY2(!before.intersects(geometry), qPrintable(titles.at(i)));
            shown << geometry;
        }
        // Ten rows need the scroll bar, which leaves the rows their width.
        for (int i = 0; i < 10; ++i)
            page.settlementModel()->append(SettlementListItem::fromRecord(
                {{u"period"_s, QVariantMap{{u"start"_s, u"2026-12-13 23:00:00"_s},
                                           {u"end"_s, u"2026-12-14 23:00:00"_s}}},
                 {u"payamt"_s, u"214570"_s},
                 {u"status"_s, u"已划款"_s},
                 {u"expectdate"_s, u"2026-12-15"_s}}));
        // A vertical scroll bar has to appear, but it must not make the viewport narrower than a
        // row.
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        QVERIFY(view->viewport()->width() >= SettlementListDelegate::RowSize.width());
    }

    // Settlement replies that do not add up.
    void settlementReplies_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("rows");

        // The rows shown are the smaller of count and records: 3 with two records gives 2, 1 with
        // two gives 1, and either one at zero gives none.
        QTest::newRow("count 3, two records") << 3 << 2 << 2;
        QTest::newRow("count 1, two records") << 1 << 2 << 1;
        QTest::newRow("count 0") << 0 << 2 << 0;
        QTest::newRow("count 2, no records") << 2 << 0 << 0;
    }

    void settlementReplies()
    {
        QFETCH(int, count);
        QFETCH(int, records);
        QFETCH(int, rows);
        QVariantList list;
        // The day numbers are filled into "0%1", so they stay two digits only while records stays
        // below 8.
        for (int i = 0; i < records; ++i)
            list << QVariantMap{{u"period"_s, QVariantMap{{u"start"_s, u"2026-01-0%1"_s.arg(i + 1)},
                                                          {u"end"_s, u"2026-01-0%1"_s.arg(i + 2)}}},
                                {u"payamt"_s, u"12345"_s},
                                {u"status"_s, u"已划款"_s},
                                {u"expectdate"_s, u"2026-01-09"_s}};
        const QVariantMap reply{
            {u"respcd"_s, u"0000"_s},
            {u"data"_s, QVariantMap{{u"count"_s, count}, {u"records"_s, list}}}};
        AccountWidget page;
        page.show();
        // The reply is handed straight to the page's completion slot, without any request to the
        // simulator.
        page.RequestSettlementListDataCompleted(true,
                                                QString::fromUtf8(JsonCodec::serialize(reply)));
        QCOMPARE(page.settlementModel()->rowCount(), rows);
        // The note panel shows only when there are no rows, and then it says "暂无清算信息".
        QCOMPARE(page.notePanel()->isVisible(), rows == 0);
        if (rows == 0) {
            QCOMPARE(page.notePanel()->text(), note(u"暂无清算信息"_s));
        } else {
            const QModelIndex first = page.settlementModel()->index(0);
            QCOMPARE(first.data(SettlementListModel::PeriodRole).toString(),
                     u"2026-01-01~2026-01-02"_s);
            // A payamt of 12345 fen is shown as a principal of 123.45.
            QCOMPARE(first.data(SettlementListModel::PrincipalRole).toString(), u"123.45"_s);
        }
    }

    void failedAnswers_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");

        // Each failure has its own notice: being offline asks the user to check the network, a
        // dropped request reports a timeout, and a refused one reports the refusal.
        QTest::newRow("offline") << true << QString() << u"请检查网络连接"_s;
        QTest::newRow("dropped") << false << u"drop"_s << u"网络请求超时"_s;
        QTest::newRow("refused") << false << u"refuse"_s << u"请求被拒绝"_s;
    }

    void failedAnswers()
    {
        QFETCH(bool, offline);
        QFETCH(QString, fault);
        QFETCH(QString, notice);
        AccountWidget page;
        page.show();
        QSignalSpy notices(&page, &AccountWidget::notify);
        QVERIFY(sim().reset());
        // Entering the page while offline produces the notice without any request. The client is
        // put back online straight afterwards for the later tests.
        if (offline) {
            ServerApi::instance()->onlineStateChangedResult(false);
            ZVManager::accountDirty = true;
            page.NavigatedToPage();
            ServerApi::instance()->onlineStateChangedResult(true);
        } else {
            // The simulator is given the fault with a count of 3 before the page is entered.
            QVERIFY(sim().fault(fault, 3));
            QVERIFY(enterAndWait(page, true));
            QTRY_VERIFY(!page.refreshButton()->isAnimating());
        }
        QVERIFY(notices.size() >= 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        // A failed load leaves the data marked stale, so the next entry asks again, and today's
        // count stays at zero.
        QVERIFY(ZVManager::accountDirty);
        QCOMPARE(page.todayCountText(), blue(u"0笔"_s));
        QVERIFY(sim().reset());
    }

    void headerPieces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("opUid");
        QTest::addColumn<QString>("header");

        // The name is split into pieces of eleven characters before "<" and ">" are escaped. "<b>"
        // plus eight characters makes the first piece, then eleven more, then the last three.
        QTest::newRow("eleven characters")
            << u"一二三四五六七八九十甲"_s << u"0"_s << namePiece(u"一二三四五六七八九十甲"_s);
        QTest::newRow("twenty-five characters, markup kept as text")
            << u"<b>三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯"_s << u"0"_s
            << namePiece(u"&lt;b&gt;三四五六七八九十"_s) + namePiece(u"甲乙丙丁戊己庚辛壬癸子"_s) +
                   namePiece(u"丑寅卯"_s);
        QTest::newRow("operator")
            << u"米拉"_s << u"12"_s
            << namePiece(u"米拉"_s) + u"<p style='font-size:10pt;color:#545759;' >操作员:12</p>"_s;
    }

    void headerPieces()
    {
        QFETCH(QString, name);
        QFETCH(QString, opUid);
        QFETCH(QString, header);
        const QString merchant = ZVManager::merchantName, op = ZVManager::opUid;
        ZVManager::merchantName = name;
        ZVManager::opUid = opUid;
        // Going offline keeps the page from asking the server, so the header can only come from
        // the session values set above.
        ServerApi::instance()->onlineStateChangedResult(false);
        AccountWidget page;
        ZVManager::accountDirty = true;
        page.NavigatedToPage();
        ServerApi::instance()->onlineStateChangedResult(true);
        // The session values are restored before the comparison, so the header must have been
        // built when the page was entered.
        ZVManager::merchantName = merchant;
        ZVManager::opUid = op;
        QCOMPARE(page.headerText(), header);
    }
};

QTEST_MAIN(TestAccountWidget)
#include "tst_accountwidget.moc"
