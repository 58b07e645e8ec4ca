#include "Unknown_Widget.h"
#include "ResourcePixmap.h"

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "PageControls.h"
#include "PendingTrade.h"
#include "SaleLog.h"
#include "ServerApi.h"
#include "TradeQueryOutcome.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kApprovedPage = 6;
constexpr int kFailedPage = 7;
constexpr int kAmountPage = 1;
constexpr int kSale = 0;
constexpr int kVoid = 1;
constexpr int kOrderPayment = 3;

const QString kUnknownPicture = u":/tradeResult/unknown"_s;

QString withServiceNumber(const QString &text)
{
    return text + DeploymentConfig::instance().text(ConfigKey::ServiceNumber);
}

// What a trade taken back reads on the failure page.
QString reversedText(int tradeType)
{
    return tradeType == kVoid ? u"撤销失败，已冲正"_s : u"交易失败，已冲正"_s;
}
} // namespace

Unknown_Widget::Unknown_Widget(QWidget *parent)
    : TradeEndPage(parent)
    , m_server(ServerApi::instance())
{
    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(ResourcePixmap::load(u":/common/background"_s));
    panel->setScaledContents(true);

    auto *logo = new QLabel(panel);
    logo->setPixmap(ResourcePixmap::load(u":/tradeResult/logo"_s));

    m_picture = new QLabel(panel);
    m_picture->setFixedSize(64, 64);
    m_picture->setScaledContents(true);
    m_ring = new QMovie(u":/common/ring"_s, QByteArrayLiteral("gif"), this);

    m_title = new QLabel(panel);
    m_title->setStyleSheet(u"QLabel{color:#00a2e0}"_s);
    m_title->setText(u"<p style='font-size:16pt;font-weight:bold'>通讯中断</p>"_s);

    m_message = new QLabel(panel);
    m_message->setFixedSize(350, 50);
    m_message->setWordWrap(true);

    m_button = PageControls::roleButton(QString(), "blue", panel);

    auto *stateRow = new QHBoxLayout;
    stateRow->addStretch();
    stateRow->addWidget(m_picture);
    stateRow->addWidget(m_title);
    stateRow->addStretch();
    auto *layout = new QVBoxLayout(panel);
    layout->addWidget(logo, 0, Qt::AlignLeft);
    layout->addLayout(stateRow);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    auto *page = new QVBoxLayout(this);
    page->addWidget(panel, 0, Qt::AlignCenter);

    connect(m_server, &ServerApi::TradeInfoFinished, this, [this](bool ok, const QString &text) {
        if (m_awaiting == Awaiting::Query)
            tradeinfoCompleted(ok, text);
    });
    connect(m_server, &ServerApi::ReversalFinished, this, [this](bool ok, const QString &text) {
        if (m_awaiting == Awaiting::Reversal)
            reversalCompleted(ok, text);
    });
    connect(m_server, &ServerApi::ReversalIcFinished, this, [this](bool ok, const QString &text) {
        if (m_awaiting == Awaiting::ReversalIc)
            reversalCompleted(ok, text);
    });
    NavigatedToPage();
}

QString Unknown_Widget::titleText() const
{
    return m_title->text();
}

QString Unknown_Widget::messageText() const
{
    return m_message->text();
}

bool Unknown_Widget::busyRingShown() const
{
    return m_picture->movie() == m_ring && m_ring->state() == QMovie::Running;
}

void Unknown_Widget::NavigatedToPage()
{
    queryReversalAttempts = 1;
    m_awaiting = Awaiting::Nothing;
    m_state = State::Ready;
    setButton(u"查  询"_s, &Unknown_Widget::tradecheck);
    showRing(false);
    // A reversal still owed is said so: the query that follows sends it.
    setMessage(PendingTrade::isReversalOwed() ? u"冲正未完成，请尝试查询交易结果"_s
                                              : u"网络中断，请尝试查询交易结果"_s);
    if (std::exchange(m_settleOnEntry, false)) {
        emit notify(u"上一笔交易的结果未知，正在查询"_s);
        tradecheck();
        return;
    }
    // The server wants this trade taken back (or the card refused it) and has
    // no reversal for its kind: nothing the program can send settles it.
    if (PendingTrade::isReversalOwed() && !PendingTrade::canReverse(ZVManager::tradeType))
        cannotReverse();
}

void Unknown_Widget::setButton(const QString &text, void (Unknown_Widget::*slot)())
{
    disconnect(m_buttonSlot);
    m_buttonSlot = connect(m_button, &QPushButton::clicked, this, slot);
    m_button->setText(text);
    m_button->setEnabled(true);
}

void Unknown_Widget::showRing(bool on)
{
    if (on) {
        m_picture->setMovie(m_ring);
        m_ring->start();
    } else {
        m_ring->stop();
        m_picture->setPixmap(QPixmap(kUnknownPicture));
    }
}

void Unknown_Widget::setMessage(const QString &text)
{
    m_message->setText(u"<p style='font-size:13pt;color:#545759'>"_s + text + u"</p>"_s);
}

void Unknown_Widget::tradecheck()
{
    if (!m_server->getOnlineState()) {
        emit notify(u"网络不可用,请重试"_s);
        return;
    }
    ZVManager::tradeBusy = true;
    m_button->setEnabled(false);
    showRing(true);
    setMessage(u"正在查询本次交易最终结果..."_s);
    m_state = State::Querying;
    m_awaiting = Awaiting::Query;
    m_server->TradeInfo();
}

void Unknown_Widget::tradeinfoCompleted(bool ok, const QString &text)
{
    m_awaiting = Awaiting::Nothing;
    const TradeQueryOutcome outcome = TradeQueryOutcome::fromReply(ok, text);
    // The reply lists the card number: only its verdict goes to the log.
    qCInfo(lcSale) << "trade query:" << TradeQueryOutcome::kindName(outcome.kind());
    if (ok)
        ZVManager::resultFromQuery = true;
    TradeQueryOutcome::Kind kind = outcome.kind();
    if (kind == TradeQueryOutcome::Approved && PendingTrade::isReversalOwed()) {
        // The program decided to take this trade back (the card refused it,
        // or the server asked for it): booked on the server means the
        // reversal has not arrived yet, not that the trade stands.
        qCInfo(lcSale) << "trade still booked while a reversal is owed; reversing again";
        ZVManager::errorText = reversedText(ZVManager::tradeType);
        kind = TradeQueryOutcome::Reverse;
    } else if (kind == TradeQueryOutcome::Reverse) {
        ZVManager::errorText = outcome.errorText();
    }
    switch (kind) {
    case TradeQueryOutcome::Approved:
        // What the payment's answer would have left for the receipt, a resent
        // receipt or a void: the server's record of this trade, not the last
        // trade that was answered.
        ZVManager::syssn = outcome.cell(u"syssn"_s);
        ZVManager::shownCardNo = outcome.cell(u"cardcd"_s);
        ZVManager::issuerBank = outcome.cell(u"issuerbank"_s);
        // The server's time of the trade, as the payment's answer gives it.
        ZVManager::origDtm = outcome.cell(u"sysdtm"_s).isEmpty() ? outcome.cell(u"txdtm"_s)
                                                                 : outcome.cell(u"sysdtm"_s);
        ZVManager::displayAmount = ZVManager::centsToYuan(ZVManager::txamt);
        emit signalNavigateToPage(kApprovedPage);
        return;
    case TradeQueryOutcome::Failed:
        // Refused, or already taken back: nothing is owed any more.
        PendingTrade::reversed();
        ZVManager::errorText = outcome.errorText();
        emit signalNavigateToPage(kFailedPage);
        return;
    case TradeQueryOutcome::Reverse:
        PendingTrade::reversalOwed();
        if (!PendingTrade::canReverse(ZVManager::tradeType)) {
            cannotReverse();
            return;
        }
        // The button stays off: a second query while the reversal runs could
        // send a second reversal of the same trade.
        m_state = State::Reversing;
        sendReversal();
        return;
    case TradeQueryOutcome::NotFound:
        if (!PendingTrade::paymentTimeOver()) {
            // It may still be on its way to the server.
            queryFailed();
            return;
        }
        // Never booked, and too late to be: no money moved, nothing to
        // reverse.
        qCInfo(lcSale) << "trade never reached the server; settled as not booked";
        PendingTrade::reversed();
        PendingTrade::settled(u"not booked"_s);
        ZVManager::errorText = u"交易未到达服务器，未扣款"_s;
        emit signalNavigateToPage(kFailedPage);
        return;
    case TradeQueryOutcome::QueryFailed:
        if (outcome.errorText().isEmpty())
            queryFailed();
        else
            endInDoubt(State::QueryFailed, outcome.errorText() + u"，或联系卓维客服"_s);
        return;
    }
}

void Unknown_Widget::sendReversal()
{
    if (ZVManager::chipCard) {
        m_awaiting = Awaiting::ReversalIc;
        m_server->ReversalIc();
    } else {
        m_awaiting = Awaiting::Reversal;
        m_server->Reversal();
    }
}

void Unknown_Widget::reversalCompleted(bool ok, const QString &text)
{
    m_awaiting = Awaiting::Nothing;
    const QString respcd =
        ok ? JsonCodec::parse(text).toMap().value(u"respcd"_s).toString() : QString();
    // Only the server's success takes the trade back; the message is the one
    // of the query.
    if (respcd == "0000"_L1) {
        PendingTrade::reversed();
        emit signalNavigateToPage(kFailedPage);
        return;
    }
    const bool tryAgain = !ok || respcd == "1101"_L1;
    if (tryAgain && ++queryReversalAttempts <= ZVManager::reversalRetries) {
        sendReversal();
        return;
    }
    // Still owed: the server may hold the trade as booked. The journal keeps
    // it unsettled, so the next login asks again.
    qCInfo(lcSale) << "reversal from the unknown page not done:" << (ok ? respcd : text);
    endInDoubt(State::ReversalInDoubt, u"冲正未完成，请稍后重新查询或联系卓维客服"_s);
}

void Unknown_Widget::queryFailed()
{
    endInDoubt(State::QueryFailed, u"查询失败，请联系卓维客服"_s);
}

void Unknown_Widget::cannotReverse()
{
    qCInfo(lcSale) << "trade of a kind the server cannot reverse is owed a reversal";
    endInDoubt(State::CannotReverse, u"该交易无法冲正，请联系卓维客服"_s);
}

void Unknown_Widget::endInDoubt(State state, const QString &text)
{
    m_state = state;
    showRing(false);
    setMessage(withServiceNumber(text));
    ZVManager::tradeBusy = false;
    setButton(u"完  成"_s, &Unknown_Widget::tradefinished);
}

void Unknown_Widget::tradefinished()
{
    disconnect(m_buttonSlot);
    switch (ZVManager::tradeType) {
    case kSale:
    case kVoid:
        returnHome();
        return;
    case kOrderPayment:
        endOrderPayment();
        return;
    default:
        emit signalNavigateToPage(kAmountPage);
        emit setDefaultTabSignal();
        return;
    }
}
