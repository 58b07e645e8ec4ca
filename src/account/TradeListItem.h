#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

// One past trade as the trade list shows it; every field is the server's text.
class TradeListItem
{
public:
    // The item of one row of a trade-list reply whose values follow the order
    // of the reply's column names; a missing column or value reads as empty.
    static TradeListItem fromRow(const QVariantList &row, const QHash<QString, int> &columns);

    // A sale that was voided later.
    bool voided() const;

    QString txamt;     // amount in fen
    QString tradeTime; // sysdtm, or txdtm when the server has no system time
    QString cardcd;    // masked card number
    QString reserved;
    QString issuerbank;
    QString busicd;
    QString syssn;
    QString cancel; // "0" normal, "1" failed and reversed, "2" voided
    QString clisn;
    QString contact;
    QString chnltm; // channel date, "yyyy-MM-dd"
    QString respcd;
    QString resperr;
};
