/*
 * Builds and reads the reader's framed messages: the payload header, a 4-byte MAC computed one of
 * two ways, the 'M' envelope with its XOR check byte, firmware and key chunks, and the reply
 * parser with the card-field splitter. The functions share no state; a sender calls payload, then
 * a MAC function over that same payload, then assemble.
 */
#include "PcscFrame.h"

#include "ReaderCrypto.h"

#include <QString>

namespace PcscFrame {

QByteArray payload(quint8 type, quint8 command, quint8 sub, quint8 timeout, QByteArrayView data)
{
    // MaxData keeps the length within the single length byte the header fills in.
    if (data.size() > MaxData)
        return {};
    QByteArray out;
    out.reserve(6 + data.size());
    out.append(char(type));
    out.append(char(command));
    out.append(char(sub));
    out.append(char(timeout));
    out.append('\0');
    out.append(char(data.size()));
    out.append(data.data(), data.size());
    return out;
}

QByteArray tradeMac(QByteArrayView key8, QByteArrayView payload)
{
    QByteArray block(8, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        block[i % 8] = char(block[i % 8] ^ payload[i]);
    return ReaderCrypto::desEncryptBlock(key8, block).left(4);
}

QByteArray defaultMac(QByteArrayView key8, QByteArrayView payload)
{
    // ECB: the first cipher block depends on the first 8 payload bytes only.
    QByteArray first = payload.first(qMin<qsizetype>(8, payload.size())).toByteArray();
    first.append(QByteArray(8 - first.size(), '\0'));
    return ReaderCrypto::desEncryptBlock(key8, first).left(4);
}

quint8 xorCheck(QByteArrayView bytes)
{
    quint8 check = 0;
    for (const char b : bytes)
        check ^= quint8(b);
    return check;
}

QByteArray assemble(QByteArrayView payload, QByteArrayView mac4)
{
    QByteArray out;
    out.append('M');
    out.append('\0');
    // Payload size minus its 6-byte header, plus 10, is the data length plus 10: a payload
    // carrying 3 data bytes yields 13.
    out.append(char((payload.size() - 6 + 10) & 0xff));
    out.append(payload.data(), payload.size());
    out.append(mac4.data(), mac4.size());
    out.append(char(xorCheck(out)));
    return out;
}

QByteArray firmwareChunk(const QByteArray &envelope, int offset, QByteArrayView mac4)
{
    QByteArray out = QByteArray::fromHex("4D008C010D001E0082");
    // Offset 256 gives position 16, sent as 00 10.
    const int position = (offset / 128) * 8;
    out.append(char((position >> 8) & 0xff));
    out.append(char(position & 0xff));
    out.append(envelope.mid(offset, 128));
    out.append(mac4.data(), mac4.size());
    out.append(char(xorCheck(out)));
    return out;
}

QByteArray keyChunkData(const QByteArray &envelope, int offset)
{
    QByteArray out;
    out.append('\0');
    out.append(char((offset / 16) & 0xff));
    out.append(envelope.mid(offset, 128));
    return out;
}

Reply parse(const QByteArray &reply)
{
    // Header 9, MAC 4, check byte 1, status word 2.
    constexpr int kOverhead = 16;
    Reply out;
    if (reply.size() < kOverhead || reply[0] != 'M')
        return out;
    // Big-endian data length from bytes 7 and 8; it must equal the reply size less the 16 overhead
    // bytes, e.g. 4 data bytes in a 20-byte reply.
    const int declared = (quint8(reply[7]) << 8) | quint8(reply[8]);
    if (declared != reply.size() - kOverhead)
        return out;
    out.valid = true;
    out.status = quint8(reply[6]);
    out.data = reply.mid(9, declared);
    return out;
}

QString statusText(quint8 status)
{
    return QString::number(status, 16).rightJustified(2, u'0');
}

bool cardFields(const QByteArray &data, QByteArray *cardInfo, QByteArray *cardPwd, QByteArray *mac)
{
    if (data.isEmpty())
        return false;
    const int length = quint8(data[0]);
    // With L = 20 the PIN block is bytes 21-32 and the MAC bytes 51-58, so at least 59 bytes are
    // needed; the card info keeps its length byte.
    if (data.size() < length + 39)
        return false;
    *cardInfo = data.left(length + 1);
    *cardPwd = data.mid(length + 1, 12);
    *mac = data.mid(length + 31, 8);
    return true;
}

} // namespace PcscFrame
