#pragma once

#include "TradeEndPage.h"

class QLabel;
class QPushButton;
class ResultPanel;

// Page 7: a refused or reversed trade with the reason. An order payment may
// be tried again from the order page.
class Fail_Widget : public TradeEndPage
{
    Q_OBJECT

public:
    explicit Fail_Widget(QWidget *parent = nullptr);

    QString title() const;
    QLabel *messageLine() const { return m_message; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *doneButton() const { return m_done; }

public slots:
    void NavigatedToPage() override;
    void tradefinish();
    void tryAgainTrade();

private:
    ResultPanel *m_panel;
    QLabel *m_message;
    QPushButton *m_retry;
    QPushButton *m_done;
};
