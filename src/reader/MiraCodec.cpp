/*
 * Encodes reader commands from the table row of their key and decodes replies to them. Field
 * values, byte parameters and the offset are stored first; buildCommand walks the row's payload
 * items over them, frames the result and resets them, so each command starts from defaults. The
 * row and command bytes of the last successful build are kept for the replies: loadReply holds one
 * frame, and the reply queries read fixed header offsets or, for named fields, the row's layout.
 */
#include "MiraCodec.h"

#include "HexText.h"
#include "MiraReplyLayout.h"
#include "ReaderCrypto.h"

using namespace MiraCodecTable;

MiraCodec::MiraCodec()
    : m_macKey(8, '\0')
{
    resetFields();
}

bool MiraCodec::setField(QByteArrayView name, QByteArrayView bytes)
{
    for (const FieldName &field : fieldNames()) {
        if (name != QByteArrayView(field.name))
            continue;
        // The 255 limit keeps a length-prefixed value's length within its single prefix byte.
        if (bytes.size() > kFieldCapacity || (!field.fixed && bytes.size() > 255))
            return false;
        FieldSlot &slot = m_fields[std::size_t(field.slot)];
        // Slot::Amount is reached by two names, so the name set last decides whether the amount is
        // written as is or with a length byte.
        slot.data = bytes.toByteArray();
        slot.fixed = field.fixed;
        return true;
    }
    return false;
}

bool MiraCodec::setByteField(QByteArrayView name, quint8 value)
{
    for (const ParamName &param : paramNames()) {
        if (name == QByteArrayView(param.name)) {
            m_params[std::size_t(param.param)] = value;
            return true;
        }
    }
    return false;
}

void MiraCodec::setOffsetField(QByteArrayView twoBytes)
{
    // Truncated or zero-padded at the end to exactly two bytes: a single byte 12 is stored as 12
    // 00.
    m_offset = twoBytes.first(std::min<qsizetype>(2, twoBytes.size())).toByteArray();
    m_offset.append(QByteArray(2 - m_offset.size(), '\0'));
}

void MiraCodec::setMacKey(QByteArrayView eightBytes)
{
    // Keys of any other length are ignored and the previous key stays.
    if (eightBytes.size() == 8)
        m_macKey = eightBytes.toByteArray();
}

void MiraCodec::resetFields()
{
    // Data slots become empty and length-prefixed, so an unset prefixed field writes a single 0
    // length byte; parameters take their table defaults.
    for (FieldSlot &slot : m_fields)
        slot = FieldSlot{};
    for (std::size_t i = 0; i < m_params.size(); ++i)
        m_params[i] = paramDefault(Param(i));
    m_offset = QByteArray(2, '\0');
}

bool MiraCodec::appendPayload(const Row &row, QByteArray &payload)
{
    for (const Item &item : row.payload) {
        switch (item.kind) {
        case ItemKind::Param:
            payload.append(char(m_params[std::size_t(item.value)]));
            break;
        case ItemKind::Const:
            payload.append(char(item.value));
            break;
        case ItemKind::Field: {
            const FieldSlot &slot = m_fields[std::size_t(item.value)];
            // The one-byte length cannot overflow, since setField refused prefixed values over 255
            // bytes.
            if (!slot.fixed)
                payload.append(char(slot.data.size()));
            payload.append(slot.data);
            break;
        }
        case ItemKind::Offset:
            payload.append(m_offset);
            break;
        case ItemKind::Mac: {
            // The MAC covers the payload bytes appended before this item; it is also stored in the
            // TradeMac slot.
            const QByteArray mac = swipeMac(m_macKey, payload);
            FieldSlot &slot = m_fields[std::size_t(Slot::TradeMac)];
            slot.data = mac;
            slot.fixed = true;
            payload.append(mac);
            break;
        }
        }
        // Checked after every item, so a payload over kMaxPayload (502 bytes) stops the build.
        if (payload.size() > kMaxPayload)
            return false;
    }
    return true;
}

QByteArray MiraCodec::buildCommand(quint8 packetType, quint8 command, quint8 subCommand,
                                   quint8 timeout)
{
    m_reply.clear();
    const Row *row = findRow(packetType, command, subCommand);
    // An unknown key still resets the stored values.
    if (!row) {
        resetFields();
        return {};
    }
    QByteArray payload;
    const bool fits = appendPayload(*row, payload);
    // Reset happens whether or not the payload fit; on failure the last command, sub-command and
    // reply row keep their earlier values.
    resetFields();
    if (!fits)
        return {};
    m_lastCommand = command;
    m_lastSubCommand = subCommand;
    m_replyRow = row;
    return frame(packetType, command, subCommand, timeout, payload);
}

QByteArray MiraCodec::frame(quint8 packetType, quint8 command, quint8 subCommand, quint8 timeout,
                            QByteArrayView payload)
{
    const int p = int(payload.size());
    // n counts the four header bytes, the two payload-length bytes and the payload; the frame is n
    // + 4 bytes, which isCompleteReply checks: an empty payload gives n = 6 and a 10-byte frame.
    const int n = p + 6;
    QByteArray out;
    out.reserve(p + 10);
    out.append(char(kStartByte));
    out.append(char((n >> 8) & 0xFF));
    out.append(char(n & 0xFF));
    out.append(char(packetType));
    out.append(char(command));
    out.append(char(subCommand));
    out.append(char(timeout));
    out.append(char((p >> 8) & 0xFF));
    out.append(char(p & 0xFF));
    out.append(payload);
    quint8 check = 0;
    // The check byte is the XOR of every byte before it, the start byte included.
    for (char c : std::as_const(out))
        check ^= quint8(c);
    out.append(char(check));
    return out;
}

QByteArray MiraCodec::swipeMac(QByteArrayView key, QByteArrayView data)
{
    QByteArray block(8, '\0');
    // Byte i is XORed into block position i % 8, the same as zero padding and XORing 8-byte
    // blocks: with 10 data bytes, bytes 8 and 9 fold into positions 0 and 1. Empty data encrypts a
    // zero block.
    for (qsizetype i = 0; i < data.size(); ++i)
        block[i % 8] = char(block[i % 8] ^ data[i]);
    return ReaderCrypto::desEncryptBlock(key, block);
}

void MiraCodec::loadReply(QByteArrayView bytes)
{
    // Bytes past kMaxFrame are dropped.
    m_reply = bytes.first(std::min<qsizetype>(bytes.size(), kMaxFrame)).toByteArray();
}

bool MiraCodec::isCompleteReply() const
{
    if (m_reply.size() < kFixedPart || quint8(m_reply[0]) != kStartByte)
        return false;
    // Both length fields are big-endian; the payload length sits at offsets 7 and 8.
    const int n = (quint8(m_reply[1]) << 8) | quint8(m_reply[2]);
    const int p = (quint8(m_reply[7]) << 8) | quint8(m_reply[8]);
    return n + 4 == m_reply.size() && p + kFixedPart == m_reply.size();
}

bool MiraCodec::replyAnswersLastCommand() const
{
    // Offsets 4 and 5 hold the command and sub-command; a reply of 5 bytes or fewer never matches.
    return m_reply.size() > 5 && quint8(m_reply[4]) == m_lastCommand &&
           quint8(m_reply[5]) == m_lastSubCommand;
}

quint8 MiraCodec::replyResult() const
{
    // A reply too short to hold the result byte reads as 0.
    return m_reply.size() > 6 ? quint8(m_reply[6]) : 0;
}

quint8 MiraCodec::replyPacketType() const
{
    return m_reply.size() > 3 ? quint8(m_reply[3]) : 0;
}

QByteArray MiraCodec::replyPayload() const
{
    // The payload runs from offset 9 up to, not including, the check byte.
    if (m_reply.size() < 10)
        return {};
    // A 12-byte reply yields the 2 bytes at offsets 9 and 10; a 10-byte reply yields an empty
    // payload.
    return m_reply.mid(9, m_reply.size() - 10);
}

QByteArray MiraCodec::replyField(QByteArrayView name) const
{
    // "CmdID" reads offset 3, the packet type byte, not the command byte at offset 4.
    if (name == QByteArrayView("CmdID"))
        return m_reply.size() > 3 ? m_reply.mid(3, 1) : QByteArray();
    if (name == QByteArrayView("Result"))
        return m_reply.size() > 6 ? m_reply.mid(6, 1) : QByteArray();
    // Before any successful build only "CmdID" and "Result" can be read.
    if (!m_replyRow)
        return {};
    return MiraReplyLayout::field(*m_replyRow, replyPayload(), name);
}
