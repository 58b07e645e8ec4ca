/*
 * Shows the failed outcome of the trade held in ZVManager, with errorText as the reason. The local
 * TradeType numbering picks both the title and the done button's destination: a sale goes home, a
 * void goes back to the trade list, an order payment ends, and anything else goes to the amount
 * page with its default tab. Only an order payment shows the retry button.
 */
#include "Fail_Widget.h"

#include "PendingTrade.h"
#include "ResultPanel.h"
#include "ZVManager.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kAmountPage = 1;
constexpr int kTradeListPage = 2;
constexpr int kOrderPage = 13;

enum TradeType { Sale = 0, Void = 1, Balance = 2, OrderPayment = 3, Repayment = 4, Recharge = 5 };

// Example: type 5 gives the recharge title; a sale, a balance query or any unknown number gets the
// generic failure title.
QString titleFor(int tradeType)
{
    switch (tradeType) {
    case Repayment:
        return QStringLiteral("还款失败");
    case Recharge:
        return QStringLiteral("充值失败");
    case Void:
        return QStringLiteral("撤销失败");
    default:
        return QStringLiteral("交易失败");
    }
}
} // namespace

Fail_Widget::Fail_Widget(QWidget *parent)
    : TradeEndPage(parent)
    , m_panel(new ResultPanel(QStringLiteral(":/tradeResult/fail"), this))
{
    // Each entry replaces this title; the sale title only fills the panel until the first one.
    m_panel->setTitle(titleFor(Sale));
    m_message = m_panel->addLine();
    m_retry = m_panel->addButton(QStringLiteral("重  试"), "orange");
    m_done = m_panel->addButton(QStringLiteral("完  成"), "blue");
    connect(m_retry, &QPushButton::clicked, this, &Fail_Widget::tryAgainTrade);
    connect(m_done, &QPushButton::clicked, this, &Fail_Widget::tradefinish);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_panel, 0, Qt::AlignCenter);
}

QString Fail_Widget::title() const
{
    return m_panel->title();
}

void Fail_Widget::NavigatedToPage()
{
    // Decided on every entry: a later order payment offers the retry again.
    m_retry->setVisible(ZVManager::tradeType == OrderPayment);
    m_panel->setTitle(titleFor(ZVManager::tradeType));
    PendingTrade::settled(QStringLiteral("failed"));
    ZVManager::tradeBusy = false;
    ResultPanel::setLine(m_message, ZVManager::errorText);
}

void Fail_Widget::tryAgainTrade()
{
    ZVManager::tradeBusy = false;
    emit signalNavigateToPage(kOrderPage);
}

void Fail_Widget::tradefinish()
{
    switch (ZVManager::tradeType) {
    case Sale:
        returnHome();
        break;
    case Void:
        emit signalNavigateToPage(kTradeListPage);
        break;
    case OrderPayment:
        endOrderPayment();
        break;
    default: // balance query, repayment, recharge
        emit signalNavigateToPage(kAmountPage);
        emit setDefaultTabSignal();
        break;
    }
}
