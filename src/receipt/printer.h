#pragma once

#include <QObject>

// Prints the receipt of the trade in the session on a printer the merchant
// chooses in the system's print dialog. One object per receipt.
class printer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows the print dialog and prints when the merchant accepts it.
    void printTrade();
};
