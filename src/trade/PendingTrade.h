#pragma once

#include "TradeJournal.h"

#include <QString>

#include <optional>

// The pending-trade journal of the merchant now logged in, written from the
// session's trade: the trading and unknown pages record each step of a payment
// as it leaves the program, the result pages settle it, and after the next
// login an unsettled trade is put back into the session so that it can be
// queried. Balance queries move no money and are not recorded.
//
// It also knows whether the session's trade is owed a reversal: once the
// program decides to take a trade back, that stays so until the server
// answers the reversal with success, whatever a later query says.
class PendingTrade
{
public:
    // Each returns false (after a log line) when the journal could not be
    // written. A payment that could not be recorded must not be sent: a trade
    // cut off then could never be settled; lastError() says why.
    static bool paymentSent();
    static QString lastError();
    static bool answered();
    // The trade is owed a reversal from now on (sent or not).
    static bool reversalOwed();
    static bool settled(const QString &outcome);

    static bool isReversalOwed() { return s_reversalOwed; }
    // The server answered the reversal with success: nothing is owed.
    static void reversed() { s_reversalOwed = false; }
    // Whether the server has a reversal for this kind of trade at all: only
    // sales and voids can be taken back; other kinds owed one are settled by
    // customer service.
    static bool canReverse(int tradeType);
    // Owed a reversal the server has none of: only customer service settles
    // it, so it does not hold up new trades.
    static bool waitsForCustomerService(const TradeJournal::Entry &entry);

    // The unsettled trades of the logged-in merchant, oldest first.
    static QList<TradeJournal::Entry> unsettled();
    // Whether the session's trade was recorded longer ago than its payment
    // may take: a query that finds no such trade then knows it never will.
    static bool paymentTimeOver();
    // Puts an unsettled trade back into the session, as the unknown page
    // needs it for the trade query and a reversal.
    static void restore(const TradeJournal::Entry &entry);

    // The journal folder beside the settings file.
    static QString folder();

private:
    static TradeJournal &journal();
    static bool recorded();

    inline static bool s_reversalOwed = false;
};
