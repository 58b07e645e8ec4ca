#include "miradevice.h"

#include "ChipcardLog.h"
#include "DeploymentConfig.h"
#include "EmvKernel.h"
#include "Kernel.h"
#include "KernelFrames.h"
#include "PcscFrame.h"
#include "PcscTransport.h"
#include "SessionMacKey.h"
#include "ZVManager.h"

#include <QMutex>

#include <atomic>

namespace {

std::atomic<miradevice *> g_device{nullptr};

constexpr quint8 kStatusOk = 0x00;
constexpr quint8 kStatusChipCard = 0x8C;
constexpr int kChunk = 128;

QByteArray lengthPrefixed(const QByteArray &bytes)
{
    return QByteArray(1, char(bytes.size() & 0xff)) + bytes;
}

} // namespace

miradevice *miradevice::instance()
{
    if (miradevice *device = g_device.load(std::memory_order_acquire))
        return device;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    miradevice *device = g_device.load(std::memory_order_relaxed);
    if (!device) {
        device = new miradevice;
        g_device.store(device, std::memory_order_release);
    }
    return device;
}

miradevice::miradevice(QObject *parent)
    : QObject(parent)
    , transport(PcscTransport::instance())
{}

QByteArray miradevice::deviceFrame(quint8 command, quint8 sub, quint8 timeout,
                                   const QByteArray &data, const QByteArray &tradeKey)
{
    const QByteArray payload =
        PcscFrame::payload(PcscFrame::TypeDevice, command, sub, timeout, data);
    if (payload.isEmpty())
        return {};
    const QByteArray mac =
        tradeKey.size() == 8
            ? PcscFrame::tradeMac(tradeKey, payload)
            : PcscFrame::defaultMac(
                  DeploymentConfig::instance().hexBytes(ConfigKey::ReaderDefaultMacKey), payload);
    return PcscFrame::assemble(payload, mac);
}

bool miradevice::send(const QByteArray &frame, int capacity, QByteArray &reply)
{
    if (frame.isEmpty()) {
        reply = PcscTransport::NotConnected.toByteArray();
        return false;
    }
    if (!transport->transmit(frame, reply))
        return false;
    if (reply.size() > capacity) {
        qCWarning(lcChipcard) << "reply of" << reply.size() << "bytes refused";
        reply.clear();
        return false;
    }
    return true;
}

void miradevice::Command0200()
{
    QByteArray reply;
    if (!send(deviceFrame(0x02, 0x00, 8, {}), SmallReply, reply) || reply.size() < 27) {
        emit IDReady(reply, QByteArray(), false, QByteArray());
        return;
    }
    pid = reply.mid(9, 8);
    tid = reply.mid(17, 10);
    emit IDReady(pid, tid, true, QByteArray());
}

void miradevice::Command0A01()
{
    QByteArray reply;
    if (!send(deviceFrame(0x0A, 0x01, 8, {}), SmallReply, reply) || reply.size() < 26) {
        emit VersionReady(QByteArray(), false);
        return;
    }
    const QByteArray version = reply.mid(9, 17);
    qCInfo(lcChipcard) << "miraVersion" << version;
    emit VersionReady(version, true);
}

void miradevice::Command0208(const QByteArray &mode, const QByteArray &random,
                             const QByteArray &money, const QByteArray &extra,
                             const QByteArray &tck)
{
    QByteArray reply;
    send(deviceFrame(0x09, 0x10, 4, {}), SmallReply, reply);
    send(deviceFrame(0x03, 0x02, 4, KernelFrames::tradeStartEscape()), SmallReply, reply);

    const QByteArray macKey =
        sessionMacKey(QString::fromLatin1(tck.toHex()), QString::fromLatin1(tid.toHex()));
    const QByteArray data =
        mode + lengthPrefixed(random) + lengthPrefixed(money) + lengthPrefixed(extra);
    if (!send(deviceFrame(0x02, 0x08, 42, data, macKey), LargeReply, reply)) {
        emit TradeReady({}, {}, {}, false, QStringLiteral("disconnected"));
        return;
    }
    const PcscFrame::Reply frame = PcscFrame::parse(reply);
    if (!frame.valid) {
        emit TradeReady({}, {}, {}, false, QStringLiteral("disconnected"));
        return;
    }
    if (frame.status == kStatusOk) {
        ZVManager::chipCard = false;
        QByteArray cardInfo, cardPwd, mac;
        if (!PcscFrame::cardFields(reply, &cardInfo, &cardPwd, &mac)) {
            // Too short for its own fields: the card counts as unread.
            emit TradeReady({}, {}, {}, false, QStringLiteral("0b"));
            return;
        }
        emit TradeReady(cardInfo, cardPwd, mac, true, QString());
        return;
    }
    if (frame.status == kStatusChipCard) {
        chipTrade(money, random, extra);
        return;
    }
    emit TradeReady({}, {}, {}, false, PcscFrame::statusText(frame.status));
}

void miradevice::chipTrade(const QByteArray &money, const QByteArray &random,
                           const QByteArray &extra)
{
    qCInfo(lcChipcard) << "IC Card...";
    emit noticeICSwipe();
    ZVManager::chipCard = true;
    EmvKernel &kernel = EmvKernel::instance();
    if (kernel.open() != 0) {
        failChipTrade(QString());
        return;
    }
    bool ok = false;
    kernel.setAmount(money.toLongLong(&ok, 10));
    if (!ok)
        kernel.setAmount(0);
    if (ZVManager::tradeType == 2)
        kernel.showReading();
    else
        kernel.showAmount();
    const int result = kernel.start();
    qCInfo(lcChipcard) << "readResult" << result;
    if (result != emv::ResultGoOnline) {
        failChipTrade(result == emv::ResultCancelled  ? QStringLiteral("0a")
                      : result == emv::ResultTimedOut ? QStringLiteral("01")
                                                      : QString());
        return;
    }
    const QByteArray track2 = kernel.track2Text().toUpper();
    const qsizetype separator = track2.indexOf('D');
    const QByteArray cardInfo = separator < 0 ? track2 : track2.left(separator);
    const QByteArray cardInfoBCD = KernelFrames::packTrack2(track2);
    // Stored before the reader's answer is reported, so that receivers of
    // TradeReady connected directly see them too.
    ZVManager::iccData = QString::fromLatin1(kernel.iccData().toHex().toUpper());
    ZVManager::cardSeqNum = kernel.panSequenceNumber();
    Command0209(random, extra, cardInfo, cardInfoBCD, kernel.pinBlock());
}

void miradevice::failChipTrade(const QString &resperr)
{
    EmvKernel &kernel = EmvKernel::instance();
    kernel.showIdle();
    kernel.close();
    emit TradeReady({}, {}, {}, false, resperr);
}

void miradevice::Command0209(const QByteArray &random, const QByteArray &extra,
                             const QByteArray &cardInfo, const QByteArray &cardInfoBCD,
                             const QByteArray &cardPwd)
{
    const QByteArray data = lengthPrefixed(random) + lengthPrefixed(extra) +
                            lengthPrefixed(cardInfo) + lengthPrefixed(cardInfoBCD) +
                            lengthPrefixed(cardPwd);
    EmvKernel &kernel = EmvKernel::instance();
    QByteArray reply;
    const QByteArray frame = deviceFrame(0x02, 0x09, 42, data);
    if (!kernel.rawExchange(frame, reply)) {
        failChipTrade(QStringLiteral("disconnected"));
        return;
    }
    if (reply.size() > LargeReply) {
        qCWarning(lcChipcard) << "reply of" << reply.size() << "bytes refused";
        failChipTrade(QString());
        return;
    }
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    QByteArray info, pwd, mac;
    if (!parsed.valid || parsed.status != kStatusOk) {
        failChipTrade(parsed.valid ? PcscFrame::statusText(parsed.status)
                                   : QStringLiteral("disconnected"));
        return;
    }
    if (!PcscFrame::cardFields(reply, &info, &pwd, &mac)) {
        failChipTrade(QStringLiteral("0b"));
        return;
    }
    if (ZVManager::tradeType == 2)
        kernel.showIdle();
    else
        kernel.showCardInUse();
    emit TradeReady(info, pwd, mac, true, QString());
}

bool miradevice::finishUpdate(const char *what)
{
    QByteArray reply;
    if (!send(deviceFrame(0x0D, 0x01, 30, {}), LargeReply, reply))
        return false;
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    qCInfo(lcChipcard) << what << "resultData" << (parsed.valid ? parsed.status : -1);
    return parsed.valid && parsed.status == kStatusOk;
}

void miradevice::UpdateVersion(const QByteArray &digital_envelope, int offset)
{
    firmwareEnvelope = digital_envelope;
    firmwareOffset = qMax(0, offset);
    const QByteArray mac = DeploymentConfig::instance().hexBytes(ConfigKey::ReaderFirmwareMac);
    while (firmwareOffset < firmwareEnvelope.size()) {
        qCInfo(lcChipcard) << "offset128" << firmwareOffset / kChunk;
        QByteArray reply;
        if (!send(PcscFrame::firmwareChunk(firmwareEnvelope, firmwareOffset, mac), LargeReply,
                  reply)) {
            firmwareOffset = 0;
            emit UpdateVersionTaskCompleted(false);
            return;
        }
        firmwareOffset += kChunk;
    }
    firmwareOffset = 0;
    emit UpdateVersionTaskCompleted(finishUpdate("firmware"));
}

void miradevice::UpdateKey(const QByteArray &digital_envelope, int offset)
{
    keyEnvelope = digital_envelope;
    keyOffset = qMax(0, offset);
    while (keyOffset < keyEnvelope.size()) {
        QByteArray reply;
        const QByteArray data = PcscFrame::keyChunkData(keyEnvelope, keyOffset);
        if (!send(deviceFrame(0x0D, 0x00, 60, data), LargeReply, reply)) {
            keyOffset = 0;
            emit UpdateKeyTaskCompleted(false);
            return;
        }
        keyOffset += kChunk;
    }
    keyOffset = 0;
    emit UpdateKeyTaskCompleted(finishUpdate("key"));
}

void miradevice::CompleteChipTrade(const QByteArray &issuerAnswer)
{
    EmvKernel &kernel = EmvKernel::instance();
    const int result = kernel.isOpen() ? kernel.onlineResult(issuerAnswer) : emv::ResultError;
    qCInfo(lcChipcard) << "onlineResult" << result;
    kernel.showIdle();
    kernel.close();
    emit ChipTradeCompleted(result);
}

void miradevice::EndChipTrade()
{
    EmvKernel &kernel = EmvKernel::instance();
    kernel.showIdle();
    kernel.close();
}

void miradevice::ListDevices()
{
    transport->listReaders();
}
