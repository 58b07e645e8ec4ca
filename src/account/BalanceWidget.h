#pragma once

#include "PageWidget.h"

class BackButton;
class QLabel;
class QPushButton;
class ServerApi;

// The debit-card balance query. The page itself talks to neither the card nor
// the server: it hands over to the swipe page as a balance query, and shows the
// card number and balance that the trading page leaves in the session when the
// query returns here.
class BalanceWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int ToolsPage = 4;
    static constexpr int SwipePage = 5;
    static constexpr int BalanceQuery = 2;

    explicit BalanceWidget(QWidget *parent = nullptr);

    QPushButton *queryButton() const { return m_query; }
    BackButton *backButton() const { return m_back; }
    QLabel *introduction() const { return m_intro; }
    QWidget *resultPanel() const { return m_result; }
    QString cardText() const;
    QString balanceText() const;

public slots:
    void NavigatedToPage() override;
    void checkBalance();
    void backToTools();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void showResult();
    void showInitial();

    ServerApi *m_server;
    BackButton *m_back;
    QLabel *m_intro;
    QWidget *m_result;
    QLabel *m_card;
    QLabel *m_balance;
    QPushButton *m_query;
};
