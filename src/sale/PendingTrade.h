#pragma once

#include "TradeJournal.h"

#include <QString>

#include <optional>

// The pending-trade journal of the merchant now logged in, written from the
// session's trade: the trading and unknown pages record each step of a payment
// as it leaves the program, the result pages settle it, and after the next
// login an unsettled trade is put back into the session so that it can be
// queried. Balance queries move no money and are not recorded.
class PendingTrade
{
public:
    // Each returns false (after a log line) when the journal could not be
    // written; the trade goes on regardless.
    static bool paymentSent();
    static bool answered();
    static bool reversalSent();
    static bool settled(const QString &outcome);

    // The oldest unsettled trade of the logged-in merchant, if any.
    static std::optional<TradeJournal::Entry> unsettled();
    // Puts an unsettled trade back into the session, as the unknown page
    // needs it for the trade query and a reversal.
    static void restore(const TradeJournal::Entry &entry);

    // The journal folder beside the settings file.
    static QString folder();

private:
    static TradeJournal &journal();
    static bool recorded();
};
