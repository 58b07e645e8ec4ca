// The account page against the payment-server simulator over HTTPS: the
// merchant's and an operator's view, today's totals, the quota bar and the
// settlements drawn from the simulator's trades, refresh and reset.

#include "AccountTestSession.h"

#include "AccountWidget.h"
#include "JsonCodec.h"
#include "RefreshButton.h"
#include "ServerApi.h"
#include "SettlementListDelegate.h"
#include "SettlementListModel.h"
#include "ZVManager.h"

#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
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
    return u"<font color='#545759' face='Tahoma' size='6'>"_s + text + u"</font>"_s;
}

QString namePiece(const QString &text)
{
    return u"<p style='font-size:11pt;color:#545759;' >"_s + text + u"</p>"_s;
}
} // namespace

class TestAccountWidget : public QObject
{
    Q_OBJECT

private:
    AccountTestSession m_session;
    QJsonArray m_operators;

    SimServerProcess &sim() { return m_session.sim(); }

    // Enters the page and waits for the answers it asked for.
    static bool enterAndWait(AccountWidget &page, bool settlements)
    {
        ServerApi *api = ServerApi::instance();
        QSignalSpy stats(api, &ServerApi::TodayStatFinished);
        QSignalSpy quota(api, &ServerApi::QuotaInfoFinished);
        QSignalSpy settle(api, &ServerApi::SettleMentListFinished);
        ZVManager::accountDirty = true;
        page.NavigatedToPage();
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
        const QJsonObject seeded =
            sim().seed({{u"trades"_s, u"3"_s}, {u"step"_s, u"0"_s}, {u"operators"_s, u"6"_s}});
        m_operators = seeded.value(u"operators"_s).toArray();
        QCOMPARE(m_operators.size(), 6);
        ServerApi::instance()->onlineStateChangedResult(true);
    }

    void merchantView()
    {
        loginAsMerchant();
        QVERIFY(sim().clearRequests());
        AccountWidget page;
        page.show();
        QVERIFY(enterAndWait(page, true));
        QCOMPARE(page.headerText(), namePiece(u"米拉测试便利店"_s));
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
        QCOMPARE(model->rowCount(), 9);
        QVERIFY(page.settlementView()->isVisible());
        QVERIFY(!page.notePanel()->isVisible());
        QCOMPARE(model->index(0).data(SettlementListModel::StateRole).toString(), u"划款中"_s);
        QVERIFY(model->index(0).data(SettlementListModel::PeriodRole).toString().contains(u'~'));
        const int last = model->rowCount() - 1;
        QCOMPARE(model->index(last).data(SettlementListModel::StateRole).toString(), u"已划款"_s);

        const QColor green(144, 195, 31), blueInk(0, 162, 224);
        const QRect stateArea(332, 1, 80, 30);
        const QImage paid =
            AccountTestSession::paintRow(*page.settlementDelegate(), *model, last, {540, 34});
        QVERIFY(AccountTestSession::pixelsNear(paid, stateArea, green) > 0);
        QCOMPARE(AccountTestSession::pixelsNear(paid, stateArea, blueInk), 0);
        const QImage onTheWay =
            AccountTestSession::paintRow(*page.settlementDelegate(), *model, 0, {540, 34});
        QCOMPARE(AccountTestSession::pixelsNear(onTheWay, stateArea, green), 0);
        QVERIFY(AccountTestSession::pixelsNear(onTheWay, stateArea, blueInk) > 0);

        // Not stale any more: entering again asks for nothing.
        QVERIFY(sim().clearRequests());
        page.NavigatedToPage();
        QTest::qWait(200);
        QCOMPARE(sim().requests().size(), 0);

        // Refresh asks again and says so; reset forgets everything.
        QSignalSpy notices(&page, &AccountWidget::notify);
        QSignalSpy quota(ServerApi::instance(), &ServerApi::QuotaInfoFinished);
        page.startRefresh();
        QVERIFY(quota.wait(10000));
        QTRY_VERIFY(!page.refreshButton()->isAnimating());
        QVERIFY(notices.contains(QVariantList{u"刷新成功"_s}));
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
        QVERIFY(enterAndWait(page, false));
        QCOMPARE(page.headerText(),
                 namePiece(u"米拉测试便利店"_s) +
                     u"<p style='font-size:10pt;color:#545759;' >操作员:7</p>"_s);
        QCOMPARE(page.notePanel()->text(), note(u"查看清算信息受限"_s));
        QVERIFY(page.notePanel()->isVisible());
        QVERIFY(!page.settlementView()->isVisible());
        QCOMPARE(page.todayCountText(), blue(u"4笔"_s));
        QTest::qWait(200);
        QCOMPARE(sim().requestCount(u"/settleinfo"_s), 0);
        loginAsMerchant();
    }

    void quotaBar_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("monthLabel");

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
        QVERIFY(!sim().seed({{u"monthlimit"_s, u"50000000"_s}}).isEmpty());
    }

    // Settlement replies that do not add up.
    void settlementReplies_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("rows");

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
        page.RequestSettlementListDataCompleted(true,
                                                QString::fromUtf8(JsonCodec::serialize(reply)));
        QCOMPARE(page.settlementModel()->rowCount(), rows);
        QCOMPARE(page.notePanel()->isVisible(), rows == 0);
        if (rows == 0) {
            QCOMPARE(page.notePanel()->text(), note(u"暂无清算信息"_s));
        } else {
            const QModelIndex first = page.settlementModel()->index(0);
            QCOMPARE(first.data(SettlementListModel::PeriodRole).toString(),
                     u"2026-01-01~2026-01-02"_s);
            QCOMPARE(first.data(SettlementListModel::PrincipalRole).toString(), u"123.45"_s);
        }
    }

    void failedAnswers_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");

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
        if (offline) {
            ServerApi::instance()->onlineStateChangedResult(false);
            ZVManager::accountDirty = true;
            page.NavigatedToPage();
            ServerApi::instance()->onlineStateChangedResult(true);
        } else {
            QVERIFY(sim().fault(fault, 3));
            QVERIFY(enterAndWait(page, true));
            QTRY_VERIFY(!page.refreshButton()->isAnimating());
        }
        QVERIFY(notices.size() >= 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        QVERIFY(ZVManager::accountDirty);
        QCOMPARE(page.todayCountText(), blue(u"0笔"_s));
        QVERIFY(sim().reset());
    }

    void headerPieces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("opUid");
        QTest::addColumn<QString>("header");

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
        ServerApi::instance()->onlineStateChangedResult(false);
        AccountWidget page;
        ZVManager::accountDirty = true;
        page.NavigatedToPage();
        ServerApi::instance()->onlineStateChangedResult(true);
        ZVManager::merchantName = merchant;
        ZVManager::opUid = op;
        QCOMPARE(page.headerText(), header);
    }
};

QTEST_MAIN(TestAccountWidget)
#include "tst_accountwidget.moc"
