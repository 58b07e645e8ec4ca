#pragma once

#include "TradeEndPage.h"

#include <QList>

class QLabel;
class QPushButton;
class ResultPanel;

// Page 15: an approved credit-card repayment or phone recharge, with the
// trade's details from the server's reply.
class ApprovedInfo_Widget : public TradeEndPage
{
    Q_OBJECT

public:
    explicit ApprovedInfo_Widget(QWidget *parent = nullptr);

    QString title() const;
    // The lines of the group shown for the trade.
    QList<QLabel *> shownLines() const;
    QPushButton *doneButton() const { return m_done; }

public slots:
    void NavigatedToPage() override;
    void tradefinish();

private:
    ResultPanel *m_panel;
    QList<QLabel *> m_repayment;
    QList<QLabel *> m_recharge;
    QPushButton *m_done;
};
