#pragma once

#include <QString>

class QWidget;

// An order to pay handed over by another local program, on the command line
// or through the single-instance channel: "order_pay_mode" followed directly
// by a JSON object with "orderNo" and "callbackUrl".
struct OrderMessage
{
    static constexpr QLatin1StringView Prefix{"order_pay_mode"};

    QString orderNo;
    QString callbackUrl;

    static OrderMessage parse(const QString &message);

    // The sender is another program: only an order number and a web address
    // to return to are accepted, never a local file or program.
    bool isValid() const;
    // Puts the order into the session and switches to order payment.
    void store() const;

    // Waits for the answer: for start-up, before the window runs.
    static void showDecodeError(QWidget *parent);
    // Returns at once. Messages keep coming while the box is open: each would
    // otherwise open another box inside the previous one's event loop, so at
    // most one is open at a time. True when this call opened it.
    static bool openDecodeError(QWidget *parent);
};
