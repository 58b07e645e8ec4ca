#pragma once

#include "TradeEndPage.h"

class QLabel;
class QPushButton;
class ResultPanel;

// Page 6: an approved sale, void or order payment. The merchant prints the
// receipt or is done; an order payment goes back to the ordering program at
// once.
class Approved_Widget : public TradeEndPage
{
    Q_OBJECT

public:
    explicit Approved_Widget(QWidget *parent = nullptr);

    QString title() const;
    QLabel *merchantLine() const { return m_merchantLine; }
    QLabel *amountLine() const { return m_amountLine; }
    QPushButton *printButton() const { return m_print; }
    QPushButton *doneButton() const { return m_done; }

signals:
    void printClicked();

public slots:
    void NavigatedToPage() override;
    void tradefinish();

private:
    ResultPanel *m_panel;
    QLabel *m_merchantLine;
    QLabel *m_amountLine;
    QPushButton *m_print;
    QPushButton *m_done;
};
