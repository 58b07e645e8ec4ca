// Reading the trade query's answer into the outcome of a trade in doubt.

#include "TradeQueryOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// The columns in the server's order; the reader must find them by name.
const QStringList kHead = {u"busicd"_s, u"txamt"_s,  u"syssn"_s,  u"cancel"_s,
                           u"cardcd"_s, u"respcd"_s, u"resperr"_s};

// Cells follow kHead's order with a fixed amount, syssn and card number; only respcd, cancel and
// resperr change from case to case.
QJsonArray row(const QString &respcd, const QString &cancel, const QString &resperr)
{
    return QJsonArray::fromStringList({u"000000"_s, u"2500"_s, u"20261214000001"_s, cancel,
                                       u"622202******0123"_s, respcd, resperr});
}

// The rows are passed one by one: a QJsonArray braced around a single row
// would copy that row instead of nesting it.
QString reply(const QString &respcd, std::initializer_list<QJsonArray> rows,
              const QStringList &head = kHead)
{
    QJsonArray body;
    for (const QJsonArray &r : rows)
        body.append(r);
    // The reply nests the table as data.tradeinfo, with head naming the columns and body holding
    // the rows. The reply's own respcd sits beside data and is separate from each row's respcd.
    QJsonObject info{{u"head"_s, QJsonArray::fromStringList(head)}, {u"body"_s, body}};
    QJsonObject r{{u"respcd"_s, respcd},
                  {u"resperr"_s, u"ok"_s},
                  {u"data"_s, QJsonObject{{u"tradeinfo"_s, info}}}};
    // Compact JSON text, because fromReply reads the reply as a string.
    return QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
}
} // namespace

class TestTradeQueryOutcome : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives whether a reply came, the reply text, the expected kind and the expected
    // error text. The kind is stored as an int and cast back to TradeQueryOutcome::Kind in
    // outcome().
    void outcome_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("errorText");

        const int approved = TradeQueryOutcome::Approved;
        const int failed = TradeQueryOutcome::Failed;
        const int reverse = TradeQueryOutcome::Reverse;
        const int queryFailed = TradeQueryOutcome::QueryFailed;
        const QString refused = u"交易被拒绝，请联系发卡行"_s;

        QTest::newRow("approved") << true
                                  << reply(u"0000"_s, {row(u"0000"_s, u"0"_s, u"交易成功"_s)})
                                  << approved << QString();
        // A cancel cell of "2" still leaves the trade approved, while "1" in the case below turns
        // an approved respcd into Failed.
        QTest::newRow("approved, later voided")
            << true << reply(u"0000"_s, {row(u"0000"_s, u"2"_s, u"交易成功"_s)}) << approved
            << QString();
        // The head names only respcd and resperr, so cells are found by column name and a missing
        // cancel column counts as not cancelled.
        QTest::newRow("approved without a cancel column")
            << true
            << reply(u"0000"_s, {QJsonArray::fromStringList({u"0000"_s, u"交易成功"_s})},
                     {u"respcd"_s, u"resperr"_s})
            << approved << QString();
        QTest::newRow("cancelled is not approved")
            << true << reply(u"0000"_s, {row(u"0000"_s, u"1"_s, u"交易失败，已冲正"_s)}) << failed
            << u"交易失败，已冲正"_s;
        QTest::newRow("refused") << true << reply(u"0000"_s, {row(u"1007"_s, u"0"_s, refused)})
                                 << failed << refused;
        QTest::newRow("in doubt: reverse")
            << true << reply(u"0000"_s, {row(u"1101"_s, u"0"_s, u"交易超时，请冲正"_s)}) << reverse
            << u"交易超时，请冲正"_s;
        // The query did not get through: the trade itself may be booked, so
        // it is not called failed.
        QTest::newRow("poor network") << true << reply(u"2300"_s, {}) << queryFailed
                                      << u"您的网络环境不理想，请换个网络环境好的地方试试"_s;
        // When no reply came, the outcome is QueryFailed with no error text.
        QTest::newRow("no answer") << false << u"error"_s << queryFailed << QString();
        // Unlike 2300, this reply respcd gives QueryFailed with an empty error text.
        QTest::newRow("query refused") << true << reply(u"1002"_s, {}) << queryFailed << QString();
        // The server looked and has none: the payment never arrived (or is
        // still on its way); the page decides by the payment's time-out.
        QTest::newRow("no trade") << true << reply(u"0000"_s, {})
                                  << int(TradeQueryOutcome::NotFound) << QString();
        // A tradeinfo with no body is QueryFailed, while an empty body is NotFound.
        QTest::newRow("no body at all")
            << true << u"{\"respcd\":\"0000\",\"data\":{\"tradeinfo\":{\"head\":[]}}}"_s
            << queryFailed << QString();
        // Two rows are not read as one trade; the outcome is QueryFailed.
        QTest::newRow("two trades")
            << true << reply(u"0000"_s, {row(u"0000"_s, u"0"_s, {}), row(u"0000"_s, u"0"_s, {})})
            << queryFailed << QString();
        QTest::newRow("empty respcd cell")
            << true << reply(u"0000"_s, {row(QString(), u"0"_s, u"x"_s)}) << queryFailed
            << QString();
        QTest::newRow("no respcd column")
            << true
            << reply(u"0000"_s, {QJsonArray::fromStringList({u"0"_s, u"x"_s})},
                     {u"cancel"_s, u"resperr"_s})
            << queryFailed << QString();
        // One cell under a seven-column head: the respcd column lies past the row's end.
        QTest::newRow("row shorter than the head")
            << true << reply(u"0000"_s, {QJsonArray::fromStringList({u"000000"_s})}) << queryFailed
            << QString();
        QTest::newRow("not JSON") << true << u"<html>busy</html>"_s << queryFailed << QString();
        QTest::newRow("no tradeinfo")
            << true << u"{\"respcd\":\"0000\",\"data\":{}}"_s << queryFailed << QString();
    }

    void outcome()
    {
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, errorText);

        const TradeQueryOutcome outcome = TradeQueryOutcome::fromReply(ok, text);
        // Comparing kindName strings makes a failure show the kinds by name.
        QCOMPARE(TradeQueryOutcome::kindName(outcome.kind()),
                 TradeQueryOutcome::kindName(TradeQueryOutcome::Kind(kind)));
        QCOMPARE(outcome.errorText(), errorText);
    }

    // An approved trade's cells are the session's record of it; no other
    // outcome hands any out.
    void approvedTradeNamesItself()
    {
        // cell() looks a column up by name in the approved row; a name not in the head gives an
        // empty string.
        const TradeQueryOutcome approved =
            TradeQueryOutcome::fromReply(true, reply(u"0000"_s, {row(u"0000"_s, u"0"_s, {})}));
        QCOMPARE(approved.cell(u"syssn"_s), u"20261214000001"_s);
        QCOMPARE(approved.cell(u"cardcd"_s), u"622202******0123"_s);
        QCOMPARE(approved.cell(u"issuerbank"_s), QString());
        // This row carries the same syssn, but a refused outcome gives no cells.
        const TradeQueryOutcome refused =
            TradeQueryOutcome::fromReply(true, reply(u"0000"_s, {row(u"1007"_s, u"0"_s, {})}));
        QCOMPARE(refused.cell(u"syssn"_s), QString());
    }
};

QTEST_GUILESS_MAIN(TestTradeQueryOutcome)
#include "tst_tradequeryoutcome.moc"
