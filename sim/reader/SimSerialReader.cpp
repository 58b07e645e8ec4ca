/*
 * Emulates a serial card reader on a pseudo-terminal. open creates the terminal pair and a read
 * notifier. readMaster collects bytes and cuts them into frames; handleFrame checks each one and
 * passes command frames (type 0x21) to handleCommand and poll frames (type 0x22) to the pending
 * busy answer. handleCommand applies SimBehaviour's faults, busy replies and delays around the
 * reply built by answerFor and its per-command helpers. send queues each reply as one or more
 * writes, which flushOne sends spaced by a timer. State kept between calls includes the receive
 * buffer, the pending busy answer, the uploaded key envelope and the identity, whose check key
 * keyexec can replace.
 */
#include "SimSerialReader.h"

#include "SimCardData.h"
#include "SimCrypto.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A frame is laid out as: start byte, two-byte length (payload + 6), type, command, sub-command,
// result or timeout byte, two-byte payload length, payload and XOR check. The total size is length
// + 4, so an empty payload gives 10 bytes.
constexpr quint8 kStart = 0x4D;
// Declared sizes above this are treated as junk, and the search resyncs.
constexpr int kMaxFrame = 512;
constexpr int kGapMs = 15; // between the writes of a split or garbled reply

// Reader result codes of refused commands (packet type 0x26).
constexpr quint8 kRefusedMac = 0xE1;
constexpr quint8 kRefusedChunk = 0xE2;
constexpr quint8 kRefusedFormat = 0xE3;
constexpr quint8 kRefusedUnknown = 0xE4;
constexpr quint8 kCardRemoved = 0xE5;

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

// Reads one length-prefixed field; false when the payload ends first.
bool takePrefixed(const QByteArray &payload, int &pos, QByteArray *out)
{
    if (pos >= payload.size())
        return false;
    // Example: a length byte of 3 at pos yields the next three bytes and advances pos by 4.
    const int length = quint8(payload[pos]);
    if (pos + 1 + length > payload.size())
        return false;
    *out = payload.mid(pos + 1, length);
    pos += 1 + length;
    return true;
}

} // namespace

SimSerialReader::SimSerialReader(const SimIdentity &identity, const QString &stateDir,
                                 QObject *parent)
    : QObject(parent)
    , m_id(identity)
    , m_stateDir(stateDir)
{
    // The timer is single-shot; flushOne restarts it while writes remain, which spaces them kGapMs
    // apart.
    m_outTimer.setSingleShot(true);
    connect(&m_outTimer, &QTimer::timeout, this, &SimSerialReader::flushOne);
}

SimSerialReader::~SimSerialReader()
{
    // unplug sets the descriptors to -1, so they are not closed a second time here.
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

QString SimSerialReader::open()
{
    // Raw mode at 115200 passes bytes unchanged; a failed openpty returns an empty name.
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
        return {};
    // The slave stays open here as well, so the master never reads EIO while
    // the terminal program has the port closed.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimSerialReader::readMaster);
    return QString::fromLocal8Bit(name);
}

void SimSerialReader::readMaster()
{
    char buffer[1024];
    // The loop drains everything available; because the master is non-blocking, read fails with
    // EAGAIN once the buffer is empty, and that ends the loop, as EOF and other errors do.
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_rx.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    for (;;) {
        // Bytes before a start byte are discarded; if there is no start byte, the whole buffer is
        // dropped.
        const qsizetype start = m_rx.indexOf(char(kStart));
        if (start < 0) {
            m_rx.clear();
            return;
        }
        m_rx.remove(0, start);
        if (m_rx.size() < 3)
            return;
        // Example: length bytes 00 06 give a total of 10.
        const int total = ((quint8(m_rx[1]) << 8) | quint8(m_rx[2])) + 4;
        // An out-of-range length marks this start byte as stray. Only that byte is dropped, so a
        // real frame behind a stray 0x4D is still found.
        if (total > kMaxFrame || total < 10) {
            emit event("rx junk");
            m_rx.remove(0, 1);
            continue;
        }
        // A partial frame stays buffered until more bytes arrive.
        if (m_rx.size() < total)
            return;
        const QByteArray frameBytes = m_rx.left(total);
        m_rx.remove(0, total);
        handleFrame(frameBytes);
    }
}

void SimSerialReader::handleFrame(const QByteArray &bytes)
{
    quint8 check = 0;
    // The check is the XOR of every byte but the last, including the start byte, which is the same
    // rule frame() uses.
    for (int i = 0; i < bytes.size() - 1; ++i)
        check ^= quint8(bytes[i]);
    if (check != quint8(bytes.back())) {
        emit event("rx bad-check");
        return;
    }
    const quint8 type = quint8(bytes[3]);
    const quint8 command = quint8(bytes[4]);
    const quint8 subCommand = quint8(bytes[5]);
    const quint8 timeout = quint8(bytes[6]);
    const int payloadLength = (quint8(bytes[7]) << 8) | quint8(bytes[8]);
    // The payload is byte 9 up to, but not including, the check byte.
    const QByteArray payload = bytes.mid(9, bytes.size() - 10);
    if (payloadLength != payload.size()) {
        emit event("rx bad-length");
        return;
    }
    QByteArray key;
    key.append(char(type)).append(char(command)).append(char(subCommand));
    emit event("rx " + hex(key) + " timeout=" + QByteArray::number(timeout) +
               " payload=" + QByteArray::number(payload.size()));
    if (type == 0x21) {
        handleCommand(command, subCommand, payload);
        return;
    }
    // A poll is accepted only for the command whose answer is pending; any other poll is logged as
    // unexpected.
    if (type == 0x22 && m_pending.active && command == m_pending.command &&
        subCommand == m_pending.subCommand) {
        // With busyCount 3, handleCommand sends the first busy reply, polls 1 and 2 get the second
        // and third, and poll 3 brings busyLeft to 0 and releases the answer.
        if (--m_pending.busyLeft > 0) {
            sendBusy();
        } else {
            m_pending.active = false;
            answer(targetOf(command, subCommand), m_pending.answer);
        }
        return;
    }
    emit event("rx unexpected");
}

SimBehaviour::Target SimSerialReader::targetOf(quint8 command, quint8 subCommand)
{
    using T = SimBehaviour::Target;
    // Commands not listed map to Any, so only behaviours targeted at Any affect them.
    const int key = (command << 8) | subCommand;
    switch (key) {
    case 0x1000:
        return T::PosId;
    case 0x1010:
        return T::Swipe;
    case 0x1630:
        return T::Chip;
    case 0x1640:
        return T::WriteIc;
    case 0x4000:
        return T::KeyChunk;
    case 0x4010:
        return T::KeyExec;
    default:
        return T::Any;
    }
}

void SimSerialReader::handleCommand(quint8 command, quint8 subCommand, const QByteArray &payload)
{
    m_command = command;
    m_subCommand = subCommand;
    // A new command discards any busy answer still pending for an earlier one.
    m_pending = Pending{};
    const SimBehaviour::Target target = targetOf(command, subCommand);
    const SimBehaviour &b = m_behaviour;
    const bool faulty = b.fault != SimBehaviour::Fault::None &&
                        (b.faultTarget == SimBehaviour::Target::Any || b.faultTarget == target);

    QByteArray answer;
    // The fault is decided before answerFor runs, so a faulty command never touches the key
    // envelope or the identity.
    if (faulty) {
        switch (b.fault) {
        // Silent and Unplug send nothing at all; neither busy replies nor delays apply to them.
        case SimBehaviour::Fault::Silent:
            emit event("fault silent");
            return;
        case SimBehaviour::Fault::Unplug:
            emit event("fault unplug");
            unplug();
            return;
        case SimBehaviour::Fault::Cancel:
            answer = frame(0x28, command, subCommand, 0, {});
            break;
        case SimBehaviour::Fault::Timeout:
            answer = frame(0x25, command, subCommand, 0, {});
            break;
        case SimBehaviour::Fault::ReadError:
            answer = frame(0x29, command, subCommand, 0, {});
            break;
        case SimBehaviour::Fault::Refuse:
            answer = frame(0x26, command, subCommand, kRefusedUnknown, {});
            break;
        case SimBehaviour::Fault::None:
            break;
        }
    } else {
        answer = answerFor(command, subCommand, payload);
    }

    // The answer, normal or faulty, is fixed now, and busy replies only postpone it; later
    // behaviour changes affect only the busy types and the delay.
    const bool busy =
        b.busyCount > 0 && (b.busyTarget == SimBehaviour::Target::Any || b.busyTarget == target);
    if (busy) {
        m_pending = Pending{true, command, subCommand, b.busyCount, 0, answer};
        sendBusy();
    } else {
        this->answer(target, answer);
    }
}

void SimSerialReader::answer(SimBehaviour::Target target, const QByteArray &frame)
{
    // The delay is looked up at send time, from the current behaviour.
    if (!m_behaviour.delays(target)) {
        send(frame);
        return;
    }
    emit event("held " + QByteArray::number(m_behaviour.delayMs) + "ms");
    // The frame is captured by value, so a held answer is still sent even if a newer command
    // arrives meanwhile.
    QTimer::singleShot(m_behaviour.delayMs, this, [this, frame] { send(frame); });
}

void SimSerialReader::sendRaw(const QByteArray &bytes)
{
    // Raw bytes also go through send, so split and garbage settings apply to them.
    send(bytes);
}

QByteArray SimSerialReader::answerFor(quint8 command, quint8 subCommand, const QByteArray &payload)
{
    // The key is command << 8 | sub-command, the same as in targetOf.
    switch ((command << 8) | subCommand) {
    case 0x1000: {
        QByteArray body;
        body.append(char(m_id.psamId.size())).append(m_id.psamId);
        body.append(char(m_id.terminalId.size())).append(m_id.terminalId);
        emit event("posid");
        return frame(0x24, command, subCommand, 0, body);
    }
    case 0x1010:
        return swipeAnswer(payload);
    case 0x1630:
        return chipAnswer(payload);
    case 0x1640:
        return writeIcAnswer(payload);
    case 0x4000:
        return keyChunkAnswer(payload);
    case 0x4010:
        return keyExecAnswer();
    default:
        emit event("unknown command");
        return frame(0x26, command, subCommand, kRefusedUnknown, {});
    }
}

QByteArray SimSerialReader::swipeAnswer(const QByteArray &payload)
{
    // pos starts past the mode byte.
    int pos = 1;
    QByteArray random, amount, extra;
    // The expected layout is a mode byte, three length-prefixed fields, then an 8-byte MAC that
    // must end the payload exactly; the minimum of 12 bytes is the mode byte, three length bytes
    // and the MAC.
    if (payload.size() < 1 + 3 + 8 || !takePrefixed(payload, pos, &random) ||
        !takePrefixed(payload, pos, &amount) || !takePrefixed(payload, pos, &extra) ||
        pos + 8 != payload.size()) {
        emit event("swipe refused format");
        return frame(0x26, 0x10, 0x10, kRefusedFormat, {});
    }
    const QByteArray mac = payload.mid(pos, 8);
    // The MAC covers everything before it and uses the session key from the current check key, so
    // after a keyexec the client must use the new key.
    const QByteArray expected = SimCrypto::foldMac(m_id.sessionMacKey(), payload.left(pos));
    if (mac != expected) {
        emit event("swipe refused mac");
        return frame(0x26, 0x10, 0x10, kRefusedMac, {});
    }
    emit event("swipe mode=" + hex(payload.left(1)) + " random=" + random + " amount=" + amount +
               " extra=" + extra + " mac=ok");
    const bool chip = m_behaviour.card == SimBehaviour::Card::Chip;
    // Card status 0x01 tells the client the card is a chip card.
    return frame(0x24, 0x10, 0x10, 0, SimCardData::swipeBody(m_id, chip ? 0x01 : 0x00));
}

QByteArray SimSerialReader::chipAnswer(const QByteArray &payload)
{
    // The payload must be exactly 18 bytes: mode, type, an 8-byte time, a 4-byte amount, 2 filler
    // bytes and a 2-byte currency.
    if (payload.size() != 2 + 8 + 4 + 2 + 2) {
        emit event("chip refused format");
        return frame(0x26, 0x16, 0x30, kRefusedFormat, {});
    }
    m_chipTime = payload.mid(2, 8);
    m_chipAmount = payload.mid(10, 4);
    m_chipCurrency = payload.mid(16, 2);
    emit event("chip mode=" + hex(payload.mid(0, 1)) + " type=" + hex(payload.mid(1, 1)) +
               " time=" + hex(m_chipTime) + " amount=" + hex(m_chipAmount) +
               " filler=" + hex(payload.mid(14, 2)) + " currency=" + hex(m_chipCurrency));
    const QByteArray icc = SimCardData::iccData(m_id, m_chipAmount, m_chipTime, m_chipCurrency);
    return frame(0x24, 0x16, 0x30, 0,
                 SimCardData::chipBody(m_id, m_behaviour.chipResult, 0, icc, true));
}

QByteArray SimSerialReader::writeIcAnswer(const QByteArray &payload)
{
    // The removed flag is checked first, so the verdict is ignored while it is set.
    if (m_behaviour.writeIcRemoved) {
        // The card left the slot before the issuer's answer reached it.
        emit event("writeic script=" + hex(payload) + " card removed");
        return frame(0x26, 0x16, 0x40, kCardRemoved, {});
    }
    emit event("writeic script=" + hex(payload) +
               " verdict=" + hex(QByteArray(1, char(m_behaviour.writeIcVerdict))));
    // Tag 9f27 carries 0x40 for verdict 0x03 and 0x00 for any other verdict.
    const QByteArray icc = QByteArray::fromHex("9f5b0500000000009f2701") +
                           QByteArray(1, m_behaviour.writeIcVerdict == 0x03 ? '\x40' : '\x00');
    return frame(0x24, 0x16, 0x40, 0,
                 SimCardData::chipBody(m_id, m_behaviour.writeIcVerdict, 1, icc, false));
}

QByteArray SimSerialReader::keyChunkAnswer(const QByteArray &payload)
{
    if (payload.size() != 2 + 128) {
        emit event("keychunk refused size=" + QByteArray::number(payload.size()));
        m_envelope.clear();
        return frame(0x26, 0x40, 0x00, kRefusedChunk, {});
    }
    // The offset counts 16-byte units, so 128-byte chunks arrive at offsets 0, 8, 16 and so on.
    const int offset = (quint8(payload[0]) << 8) | quint8(payload[1]);
    // Offset 0 always starts the upload afresh.
    if (offset == 0)
        m_envelope.clear();
    if (offset * 16 != m_envelope.size()) {
        emit event("keychunk refused offset=" + QByteArray::number(offset));
        // Any refusal clears the envelope, so the upload must restart at offset 0.
        m_envelope.clear();
        return frame(0x26, 0x40, 0x00, kRefusedChunk, {});
    }
    m_envelope.append(payload.mid(2));
    emit event("keychunk offset=" + QByteArray::number(offset));
    return frame(0x24, 0x40, 0x00, 0, {});
}

QByteArray SimSerialReader::keyExecAnswer()
{
    // The envelope is taken and cleared first, so every keyexec consumes it, whether it succeeds
    // or not.
    const QByteArray envelope = m_envelope;
    m_envelope.clear();
    // This refusal is a 0x24 reply with result 0x01, not a 0x26 frame.
    if (envelope.isEmpty() || envelope.size() % 128 != 0) {
        emit event("keyexec refused bytes=" + QByteArray::number(envelope.size()));
        return frame(0x24, 0x40, 0x10, 0x01, {});
    }
    // A configured failure keeps the old keys.
    if (m_behaviour.keyExecResult != 0) {
        emit event("keyexec failed");
        return frame(0x24, 0x40, 0x10, m_behaviour.keyExecResult, {});
    }
    // The envelope's first 16 bytes are the new check key, the next two the key
    // version, high byte first.
    m_id.checkKey = envelope.left(16);
    m_id.keyVersion = (quint8(envelope[16]) << 8) | quint8(envelope[17]);
    // The new key is persisted only when there is a state directory, but swipe MACs use it
    // immediately either way.
    if (!m_stateDir.isEmpty())
        m_id.save(m_stateDir);
    emit event("keys adopted version=" + QByteArray::number(m_id.keyVersion) +
               " bytes=" + QByteArray::number(envelope.size()));
    return frame(0x24, 0x40, 0x10, 0, {});
}

void SimSerialReader::sendBusy()
{
    const QList<quint8> &types = m_behaviour.busyTypes;
    // Types cycle by busy replies sent for this answer; with mix the sequence is 0x23, 0x41, 0x42,
    // then 0x23 again.
    const quint8 type = types.at(m_pending.busySent++ % types.size());
    send(frame(type, m_pending.command, m_pending.subCommand, 0, {}));
}

void SimSerialReader::send(const QByteArray &bytes)
{
    emit event("tx " + hex(bytes.mid(3, 1)) + " bytes=" + QByteArray::number(bytes.size()));
    // The stray bytes are queued as a write of their own ahead of the frame.
    if (m_behaviour.garbage)
        m_out.append(QByteArray::fromHex("00ff1337a5"));
    // Example: a 10-byte frame with splitParts 3 gives a step of 4 and writes of 4, 4 and 2 bytes;
    // splitParts 6 gives a step of 2 and only five writes.
    const int parts = std::min<int>(m_behaviour.splitParts, int(bytes.size()));
    const int step = (int(bytes.size()) + parts - 1) / parts;
    for (int i = 0; i < bytes.size(); i += step)
        m_out.append(bytes.mid(i, step));
    // When no timer is running, the first write goes out at once; otherwise it waits its turn
    // behind the queued writes.
    if (!m_outTimer.isActive())
        flushOne();
}

void SimSerialReader::flushOne()
{
    // After unplug, queued writes stay unsent.
    if (m_out.isEmpty() || m_master < 0)
        return;
    const QByteArray bytes = m_out.takeFirst();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        // EINTR and EAGAIN are retried at once, so the loop spins until the terminal accepts the
        // bytes.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Any other error, or a zero-length write, drops the rest of this chunk.
        if (n <= 0)
            break;
        done += n;
    }
    if (!m_out.isEmpty())
        m_outTimer.start(kGapMs);
}

void SimSerialReader::unplug()
{
    // The notifier is deleted before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_master);
    ::close(m_slave);
    // Setting -1 stops flushOne from writing and the destructor from closing again.
    m_master = m_slave = -1;
    emit unplugged();
}

QByteArray SimSerialReader::frame(quint8 type, quint8 command, quint8 subCommand, quint8 result,
                                  const QByteArray &payload)
{
    const int p = int(payload.size());
    QByteArray out;
    out.append(char(kStart));
    // The length covers type, command, sub-command, result, the two payload-length bytes and the
    // payload, which gives p + 6.
    out.append(char(((p + 6) >> 8) & 0xFF)).append(char((p + 6) & 0xFF));
    out.append(char(type)).append(char(command)).append(char(subCommand)).append(char(result));
    out.append(char((p >> 8) & 0xFF)).append(char(p & 0xFF));
    out.append(payload);
    quint8 check = 0;
    // The check is the XOR of every byte written so far, start byte included.
    for (char c : std::as_const(out))
        check ^= quint8(c);
    out.append(char(check));
    return out;
}
