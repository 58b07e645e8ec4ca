#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Reader frames of the PC/SC path: 'M', a two-byte length (data + 10), type,
// command, sub-command, timeout, a two-byte data length, the data, a 4-byte
// MAC and an XOR check byte over everything before it.
namespace PcscFrame {

inline constexpr quint8 TypeDevice = 0x00; // frames of the device, MAC under a key
inline constexpr quint8 TypeKernel = 0x01; // frames of the kernel and firmware chunks
inline constexpr int MaxData = 245;        // only the low length bytes are filled

// Type byte to the end of the data; empty when the data is too long.
QByteArray payload(quint8 type, quint8 command, quint8 sub, quint8 timeout, QByteArrayView data);

// MAC under the trade MAC key: the payload XOR-folded into 8 bytes, one DES
// block, the first 4 bytes.
QByteArray tradeMac(QByteArrayView key8, QByteArrayView payload);
// MAC under the default key: DES in ECB over the zero-padded payload, the
// first 4 bytes (so only the first 8 payload bytes count).
QByteArray defaultMac(QByteArrayView key8, QByteArrayView payload);

// The whole frame around a payload and its 4-byte MAC.
QByteArray assemble(QByteArrayView payload, QByteArrayView mac4);

quint8 xorCheck(QByteArrayView bytes);

// Firmware chunk at offset: fixed header declaring 130 data bytes, the chunk
// position ((offset / 128) * 8, big-endian), up to 128 envelope bytes, the
// fixed MAC and the check byte.
QByteArray firmwareChunk(const QByteArray &envelope, int offset, QByteArrayView mac4);
// Data of a key chunk: 00, offset / 16, up to 128 envelope bytes.
QByteArray keyChunkData(const QByteArray &envelope, int offset);

// A reply as the reader returns it (frame, then the two status-word bytes).
// It is whole when it starts with 'M' and its declared data length is exactly
// the data that arrived before the MAC, the check byte and the status word;
// anything else is not a reply at all. Check byte and MAC are not verified.
struct Reply
{
    bool valid = false;
    quint8 status = 0;
    QByteArray data;
};
Reply parse(const QByteArray &reply);

// The status byte as the two lower-case hex digits the callers report.
QString statusText(quint8 status);

// Splits the data of a swipe-style reply: length byte L and the track block,
// the 12-byte PIN block at L + 1 and the 8-byte MAC at L + 31. False when the
// data is too short for them.
bool cardFields(const QByteArray &data, QByteArray *cardInfo, QByteArray *cardPwd, QByteArray *mac);

} // namespace PcscFrame
