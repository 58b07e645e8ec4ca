/*
 * Simulates a reader that tunnels framed requests through APDUs. An APDU starting 9E 00 carries a
 * frame. handle checks the frame's format, XOR check byte, length and MAC, then dispatches on its
 * command and sub code. The reply is kept in m_pending until a fetch APDU returns it with 9000.
 * Text control lines through apply set the inserted card (none, magstripe, or a chip SimCard built
 * from a named profile and the shared TestPki), faults, spoilt replies, holds and key-load
 * results. Faults, spoils and holds act only on frames whose Target matches. Events are emitted as
 * each step runs.
 */
#include "SimPcscReader.h"

#include "CardProfile.h"
#include "SimCard.h"
#include "SimCrypto.h"
#include "TestPki.h"

#include <QList>
#include <QMap>
#include <QRandomGenerator>

namespace {

// XOR of the first count bytes. A frame's check byte is this value over every byte before it.
quint8 xorOf(const QByteArray &bytes, qsizetype count)
{
    quint8 check = 0;
    for (qsizetype i = 0; i < count; ++i)
        check ^= quint8(bytes[i]);
    return check;
}

QByteArray hexText(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

// Length-prefixed fields one after the other; false when they overrun.
bool splitFields(const QByteArray &data, qsizetype start, int count, QList<QByteArray> *fields)
{
    // Each field is a length byte followed by that many bytes. The walk must end exactly at the
    // end of data, so extra bytes fail too. For example, 02 41 42 01 43 from start 0 with count 2
    // gives "AB" and "C".
    qsizetype at = start;
    for (int i = 0; i < count; ++i) {
        if (at >= data.size())
            return false;
        const int length = quint8(data[at]);
        if (at + 1 + length > data.size())
            return false;
        fields->append(data.mid(at + 1, length));
        at += 1 + length;
    }
    return at == data.size();
}

QByteArray statusHex(quint8 status)
{
    // Lower-case hex padded to two digits, so 0x0A gives "0a".
    return QByteArray::number(status, 16).rightJustified(2, '0');
}

} // namespace

SimPcscReader::SimPcscReader(const SimIdentity &identity, const QString &stateDir,
                             std::shared_ptr<emvsim::TestPki> pki, QObject *parent)
    : QObject(parent)
    , m_id(identity)
    , m_stateDir(stateDir)
    , m_pki(std::move(pki))
{}

SimPcscReader::~SimPcscReader() = default;

QByteArray SimPcscReader::atr()
{
    return QByteArray::fromHex("3B024D52"); // T=0, historical bytes "MR"
}

QByteArray SimPcscReader::apdu(const QByteArray &command, bool *unplug, int *hold)
{
    *unplug = false;
    *hold = -1;
    // Byte 4 is Lc and must match the rest of the APDU exactly, else the answer is 6700. The
    // frame's reply is built now and kept in m_pending; the caller gets only a short status naming
    // its length.
    if (command.size() >= 5 && quint8(command[0]) == 0x9E && command[1] == 0x00) {
        const int lc = quint8(command[4]);
        if (command.size() != 5 + lc)
            return QByteArray::fromHex("6700");
        const QByteArray frame = command.mid(5, lc);
        // Reset before handle, so a frame refused before dispatch counts as Other for hold and
        // spoil matching.
        m_frameTarget = Target::Other;
        m_pending = handle(frame, unplug);
        // On an unplug fault the answer is empty; m_pending keeps whatever handle returned.
        if (*unplug)
            return {};
        // A hold applies only when one is set (m_holdMs not negative) and the frame's target
        // matches; the caller gets the milliseconds through *hold.
        if (m_holdMs >= 0 && targets(m_holdTarget)) {
            *hold = m_holdMs;
            emit event("held");
        }
        // A display frame has command and sub bytes, at offsets 4 and 5, both equal to 0A; only
        // such a frame may get the 6B form.
        const bool display = frame.size() > 5 && frame[4] == 0x0A && frame[5] == 0x0A;
        return firstAnswer(display);
    }
    // Both fetch forms return the pending reply with 9000 and clear it, so an empty pending reply
    // gives just 9000. The fetched copy is kept so that a status spoil can replay it.
    if (command == QByteArray::fromHex("9E01000000")) {
        emit event("alternative fetch");
        QByteArray out = m_pending + QByteArray::fromHex("9000");
        m_lastFetched = m_pending;
        m_pending.clear();
        return out;
    }
    if (command.size() == 5 && quint8(command[0]) == 0x9E && command[1] == 0x0B) {
        QByteArray out = m_pending + QByteArray::fromHex("9000");
        m_lastFetched = m_pending;
        m_pending.clear();
        return out;
    }
    // Any other APDU gets 6D00.
    return QByteArray::fromHex("6D00");
}

QByteArray SimPcscReader::firstAnswer(bool display)
{
    // Spoils rewrite the pending reply before its length is reported. The declared data length
    // sits at offsets 7 and 8, and the data starts at offset 9. With Short N=3 and 20 declared
    // bytes, the bytes at 26 to 28 are removed while the header still says 20. An N above the
    // declared count removes all the data.
    if (m_spoil != Spoil::None && targets(m_spoilTarget)) {
        const int declared = (quint8(m_pending[7]) << 8) | quint8(m_pending[8]);
        switch (m_spoil) {
        case Spoil::Short:
            // The last data bytes went missing; the header still counts them.
            m_pending.remove(9 + qMax(0, declared - m_spoilBytes), qMin(declared, m_spoilBytes));
            emit event("spoilt short");
            break;
        case Spoil::OverDeclared: {
            // The bytes stay as they are and only the count rises; for example, 20 declared plus 5
            // gives 25.
            const int claimed = declared + m_spoilBytes;
            m_pending[7] = char(claimed >> 8);
            m_pending[8] = char(claimed & 0xff);
            emit event("spoilt overdeclared");
            break;
        }
        case Spoil::Status:
            // The frame was not taken: what 9E 0B fetches is the reply before.
            m_pending = m_lastFetched;
            emit event("spoilt status");
            // The configured two-byte status is returned in place of the 61 answer.
            return m_spoilStatus;
        case Spoil::None:
            break;
        }
    }
    // 61, or 6B for a display frame when alt6b is on, followed by the pending size modulo 256.
    return QByteArray::fromHex(m_alternativeDisplay && display ? "6B" : "61") +
           QByteArray(1, char(m_pending.size() & 0xff));
}

// The reply is 'M', a two-byte length equal to the data size plus 10, then type, command and sub
// copied from the request, the status, a two-byte data length and the data. Four zero bytes follow
// where a MAC would sit, then an XOR check over all earlier bytes. For example, 3 data bytes give
// a 17-byte reply whose length field is 13.
QByteArray SimPcscReader::reply(const Frame &request, quint8 status, const QByteArray &data) const
{
    QByteArray out;
    const int length = int(data.size()) + 10;
    out.append('M');
    out.append(char(length >> 8));
    out.append(char(length & 0xff));
    out.append(char(request.type));
    out.append(char(request.command));
    out.append(char(request.sub));
    out.append(char(status));
    out.append(char(data.size() >> 8));
    out.append(char(data.size() & 0xff));
    out.append(data);
    out.append(QByteArray(4, '\0'));
    out.append(char(xorOf(out, out.size())));
    return out;
}

// Fires when a fault is armed for this target, or for every target when it is set to Any. Cancel
// gives status 0A and timeout gives 01; unplug sets *unplug and emits an event. The fault stays
// armed after it fires.
bool SimPcscReader::faultFor(Target target, quint8 *status, bool *unplug)
{
    if (m_fault == Fault::None || (m_faultTarget != Target::Any && m_faultTarget != target))
        return false;
    switch (m_fault) {
    case Fault::Cancel:
        *status = 0x0A;
        break;
    case Fault::Timeout:
        *status = 0x01;
        break;
    case Fault::Unplug:
        *unplug = true;
        emit event("unplugged");
        break;
    case Fault::None:
        return false;
    }
    return true;
}

QByteArray SimPcscReader::handle(const QByteArray &raw, bool *unplug)
{
    Frame f;
    // A frame needs at least 14 bytes: a 9-byte header, a 4-byte MAC and the check byte. A refused
    // frame gets status E0, echoing a default-constructed Frame.
    if (raw.size() < 14 || raw[0] != 'M') {
        emit event("frame refused format");
        return reply(f, 0xE0);
    }
    f.type = quint8(raw[3]);
    f.command = quint8(raw[4]);
    f.sub = quint8(raw[5]);
    f.timeout = quint8(raw[6]);
    const bool firmware = f.type == 0x01 && f.command == 0x0D && f.sub == 0x00;
    // The length check uses only the byte at offset 8.
    const int declared = quint8(raw[8]);
    if (xorOf(raw, raw.size() - 1) != quint8(raw[raw.size() - 1])) {
        emit event("frame refused check");
        return reply(f, 0xE0);
    }
    // A firmware chunk's header always declares 130 data bytes, the last
    // chunk may carry fewer.
    if (!firmware && raw.size() != 14 + declared) {
        emit event("frame refused length");
        return reply(f, 0xE0);
    }
    // Data lies between the 9-byte header and the MAC plus check byte. The MAC is computed over
    // payload, which runs from the type byte to just before the MAC.
    f.data = raw.mid(9, raw.size() - 14);
    const QByteArray payload = raw.mid(3, raw.size() - 8);
    const QByteArray mac = raw.mid(raw.size() - 5, 4);
    QByteArray expected;
    // For type 00 frames, command 02 sub 08 is checked with the session key over the payload
    // XOR-folded into 8 bytes. Other type 00 frames encrypt only the first 8 payload bytes,
    // zero-padded, under defaultMacKey, and the MAC is the first 4 bytes of the DES result. Other
    // types must carry firmwareMac for firmware chunks and four zeros otherwise.
    if (f.type == 0x00) {
        if (f.command == 0x02 && f.sub == 0x08) {
            QByteArray folded(8, '\0');
            for (qsizetype i = 0; i < payload.size(); ++i)
                folded[i % 8] = char(folded[i % 8] ^ payload[i]);
            expected = SimCrypto::desEcb(m_id.sessionMacKey(), folded, true).left(4);
        } else {
            QByteArray first = payload.left(8);
            first.append(QByteArray(8 - first.size(), '\0'));
            expected = SimCrypto::desEcb(defaultMacKey, first, true).left(4);
        }
    } else {
        expected = firmware ? firmwareMac : QByteArray(4, '\0');
    }
    const QByteArray code =
        QByteArray(1, char(f.command)).toHex() + QByteArray(1, char(f.sub)).toHex();
    if (mac != expected) {
        emit event("mac bad " + code);
        return reply(f, 0xE1);
    }

    // The target is looked up by command << 8 | sub. Load frames (command 0D) split into chunk and
    // exec targets, and the exec target follows the kind of load in progress.
    static const QMap<int, Target> named = {{0x0200, Target::Ids},   {0x0A01, Target::Version},
                                            {0x0208, Target::Trade}, {0x0209, Target::ChipData},
                                            {0x0A0B, Target::Pin},   {0x0302, Target::Icc}};
    m_frameTarget = named.value((f.command << 8) | f.sub, Target::Other);
    if (f.command == 0x0D)
        m_frameTarget = f.sub == 0x00
                            ? (firmware ? Target::FirmwareChunk : Target::KeyChunk)
                            : (m_load == Load::Firmware ? Target::FirmwareExec : Target::KeyExec);

    quint8 status = 0;
    switch ((f.command << 8) | f.sub) {
    case 0x0200:
        if (faultFor(Target::Ids, &status, unplug))
            return reply(f, status);
        emit event("ids");
        return reply(f, 0x00, m_id.psamId + m_id.terminalId);
    case 0x0A01:
        if (faultFor(Target::Version, &status, unplug))
            return reply(f, status);
        emit event("version");
        return reply(f, 0x00, m_version.leftJustified(17, ' ', true));
    case 0x0910:
        emit event("prepare");
        return reply(f, 0x00);
    // The message is handled before faults are consulted, so a card power-on or chip exchange
    // happens even when an Icc fault then replaces the reply. A malformed message gives E3 without
    // consulting faults.
    case 0x0302: {
        bool ok = true;
        const QByteArray answer = ccid(f.data, &ok);
        if (ok && faultFor(Target::Icc, &status, unplug))
            return reply(f, status);
        return reply(f, ok ? 0x00 : 0xE3, answer);
    }
    case 0x0208:
        return trade(f, unplug);
    case 0x0209:
        return chipData(f, unplug);
    case 0x0A0A:
        emit event("display " + hexText(f.data));
        return reply(f, 0x00);
    case 0x0A09: {
        // Data byte 0 gives how many random bytes to return, and 0 when there is no data.
        const int n = f.data.isEmpty() ? 0 : quint8(f.data[0]);
        QByteArray bytes(n, '\0');
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        emit event("random " + QByteArray::number(n));
        return reply(f, 0x00, bytes);
    }
    case 0x0A0B:
        if (faultFor(Target::Pin, &status, unplug))
            return reply(f, status);
        emit event("pin");
        // The PIN block is padded with zeros or cut to m_pinLength bytes.
        return reply(f, 0x00, pinBlock().leftJustified(m_pinLength, '\0', true));
    case 0x0D00:
        // Only type 01 with command 0D sub 00 counts as a firmware chunk; every other 0D 00 frame
        // is a key chunk.
        return firmware ? firmwareChunk(f, unplug) : keyChunk(f, unplug);
    case 0x0D01:
        return finishLoad(f, unplug);
    default:
        emit event("unknown " + code);
        return reply(f, 0xEE);
    }
}

QByteArray SimPcscReader::ccid(const QByteArray &message, bool *ok)
{
    // The message needs a 10-byte header plus the check byte, a correct XOR over all but the last
    // byte, and byte 1 equal to the payload length. Byte 6 is echoed in the answer header.
    if (message.size() < 11 || xorOf(message, message.size() - 1) != quint8(message.back()) ||
        quint8(message[1]) != message.size() - 11) {
        emit event("ccid refused");
        *ok = false;
        return {};
    }
    const quint8 type = quint8(message[0]);
    const QByteArray payload = message.mid(10, message.size() - 11);
    QByteArray answerType(1, char(0x80));
    QByteArray answer;
    if (type == 0x62) {
        emit event("poweron seq=" + QByteArray::number(quint8(message[6])));
        // Power-on restarts the count of GENERATE AC commands; with no chip loaded, the answer
        // carries no data.
        m_generateAcs = 0;
        if (m_card == Card::Chip && m_chip) {
            m_chip->powerOn();
            const auto &a = m_chip->atr();
            answer = QByteArray(reinterpret_cast<const char *>(a.data()), qsizetype(a.size()));
        }
    } else if (type == 0x6F) {
        emit event("xfr seq=" + QByteArray::number(quint8(message[6])) + " " +
                   hexText(payload.left(4)));
        // afterFirstAc is read before the count rises, so the first command starting 80AE is
        // answered normally.
        const bool generateAc = payload.startsWith(QByteArray::fromHex("80AE"));
        const bool afterFirstAc = m_generateAcs > 0;
        m_generateAcs += generateAc;
        if (afterFirstAc && m_afterFirstAc == "removed") {
            // No card in the slot: a failed command with no data (bmICCStatus
            // "no ICC present", bError ICC_MUTE).
            emit event("card removed");
            QByteArray out(10, '\0');
            out[0] = char(0x80);
            out[6] = message[6];
            out[7] = char(0x42);
            out[8] = char(0xFE);
            out.append(char(xorOf(out, out.size())));
            return out;
        }
        // The order is the configured second GENERATE AC answer, then m_bigReply filler bytes of
        // 'A' ending in 9000 (258 gives 256 filler bytes), then the chip, and 6A82 when no chip is
        // there.
        if (generateAc && afterFirstAc && !m_afterFirstAc.isEmpty()) {
            emit event("second generate ac answered " + m_afterFirstAc);
            answer = QByteArray::fromHex(m_afterFirstAc);
        } else if (m_bigReply > 0) {
            answer = QByteArray(m_bigReply - 2, 'A') + QByteArray::fromHex("9000");
        } else if (m_card == Card::Chip && m_chip) {
            const emvsim::Bytes r =
                m_chip->transmit(emvsim::Bytes(payload.cbegin(), payload.cend()));
            answer = QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
        } else {
            answer = QByteArray::fromHex("6A82");
        }
    } else if (type == 0x6B) {
        answerType[0] = char(0x83);
        emit event("escape seq=" + QByteArray::number(quint8(message[6])) + " " + hexText(payload));
    } else {
        emit event("ccid unknown");
        *ok = false;
        return {};
    }
    QByteArray out(10, '\0');
    out[0] = answerType[0];
    // Only the low byte of the answer length fits in byte 1, so a 258-byte answer shows as 02.
    out[1] = char(answer.size() & 0xff);
    out[6] = message[6];
    out.append(answer);
    out.append(char(xorOf(out, out.size())));
    return out;
}

QByteArray SimPcscReader::pinBlock() const
{
    // "0", the PIN length in decimal and the PIN digits, padded with F to 16 hex digits; PIN 1234
    // gives 041234FFFFFFFFFF. This is XORed with 0000 plus the 12 PAN digits before the last one
    // (a 16-digit PAN drops its first three digits and its last), then DES-encrypted under pinKey.
    QByteArray pinField = "0" + QByteArray::number(m_id.pin.size()) + m_id.pin;
    pinField = pinField.leftJustified(16, 'F');
    // The PIN is bound to the number of the card the cardholder presents.
    const QByteArray &number = m_card == Card::Chip && !m_chipPan.isEmpty() ? m_chipPan : m_id.pan;
    const QByteArray panField = "0000" + number.right(13).left(12);
    QByteArray clear = QByteArray::fromHex(pinField);
    const QByteArray pan = QByteArray::fromHex(panField);
    for (int i = 0; i < 8; ++i)
        clear[i] = char(clear[i] ^ pan[i]);
    return SimCrypto::desEcb(m_id.pinKey, clear, true);
}

QByteArray SimPcscReader::swipeData(const QByteArray &track2) const
{
    // Track data is zero-padded to a multiple of 8 for DES, so 37 bytes become 40.
    QByteArray padded = track2;
    while (padded.size() % 8 != 0)
        padded.append('\0');
    const QByteArray track = SimCrypto::desEcb(m_id.trackKey, padded, true);
    const QByteArray trackBlock = QByteArray(1, char(track.size())) + track;
    const QByteArray pin12 = pinBlock() + QByteArray(4, '\0');
    // The body is a length byte and the encrypted track, an 8-byte PIN block plus 4 zeros, the
    // PSAM id and the terminal id. foldMac of the body under the session key is appended.
    const QByteArray body = trackBlock + pin12 + m_id.psamId + m_id.terminalId;
    return body + SimCrypto::foldMac(m_id.sessionMacKey(), body);
}

QByteArray SimPcscReader::trade(const Frame &f, bool *unplug)
{
    QList<QByteArray> fields;
    // The data is one mode byte, then three length-prefixed fields (random, amount, extra) that
    // must fill the rest.
    if (f.data.isEmpty() || !splitFields(f.data, 1, 3, &fields)) {
        emit event("trade refused format");
        return reply(f, 0xE4);
    }
    emit event("trade mode=" + hexText(f.data.left(1)) + " random=" + fields[0] +
               " money=" + fields[1] + " extra=" + fields[2]);
    // Every well-formed trade sets the answer delay to the card wait, even when a fault then
    // fires.
    m_answerDelayMs = m_cardWaitMs;
    quint8 status = 0;
    if (faultFor(Target::Trade, &status, unplug))
        return reply(f, status);
    switch (m_card) {
    case Card::Magstripe:
        return reply(f, 0x00, swipeData(m_id.track2));
    case Card::Chip:
        // A chip card answers status 8C with no data; with no card, the switch falls through to
        // status 01.
        return reply(f, 0x8C);
    case Card::None:
        break;
    }
    return reply(f, 0x01);
}

QByteArray SimPcscReader::chipData(const Frame &f, bool *unplug)
{
    QList<QByteArray> fields;
    // The data is five length-prefixed fields; field 3 is packed track 2 and field 4 is the
    // kernel's PIN block.
    if (!splitFields(f.data, 0, 5, &fields)) {
        emit event("chipdata refused format");
        return reply(f, 0xE4);
    }
    // Track 2 back from its packed form: nibbles up to the first F, D as '='.
    QByteArray track2;
    for (const char byte : fields[3]) {
        for (const int nibble : {quint8(byte) >> 4, quint8(byte) & 0x0f}) {
            if (nibble == 0x0f)
                break;
            track2.append(nibble == 0x0d ? '=' : char('0' + nibble));
        }
    }
    // Track 2 is cut to at most 40 characters.
    if (track2.size() > 40)
        track2 = track2.left(40);
    emit event("chipdata random=" + fields[0] + " cardinfo=" + fields[2] +
               " bcd=" + hexText(fields[3]) + " pin=" + QByteArray::number(fields[4].size()));
    quint8 status = 0;
    if (faultFor(Target::ChipData, &status, unplug))
        return reply(f, status);
    QByteArray data = swipeData(track2);
    // The PIN block the kernel collected replaces the reader's own.
    const int length = quint8(data[0]);
    data.replace(length + 1, 8, fields[4].leftJustified(8, '\0', true));
    const QByteArray body = data.left(data.size() - 8);
    return reply(f, 0x00, body + SimCrypto::foldMac(m_id.sessionMacKey(), body));
}

QByteArray SimPcscReader::keyChunk(const Frame &f, bool *unplug)
{
    quint8 status = 0;
    if (faultFor(Target::KeyChunk, &status, unplug))
        return reply(f, status);
    // Starting a key load after any other load state discards earlier progress.
    if (m_load != Load::Key) {
        m_load = Load::Key;
        m_nextOffset = 0;
        m_loadRefused = false;
        m_loaded.clear();
    }
    const QByteArray chunk = f.data.mid(2);
    // Byte 0 must be 0, and byte 1 gives the offset in 16-byte units. For example, byte 1 = 8
    // means offset 128, which is accepted only after exactly 128 bytes have been loaded. One
    // refused chunk marks the whole load refused until the next exec.
    const int offset = f.data.size() >= 2 ? quint8(f.data[1]) * 16 : -1;
    if (f.data.size() < 3 || f.data[0] != 0 || offset != m_nextOffset || chunk.size() > 128) {
        m_loadRefused = true;
        emit event("keychunk refused offset=" + QByteArray::number(offset));
        return reply(f, 0xE2);
    }
    m_loaded.append(chunk);
    m_nextOffset += int(chunk.size());
    emit event("keychunk offset=" + QByteArray::number(offset) +
               " bytes=" + QByteArray::number(chunk.size()));
    return reply(f, 0x00);
}

QByteArray SimPcscReader::firmwareChunk(const Frame &f, bool *unplug)
{
    quint8 status = 0;
    if (faultFor(Target::FirmwareChunk, &status, unplug))
        return reply(f, status);
    if (m_load != Load::Firmware) {
        m_load = Load::Firmware;
        m_nextOffset = 0;
        m_loadRefused = false;
        m_loaded.clear();
    }
    // Bytes 0 and 1 give the position in 16-byte units, which is 8 per 128-byte chunk, so the
    // third chunk has position 16 at offset 256. Every chunk but the last must hold exactly 128
    // bytes, because a shorter one leaves the offset off a 128 boundary and refuses every later
    // chunk.
    const int position = f.data.size() >= 2 ? (quint8(f.data[0]) << 8) | quint8(f.data[1]) : -1;
    const QByteArray chunk = f.data.mid(2);
    if (position != (m_nextOffset / 128) * 8 || chunk.isEmpty() || chunk.size() > 128 ||
        m_nextOffset % 128 != 0) {
        m_loadRefused = true;
        emit event("fwchunk refused position=" + QByteArray::number(position));
        return reply(f, 0xE2);
    }
    emit event("fwchunk offset=" + QByteArray::number(m_nextOffset) +
               " bytes=" + QByteArray::number(chunk.size()));
    m_loaded.append(chunk);
    m_nextOffset += int(chunk.size());
    return reply(f, 0x00);
}

QByteArray SimPcscReader::finishLoad(const Frame &f, bool *unplug)
{
    // The load state is cleared first, so an exec ends the load whether it succeeds, is refused or
    // meets a fault.
    const Load load = m_load;
    m_load = Load::None;
    quint8 status = 0;
    if (faultFor(load == Load::Firmware ? Target::FirmwareExec : Target::KeyExec, &status, unplug))
        return reply(f, status);
    if (load == Load::None || m_loadRefused) {
        emit event("load refused");
        return reply(f, 0xE2);
    }
    if (load == Load::Firmware) {
        emit event("firmware adopted bytes=" + QByteArray::number(m_loaded.size()));
        return reply(f, 0x00);
    }
    if (m_keyExecStatus != 0x00) {
        emit event("keys refused status=" + statusHex(m_keyExecStatus));
        return reply(f, m_keyExecStatus);
    }
    // A key load needs at least 18 bytes: the first 16 become the check key and the next 2 the
    // big-endian key version, so 00 05 gives 5. The identity is saved only when a state folder is
    // set.
    if (m_loaded.size() < 18) {
        emit event("load refused short");
        return reply(f, 0xE2);
    }
    m_id.checkKey = m_loaded.left(16);
    m_id.keyVersion = (quint8(m_loaded[16]) << 8) | quint8(m_loaded[17]);
    if (!m_stateDir.isEmpty())
        m_id.save(m_stateDir);
    emit event("keys adopted version=" + QByteArray::number(m_id.keyVersion) +
               " bytes=" + QByteArray::number(m_loaded.size()));
    return reply(f, 0x00);
}

bool SimPcscReader::loadCard(const QString &profile, QString *error)
{
    // A profile is accepted only if it parses without error and has sections.
    const emvsim::CardProfile p = emvsim::CardProfile::named(profile.toStdString());
    if (!p.error().empty() || p.sections().empty()) {
        *error = QStringLiteral("unknown card profile ") + profile;
        return false;
    }
    // The card is adopted only once it has built, so a bad profile leaves the previous chip in
    // place.
    auto card = std::make_unique<emvsim::SimCard>(p, *m_pki);
    if (!card->ok()) {
        *error = QString::fromStdString(card->error());
        return false;
    }
    m_chip = std::move(card);
    m_profile = profile;
    m_chipPan.clear();
    // The chip's PAN is the first tag 5A in a section whose name starts with "record", with spaces
    // dropped and trailing F padding removed. pinBlock uses it in place of the identity's PAN.
    for (const auto &section : p.sections()) {
        for (const auto &[tag, value] : section.lines) {
            if (m_chipPan.isEmpty() && section.name.rfind("record", 0) == 0 && tag == "5A")
                m_chipPan = QByteArray::fromStdString(value).replace(' ', QByteArray()).toUpper();
        }
    }
    while (m_chipPan.endsWith('F'))
        m_chipPan.chop(1);
    return true;
}

bool SimPcscReader::targetNamed(const QByteArray &name, Target *target)
{
    static const QList<QPair<QByteArray, Target>> targets = {{"any", Target::Any},
                                                             {"ids", Target::Ids},
                                                             {"version", Target::Version},
                                                             {"trade", Target::Trade},
                                                             {"chipdata", Target::ChipData},
                                                             {"pin", Target::Pin},
                                                             {"icc", Target::Icc},
                                                             {"keychunk", Target::KeyChunk},
                                                             {"keyexec", Target::KeyExec},
                                                             {"fwchunk", Target::FirmwareChunk},
                                                             {"fwexec", Target::FirmwareExec}};
    for (const auto &[n, t] : targets)
        if (n == name) {
            *target = t;
            return true;
        }
    return false;
}

bool SimPcscReader::applySpoil(const QList<QByteArray> &words, QString *error)
{
    // reply whole | short N [TARGET] | overdeclared N [TARGET] | status XXXX [TARGET]
    const QByteArray how = words.value(1);
    // whole takes no other words and clears the spoil.
    if (how == "whole" && words.size() == 2) {
        m_spoil = Spoil::None;
        return true;
    }
    bool ok = false;
    Target target = Target::Any;
    // The target word is optional and defaults to any, while an unknown target word fails. A
    // failed line clears any spoil.
    if (words.size() >= 3 && targetNamed(words.value(3, "any"), &target)) {
        if (how == "short" || how == "overdeclared") {
            m_spoilBytes = words[2].toInt(&ok);
            ok = ok && m_spoilBytes > 0;
            m_spoil = how == "short" ? Spoil::Short : Spoil::OverDeclared;
        } else if (how == "status") {
            m_spoilStatus = QByteArray::fromHex(words[2]);
            ok = m_spoilStatus.size() == 2;
            m_spoil = Spoil::Status;
        }
    }
    if (!ok) {
        m_spoil = Spoil::None;
        *error = QStringLiteral("reply whole|short N|overdeclared N|status XXXX [TARGET]");
        return false;
    }
    m_spoilTarget = target;
    return true;
}

bool SimPcscReader::apply(const QByteArray &line, QString *error)
{
    // Runs of whitespace are collapsed before the line is split into words.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray verb = words.value(0);
    // reset restores the defaults but keeps the last profile name, the events switch, the key-load
    // state and the hold and spoil targets.
    if (verb == "reset") {
        m_card = Card::Magstripe;
        m_fault = Fault::None;
        m_faultTarget = Target::Any;
        m_version = "Sep 20 2014 10:20";
        m_keyExecStatus = 0;
        m_bigReply = 0;
        m_pinLength = 8;
        m_alternativeDisplay = false;
        m_cardWaitMs = 0;
        m_spoil = Spoil::None;
        m_holdMs = -1;
        m_afterFirstAc.clear();
        m_chip.reset();
        return true;
    }
    if (verb == "secondac" && words.size() == 2) {
        // "removed": the card is pulled out once it went online; "XXXX": the
        // second GENERATE AC is answered with that status word; "normal".
        const QByteArray arg = words[1].toUpper();
        // Four characters that survive a hex round trip count as a status word, so 6985 is kept as
        // given.
        const bool status = arg.size() == 4 && QByteArray::fromHex(arg).toHex().toUpper() == arg;
        if (arg != "REMOVED" && arg != "NORMAL" && !status) {
            *error = QStringLiteral("secondac removed|normal|XXXX");
            return false;
        }
        m_afterFirstAc = arg == "NORMAL" ? QByteArray() : status ? arg : QByteArray("removed");
        return true;
    }
    if (verb == "card" && words.size() >= 2) {
        if (words[1] == "none")
            m_card = Card::None;
        else if (words[1] == "magstripe")
            m_card = Card::Magstripe;
        else if (words[1] == "chip") {
            // chip without a profile word reloads the last profile; m_card changes only when
            // loading succeeds.
            if (!loadCard(words.size() > 2 ? QString::fromLatin1(words[2]) : m_profile, error))
                return false;
            m_card = Card::Chip;
        } else {
            *error = QStringLiteral("card none|magstripe|chip [profile]");
            return false;
        }
        return true;
    }
    if (verb == "fault" && words.size() >= 2) {
        static const QList<QPair<QByteArray, Fault>> faults = {{"none", Fault::None},
                                                               {"cancel", Fault::Cancel},
                                                               {"timeout", Fault::Timeout},
                                                               {"unplug", Fault::Unplug}};
        bool found = false;
        for (const auto &[name, fault] : faults)
            if (name == words[1]) {
                m_fault = fault;
                found = true;
            }
        Target target = Target::Any;
        // The fault name and the optional target word, which defaults to any, must both be known.
        const bool targetFound = targetNamed(words.value(2, "any"), &target);
        if (!found || !targetFound) {
            *error = QStringLiteral("fault none|cancel|timeout|unplug [target]");
            return false;
        }
        m_faultTarget = target;
        return true;
    }
    if (verb == "version" && words.size() >= 2) {
        // As given: the reader pads a one-digit day with a second blank.
        m_version = line.trimmed().mid(8);
        return true;
    }
    if (verb == "bigreply" && words.size() == 2) {
        // "on": 258 bytes; a number: answers of that many bytes, status word included.
        bool ok = words[1] == "on" || words[1] == "off";
        // Accepts on (258), off (0) or a number from 0 to 300 other than 1; a non-zero answer
        // holds the filler plus the 2-byte status word.
        m_bigReply = words[1] == "on" ? 258 : words[1] == "off" ? 0 : words[1].toInt(&ok);
        return ok && m_bigReply >= 0 && m_bigReply <= 300 && m_bigReply != 1;
    }
    if (verb == "reply" && words.size() >= 2) {
        return applySpoil(words, error);
    }
    if ((verb == "stall" && words.size() <= 2) || (verb == "delay" && words.size() >= 2)) {
        bool ok = true;
        // stall is a hold of 0 ms with an optional target, while delay takes milliseconds first.
        // Either one replaces any earlier hold.
        const int ms = verb == "stall" ? 0 : words[1].toInt(&ok);
        const QByteArray target = words.value(verb == "stall" ? 1 : 2, "any");
        if (!ok || ms < 0 || !targetNamed(target, &m_holdTarget)) {
            *error = QStringLiteral("stall [TARGET] | delay MS [TARGET]");
            return false;
        }
        m_holdMs = ms;
        return true;
    }
    if (verb == "hold" && words.size() == 2 && words[1] == "off") {
        m_holdMs = -1;
        return true;
    }
    if (verb == "events" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        m_eventsOn = words[1] == "on";
        return true;
    }
    if (verb == "alt6b" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        m_alternativeDisplay = words[1] == "on";
        return true;
    }
    if (verb == "pinlength" && words.size() == 2) {
        bool ok = false;
        m_pinLength = words[1].toInt(&ok);
        return ok && m_pinLength >= 0 && m_pinLength <= 200;
    }
    if (verb == "cardwait" && words.size() == 2) {
        bool ok = false;
        m_cardWaitMs = words[1].toInt(&ok);
        return ok && m_cardWaitMs >= 0 && m_cardWaitMs <= 60000;
    }
    if (verb == "keyexec" && words.size() == 2) {
        bool ok = false;
        // Takes a hex status that the next key exec returns instead of adopting the keys; 00 makes
        // key execs adopt them again.
        m_keyExecStatus = quint8(words[1].toUInt(&ok, 16));
        return ok;
    }
    *error = QStringLiteral("unknown control line");
    return false;
}
