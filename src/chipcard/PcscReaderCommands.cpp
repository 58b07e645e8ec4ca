/*
 * Turns reader operations into MAC-protected device frames, sends them through the transport and
 * parses the replies into Ids, Version and Trade results. readIds stores the TID that trade uses
 * for its session MAC key, so readIds has to run first. When the trade reply reports a chip card,
 * chipTrade opens the EmvKernel singleton, runs the kernel and sends the card data over the
 * kernel's own connection. The kernel stays open until completeChipTrade or endChipTrade shows the
 * idle screen and closes it. Firmware and key loads stream 128-byte chunks under a ReaderLoadLock
 * and end with a common finish frame.
 */
#include "PcscReaderCommands.h"

#include "ChipcardLog.h"
#include "DeploymentConfig.h"
#include "EmvKernel.h"
#include "Kernel.h"
#include "KernelFrames.h"
#include "PcscFrame.h"
#include "PcscTransport.h"
#include "ReaderLoadLock.h"
#include "SessionMacKey.h"

namespace {

constexpr quint8 kStatusOk = 0x00;
// The trade-reply status that sends the trade down the chip-card path.
constexpr quint8 kStatusChipCard = 0x8C;
constexpr int kChunk = 128;
constexpr int kPidSize = 8;
constexpr int kTidSize = 10;
constexpr int kVersionSize = 17;

QByteArray lengthPrefixed(const QByteArray &bytes)
{
    // Only the low byte of the size is kept: a 3-byte field becomes 03 followed by its bytes.
    return QByteArray(1, char(bytes.size() & 0xff)) + bytes;
}

const QString kDisconnected = QStringLiteral("disconnected");

} // namespace

PcscReaderCommands::PcscReaderCommands(PcscTransport *transport)
    : m_transport(transport)
{}

QByteArray PcscReaderCommands::deviceFrame(quint8 command, quint8 sub, quint8 timeout,
                                           const QByteArray &data, const QByteArray &tradeKey)
{
    const QByteArray payload =
        PcscFrame::payload(PcscFrame::TypeDevice, command, sub, timeout, data);
    // Data over PcscFrame::MaxData gives no frame, and send then reports NotConnected.
    if (payload.isEmpty())
        return {};
    // An 8-byte trade key selects the XOR-folded trade MAC; any other size, empty included, falls
    // back to the default key from the deployment configuration.
    const QByteArray mac =
        tradeKey.size() == 8
            ? PcscFrame::tradeMac(tradeKey, payload)
            : PcscFrame::defaultMac(
                  DeploymentConfig::instance().hexBytes(ConfigKey::ReaderDefaultMacKey), payload);
    return PcscFrame::assemble(payload, mac);
}

bool PcscReaderCommands::send(const QByteArray &frame, int capacity, QByteArray &reply)
{
    if (frame.isEmpty()) {
        reply = PcscTransport::NotConnected.toByteArray();
        return false;
    }
    // On a transport failure the reply keeps whatever the transport put there; readIds passes it
    // on as the PID.
    if (!m_transport->transmit(frame, reply))
        return false;
    if (reply.size() > capacity) {
        qCWarning(lcChipcard) << "reply of" << reply.size() << "bytes refused";
        reply.clear();
        return false;
    }
    return true;
}

bool PcscReaderCommands::closeLeftoverKernelConnection(bool tradeBusy)
{
    if (!EmvKernel::instance().isOpen())
        return true;
    // Only a trade still in progress keeps the kernel connection; otherwise it is shown idle and
    // closed, and the caller may go on.
    if (tradeBusy) {
        qCInfo(lcChipcard) << "the kernel connection belongs to a chip trade in progress; "
                              "command refused";
        return false;
    }
    qCInfo(lcChipcard) << "closing the kernel connection a chip trade left open";
    endChipTrade();
    return true;
}

PcscReaderCommands::Ids PcscReaderCommands::readIds()
{
    Ids out;
    QByteArray reply;
    if (!send(deviceFrame(0x02, 0x00, 8, {}), SmallReply, reply)) {
        out.pid = reply;
        return out;
    }
    const PcscFrame::Reply frame = PcscFrame::parse(reply);
    if (!frame.valid || frame.data.size() < kPidSize + kTidSize) {
        qCWarning(lcChipcard) << "ids reply not whole:" << reply.size() << "bytes";
        out.pid = PcscTransport::NotConnected.toByteArray();
        return out;
    }
    m_pid = frame.data.left(kPidSize);
    // PID is the first 8 data bytes and TID the next 10; m_tid later feeds the session MAC key in
    // trade.
    m_tid = frame.data.mid(kPidSize, kTidSize);
    out.pid = m_pid;
    out.tid = m_tid;
    out.ok = true;
    return out;
}

PcscReaderCommands::Version PcscReaderCommands::readVersion()
{
    Version out;
    QByteArray reply;
    if (!send(deviceFrame(0x0A, 0x01, 8, {}), SmallReply, reply))
        return out;
    const PcscFrame::Reply frame = PcscFrame::parse(reply);
    if (!frame.valid || frame.data.size() < kVersionSize) {
        qCWarning(lcChipcard) << "version reply not whole:" << reply.size() << "bytes";
        return out;
    }
    out.text = frame.data.left(kVersionSize);
    out.ok = true;
    qCInfo(lcChipcard) << "miraVersion" << out.text;
    return out;
}

PcscReaderCommands::Trade
PcscReaderCommands::trade(const QByteArray &mode, const QByteArray &random, const QByteArray &money,
                          const QByteArray &extra, const QByteArray &tck, int tradeType,
                          const std::function<void()> &onChipCard)
{
    QByteArray reply;
    // Two preparatory frames whose replies are not checked; reply is then overwritten by the trade
    // frame.
    send(deviceFrame(0x09, 0x10, 4, {}), SmallReply, reply);
    send(deviceFrame(0x03, 0x02, 4, KernelFrames::tradeStartEscape()), SmallReply, reply);

    const QByteArray macKey =
        sessionMacKey(QString::fromLatin1(tck.toHex()), QString::fromLatin1(m_tid.toHex()));
    // mode as given, then random, money and extra, each behind its one-byte length.
    const QByteArray data =
        mode + lengthPrefixed(random) + lengthPrefixed(money) + lengthPrefixed(extra);
    Trade out;
    // Preset so that both early returns below report a lost reader.
    out.resperr = kDisconnected;
    if (!send(deviceFrame(0x02, 0x08, 42, data, macKey), LargeReply, reply))
        return out;
    const PcscFrame::Reply frame = PcscFrame::parse(reply);
    if (!frame.valid)
        return out;
    if (frame.status == kStatusOk) {
        out.resperr.clear();
        out.swiped = true;
        if (!PcscFrame::cardFields(frame.data, &out.cardInfo, &out.cardPwd, &out.mac)) {
            // Too short for its own fields: the card counts as unread.
            out.resperr = QStringLiteral("0b");
            return out;
        }
        out.ok = true;
        return out;
    }
    if (frame.status == kStatusChipCard) {
        qCInfo(lcChipcard) << "IC Card...";
        // The callback runs before the kernel opens its connection.
        onChipCard();
        return chipTrade(money, random, extra, tradeType);
    }
    out.resperr = PcscFrame::statusText(frame.status);
    return out;
}

PcscReaderCommands::Trade PcscReaderCommands::chipTrade(const QByteArray &money,
                                                        const QByteArray &random,
                                                        const QByteArray &extra, int tradeType)
{
    EmvKernel &kernel = EmvKernel::instance();
    if (kernel.open() != 0)
        return failChipTrade(QString());
    bool ok = false;
    // Money is parsed as decimal fen; text that does not parse sets amount 0.
    kernel.setAmount(money.toLongLong(&ok, 10));
    if (!ok)
        kernel.setAmount(0);
    // Trade type 2 shows the reading text without an amount.
    if (tradeType == 2)
        kernel.showReading();
    else
        kernel.showAmount();
    const int result = kernel.start();
    qCInfo(lcChipcard) << "readResult" << result;
    if (result != emv::ResultGoOnline) {
        // Cancel maps to 0a, time-out to 01, and any other kernel result to an empty code.
        return failChipTrade(result == emv::ResultCancelled  ? QStringLiteral("0a")
                             : result == emv::ResultTimedOut ? QStringLiteral("01")
                                                             : QString());
    }
    const QByteArray track2 = kernel.track2Text().toUpper();
    const qsizetype separator = track2.indexOf('D');
    // Track 2 is upper-cased so the separator is found as 'D'; the part before it is the card
    // number, or the whole text when there is no separator.
    const QByteArray cardInfo = separator < 0 ? track2 : track2.left(separator);
    Trade out = chipData(random, extra, cardInfo, KernelFrames::packTrack2(track2),
                         kernel.pinBlock(), tradeType);
    out.iccData = QString::fromLatin1(kernel.iccData().toHex().toUpper());
    out.cardSeqNum = kernel.panSequenceNumber();
    return out;
}

PcscReaderCommands::Trade PcscReaderCommands::failChipTrade(const QString &resperr)
{
    EmvKernel &kernel = EmvKernel::instance();
    // Idle is shown before close, while the connection can still carry the display frame.
    kernel.showIdle();
    kernel.close();
    Trade out;
    out.chipCard = true;
    out.resperr = resperr;
    return out;
}

PcscReaderCommands::Trade PcscReaderCommands::chipData(const QByteArray &random,
                                                       const QByteArray &extra,
                                                       const QByteArray &cardInfo,
                                                       const QByteArray &cardInfoBCD,
                                                       const QByteArray &cardPwd, int tradeType)
{
    const QByteArray data = lengthPrefixed(random) + lengthPrefixed(extra) +
                            lengthPrefixed(cardInfo) + lengthPrefixed(cardInfoBCD) +
                            lengthPrefixed(cardPwd);
    EmvKernel &kernel = EmvKernel::instance();
    QByteArray reply;
    // The card data frame goes over the kernel's connection rather than the transport, since the
    // kernel holds the reader.
    if (!kernel.rawExchange(deviceFrame(0x02, 0x09, 42, data), reply))
        return failChipTrade(kDisconnected);
    // The same size limit that send applies to large replies.
    if (reply.size() > LargeReply) {
        qCWarning(lcChipcard) << "reply of" << reply.size() << "bytes refused";
        return failChipTrade(QString());
    }
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    if (!parsed.valid)
        return failChipTrade(kDisconnected);
    if (parsed.status != kStatusOk)
        return failChipTrade(PcscFrame::statusText(parsed.status));
    Trade out;
    out.chipCard = true;
    if (!PcscFrame::cardFields(parsed.data, &out.cardInfo, &out.cardPwd, &out.mac))
        return failChipTrade(QStringLiteral("0b"));
    // On success the kernel stays open for completeChipTrade; trade type 2 returns the display to
    // idle, and the others show the card in use.
    if (tradeType == 2)
        kernel.showIdle();
    else
        kernel.showCardInUse();
    out.ok = true;
    return out;
}

bool PcscReaderCommands::finishLoad(const char *what)
{
    QByteArray reply;
    if (!send(deviceFrame(0x0D, 0x01, 30, {}), LargeReply, reply))
        return false;
    const PcscFrame::Reply parsed = PcscFrame::parse(reply);
    // -1 is logged when the reply does not parse.
    qCInfo(lcChipcard) << what << "resultData" << (parsed.valid ? parsed.status : -1);
    return parsed.valid && parsed.status == kStatusOk;
}

bool PcscReaderCommands::loadFirmware(const QByteArray &envelope, int offset)
{
    // From the first chunk to the end, no other process reaches the reader.
    const ReaderLoadLock lock(ReaderLoadLock::Use::Load);
    if (!lock.isHeld())
        return false;
    const QByteArray mac = DeploymentConfig::instance().hexBytes(ConfigKey::ReaderFirmwareMac);
    // A negative offset starts from 0, and a positive one resumes: a 300-byte envelope from 0 goes
    // out as chunks at 0, 128 and 256, the last one 44 bytes long.
    for (m_firmwareOffset = qMax(0, offset); m_firmwareOffset < envelope.size();
         m_firmwareOffset += kChunk) {
        qCInfo(lcChipcard) << "offset128" << m_firmwareOffset / kChunk;
        QByteArray reply;
        // Chunk replies are not parsed; only a failed transmission stops the load, and an empty
        // envelope goes straight to the finish frame.
        if (!send(PcscFrame::firmwareChunk(envelope, m_firmwareOffset, mac), LargeReply, reply)) {
            // The offset member is reset to 0 on both exits.
            m_firmwareOffset = 0;
            return false;
        }
    }
    m_firmwareOffset = 0;
    return finishLoad("firmware");
}

bool PcscReaderCommands::loadKeys(const QByteArray &envelope, int offset)
{
    const ReaderLoadLock lock(ReaderLoadLock::Use::Load);
    if (!lock.isHeld())
        return false;
    for (m_keyOffset = qMax(0, offset); m_keyOffset < envelope.size(); m_keyOffset += kChunk) {
        QByteArray reply;
        const QByteArray data = PcscFrame::keyChunkData(envelope, m_keyOffset);
        // Key chunks are device frames under the default MAC key, since no trade key is passed.
        if (!send(deviceFrame(0x0D, 0x00, 60, data), LargeReply, reply)) {
            m_keyOffset = 0;
            return false;
        }
    }
    m_keyOffset = 0;
    return finishLoad("key");
}

int PcscReaderCommands::completeChipTrade(const QByteArray &issuerAnswer)
{
    EmvKernel &kernel = EmvKernel::instance();
    // With no open kernel the result is ResultError without reaching the kernel; endChipTrade runs
    // in either case.
    const int result = kernel.isOpen() ? kernel.onlineResult(issuerAnswer) : emv::ResultError;
    qCInfo(lcChipcard) << "onlineResult" << result;
    endChipTrade();
    return result;
}

void PcscReaderCommands::endChipTrade()
{
    EmvKernel &kernel = EmvKernel::instance();
    // Nothing to do when no kernel connection is open.
    if (!kernel.isOpen())
        return;
    kernel.showIdle();
    kernel.close();
}

void PcscReaderCommands::listDevices()
{
    m_transport->listReaders();
}
