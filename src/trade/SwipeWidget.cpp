/*
 * Runs the card read for the session's trade. NavigatedToPage drops any read left from an earlier
 * visit, then either asks the server to activate (possibly followed by UpdateKey and a key load on
 * an UpdateKeyThread) or goes straight to startSwipe. m_step records which answer the page waits
 * for, and awaiting() drops answers that come in another step or after tradeBusy was cleared. The
 * read runs either as a PC/SC command on miradevice, matched by its request id, or on a
 * CommandThread3 worker for the serial reader. Both paths end in getTrackInfoCompleted, which
 * stores the card data in ZVManager or leaves through leave().
 */
#include "SwipeWidget.h"
#include "ResourcePixmap.h"

#include "CommandThread3.h"
#include "JsonCodec.h"
#include "MiraPort.h"
#include "SaleLog.h"
#include "ServerApi.h"
#include "SignMode.h"
#include "UpdateKeyThread.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// After a good read, trade types 0, 1 and 3 go to the signature page and every other type goes to
// the trading page.
constexpr int kSignPage = 10;
constexpr int kTradingPage = 11;

const QString kServerFailed = QStringLiteral("访问服务器失败，请重试");
const QString kBadEnvelope = QStringLiteral("刷卡失败，请重试");
const QString kReadError = QStringLiteral("刷卡错误，请重试");

QLabel *richLabel(const QString &html, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    return label;
}

QString replyValue(const QVariantMap &reply, const char *key)
{
    return reply.value(QLatin1StringView(key)).toString();
}

bool isHexText(const QString &text)
{
    // The pattern needs an even number of hex digits, so "abc" fails. Emptiness is checked
    // separately by the callers.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    return hex.match(text).hasMatch();
}

// Maps the reader's error code to the message shown; any code not listed here gets kReadError.
QString cardMessage(const QString &resperr)
{
    if (resperr == QLatin1String("0a"))
        return QStringLiteral("取消刷卡");
    if (resperr == QLatin1String("01"))
        return QStringLiteral("刷卡超时");
    if (resperr == QLatin1String("disconnected"))
        return QStringLiteral("MIRA断开，请重新插拔MIRA");
    return kReadError;
}
} // namespace

SwipeWidget::SwipeWidget(QWidget *parent)
    : PageWidget(parent)
    , m_device(miradevice::instance())
    , m_port(MiraPort::instance())
    , m_server(ServerApi::instance())
    , swipeTimer(new QTimer(this))
{
    setFixedSize(800, 457);
    // Single shot: each startSwipe arms exactly one read, and NavigatedToPage stops one still
    // pending.
    swipeTimer->setSingleShot(true);
    swipeTimer->setInterval(SwipeDelayMs);
    connect(swipeTimer, &QTimer::timeout, this, &SwipeWidget::Swipe);

    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(ResourcePixmap::load(QStringLiteral(":/common/background")));
    panel->setScaledContents(true);

    QLabel *prompt = richLabel(QStringLiteral("<p style='font-size:16pt;font-weight:bold;' "
                                              "align='left'>请刷卡或插卡</p>"),
                               panel);
    prompt->setFixedSize(260, 30);
    m_amount = richLabel(QString(), panel);
    const QString hint = QStringLiteral("<p style='font-size:12pt;color:#969696';' align='left'>");
    QLabel *swipeHint = richLabel(hint + QStringLiteral("磁条卡请刷卡</p>"), panel);
    QLabel *insertHint = richLabel(hint + QStringLiteral("芯片卡请插卡</p>"), panel);
    auto *picture = new QLabel(panel);
    picture->setFixedSize(478, 220);
    picture->setPixmap(ResourcePixmap::load(QStringLiteral(":/swipe_content/card_ic")));
    picture->setScaledContents(true);
    QLabel *cancelHint = richLabel(QStringLiteral("<p style='font-size:10pt;color:#969696'>"
                                                  "若取消刷卡，请按MIRA上的取消按钮</p>"),
                                   panel);

    auto *top = new QHBoxLayout;
    top->addWidget(prompt);
    top->addStretch();
    top->addWidget(m_amount);
    // Each hint over its half of the picture.
    auto *hintRow = new QWidget(panel);
    // The row is as wide as the picture, so the two stretch-1 halves line up with the picture's
    // halves.
    hintRow->setFixedWidth(picture->width());
    auto *hints = new QHBoxLayout(hintRow);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->addWidget(swipeHint, 1, Qt::AlignHCenter);
    hints->addWidget(insertHint, 1, Qt::AlignHCenter);
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(30, 20, 30, 10);
    inner->addLayout(top);
    inner->addWidget(hintRow, 0, Qt::AlignHCenter);
    inner->addWidget(picture, 0, Qt::AlignHCenter);
    inner->addWidget(cancelHint, 0, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 65);
    layout->addWidget(panel, 0, Qt::AlignCenter);

    // These answers stay connected for the page's lifetime; awaiting() and the request id decide
    // whether an answer belongs to the current trade.
    connect(m_server, &ServerApi::ActiveFinished, this, &SwipeWidget::activeCompleted);
    connect(m_server, &ServerApi::UpdateKeyFinished, this, &SwipeWidget::updateKeyCompleted);
    connect(m_device, &miradevice::TradeAnswered, this, &SwipeWidget::tradeAnswered);
}

SwipeWidget::~SwipeWidget()
{
    // An open PC/SC read is withdrawn and both workers are detached; the workers still delete
    // themselves once their threads end.
    withdrawRead();
    deleteThread();
    deleteUpdateKeyThread();
}

int SwipeWidget::abandonTrade()
{
    // Clearing tradeBusy makes awaiting() false, so answers still on their way change nothing.
    ZVManager::tradeBusy = false;
    switch (ZVManager::tradeType) {
    case 0:
        return 1; // amount entry
    case 1:
        return 2; // trade list
    case 2:
        return 12; // balance page
    case 3:
        return 13; // order page
    default:
        // The web page the repayment or recharge came from starts afresh.
        ZVManager::webReloadWanted = true;
        return 14;
    }
}

bool SwipeWidget::activationNeeded()
{
    // For example, a stored PSAM id that differs from ZVManager::psamId forces activation even
    // when all three settings are present.
    if (ZVManager::keyUpdateNeeded || !ZVManager::settingsFileExists())
        return true;
    const QString terminalId = ZVManager::readSetting(ZVManager::KeyTerminalId);
    const QString psamId = ZVManager::readSetting(ZVManager::KeyPsamId);
    const QString checkKey = ZVManager::readSetting(ZVManager::KeyCheckKey);
    return terminalId.isEmpty() || psamId.isEmpty() || checkKey.isEmpty() ||
           psamId != ZVManager::psamId || terminalId != ZVManager::terminalId;
}

bool SwipeWidget::awaiting(Step step) const
{
    return m_step == step && ZVManager::tradeBusy;
}

void SwipeWidget::NavigatedToPage()
{
    // Whatever an earlier visit left behind does not reach this trade: its
    // card was read under another amount and its PIN taken for that one.
    withdrawRead();
    swipeTimer->stop();
    deleteThread();

    // A balance query (type 2) shows no amount.
    if (ZVManager::tradeType == 2) {
        m_amount->hide();
    } else {
        m_amount->setText(QStringLiteral("<p style='font-size:15pt;font-weight:bold;"
                                         "color:#545759'>￥") +
                          ZVManager::centsToYuan(ZVManager::txamt) + QStringLiteral("</p>"));
        m_amount->show();
    }
    SignMode::tradeStarting();
    // This is set before any server call so that the step checks accept this trade's answers.
    ZVManager::tradeBusy = true;

    if (activationNeeded()) {
        m_step = Step::Activating;
        m_server->Active();
        return;
    }
    // Stored keys are valid here, so the check key comes from the settings; otherwise it comes
    // from the activation or key-update reply.
    ZVManager::tck = ZVManager::readSetting(ZVManager::KeyCheckKey);
    startSwipe();
}

bool SwipeWidget::acceptedReply(bool result, const QString &message, QVariantMap *reply)
{
    // An unanswered call leaves with kServerFailed. A respcd other than "0000" leaves with the
    // server's own resperr text.
    if (!result) {
        leave(kServerFailed);
        return false;
    }
    *reply = JsonCodec::parse(message).toMap();
    if (replyValue(*reply, "respcd") != QLatin1String("0000")) {
        leave(replyValue(*reply, "resperr"));
        return false;
    }
    return true;
}

void SwipeWidget::activeCompleted(bool result, const QString &message)
{
    if (!awaiting(Step::Activating))
        return;
    qCDebug(lcSale, "active API return data...");
    QVariantMap reply;
    if (!acceptedReply(result, message, &reply))
        return;
    // Any value other than "0", including a missing field (read as empty), fetches new keys.
    if (replyValue(reply, "need_update") != QLatin1String("0")) {
        qCDebug(lcSale, "need update key ...");
        m_step = Step::FetchingKeys;
        m_server->UpdateKey();
        return;
    }
    // The session keeps asking for activation: these keys are not stored.
    qCDebug(lcSale, "no need_update param or need not update key ...");
    ZVManager::tck = replyValue(reply, "tck");
    startSwipe();
}

void SwipeWidget::updateKeyCompleted(bool result, const QString &message)
{
    if (!awaiting(Step::FetchingKeys))
        return;
    qCDebug(lcSale, "update key API return data...");
    QVariantMap reply;
    if (!acceptedReply(result, message, &reply))
        return;
    const QString envelopeText = replyValue(reply, "digital_envelope");
    const QString tckText = replyValue(reply, "tck");
    // QByteArray::fromHex skips invalid characters, which is why the text itself is checked with
    // isHexText below.
    const QByteArray envelope = QByteArray::fromHex(envelopeText.toLatin1());
    newTckBytes = QByteArray::fromHex(tckText.toLatin1());
    newKeyVersion = replyValue(reply, "key_version");
    ZVManager::tckBytes = newTckBytes;
    // The reader takes whole blocks only. Nothing usable to load (no
    // envelope, text that is not hexadecimal, no check key) would leave the
    // reader and the stored check key disagreeing: refused the same way.
    if (envelope.isEmpty() || envelope.size() % EnvelopeBlock != 0 || !isHexText(envelopeText) ||
        newTckBytes.isEmpty() || !isHexText(tckText)) {
        leave(kBadEnvelope);
        return;
    }
    qCDebug(lcSale, "start update key action...");
    m_step = Step::LoadingKeys;
    // Any earlier key worker is detached first, so its result cannot reach this page.
    deleteUpdateKeyThread();
    keyWorker = new UpdateKeyThread(envelope, m_port, nullptr, m_device);
    connect(keyWorker, &UpdateKeyThread::UpdateKeyResultReady, this,
            &SwipeWidget::updateKeyTaskOver);
    startWorker(keyWorker, &SwipeWidget::deleteUpdateKeyThread);
}

void SwipeWidget::updateKeyTaskOver(bool result)
{
    // The worker is detached before the step check, so its thread quits and is deleted even when
    // its answer is ignored.
    deleteUpdateKeyThread();
    if (!awaiting(Step::LoadingKeys))
        return;
    if (!result) {
        leave(kReadError);
        return;
    }
    qCDebug(lcSale, "save keyversion,TCK,tid,pid....");
    ZVManager::tck = QString::fromLatin1(newTckBytes.toHex());
    // The reader's identity goes last, and only after the keys were stored:
    // keys stored in part never pass for this reader's. Keys that could not
    // be stored are fetched again at the next trade.
    const bool stored = ZVManager::writeSetting(ZVManager::KeyKeyVersion, newKeyVersion) &&
                        ZVManager::writeSetting(ZVManager::KeyCheckKey, ZVManager::tck) &&
                        ZVManager::writeSetting(ZVManager::KeyTerminalId, ZVManager::terminalId) &&
                        ZVManager::writeSetting(ZVManager::KeyPsamId, ZVManager::psamId);
    // A failed write leaves keyUpdateNeeded set, so activationNeeded() asks again at the next
    // trade. The read still goes ahead with the keys just loaded.
    ZVManager::keyUpdateNeeded = !stored;
    startSwipe();
}

void SwipeWidget::startSwipe()
{
    m_step = Step::Reading;
    // The reader kind is fixed when the read starts, so getTrackInfoCompleted ends the right kind
    // of read even if the session setting changes meanwhile.
    m_readingSerial = ZVManager::serialReader;
    if (m_readingSerial) {
        Swipe3();
        return;
    }
    // The PC/SC read starts SwipeDelayMs (500 ms) later; the serial read starts at once.
    swipeTimer->start();
}

void SwipeWidget::Swipe()
{
    // The timer may fire after the trade was left or moved to another step.
    if (!awaiting(Step::Reading))
        return;
    // Any earlier open read is withdrawn, so at most one read is open and m_request names it.
    withdrawRead();
    const CommandThread3::SwipeRequest request =
        CommandThread3::prepareSwipe(ZVManager::serverNow());
    m_request =
        m_device->Command0208(QByteArray(1, '\x0a'), request.random, ZVManager::txamt.toLatin1(),
                              request.extra, QByteArray::fromHex(ZVManager::tck.toLatin1()));
}

void SwipeWidget::tradeAnswered(quint64 request, const QByteArray &cardinfo,
                                const QByteArray &cardPwd, const QByteArray &mac, bool result,
                                const QString &resperr)
{
    // Zero stands for no open read, so it never matches. A read withdrawn earlier carries an id
    // that is no longer stored.
    if (request == 0 || request != m_request)
        return;
    // Cleared before handing on, so withdrawRead does not cancel a read that has already answered.
    m_request = 0;
    getTrackInfoCompleted(cardinfo, cardPwd, mac, result, resperr);
}

void SwipeWidget::withdrawRead()
{
    if (m_request == 0)
        return;
    m_device->cancel(m_request);
    m_request = 0;
}

void SwipeWidget::Swipe3()
{
    // The worker has no parent; startWorker arranges its deletion through deleteLater.
    swipeWorker = new CommandThread3(m_port);
    connect(swipeWorker, &CommandThread3::TrackInfoReady, this,
            &SwipeWidget::getTrackInfoCompleted);
    startWorker(swipeWorker, &SwipeWidget::deleteThread);
}

void SwipeWidget::getTrackInfoCompleted(const QByteArray &cardinfo, const QByteArray &cardPwd,
                                        const QByteArray &mac, bool result, const QString &resperr)
{
    // The serial worker is detached on any answer, even one the step check then drops.
    if (m_readingSerial)
        deleteThread();
    if (!awaiting(Step::Reading))
        return;
    // Set to Idle before navigating, so a second answer to this read is ignored.
    m_step = Step::Idle;
    if (result) {
        // The data is stored as upper-case hex: bytes 0x1a 0x2b become "1A2B".
        ZVManager::trackData = QString::fromLatin1(cardinfo.toHex().toUpper());
        ZVManager::cardPin = QString::fromLatin1(cardPwd.toHex().toUpper());
        ZVManager::macHex = QString::fromLatin1(mac.toHex().toUpper());
        const int type = ZVManager::tradeType;
        emit signalNavigateToPage(type == 0 || type == 1 || type == 3 ? kSignPage : kTradingPage);
        return;
    }
    // "0b" sets keyUpdateNeeded, so the next trade activates and loads keys again. "disconnected"
    // also emits showDisconnect(false).
    if (resperr == QLatin1String("0b"))
        ZVManager::keyUpdateNeeded = true;
    else if (resperr == QLatin1String("disconnected"))
        emit showDisconnect(false);
    leave(cardMessage(resperr));
}

void SwipeWidget::leave(const QString &message)
{
    // Set to Idle first, then the message is sent, then the page from abandonTrade, which also
    // clears tradeBusy.
    m_step = Step::Idle;
    emit notify(message);
    emit signalNavigateToPage(abandonTrade());
}

void SwipeWidget::startWorker(QThread *worker, void (SwipeWidget::*onFinished)())
{
    // The worker deletes itself once its thread has ended, so the window
    // never waits for it.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The finished signal runs the matching delete*Thread, which detaches the worker and clears
    // its member once the thread is done.
    connect(worker, &QThread::finished, this, onFinished);
    worker->start();
}

void SwipeWidget::endWorker(QThread *worker)
{
    if (!worker)
        return;
    // Nothing of this worker reaches the page any more.
    disconnect(worker, nullptr, this, nullptr);
    worker->quit();
}

void SwipeWidget::deleteThread()
{
    // endWorker returns at once on null, so repeated calls only clear the member.
    endWorker(swipeWorker);
    swipeWorker = nullptr;
}

void SwipeWidget::deleteUpdateKeyThread()
{
    endWorker(keyWorker);
    keyWorker = nullptr;
}
