#pragma once

#include "PageWidget.h"

// Base of the pages that end a trade (approved, approved with details, failed,
// unknown) and of the order page. They share the way home and the hand-back of
// an order payment to the program that ordered it.
class TradeEndPage : public PageWidget
{
    Q_OBJECT

public:
    using PageWidget::PageWidget;

    // The page a trade returns to when it is done: the trade list for a void,
    // the amount page for everything else.
    static int homePageFor(int tradeType);

signals:
    // The main window hides itself (the ordering program takes over).
    void closeWidget();
    // The main window selects its default tab.
    void setDefaultTabSignal();

protected:
    void returnHome();
    // Ends an order payment: the session goes back to sales, the ordering
    // program's callback address is opened, and the window hides.
    void endOrderPayment();
};
