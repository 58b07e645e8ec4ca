#pragma once

#include "PageWidget.h"

class QClickEdit;
class QPushButton;

// The customer's mobile number for the electronic receipt, asked between the
// signature and the trading page. The number travels with the payment as its
// contact; the server sends the receipt by SMS. The merchant may skip it.
class SMSWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int TradingPage = 11;

    explicit SMSWidget(QWidget *parent = nullptr);

    QClickEdit *numberEdit() const { return m_number; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *skipButton() const { return m_skip; }

public slots:
    void NavigatedToPage() override;
    void nextPageBtnClicked();
    void skipBtnClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QClickEdit *m_number;
    QPushButton *m_skip;
    QPushButton *m_next;
};
