#pragma once

#include <QMap>
#include <QString>

class SimServerProcess;
class TradingWidget;

// What the trade tests look at after the trading page has settled a trade.
namespace TradeCheck {

// Enters the page and returns the page it asks for (-1 when it asks for none
// within timeoutMs); navigations gets how many times it asked.
int run(TradingWidget &page, int *navigations, int timeoutMs = 30000);

// The server's own record of the session's trade (clisn, txdtm), read with the
// trade query: "none", or "respcd/cancel" of its single row; syssn gets the
// row's cells by column.
QString serverRecord(QMap<QString, QString> *row = nullptr);

// The server path of the session's trade type.
QString paymentPath(int tradeType);
QString reversalPath(int tradeType);

} // namespace TradeCheck
