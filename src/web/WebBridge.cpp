#include "WebBridge.h"

#include "WebLog.h"
#include "WebViewPage.h"
#include "ZVManager.h"

#include <QEvent>

namespace {
// A page that calls while it is hidden, during another trade or after the
// merchant left starts nothing: the session's trade is not its to change.
const QString kNotNow = QStringLiteral("当前不能开始交易，交易未开始");

bool digits(const QString &text, int min, int max)
{
    if (text.size() < min || text.size() > max)
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}
} // namespace

WebBridge::WebBridge(WebViewPage *page)
    : QObject(page)
    , m_page(page)
{}

bool WebBridge::isAmount(const QString &text)
{
    // A leading zero would make "0100" and "100" two texts of one amount; the
    // server and the receipt take the text as it is.
    if (!digits(text, 1, 9) || text.front() == u'0')
        return false;
    return text.toLongLong() <= MaxAmountCents;
}

bool WebBridge::isCardNumber(const QString &text)
{
    return digits(text, 12, 19);
}

bool WebBridge::isPhoneNumber(const QString &text)
{
    return digits(text, 5, 15);
}

bool WebBridge::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        return true;
    return QObject::event(event);
}

QString WebBridge::isMiraConnected()
{
    if (!m_page->trustedPageShown())
        return {};
    return ZVManager::miraConnected ? QStringLiteral("true") : QStringLiteral("false");
}

void WebBridge::creditCardTrans(const QString &creditacntcd, const QString &amount,
                                const QString &contactPhone)
{
    if (!m_page->trustedPageShown())
        return;
    if (!m_page->mayStartTrade()) {
        m_page->refuse(kNotNow);
        return;
    }
    if (!isAmount(amount)) {
        m_page->refuse(QStringLiteral("还款金额无效，交易未开始"));
        return;
    }
    if (!isCardNumber(creditacntcd)) {
        m_page->refuse(QStringLiteral("信用卡卡号无效，交易未开始"));
        return;
    }
    if (!contactPhone.isEmpty() && !isPhoneNumber(contactPhone)) {
        m_page->refuse(QStringLiteral("联系电话无效，交易未开始"));
        return;
    }
    qCDebug(lcWeb, "repayment of %s cents", qPrintable(amount));
    ZVManager::inCardCd = creditacntcd;
    ZVManager::contact = contactPhone;
    ZVManager::txamt = amount;
    ZVManager::tradeType = WebViewPage::Repayment;
    m_page->startTrade();
}

void WebBridge::phoneRecharge(const QString &phonenumber, const QString &amount)
{
    if (!m_page->trustedPageShown())
        return;
    if (!m_page->mayStartTrade()) {
        m_page->refuse(kNotNow);
        return;
    }
    if (!isAmount(amount)) {
        m_page->refuse(QStringLiteral("充值金额无效，交易未开始"));
        return;
    }
    if (!isPhoneNumber(phonenumber)) {
        m_page->refuse(QStringLiteral("手机号码无效，交易未开始"));
        return;
    }
    qCDebug(lcWeb, "recharge of %s cents", qPrintable(amount));
    ZVManager::phoneNum = phonenumber;
    // The receipt of a recharge goes to nobody rather than to the customer of
    // an earlier trade.
    ZVManager::contact.clear();
    ZVManager::txamt = amount;
    ZVManager::tradeType = WebViewPage::Recharge;
    m_page->startTrade();
}

void WebBridge::ReturnToMainPage()
{
    if (m_page->trustedPageShown())
        emit m_page->signalNavigateToPage(WebViewPage::ToolsPage);
}

void WebBridge::NavigatedToPage()
{
    if (m_page->trustedPageShown())
        m_page->NavigatedToPage();
}
