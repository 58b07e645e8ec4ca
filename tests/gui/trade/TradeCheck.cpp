/*
 * Reads the outcome of a settled trade. run enters a trading page and counts its navigation
 * requests with a signal spy. serverRecord sends the server's trade query and turns the single
 * returned row into a map keyed by column. The path helpers map a trade type to the server path
 * the tests expect.
 */
#include "TradeCheck.h"

#include "JsonCodec.h"
#include "ServerApi.h"
#include "TradingWidget.h"

#include <QSignalSpy>
#include <QTest>

int TradeCheck::run(TradingWidget &page, int *navigations, int timeoutMs)
{
    QSignalSpy spy(&page, &TradingWidget::signalNavigateToPage);
    page.NavigatedToPage();
    // A request emitted synchronously inside NavigatedToPage is already in the spy, so the wait is
    // skipped; with none by timeoutMs the result is -1.
    if (spy.isEmpty() && !spy.wait(timeoutMs))
        return -1;
    // A page that settles twice would ask again soon after.
    QTest::qWait(300);
    *navigations = int(spy.size());
    // The first requested page is the result; any later requests only raise the count.
    return spy.first().first().toInt();
}

QString TradeCheck::serverRecord(QMap<QString, QString> *row)
{
    QSignalSpy spy(ServerApi::instance(), &ServerApi::TradeInfoFinished);
    ServerApi::instance()->TradeInfo();
    // No reply, or a reply whose first argument is false, gives "no answer" without parsing
    // anything.
    if (!spy.wait(20000) || !spy.first().first().toBool())
        return QStringLiteral("no answer");
    const QVariantMap info = JsonCodec::parse(spy.first().at(1).toString())
                                 .toMap()
                                 .value(QStringLiteral("data"))
                                 .toMap()
                                 .value(QStringLiteral("tradeinfo"))
                                 .toMap();
    const QStringList head = info.value(QStringLiteral("head")).toStringList();
    const QVariantList body = info.value(QStringLiteral("body")).toList();
    if (body.isEmpty())
        return QStringLiteral("none");
    if (body.size() > 1)
        return QStringLiteral("%1 rows").arg(body.size());
    const QStringList cells = body.first().toStringList();
    QMap<QString, QString> byColumn;
    // cells.value(i) gives an empty string when the row is shorter than the head, so every column
    // still gets an entry.
    for (qsizetype i = 0; i < head.size(); ++i)
        byColumn.insert(head.at(i), cells.value(i));
    if (row)
        *row = byColumn;
    return byColumn.value(QStringLiteral("respcd")) + u'/' +
           byColumn.value(QStringLiteral("cancel"));
}

QString TradeCheck::paymentPath(int tradeType)
{
    static const char *const paths[] = {"/trade/payment2", "/trade/cancel2",  "/trade/balance",
                                        "/trade/payorder", "/trade/tocredit", "/trade/recharge"};
    // tradeType indexes the six-entry table directly, so it must be from 0 to 5.
    return QLatin1StringView(paths[tradeType]);
}

QString TradeCheck::reversalPath(int tradeType)
{
    return tradeType == 1 ? QStringLiteral("/trade/cancel_reversal")
                          : QStringLiteral("/trade/reversal");
}
