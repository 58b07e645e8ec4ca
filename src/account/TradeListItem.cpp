/*
 * Turns one row of a trade-list reply into a TradeListItem by looking up each field through a
 * column-name-to-position map. Because fields are read by name, the reply's column order does not
 * matter. A row that is too short or lacks a column gives empty strings instead of failing.
 */
#include "TradeListItem.h"

TradeListItem TradeListItem::fromRow(const QVariantList &row, const QHash<QString, int> &columns)
{
    auto value = [&](const char *name) {
        // -1 marks a column the reply did not name; the bounds check also covers a row shorter
        // than the head.
        const int at = columns.value(QLatin1StringView(name), -1);
        return at >= 0 && at < row.size() ? row.at(at).toString() : QString();
    };
    TradeListItem item;
    item.txamt = value("txamt");
    // Prefers the system time and falls back to txdtm only when sysdtm is missing or empty.
    item.tradeTime = value("sysdtm");
    if (item.tradeTime.isEmpty())
        item.tradeTime = value("txdtm");
    item.cardcd = value("cardcd");
    item.issuerbank = value("issuerbank");
    item.busicd = value("busicd");
    item.syssn = value("syssn");
    item.cancel = value("cancel");
    item.clisn = value("clisn");
    item.contact = value("contact");
    item.chnltm = value("chnltm");
    item.respcd = value("respcd");
    item.resperr = value("resperr");
    return item;
}

// Only cancel "2" counts; a failed and reversed trade ("1") is not voided.
bool TradeListItem::voided() const
{
    return cancel == QLatin1String("2");
}
