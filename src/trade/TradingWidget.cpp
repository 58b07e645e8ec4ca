#include "TradingWidget.h"
#include "ResourcePixmap.h"

#include "JsonCodec.h"
#include "MiraPort.h"
#include "PendingTrade.h"
#include "SaleLog.h"
#include "ServerApi.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <utility>

namespace {

enum TradeType { Sale = 0, Void = 1, Balance = 2, OrderPayment = 3, Repayment = 4, Recharge = 5 };
enum Page { ApprovedPage = 6, FailedPage = 7, UnknownPage = 8, BalancePage = 12, DetailsPage = 15 };

// The kernel's verdicts on the issuer's answer: the card accepted it (TC) or
// declined it (AAC). Anything else means the card never confirmed the trade.
constexpr int kCardApproved = 1;
constexpr int kCardDeclined = 2;
// The serial reader's report of the same.
const QLatin1StringView kCardApprovedOnReader{"03"};
const QLatin1StringView kCardDeclinedOnReader{"02"};

const QString kNoAnswer = QStringLiteral("网络中断，请尝试查询交易结果");
const QString kReversalInDoubt = QStringLiteral("冲正未完成，请尝试查询交易结果");
const QString kRetryBalance = QStringLiteral("网络中断，请重试");
const QString kCardIncompleteReversed = QStringLiteral("卡片未完成交易，已冲正");

QString field(const QVariantMap &reply, const char *key)
{
    return reply.value(QLatin1StringView(key)).toString();
}

QString statusFor(int tradeType)
{
    switch (tradeType) {
    case Void:
        return QStringLiteral("正在撤销");
    case Balance:
        return QStringLiteral("正在查询");
    case Repayment:
        return QStringLiteral("正在还款");
    case Recharge:
        return QStringLiteral("正在充值");
    default:
        return QStringLiteral("正在交易");
    }
}

// The response code and the server's chip data. Chip data that is not whole
// bytes of hexadecimal is left out: the card gets the response code alone.
QString issuerAnswer(QLatin1StringView code, const QString &iccData)
{
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})*$"));
    if (!hex.match(iccData).hasMatch()) {
        qCWarning(lcSale) << "chip data of the reply is not hexadecimal; not passed to the card";
        return code;
    }
    return code + iccData;
}

} // namespace

TradingWidget::TradingWidget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_port(MiraPort::instance())
    , m_device(miradevice::instance())
    , m_status(new QLabel(this))
{
    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(ResourcePixmap::load(QStringLiteral(":/common/background")));
    panel->setScaledContents(true);

    auto *ring = new QLabel(panel);
    ring->setFixedSize(64, 64);
    auto *movie = new QMovie(QStringLiteral(":/common/ring"), QByteArrayLiteral("gif"), ring);
    movie->setScaledSize(ring->size());
    ring->setMovie(movie);
    movie->start();
    auto *picture = new QLabel(panel);
    picture->setPixmap(ResourcePixmap::load(QStringLiteral(":/trading/trade")));
    m_status->setParent(panel);
    m_status->setTextFormat(Qt::RichText);
    m_status->setAlignment(Qt::AlignHCenter);

    auto *inner = new QVBoxLayout(panel);
    inner->addStretch();
    inner->addWidget(ring, 0, Qt::AlignHCenter);
    inner->addWidget(picture, 0, Qt::AlignHCenter);
    inner->addWidget(m_status);
    inner->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 30, 0, 20);
    layout->addWidget(panel, 0, Qt::AlignHCenter);

    connect(m_server, &ServerApi::PaymentFinished, this, &TradingWidget::paymentCompleted);
    connect(m_server, &ServerApi::PaymentIcFinished, this, &TradingWidget::paymentIcCompleted);
    connect(m_server, &ServerApi::ReversalFinished, this, &TradingWidget::reversalCompleted);
    connect(m_server, &ServerApi::ReversalIcFinished, this, &TradingWidget::reversalIcCompleted);
}

void TradingWidget::NavigatedToPage()
{
    m_statusText = statusFor(ZVManager::tradeType);
    m_status->setText(QStringLiteral("<p style='font-size:16pt;font-weight:bold;color:#00a2e0'>") +
                      m_statusText + QStringLiteral("</p>"));
    reversalAttempts = 1;
    m_cardIncomplete = false;
    // What this page shows is never the outcome of a trade query.
    ZVManager::resultFromQuery = false;
    // Remembered before it leaves: should the program die before the answer
    // is shown, the next start settles the trade. A trade that cannot be
    // remembered is not sent at all.
    if (!PendingTrade::paymentSent()) {
        qCWarning(lcSale) << "payment not sent: the trade journal cannot be written";
        // The card waiting for the issuer's answer is let go.
        if (ZVManager::chipCard && ZVManager::serialReader)
            m_port->CommandWriteIc(QByteArray(RefusedAnswer.data(), RefusedAnswer.size()));
        else if (ZVManager::chipCard)
            m_device->EndChipTrade();
        ZVManager::errorText = QStringLiteral("交易未发送：交易记录无法保存（") +
                               PendingTrade::lastError() + QStringLiteral("），未扣款");
        go(FailedPage);
        return;
    }
    if (ZVManager::chipCard) {
        m_awaiting = Awaiting::PaymentIc;
        m_server->PaymentIc();
    } else {
        m_awaiting = Awaiting::Payment;
        m_server->Payment();
    }
}

bool TradingWidget::take(Awaiting request)
{
    if (m_awaiting != request)
        return false;
    m_awaiting = Awaiting::Nothing;
    return true;
}

void TradingWidget::go(int page)
{
    emit signalNavigateToPage(page);
}

void TradingWidget::showDebugBox(const QString &text)
{
    if (ZVManager::debugMode)
        QMessageBox::information(this, QStringLiteral("Trade Result Information"), text,
                                 QMessageBox::Ok);
}

// ---- payment answers ----------------------------------------------------------

void TradingWidget::paymentCompleted(bool result, const QString &message)
{
    if (!take(Awaiting::Payment))
        return;
    showDebugBox(message);
    ZVManager::tradeListDirty = true;
    settle(result, message, false);
}

void TradingWidget::paymentIcCompleted(bool result, const QString &message)
{
    if (!take(Awaiting::PaymentIc))
        return;
    showDebugBox(message);
    ZVManager::tradeListDirty = true;
    if (!ZVManager::miraConnected) {
        // The reader is gone: the card gets no answer, but the kernel's hold
        // on the PC/SC reader is let go all the same.
        if (!ZVManager::serialReader)
            m_device->EndChipTrade();
        const QVariantMap reply = result ? JsonCodec::parse(message).toMap() : QVariantMap();
        if (field(reply, "respcd") == QLatin1String("0000") && ZVManager::tradeType != Balance) {
            // Approved by the server, never confirmed by the card.
            storeApproved(reply);
            cardDidNotComplete(false);
            return;
        }
        settle(result, message, true);
    } else if (ZVManager::serialReader) {
        paymentIcMIRA3(result, message);
    } else {
        paymentIcMIRA2(result, message);
    }
}

void TradingWidget::settle(bool ok, const QString &text, bool chip)
{
    if (!ok) {
        showNoAnswer();
        return;
    }
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    const QString respcd = field(reply, "respcd");
    if (respcd == QLatin1String("0000")) {
        if (ZVManager::tradeType == Balance) {
            showBalance(reply);
            return;
        }
        storeApproved(reply);
        showApproved(text);
    } else if (respcd == QLatin1String("1101")) {
        reverseOnRequest(reply, chip);
    } else {
        showRefusal(reply);
    }
}

void TradingWidget::paymentIcMIRA3(bool result, const QString &message)
{
    if (!result) {
        showNoAnswer(); // the reader ends the card's wait itself
        return;
    }
    const QVariantMap reply = JsonCodec::parse(message).toMap();
    const QString respcd = field(reply, "respcd");
    const QString iccData = field(reply, "iccdata");
    ZVManager::iccNoticeData = iccData;
    if (respcd == QLatin1String("0000")) {
        if (ZVManager::tradeType == Balance) {
            m_port->CommandWriteIc(QByteArray(ApprovedAnswer.data(), ApprovedAnswer.size()));
            showBalance(reply);
            return;
        }
        storeApproved(reply);
        pendingReply = message;
        disconnect(m_writeIc);
        m_writeIc =
            connect(m_port, &MiraPort::WriteIcReady, this, &TradingWidget::writeIcCompleted);
        m_port->CommandWriteIc(issuerAnswer(ApprovedAnswer, iccData).toLatin1());
        return;
    }
    // The card hears of the refusal; nobody waits for its verdict.
    m_port->CommandWriteIc(issuerAnswer(RefusedAnswer, iccData).toLatin1());
    if (respcd == QLatin1String("1101"))
        reverseOnRequest(reply, true);
    else
        showRefusal(reply);
}

void TradingWidget::writeIcCompleted(const QString &result)
{
    disconnect(m_writeIc);
    // Only the card's acceptance approves: "01" is also what the link reports
    // for a write that failed or a reader that went away.
    if (result != kCardApprovedOnReader) {
        cardDidNotComplete(result == kCardDeclinedOnReader);
        return;
    }
    sendIcNotice();
    showApproved(pendingReply);
}

void TradingWidget::paymentIcMIRA2(bool result, const QString &message)
{
    if (!result) {
        m_device->EndChipTrade();
        showNoAnswer();
        return;
    }
    const QVariantMap reply = JsonCodec::parse(message).toMap();
    const QString respcd = field(reply, "respcd");
    const QString iccData = field(reply, "iccdata");
    ZVManager::iccNoticeData = iccData;
    if (respcd == QLatin1String("0000")) {
        if (ZVManager::tradeType == Balance) {
            completeChip(ApprovedAnswer, [this, reply](int) { showBalance(reply); });
            return;
        }
        storeApproved(reply);
        completeChip(issuerAnswer(ApprovedAnswer, iccData), [this, message](int kernelResult) {
            // A card pulled out, a reader gone, a kernel error or the reader's
            // watchdog all leave the trade unconfirmed by the card.
            if (kernelResult != kCardApproved) {
                cardDidNotComplete(kernelResult == kCardDeclined);
                return;
            }
            sendIcNotice();
            showApproved(message);
        });
        return;
    }
    completeChip(issuerAnswer(RefusedAnswer, iccData), [this, reply, respcd](int) {
        if (respcd == QLatin1String("1101"))
            reverseOnRequest(reply, true);
        else
            showRefusal(reply);
    });
}

void TradingWidget::completeChip(const QString &answerHex, std::function<void(int)> then)
{
    m_afterChip = std::move(then);
    // Queued: the result is taken from the event loop, wherever the reader
    // does its work.
    connect(m_device, &miradevice::ChipTradeCompleted, this, &TradingWidget::chipCompleted,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    m_device->CompleteChipTrade(QByteArray::fromHex(answerHex.toLatin1()));
}

void TradingWidget::chipCompleted(int kernelResult)
{
    qCInfo(lcSale) << "card completed with kernel result" << kernelResult;
    if (auto then = std::exchange(m_afterChip, {}))
        then(kernelResult);
}

// ---- outcomes -------------------------------------------------------------------

void TradingWidget::storeApproved(const QVariantMap &reply)
{
    if (ZVManager::tradeType == Sale)
        ZVManager::tradeName = QStringLiteral("消费");
    else if (ZVManager::tradeType == Void)
        ZVManager::tradeName = QStringLiteral("消费撤销");
    ZVManager::displayAmount = ZVManager::centsToYuan(ZVManager::txamt);
    ZVManager::origDtm = field(reply, "txdtm");
    ZVManager::shownCardNo = field(reply, "trackdata");
    ZVManager::issuerBank = field(reply, "issuerbank");
    ZVManager::syssn = field(reply, "syssn");
    PendingTrade::answered();
}

void TradingWidget::showApproved(const QString &replyText)
{
    // Settled before the page changes: a chip trade left merely answered is
    // one the card never confirmed.
    PendingTrade::settled(QStringLiteral("approved"));
    if (ZVManager::tradeType == Repayment || ZVManager::tradeType == Recharge) {
        ZVManager::rawTradeReply = replyText;
        go(DetailsPage);
    } else {
        go(ApprovedPage);
    }
}

void TradingWidget::showBalance(const QVariantMap &reply)
{
    ZVManager::balanceTrackData = field(reply, "trackdata");
    ZVManager::balanceTxamt = field(reply, "txamt");
    go(BalancePage);
}

void TradingWidget::showRefusal(const QVariantMap &reply)
{
    if (ZVManager::tradeType == Balance) {
        emit notify(field(reply, "resperr"));
        go(BalancePage);
        return;
    }
    ZVManager::errorText = field(reply, "resperr");
    go(FailedPage);
}

void TradingWidget::reverseOnRequest(const QVariantMap &reply, bool chip)
{
    // A balance query moves no money and has nothing to reverse: the server's
    // request is shown as a refusal.
    if (ZVManager::tradeType == Balance) {
        showRefusal(reply);
        return;
    }
    qCInfo(lcSale) << "need reversal...";
    ZVManager::errorText = field(reply, "resperr");
    oweReversal(chip);
}

void TradingWidget::oweReversal(bool chip)
{
    PendingTrade::reversalOwed();
    // The server has no reversal of an order payment, a repayment or a
    // recharge: such a trade stays in doubt on the server, and the unknown
    // page sends the merchant to customer service rather than calling it
    // failed (the customer would pay again) or pretending a reversal.
    if (!PendingTrade::canReverse(ZVManager::tradeType)) {
        go(UnknownPage);
        return;
    }
    sendReversal(chip);
}

void TradingWidget::showNoAnswer()
{
    if (ZVManager::tradeType == Balance) {
        emit notify(kRetryBalance);
        go(BalancePage);
        return;
    }
    ZVManager::errorText = kNoAnswer;
    go(UnknownPage);
}

void TradingWidget::cardDidNotComplete(bool declined)
{
    // The server approved what the card did not accept: the trade is taken
    // back, exactly as when the card declines it.
    qCInfo(lcSale) << (declined ? "card declined the approved trade; reversing"
                                : "card did not complete the approved trade; reversing");
    m_cardIncomplete = !declined;
    // What the trade reads until the reversal is confirmed (or customer
    // service settles a kind that has none).
    ZVManager::errorText =
        declined ? QStringLiteral("卡片拒绝交易") : QStringLiteral("卡片未完成交易");
    oweReversal(true);
}

// The chip's verdict is reported to the server after a chip payment the server
// approved and the card accepted, when the server's reply carried chip data.
// The notice is a message of its own, with its own serial and time; its answer
// is not awaited and nothing shown depends on it. The session keeps the
// serial and time of the trade itself.
void TradingWidget::sendIcNotice()
{
    if (ZVManager::iccNoticeData.isEmpty())
        return;
    const QString tradeTime = ZVManager::txdtm;
    const QString tradeSerial = ZVManager::clisn;
    const QDateTime now = ZVManager::serverNow();
    ZVManager::txdtm = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ZVManager::clisn =
        QStringLiteral("%1").arg(now.time().msecsSinceStartOfDay() / 1000, 6, 10, QLatin1Char('0'));
    m_server->IcNotice();
    ZVManager::txdtm = tradeTime;
    ZVManager::clisn = tradeSerial;
}

// ---- reversals -------------------------------------------------------------------

void TradingWidget::sendReversal(bool chip)
{
    if (chip) {
        m_awaiting = Awaiting::ReversalIc;
        m_server->ReversalIc();
    } else {
        m_awaiting = Awaiting::Reversal;
        m_server->Reversal();
    }
}

void TradingWidget::reversalCompleted(bool result, const QString &message)
{
    if (take(Awaiting::Reversal))
        reversalAnswer(result, message, false);
}

void TradingWidget::reversalIcCompleted(bool result, const QString &message)
{
    if (take(Awaiting::ReversalIc))
        reversalAnswer(result, message, true);
}

void TradingWidget::reversalAnswer(bool ok, const QString &text, bool chip)
{
    const QVariantMap reply = ok ? JsonCodec::parse(text).toMap() : QVariantMap();
    const QString respcd = field(reply, "respcd");
    if (ok && respcd == QLatin1String("0000")) {
        PendingTrade::reversed();
        if (m_cardIncomplete)
            ZVManager::errorText = kCardIncompleteReversed;
        else if (ZVManager::tradeType == Sale)
            ZVManager::errorText = QStringLiteral("交易失败，已冲正");
        else if (ZVManager::tradeType == Void)
            ZVManager::errorText = QStringLiteral("撤销失败，已冲正");
        go(FailedPage);
        return;
    }
    const bool tryAgain = !ok || respcd == QLatin1String("1101");
    if (tryAgain && ++reversalAttempts <= ZVManager::reversalRetries) {
        qCInfo(lcSale) << "reversal again...";
        sendReversal(chip);
        return;
    }
    // Unanswered, still "not yet reversed" when the attempts are spent, or
    // refused: the server may still hold the trade, so its outcome is not
    // known, and the reversal is still owed. The unknown page queries the
    // trade and sends the reversal again.
    qCInfo(lcSale) << "reversal not done:" << (ok ? respcd : text);
    ZVManager::errorText = kReversalInDoubt;
    go(UnknownPage);
}
