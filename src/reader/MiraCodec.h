#pragma once

#include "MiraCodecTable.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>

// Named-field codec of the reader protocol. Callers store field values, build
// one command frame (which consumes and resets the stored values), then load
// replies and read named fields out of them with the layout of the last frame
// built. One instance belongs to MiraPort; one command at a time uses it.
class MiraCodec
{
public:
    static constexpr int kMaxFrame = 512; // a frame, sent or received
    static constexpr int kMaxPayload = kMaxFrame - 10;
    static constexpr int kFieldCapacity = 512; // bytes a data field can hold
    static constexpr quint8 kStartByte = 0x4D;
    // Start byte, two length bytes, packet type, command, sub-command, result
    // or time-out, two payload length bytes and the check byte.
    static constexpr int kFixedPart = 10;

    MiraCodec();

    // Stores a data field. False for unknown names, values over the field's
    // capacity and length-prefixed values longer than 255 bytes (one length byte).
    bool setField(QByteArrayView name, QByteArrayView bytes);
    // Stores a one-byte parameter; false for unknown names.
    bool setByteField(QByteArrayView name, quint8 value);
    // "Offset", two bytes, high byte first.
    void setOffsetField(QByteArrayView twoBytes);
    void setMacKey(QByteArrayView eightBytes);
    QByteArray macKey() const { return m_macKey; }

    // Builds the frame of the command key and resets the stored values. Empty
    // for keys not in the table and for payloads that do not fit a frame.
    QByteArray buildCommand(quint8 packetType, quint8 command, quint8 subCommand, quint8 timeout);

    quint8 lastCommand() const { return m_lastCommand; }
    quint8 lastSubCommand() const { return m_lastSubCommand; }

    // Replaces the held reply with these bytes (at most one frame's worth).
    void loadReply(QByteArrayView bytes);
    // A whole frame: the fixed part is there, the start byte leads, the length
    // field plus 4 equals the bytes held and the payload length field matches
    // the payload. Nothing else is read out of a reply.
    bool isCompleteReply() const;
    // A named field of the held reply, as laid out for the last key built;
    // "CmdID" (packet type) and "Result" (result byte) are known for every key.
    // Empty when the name is unknown or the field lies outside the reply.
    QByteArray replyField(QByteArrayView name) const;
    quint8 replyResult() const;
    quint8 replyPacketType() const;
    // Whether the held reply names the command and sub-command of the last
    // frame built (what a reply to it carries).
    bool replyAnswersLastCommand() const;

    // The swipe MAC: zero padding to a multiple of 8, XOR of the blocks, one
    // DES block under the key.
    static QByteArray swipeMac(QByteArrayView key, QByteArrayView data);
    // Frame layout without the table: start byte, lengths, header, payload, XOR.
    static QByteArray frame(quint8 packetType, quint8 command, quint8 subCommand, quint8 timeout,
                            QByteArrayView payload);

private:
    struct FieldSlot
    {
        QByteArray data;
        bool fixed = false;
    };

    void resetFields();
    bool appendPayload(const MiraCodecTable::Row &row, QByteArray &payload);
    QByteArray replyPayload() const;

    std::array<FieldSlot, std::size_t(MiraCodecTable::Slot::Count)> m_fields;
    std::array<quint8, std::size_t(MiraCodecTable::Param::Count)> m_params{};
    QByteArray m_offset;
    QByteArray m_macKey;
    QByteArray m_reply;
    const MiraCodecTable::Row *m_replyRow = nullptr;
    quint8 m_lastCommand = 0;
    quint8 m_lastSubCommand = 0;
};
