/*
 * Runs one card swipe on a worker thread: run fills the session values the swipe needs, installs
 * the session MAC key on the port, sends the swipe command and then waits in the thread's event
 * loop. The port's TradeReady reply is relayed once as TrackInfoReady, after which the slot
 * disconnects itself so later TradeReady emissions are not forwarded by this object.
 */
#include "CommandThread3.h"

#include "MiraPort.h"
#include "SessionMacKey.h"
#include "ZVManager.h"

// A null port falls back to the shared MiraPort::instance().
CommandThread3::CommandThread3(MiraPort *port, QObject *parent)
    : QThread(parent)
    , m_port(port ? port : MiraPort::instance())
{}

CommandThread3::SwipeRequest CommandThread3::prepareSwipe(const QDateTime &now)
{
    SwipeRequest request;
    bool ok = false;
    // A txamt that is not a base-10 integer gives an amount of 0.
    request.amount = ZVManager::txamt.toInt(&ok, 10);
    if (!ok)
        request.amount = 0;
    request.tradeTime = now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    ZVManager::txdtm = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QTime time = now.time();
    // Seconds since midnight, zero-padded to six digits: 14:05:09 gives 50709, so clisn is
    // "050709" and random its last three characters, "709".
    const int seconds = time.hour() * 3600 + time.minute() * 60 + time.second();
    ZVManager::clisn = QStringLiteral("%1").arg(seconds, 6, 10, QLatin1Char('0'));
    request.random = ZVManager::clisn.right(3).toLatin1();
    QString extra = ZVManager::userId + ZVManager::appId + ZVManager::udid + ZVManager::txamt +
                    QStringLiteral("156") + ZVManager::clisn +
                    now.toString(QStringLiteral("yyyyMMdd hh:mm:ss"));
    // Trade type 4 also appends inCardCd to the extra text.
    if (ZVManager::tradeType == 4)
        extra += ZVManager::inCardCd;
    request.extra = extra.toUtf8();
    return request;
}

void CommandThread3::run()
{
    // Connected before the swipe is sent, so a quick reply is not missed.
    connect(m_port, &MiraPort::TradeReady, this, &CommandThread3::getTrackInfo);
    const SwipeRequest request = prepareSwipe(ZVManager::serverNow());
    m_port->setMacKey(sessionMacKey(ZVManager::tck, ZVManager::terminalId));
    m_port->CommandSwipe(request.amount, request.random, request.extra, 60, request.tradeTime);
    exec();
}

void CommandThread3::getTrackInfo(QByteArray cardinfo, QByteArray cardPwd, QByteArray mac,
                                  bool result, QString resperr)
{
    // Disconnecting first makes each swipe relay exactly one TradeReady.
    disconnect(m_port, &MiraPort::TradeReady, this, &CommandThread3::getTrackInfo);
    emit TrackInfoReady(cardinfo, cardPwd, mac, result, resperr);
}
