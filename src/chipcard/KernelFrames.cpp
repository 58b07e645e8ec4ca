/*
 * Builds the byte strings the kernel puts inside its reader frames: CCID messages closed by an XOR
 * check byte, the fixed power-on and trade-start escapes, display texts encoded as GBK, and Track
 * 2 packed into nibbles. The functions share no state; the caller supplies the CCID sequence
 * number.
 */
#include "KernelFrames.h"

#include "PcscFrame.h"

#include <QStringEncoder>

namespace KernelFrames {

QByteArray ccidMessage(quint8 type, quint8 sequence, QByteArrayView payload)
{
    // A 10-byte header of zeros in which only type, the low byte of the payload length and the
    // sequence are set; the check byte covers header and payload, so it is computed after the
    // append.
    QByteArray out(10, '\0');
    out[0] = char(type);
    out[1] = char(payload.size() & 0xff);
    out[6] = char(sequence);
    out.append(payload.data(), payload.size());
    out.append(char(PcscFrame::xorCheck(out)));
    return out;
}

QByteArray ccidPowerOn()
{
    return QByteArray::fromHex("620000000000000000006200").left(11);
}

QByteArray tradeStartEscape()
{
    return QByteArray::fromHex("6B080000000000000000405401000000000076");
}

QString amountText(qint64 fen)
{
    if (fen < 0)
        fen = 0;
    // Padding to three digits keeps one digit before the point: 12345 gives "123.45", and a
    // negative amount, clamped to 0, gives "0.00".
    const QString digits = QString::number(fen).rightJustified(3, u'0');
    return digits.left(digits.size() - 2) + u'.' + digits.right(2);
}

QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    QByteArray out = encoder.encode(text);
    // Text that GBK cannot encode yields an empty array rather than a partial one.
    return encoder.hasError() ? QByteArray() : out;
}

QByteArray showReadingData()
{
    return QByteArray(1, '\0') + gbk(QStringLiteral("正在读取芯片卡"));
}

QByteArray showAmountData(qint64 fen)
{
    QByteArray out(1, '\0');
    out.append(QByteArray::fromHex("A3A4"));
    for (const QChar c : amountText(fen)) {
        // Each amount character goes out as two bytes, a zero byte and then its Latin-1 code.
        out.append('\0');
        out.append(char(c.toLatin1()));
    }
    out.append(QByteArray::fromHex("000A"));
    out.append(gbk(QStringLiteral("正在读取芯片卡")));
    return out;
}

QByteArray showCardInUseData()
{
    QByteArray out(1, '\0');
    out.append(gbk(QStringLiteral("卡片使用中")));
    out.append(QByteArray::fromHex("000A"));
    out.append(gbk(QStringLiteral("请返回客户端操作")));
    return out;
}

QByteArray showIdleData()
{
    return QByteArray(1, '\x03');
}

QByteArray showTextData(const QString &text)
{
    QByteArray out(1, '\0');
    out.append(gbk(text).left(PcscFrame::MaxData - 1));
    return out;
}

QByteArray packTrack2(const QByteArray &text)
{
    QByteArray digits = text;
    digits.replace('F', QByteArray()).replace('f', QByteArray());
    const qsizetype groups = qMax<qsizetype>(1, (digits.size() + 15) / 16);
    QByteArray out(groups * 8, '\xff');
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const char c = digits.at(i);
        quint8 nibble = 0;
        if (c >= '0' && c <= '9')
            nibble = quint8(c - '0');
        else if (c == 'D' || c == 'd')
            nibble = 0x0D;
        else if (c >= 'A' && c <= 'E')
            nibble = quint8(c - 'A' + 10);
        else if (c >= 'a' && c <= 'e')
            nibble = quint8(c - 'a' + 10);
        // An even index starts a byte with F in its low nibble, so an odd count ends padded: "123"
        // packs to 12 3F followed by six FF bytes; a character outside 0-9 and A-E counts as
        // nibble 0.
        quint8 byte = quint8(out[i / 2]);
        if (i % 2 == 0)
            byte = quint8((nibble << 4) | 0x0f);
        else
            byte = quint8((byte & 0xf0) | nibble);
        out[i / 2] = char(byte);
    }
    return out;
}

} // namespace KernelFrames
