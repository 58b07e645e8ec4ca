/*
 * Drives the serial card reader one command at a time. A public slot called from another thread
 * re-queues itself onto the port's thread. Each slot fills codec fields and calls sendCommand,
 * which records the state, marks the command in progress and writes the frame. Reader bytes flow
 * through recvApply, the frame splitter, the codec and dispatch into the handler for the current
 * state. A handler either asks the reader to continue, starts the next command of a chain (swipe
 * to chip trade, key chunk to next chunk to execute), or ends the command and emits its result
 * signal. m_state and m_inProgress are shared by all of these and decide whether a reply or a
 * time-out is still wanted.
 */
#include "MiraPort.h"

#include "HexText.h"
#include "MiraFields.h"
#include "ReaderLog.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSerialPort>
#include <QThread>

#include <atomic>

namespace {

// Packet-type bytes: the first two are the types of frames written here; the rest are compared
// with a reply's packet type in tradeReplyFinished and the handlers.
constexpr quint8 kCommand = 0x21;
constexpr quint8 kContinue = 0x22;
constexpr quint8 kWorking = 0x23;
constexpr quint8 kFinished = 0x24;
constexpr quint8 kTimedOut = 0x25;
constexpr quint8 kCancelled = 0x28;
constexpr quint8 kReadError = 0x29;
constexpr quint8 kWorkingA = 0x41;
constexpr quint8 kWorkingB = 0x42;

// Written once under the mutex with a release store and read with an acquire load, so later calls
// skip the lock.
std::atomic<MiraPort *> g_instance{nullptr};

} // namespace

MiraPort::MiraPort(QObject *parent)
    : QObject(parent)
{
    // The pos-id command is ended only by this timer or by its reply, never by the guard timer;
    // PosIdTimeout then reports failure.
    m_posIdTimer.setSingleShot(true);
    m_posIdTimer.setInterval(kPosIdTimeoutMs);
    connect(&m_posIdTimer, &QTimer::timeout, this, &MiraPort::PosIdTimeout);
    // Restarted by write for every non-pos-id frame. On expiry the command is abandoned with "01",
    // the same reason a reader time-out reply gives.
    m_guardTimer.setSingleShot(true);
    connect(&m_guardTimer, &QTimer::timeout, this, [this] {
        if (!m_inProgress)
            return; // the command ended meanwhile: nobody waits for a result
        qCWarning(lcReader) << "no answer from the reader, state" << m_state;
        abandonCommand(QStringLiteral("01"));
    });
}

MiraPort::~MiraPort() = default;

MiraPort *MiraPort::instance()
{
    if (MiraPort *port = g_instance.load(std::memory_order_acquire))
        return port;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    // A relaxed load is enough here because the mutex orders this against the store of any earlier
    // creator.
    MiraPort *port = g_instance.load(std::memory_order_relaxed);
    if (!port) {
        // The port and its timers belong to the GUI thread, where every reply
        // is handled: a worker that asked first would own them and end.
        Q_ASSERT_X(QCoreApplication::instance() &&
                       QThread::currentThread() == QCoreApplication::instance()->thread(),
                   "MiraPort::instance", "the port is created on the GUI thread");
        port = new MiraPort; // lives until the process ends
        g_instance.store(port, std::memory_order_release);
    }
    return port;
}

bool MiraPort::isOpen() const
{
    // m_port stays null until the first InitPort.
    return m_port && m_port->isOpen();
}

bool MiraPort::onOtherThread() const
{
    return QThread::currentThread() != thread();
}

void MiraPort::setMacKey(const QByteArray &key)
{
    // Queued to the port's thread, so it runs in call order with commands queued from the same
    // thread.
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [this, key] { setMacKey(key); }, Qt::QueuedConnection);
        return;
    }
    m_codec.setMacKey(key);
}

void MiraPort::InitPort(const QString &portName)
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [this, portName] { InitPort(portName); }, Qt::QueuedConnection);
        return;
    }
    // A second InitPort replaces the old port; bytes buffered from it are dropped with it.
    if (m_port) {
        m_port->close();
        delete m_port;
    }
    m_rx.clear();
    m_port = new QSerialPort(portName, this);
    // The open result is only logged. A failed open leaves a closed m_port, so isOpen() is false
    // and sendCommand abandons every command except pos-id.
    const bool opened = m_port->open(QIODevice::ReadWrite);
    m_port->setBaudRate(QSerialPort::Baud115200);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    connect(m_port, &QSerialPort::readyRead, this, &MiraPort::recvApply);
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // A device that went away reports a resource error (USB) or keeps
        // failing reads (a terminal whose other side closed). Nothing more will
        // arrive for the command in progress, so it ends now instead of waiting
        // for its time-out, and the port is closed.
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
            return;
        if (!m_port || !m_port->isOpen())
            return;
        qCWarning(lcReader) << "reader gone" << error;
        if (m_inProgress)
            abandonCommand(QStringLiteral("disconnected"));
        // Closing runs later from the event loop rather than inside the error handler; the check
        // at its start keeps readerGone to one emission.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Once, however many failures the port reported before this.
                if (!m_port || !m_port->isOpen())
                    return;
                m_port->close();
                emit readerGone();
            },
            Qt::QueuedConnection);
    });
    qCDebug(lcReader) << "open" << portName << opened;
}

void MiraPort::ClosePort()
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [this] { ClosePort(); }, Qt::QueuedConnection);
        return;
    }
    if (m_port) {
        // Only readyRead is disconnected and the port object is kept; InitPort deletes it later.
        disconnect(m_port, &QSerialPort::readyRead, this, &MiraPort::recvApply);
        m_port->close();
    }
    m_rx.clear();
    qCDebug(lcReader) << "close";
    // Nothing can answer the command in progress any more: it ends now, not
    // by its time-out.
    if (m_inProgress)
        abandonCommand(QStringLiteral("disconnected"));
}

// The guard waits for the reader's own time-out plus the margin, e.g. 60 s and the default 5000 ms
// margin give 65000 ms. A negative margin turns the guard off.
void MiraPort::write(const QByteArray &frame, quint8 timeout)
{
    if (m_port)
        m_port->write(frame);
    // Only a command in progress waits for an answer; a continue frame written
    // for a stray reply after the command ended must not end anything later.
    if (m_inProgress && m_state != PosId && m_guardMarginMs >= 0)
        m_guardTimer.start(int(timeout) * 1000 + m_guardMarginMs);
}

void MiraPort::sendCommand(int state, quint8 command, quint8 subCommand, quint8 timeout)
{
    // State and in-progress are set before any check, so abandonCommand below emits the failure
    // signal that belongs to this command.
    m_state = state;
    m_inProgress = true;
    m_rx.clear(); // what is left of an earlier reply belongs to no one now
    if (state != PosId && !isOpen()) {
        // Nothing can answer; the pos-id command keeps ending by its timer.
        abandonCommand(QStringLiteral("disconnected"));
        return;
    }
    const QByteArray frame = m_codec.buildCommand(kCommand, command, subCommand, timeout);
    if (frame.isEmpty()) {
        qCWarning(lcReader) << "command does not fit a frame, state" << state;
        // An empty reason reaches TradeReady for trades; the other states emit their fixed failure
        // results.
        abandonCommand(QString());
        return;
    }
    write(frame, timeout);
}

void MiraPort::sendContinue()
{
    // Repeats the last command and sub-command under the continue type with a fixed 60 s time-out,
    // which also restarts the guard.
    const QByteArray frame =
        m_codec.buildCommand(kContinue, m_codec.lastCommand(), m_codec.lastSubCommand(), 60);
    write(frame, 60);
}

void MiraPort::CommandPosIdInfo()
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [this] { CommandPosIdInfo(); }, Qt::QueuedConnection);
        return;
    }
    // Started before sending, so a pos-id command on a closed port still ends, by this timer.
    m_posIdTimer.start();
    sendCommand(PosId, 0x10, 0x00, 10);
}

void MiraPort::CommandSwipe(int money, const QByteArray &random, const QByteArray &extra,
                            int timeout, const QByteArray &tradeTime)
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { CommandSwipe(money, random, extra, timeout, tradeTime); },
            Qt::QueuedConnection);
        return;
    }
    // Kept for the chip trade that handleSwipe starts when the card turns out to be a chip card.
    m_swipeAmount = money;
    m_swipeTradeTime = tradeTime;
    // The extra data is cut at its first NUL, e.g. "AB\0CD" sends "AB"; without a NUL it is sent
    // whole.
    const qsizetype end = extra.indexOf('\0');
    const bool ok = m_codec.setByteField("TradeMode", 10) &&
                    m_codec.setField("TradeRandom", random.left(3)) &&
                    m_codec.setField("TradeAmount", MiraFields::swipeAmount(money)) &&
                    m_codec.setField("TradeExtra", end < 0 ? extra : extra.left(end));
    // sendCommand is not reached, so state and in-progress are set by hand for abandonCommand to
    // emit TradeReady.
    if (!ok) {
        m_state = Swipe;
        m_inProgress = true;
        abandonCommand(QString());
        return;
    }
    sendCommand(Swipe, 0x10, 0x10, quint8(timeout));
}

void MiraPort::CommandSwipeIc(int money, const QByteArray &tradeTime, int timeout,
                              const QByteArray &tradeCurrencyCode)
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { CommandSwipeIc(money, tradeTime, timeout, tradeCurrencyCode); },
            Qt::QueuedConnection);
        return;
    }
    const QByteArray amount = MiraFields::chipAmount(money);
    // An empty encoded amount ends the chip trade before any frame is written.
    if (amount.isEmpty()) {
        m_state = ChipTrade;
        m_inProgress = true;
        abandonCommand(QString());
        return;
    }
    m_codec.setByteField("IcTradeMode", 0);
    // Trade type byte is 5 when ZVManager::tradeType is 2, otherwise 9.
    m_codec.setByteField("IcTradeType", ZVManager::tradeType == 2 ? 5 : 9);
    m_codec.setField("TradeTime", MiraFields::tradeTime(tradeTime));
    m_codec.setField("ICTradeAmount", amount);
    m_codec.setField("TradeCurrencyCode", MiraFields::currencyCode(tradeCurrencyCode));
    sendCommand(ChipTrade, 0x16, 0x30, quint8(timeout));
}

void MiraPort::CommandWriteIc(const QByteArray &script)
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { CommandWriteIc(script); }, Qt::QueuedConnection);
        return;
    }
    QByteArray response;
    MiraHex::hexToBytes(script.left(256), response); // at most 128 bytes
    m_codec.setField("IcTradeResponse", response);
    sendCommand(IssuerResponse, 0x16, 0x40, 60);
}

void MiraPort::CommandUpdateKey(const QByteArray &digital_envelope, int offset)
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { CommandUpdateKey(digital_envelope, offset); }, Qt::QueuedConnection);
        return;
    }
    // Kept so handleKeyChunk can send the following chunk from the same envelope.
    m_envelope = digital_envelope;
    m_envelopeOffset = offset;
    // The reader takes whole 128-byte chunks only.
    if (m_envelope.isEmpty() || m_envelope.size() % kKeyChunkSize != 0 || offset < 0 ||
        offset % kKeyChunkSize != 0 || offset >= m_envelope.size()) {
        qCWarning(lcReader) << "key envelope of" << m_envelope.size() << "bytes at" << offset
                            << "cannot be loaded";
        m_state = KeyChunk;
        m_inProgress = true;
        abandonCommand(QString());
        return;
    }
    // The offset is sent as a big-endian count of 16-byte units: offset 256 gives 16, bytes 0x00
    // 0x10.
    const int units = offset / 16;
    QByteArray offsetField;
    offsetField.append(char((units >> 8) & 0xFF)).append(char(units & 0xFF));
    m_codec.setOffsetField(offsetField);
    m_codec.setField("Envelope", m_envelope.mid(offset, kKeyChunkSize));
    sendCommand(KeyChunk, 0x40, 0x00, 10);
}

void MiraPort::CommandExecUpdateKey()
{
    if (onOtherThread()) {
        QMetaObject::invokeMethod(
            this, [this] { CommandExecUpdateKey(); }, Qt::QueuedConnection);
        return;
    }
    // Cleared when the chunks are done so an abandoned execute does not leave a stale offset.
    m_envelopeOffset = 0;
    sendCommand(KeyExecute, 0x40, 0x10, 180);
}

void MiraPort::PosIdTimeout()
{
    stopPosIdTimer();
    endCommand();
    emit IDReady({}, {}, false, {});
    qCDebug(lcReader) << "timeout";
}

void MiraPort::stopPosIdTimer()
{
    m_posIdTimer.stop();
}

// Replies that are not complete after loading are dropped, not dispatched.
void MiraPort::recvApply()
{
    if (!m_port)
        return;
    m_rx.append(m_port->readAll());
    // A handled reply may start the next command, which empties the splitter.
    for (QByteArray frame = m_rx.next(); !frame.isEmpty(); frame = m_rx.next()) {
        m_codec.loadReply(frame);
        if (m_codec.isCompleteReply())
            dispatch();
    }
}

void MiraPort::dispatch()
{
    // A reply belongs to the command in progress and names it; anything else
    // (a late answer to a command that already ended, an answer to another
    // command) has nobody waiting for it and must not move the state on.
    if (!m_inProgress) {
        qCInfo(lcReader) << "reply with no command in progress dropped, packet type" << Qt::hex
                         << m_codec.replyPacketType();
        return;
    }
    if (!m_codec.replyAnswersLastCommand()) {
        qCWarning(lcReader) << "reply to another command dropped, state" << m_state;
        return;
    }
    // State None, or any unlisted value, ignores the reply.
    switch (m_state) {
    case PosId:
        handlePosId();
        break;
    case Swipe:
        handleSwipe();
        break;
    case ChipTrade:
        handleChipTrade();
        break;
    case IssuerResponse:
        handleIssuerResponse();
        break;
    case KeyChunk:
        handleKeyChunk();
        break;
    case KeyExecute:
        handleKeyExecute();
        break;
    default:
        break;
    }
}

void MiraPort::handlePosId()
{
    stopPosIdTimer();
    const QByteArray posId = m_codec.replyField("PosId");
    const QByteArray psamId = m_codec.replyField("PsamId");
    qCDebug(lcReader) << "posId" << posId;
    qCDebug(lcReader) << "psamId" << psamId.toHex();
    endCommand();
    // Success only when both ids are present; the error field is always empty here.
    emit IDReady(psamId, posId, !posId.isEmpty() && !psamId.isEmpty(), {});
}

void MiraPort::failTrade(const QString &resperr)
{
    endCommand();
    emit TradeReady({}, {}, {}, false, resperr);
}

// The three working types are answered with a continue and keep the command in progress. Time-out,
// read error and cancel map to "01", "0b" and "0a"; any other type fails with an empty reason.
bool MiraPort::tradeReplyFinished()
{
    const quint8 type = m_codec.replyPacketType();
    if (type == kWorking || type == kWorkingA || type == kWorkingB) {
        sendContinue();
        return false;
    }
    if (type != kFinished) {
        failTrade(type == kTimedOut    ? QStringLiteral("01")
                  : type == kReadError ? QStringLiteral("0b")
                  : type == kCancelled ? QStringLiteral("0a")
                                       : QString());
        return false;
    }
    return true;
}

// The track block includes its length byte, so a size above 1 means at least one track byte. PIN
// and MAC must have their exact block sizes.
bool MiraPort::takeCardFields(QByteArray *track, QByteArray *pin, QByteArray *mac)
{
    *track = m_codec.replyField("TrackBlock");
    *pin = m_codec.replyField("PinBlock");
    *mac = m_codec.replyField("MacBlock");
    // The layout gives each field only when the reply holds it whole.
    if (track->size() > 1 && pin->size() == kPinBlockSize && mac->size() == kMacBlockSize)
        return true;
    qCWarning(lcReader) << "finished reply without whole card fields, state" << m_state;
    failTrade(QStringLiteral("0b"));
    return false;
}

void MiraPort::handleSwipe()
{
    if (!tradeReplyFinished())
        return;
    const QByteArray status = m_codec.replyField("CardStatus");
    if (status.isEmpty()) {
        qCWarning(lcReader) << "finished swipe without a card status";
        failTrade(QStringLiteral("0b"));
        return;
    }
    // CommandSwipeIc runs directly on this thread and sets the state to ChipTrade, so the command
    // stays in progress across the switch.
    if (MiraHex::toHex(status) == "01") {
        // A chip card: the chip trade finishes the command. Its currency is
        // yuan, the currency of every request.
        CommandSwipeIc(m_swipeAmount, m_swipeTradeTime, 60, MiraFields::kYuanCurrency);
        return;
    }
    QByteArray track, pin, mac;
    if (!takeCardFields(&track, &pin, &mac))
        return;
    ZVManager::chipCard = false;
    endCommand();
    emit TradeReady(track, pin, mac, true, QString());
}

void MiraPort::handleChipTrade()
{
    if (!tradeReplyFinished())
        return;
    // Set before the result check, so a refused chip trade also leaves chipCard true.
    ZVManager::chipCard = true;
    if (MiraHex::toHex(m_codec.replyField("TradeResult")) != "03") {
        failTrade(QString());
        return;
    }
    QByteArray track, pin, mac;
    if (!takeCardFields(&track, &pin, &mac))
        return;
    const QByteArray icc = m_codec.replyField("IccData");
    const QByteArray seqNo = m_codec.replyField("CardSeqNo");
    // The sequence number's hex is left-padded with zeros and its last three digits kept, e.g.
    // byte 0x01 gives "01", then "00001", then "001".
    ZVManager::cardSeqNum =
        QString::fromLatin1(QByteArray("000" + seqNo.toHex()).right(3)).toUpper();
    ZVManager::iccData = QString::fromLatin1(MiraHex::toHex(icc));
    endCommand();
    emit TradeReady(track, pin, mac, true, QString());
}

void MiraPort::handleIssuerResponse()
{
    const quint8 type = m_codec.replyPacketType();
    // Only the plain working type continues here; the other working types end the command with
    // "01".
    if (type == kWorking) {
        sendContinue();
        return;
    }
    endCommand();
    if (type == kFinished)
        emit WriteIcReady(QString::fromLatin1(MiraHex::toHex(m_codec.replyField("TradeResult"))));
    else
        emit WriteIcReady(QStringLiteral("01"));
}

void MiraPort::handleKeyChunk()
{
    if (m_codec.replyPacketType() != kFinished) {
        m_envelopeOffset = 0;
        endCommand();
        emit UpdateKeyTaskCompleted(false);
        return;
    }
    // With a 256-byte envelope, offset 0 gives 128 < 256 and sends the chunk at 128; offset 128
    // gives 256 >= 256 and starts the execute command.
    if (m_envelopeOffset + kKeyChunkSize >= m_envelope.size()) {
        CommandExecUpdateKey();
        return;
    }
    m_envelopeOffset += kKeyChunkSize;
    CommandUpdateKey(m_envelope, m_envelopeOffset);
}

void MiraPort::handleKeyExecute()
{
    const quint8 result = m_codec.replyResult();
    qCDebug(lcReader) << "i" << result;
    endCommand();
    // A result byte of 0 is success; any other value is failure.
    emit UpdateKeyTaskCompleted(result == 0);
}

// Leaves the pos-id timer running; the pos-id paths stop it themselves.
void MiraPort::endCommand()
{
    m_inProgress = false;
    m_guardTimer.stop();
}

// Emits the failure result for the current state. Only trades carry reason; an issuer response
// always reports "01"; key states reset the envelope offset.
void MiraPort::abandonCommand(const QString &reason)
{
    const int state = m_state;
    endCommand();
    switch (state) {
    case PosId:
        stopPosIdTimer();
        emit IDReady({}, {}, false, {});
        break;
    case Swipe:
    case ChipTrade:
        emit TradeReady({}, {}, {}, false, reason);
        break;
    case IssuerResponse:
        emit WriteIcReady(QStringLiteral("01"));
        break;
    case KeyChunk:
    case KeyExecute:
        m_envelopeOffset = 0;
        emit UpdateKeyTaskCompleted(false);
        break;
    default:
        break;
    }
}
