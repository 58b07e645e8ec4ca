/*
 * Shows the approved outcome of the trade held in ZVManager. Each entry sets the title by trade
 * type, fills the merchant and amount lines, settles the journal entry and clears the busy flag.
 * The print button only emits printClicked for a listener elsewhere, and the done button returns
 * home.
 */
#include "Approved_Widget.h"

#include "PendingTrade.h"
#include "ResultPanel.h"
#include "ZVManager.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kVoid = 1;
constexpr int kOrderPayment = 3;
} // namespace

Approved_Widget::Approved_Widget(QWidget *parent)
    : TradeEndPage(parent)
    , m_panel(new ResultPanel(QStringLiteral(":/tradeResult/approve"), this))
{
    m_panel->setTitle(QStringLiteral("交易成功"));
    m_merchantLine = m_panel->addLine();
    m_amountLine = m_panel->addLine();
    m_print = m_panel->addButton(QStringLiteral("打印小票"), "orange");
    m_done = m_panel->addButton(QStringLiteral("完  成"), "blue");
    connect(m_print, &QPushButton::clicked, this, &Approved_Widget::printClicked);
    connect(m_done, &QPushButton::clicked, this, &Approved_Widget::tradefinish);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_panel, 0, Qt::AlignCenter);
}

QString Approved_Widget::title() const
{
    return m_panel->title();
}

void Approved_Widget::NavigatedToPage()
{
    // Set on each approval, voids included.
    ZVManager::accountDirty = true;
    // Only a void is reported as one; whatever came before, every other
    // approved trade reads as a trade.
    m_panel->setTitle(ZVManager::tradeType == kVoid ? QStringLiteral("撤销成功")
                                                    : QStringLiteral("交易成功"));
    ResultPanel::setLine(m_merchantLine,
                         QStringLiteral("商户名称: ") + ZVManager::merchantShortName);
    // txamt is held in cents; centsToYuan gives the amount shown.
    ResultPanel::setLine(m_amountLine,
                         QStringLiteral("交易金额: ￥") + ZVManager::centsToYuan(ZVManager::txamt));
    PendingTrade::settled(QStringLiteral("approved"));
    ZVManager::tradeBusy = false;
    // An order payment ends right after settling, without waiting for either button.
    if (ZVManager::tradeType == kOrderPayment)
        endOrderPayment();
}

void Approved_Widget::tradefinish()
{
    returnHome();
}
