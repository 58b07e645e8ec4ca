/*
 * Shows an approved repayment or recharge from the server's raw reply. The constructor builds both
 * line groups once, four repayment lines and then five recharge lines, and each entry only toggles
 * which group is visible and refills its texts from the reply and the shared trade state. Entering
 * the page also settles the trade in the journal and then clears the busy flag. The done button
 * leads back to the amount page with the default tab.
 */
#include "ApprovedInfo_Widget.h"

#include "JsonCodec.h"
#include "PendingTrade.h"
#include "ResultPanel.h"
#include "ZVManager.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kAmountPage = 1;
constexpr int kRepayment = 4;
constexpr int kRepaymentLines = 4;
constexpr int kRechargeLines = 5;

// Reads txamt as text in cents; a missing key passes an empty string to centsToYuan.
QString yuan(const QVariantMap &reply)
{
    return ZVManager::centsToYuan(reply.value(QStringLiteral("txamt")).toString()) +
           QStringLiteral("元");
}
} // namespace

ApprovedInfo_Widget::ApprovedInfo_Widget(QWidget *parent)
    : TradeEndPage(parent)
    , m_panel(new ResultPanel(QStringLiteral(":/tradeResult/approve"), this))
{
    m_panel->setTitle(QStringLiteral("交易成功"));
    for (int i = 0; i < kRepaymentLines; ++i)
        m_repayment << m_panel->addLine();
    for (int i = 0; i < kRechargeLines; ++i)
        m_recharge << m_panel->addLine();
    // The setLine calls below fill lines by index, so the order in which the lines are added here
    // fixes what each one shows.
    for (QLabel *line : m_repayment + m_recharge)
        line->setAlignment(Qt::AlignLeft);
    m_done = m_panel->addButton(QStringLiteral("完  成"), "blue");
    connect(m_done, &QPushButton::clicked, this, &ApprovedInfo_Widget::tradefinish);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_panel, 0, Qt::AlignCenter);
}

QString ApprovedInfo_Widget::title() const
{
    return m_panel->title();
}

QList<QLabel *> ApprovedInfo_Widget::shownLines() const
{
    return ZVManager::tradeType == kRepayment ? m_repayment : m_recharge;
}

void ApprovedInfo_Widget::NavigatedToPage()
{
    const QVariantMap reply = JsonCodec::parse(ZVManager::rawTradeReply).toMap();
    // The query flag is read and reset at once, so it describes only this entry and is not carried
    // over to a later reply that came directly.
    const bool fromQuery = ZVManager::resultFromQuery;
    ZVManager::resultFromQuery = false;
    // Any trade type other than repayment shows the recharge group, the same test shownLines uses,
    // so shownLines always returns the visible group.
    const bool repayment = ZVManager::tradeType == kRepayment;
    for (QLabel *line : m_repayment)
        line->setVisible(repayment);
    for (QLabel *line : m_recharge)
        line->setVisible(!repayment);

    auto text = [](const QVariantMap &map, const char *key) {
        return map.value(QLatin1StringView(key)).toString();
    };
    if (repayment) {
        // A queried trade carries its details in its "trade" object.
        const QVariantMap trade = fromQuery ? reply.value(QStringLiteral("trade")).toMap() : reply;
        m_panel->setTitle(QStringLiteral("还款成功"));
        ResultPanel::setLine(m_repayment[0],
                             QStringLiteral("流水号：      ") + text(trade, "syssn"));
        ResultPanel::setLine(m_repayment[1],
                             QStringLiteral("信用卡卡号：  ") + ZVManager::inCardCd);
        ResultPanel::setLine(m_repayment[2],
                             QStringLiteral("借记卡卡号：  ") + text(trade, "trackdata"));
        ResultPanel::setLine(m_repayment[3], QStringLiteral("还款金额：    ") + yuan(trade));
    } else {
        m_panel->setTitle(QStringLiteral("充值成功"));
        // A queried recharge labels its first line as a recharge type, a direct one as a trade
        // type.
        ResultPanel::setLine(m_recharge[0], (fromQuery ? QStringLiteral("充值类型：")
                                                       : QStringLiteral("交易类型：  ")) +
                                                QStringLiteral("手机充值"));
        ResultPanel::setLine(m_recharge[1],
                             QStringLiteral("手机号：    ") + text(reply, "phonenum"));
        ResultPanel::setLine(m_recharge[2], QStringLiteral("面值：      ") + yuan(reply));
        ResultPanel::setLine(m_recharge[3],
                             QStringLiteral("交易卡号：  ") + text(reply, "trackdata"));
        ResultPanel::setLine(m_recharge[4], QStringLiteral("交易时间：  ") + text(reply, "txdtm"));
    }
    // Once the trade is settled, clearing tradeBusy lets SignMode::choose apply a new mode at once
    // instead of keeping it for the next trade.
    PendingTrade::settled(QStringLiteral("approved"));
    ZVManager::tradeBusy = false;
}

void ApprovedInfo_Widget::tradefinish()
{
    emit signalNavigateToPage(kAmountPage);
    emit setDefaultTabSignal();
}
