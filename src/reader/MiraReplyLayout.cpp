/*
 * Pulls one named field out of a reply payload. The code walks the layout's fields in order up to
 * the one asked for. Every read goes through a Cursor, so a length that runs past the payload
 * makes the result empty instead of reading beyond it. An unknown name, or a field the layout
 * lacks, also gives an empty array.
 */
#include "MiraReplyLayout.h"

#include "HexText.h"

using MiraCodecTable::Layout;

namespace {

// Walks a payload; every read that would pass its end fails and stops the walk.
class Cursor
{
public:
    Cursor(QByteArrayView payload, qsizetype position)
        : m_payload(payload)
        , m_position(position)
    {}

    // Once a read fails, every later read fails too. A null out skips the bytes without copying
    // them.
    bool fixed(qsizetype size, QByteArray *out)
    {
        if (!m_good || size < 0 || m_position + size > m_payload.size()) {
            m_good = false;
            return false;
        }
        if (out)
            *out = m_payload.sliced(m_position, size).toByteArray();
        m_position += size;
        return true;
    }

    // One length byte (0 to 255) and then that many bytes, e.g. 02 AA BB yields AA BB.
    bool prefixed(QByteArray *out)
    {
        QByteArray length;
        if (!fixed(1, &length))
            return false;
        return fixed(quint8(length[0]), out);
    }

    qsizetype position() const { return m_position; }
    bool good() const { return m_good; }

private:
    QByteArrayView m_payload;
    qsizetype m_position;
    bool m_good = true;
};

// Field order: status and result (1 byte each), prefixed track, PIN 12, PSAM id 8, POS id 10, MAC
// 8, five prefixed fields, 8 skipped bytes, then the prefixed sequence number. start lets
// chipField reuse this walk after its own part.
QByteArray swipeField(QByteArrayView payload, qsizetype start, QByteArrayView name)
{
    Cursor cursor(payload, start);
    QByteArray value;
    // Each early return hands back the byte only when it was actually read.
    if (!cursor.fixed(1, &value) || name == QByteArrayView("CardStatus"))
        return cursor.good() ? value : QByteArray();
    if (!cursor.fixed(1, &value) || name == QByteArrayView("CardResult"))
        return cursor.good() ? value : QByteArray();
    // The track block is handed on with its length byte.
    const qsizetype trackStart = cursor.position();
    if (!cursor.prefixed(nullptr))
        return {};
    if (name == QByteArrayView("TrackBlock"))
        return payload.sliced(trackStart, cursor.position() - trackStart).toByteArray();
    struct Fixed
    {
        const char *name;
        int size;
    };
    for (const Fixed &f :
         {Fixed{"PinBlock", 12}, Fixed{"PsamId", 8}, Fixed{"PosId", 10}, Fixed{"MacBlock", 8}}) {
        if (!cursor.fixed(f.size, &value))
            return {};
        if (name == QByteArrayView(f.name))
            return value;
    }
    for (const char *prefixedName :
         {"FormatId", "CardMask", "CardExpire", "ServiceCode", "CardHolder"}) {
        if (!cursor.prefixed(&value))
            return {};
        if (name == QByteArrayView(prefixedName))
            return value;
    }
    if (!cursor.fixed(8, nullptr) || !cursor.prefixed(&value))
        return {};
    return name == QByteArrayView("CardSeqNo") ? value : QByteArray();
}

// Skips one byte, then reads encrypt mode, TradeResult and IccDataType, prefixed IssScriptRes and
// one flag byte. It then skips variantBytes (0 or 1), reads a two-byte big-endian ICC length (01
// 02 is 258) and the ICC data.
QByteArray chipField(QByteArrayView payload, int variantBytes, QByteArrayView name)
{
    Cursor cursor(payload, 0);
    QByteArray value;
    QByteArray encryptMode;
    if (!cursor.fixed(1, nullptr) || !cursor.fixed(1, &encryptMode))
        return {};
    if (name == QByteArrayView("EncrptMode"))
        return encryptMode;
    for (const char *oneByte : {"TradeResult", "IccDataType"}) {
        if (!cursor.fixed(1, &value))
            return {};
        if (name == QByteArrayView(oneByte))
            return value;
    }
    if (!cursor.prefixed(&value))
        return {};
    if (name == QByteArrayView("IssScriptRes"))
        return value;
    if (!cursor.fixed(1, &value))
        return {};
    if (name == QByteArrayView("FroceTradeAccept"))
        return value;
    QByteArray length;
    if (!cursor.fixed(variantBytes, nullptr) || !cursor.fixed(2, &length))
        return {};
    const int iccLength = (quint8(length[0]) << 8) | quint8(length[1]);
    if (!cursor.fixed(iccLength, &value))
        return {};
    if (name == QByteArrayView("IccData"))
        return value;
    // The swipe-style card fields follow the ICC data only when encrypt mode is 0x11.
    if (quint8(encryptMode[0]) != 0x11)
        return {};
    return swipeField(payload, cursor.position(), name);
}

QByteArray posIdField(QByteArrayView payload, QByteArrayView name)
{
    Cursor cursor(payload, 0);
    QByteArray psamId;
    QByteArray posId;
    if (!cursor.prefixed(&psamId))
        return {};
    if (name == QByteArrayView("PsamId"))
        return psamId;
    // The POS id is returned as hex text, while the PSAM id stays raw.
    if (name == QByteArrayView("PosId") && cursor.prefixed(&posId))
        return MiraHex::toHex(posId);
    return {};
}

QByteArray prefixedField(const MiraCodecTable::Row &row, QByteArrayView payload,
                         QByteArrayView name)
{
    Cursor cursor(payload, 0);
    QByteArray value;
    // Every field of a Prefixed row is length-prefixed, in the row's name order.
    for (const char *fieldName : row.names) {
        if (!cursor.prefixed(&value))
            return {};
        if (name == QByteArrayView(fieldName))
            return value;
    }
    return {};
}

} // namespace

namespace MiraReplyLayout {

QByteArray field(const MiraCodecTable::Row &row, QByteArrayView payload, QByteArrayView name)
{
    switch (row.layout) {
    case Layout::None:
        return {};
    case Layout::PosId:
        return posIdField(payload, name);
    case Layout::Swipe:
        return swipeField(payload, 0, name);
    case Layout::ChipVariant0:
        return chipField(payload, 0, name);
    case Layout::ChipVariant1:
        return chipField(payload, 1, name);
    case Layout::Mac:
        // The MAC is the first 8 bytes; a shorter payload gives empty.
        return (name == QByteArrayView("Mac") && payload.size() >= 8)
                   ? payload.first(8).toByteArray()
                   : QByteArray();
    case Layout::Prefixed:
        return prefixedField(row, payload, name);
    }
    return {};
}

} // namespace MiraReplyLayout
