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

    static void showDecodeError(QWidget *parent);
};
