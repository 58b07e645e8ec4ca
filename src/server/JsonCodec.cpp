/*
 * Converts between JSON text and QVariant trees. The writer walks a QVariant recursively into a
 * QString with the fixed spacing the header prescribes, escaping strings so control characters and
 * lone surrogates survive, then encodes it as UTF-8; any unsupported or non-finite value fails the
 * whole write. The reader is a recursive-descent parser over a borrowed QString, with one position
 * and a shared ok flag that any failure clears, and nesting bounded by JsonCodec::MaxDepth.
 */
#include "JsonCodec.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// ---- writer ----------------------------------------------------------------

// Characters that have no place in JSON text as they are: control characters
// without a short escape (JSON forbids them raw) and lone UTF-16 surrogates (a
// reply may carry one as a \u escape, and it has no UTF-8 form). Written as
// their \u escapes they keep their value, so two such keys stay distinct and in
// order.
bool needsUnicodeEscape(QChar c)
{
    // U+0001 and U+DC00 qualify; a tab does too, but escaped() has already turned it into \t.
    return c.unicode() < 0x20 || c.isSurrogate();
}

QString unicodeEscape(QChar c)
{
    return u"\\u"_qs + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
}

QString escapedRemaining(const QString &s)
{
    if (std::none_of(s.cbegin(), s.cend(), needsUnicodeEscape))
        return s;
    QString out;
    out.reserve(s.size() + 8);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out += c;
            out += s.at(++i);
        } else if (needsUnicodeEscape(c)) {
            out += unicodeEscape(c);
        } else {
            out += c;
        }
    }
    return out;
}

QString escaped(QString s)
{
    // The backslash is doubled first: done later, it would also double the backslashes the other
    // replacements add, so a tab would become three characters instead of the two of \t.
    s.replace(u"\\"_qs, u"\\\\"_qs);
    s.replace(u"\""_qs, u"\\\""_qs);
    s.replace(u"\b"_qs, u"\\b"_qs);
    s.replace(u"\f"_qs, u"\\f"_qs);
    s.replace(u"\n"_qs, u"\\n"_qs);
    s.replace(u"\r"_qs, u"\\r"_qs);
    s.replace(u"\t"_qs, u"\\t"_qs);
    return u'"' + escapedRemaining(s) + u'"';
}

// Appends data's JSON to out; on the first value it cannot write it returns false and leaves out
// half written, which serialize then discards.
bool write(const QVariant &data, QString &out)
{
    switch (data.typeId()) {
    case QMetaType::UnknownType:
        out += u"null";
        return true;
    case QMetaType::QVariantMap: {
        // QVariantMap is ordered by key, so members come out in ascending key order; an empty map
        // writes "{  }" with two spaces.
        const QVariantMap map = data.toMap();
        out += u"{ ";
        bool first = true;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!first)
                out += u", ";
            first = false;
            out += escaped(it.key()) + u" : ";
            if (!write(it.value(), out))
                return false;
        }
        out += u" }";
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = data.toList();
        out += u"[ ";
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += u", ";
            if (!write(list.at(i), out))
                return false;
        }
        out += u" ]";
        return true;
    }
    case QMetaType::QString:
        out += escaped(data.toString());
        return true;
    case QMetaType::Bool:
        out += data.toBool() ? u"true" : u"false";
        return true;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Signed types go through qlonglong and unsigned ones through qulonglong, so 2^64-1 is
        // written in full rather than as -1.
        out += QString::number(data.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out += QString::number(data.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = data.toDouble();
        if (!std::isfinite(value))
            return false; // JSON has no text for these
        // Twenty significant digits, more than the 17 a double needs to read back unchanged; 0.1
        // is written as 0.10000000000000000555.
        QString text = QString::number(value, 'g', 20);
        if (std::signbit(value) && !text.startsWith(u'-'))
            text.prepend(u'-'); // negative zero keeps its sign
        // Keeps integral doubles recognisable, as the reader parses text without '.' or 'e' as an
        // integer: 3.0 gives "3" and becomes "3.0", and -0.0 becomes "-0.0".
        if (!text.contains(u'.') && !text.contains(u'e'))
            text += u".0";
        out += text;
        return true;
    }
    default:
        return false;
    }
}

// ---- reader ----------------------------------------------------------------

class Reader
{
public:
    // Holds a reference to text, so the string must outlive the reader; parse keeps both for one
    // call.
    explicit Reader(const QString &text)
        : m_text(text)
    {}

    QVariant value(int depth, bool &ok)
    {
        skipSpace();
        if (atEnd())
            return fail(ok);
        const QChar c = m_text.at(m_pos);
        if (c == u'{')
            return object(depth, ok);
        if (c == u'[')
            return array(depth, ok);
        if (c == u'"')
            return string(ok);
        if (c == u'-' || c.isDigit())
            return number(ok);
        // Literals match by prefix only: "truex" at top level yields true and leaves the x unread,
        // while inside an array the x then fails the separator check.
        if (consumeWord(u"true"))
            return QVariant(true);
        if (consumeWord(u"false"))
            return QVariant(false);
        if (consumeWord(u"null"))
            return QVariant();
        return fail(ok);
    }

private:
    // Callers return as soon as ok is false, and nothing inside the reader sets it back to true.
    QVariant fail(bool &ok)
    {
        ok = false;
        return {};
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_pos;
        }
    }

    bool consumeWord(QStringView word)
    {
        if (QStringView(m_text).mid(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    bool consume(QChar c)
    {
        skipSpace();
        if (atEnd() || m_text.at(m_pos) != c)
            return false;
        ++m_pos;
        return true;
    }

    QVariant object(int depth, bool &ok)
    {
        // Top level is depth 0 and each container passes depth + 1, so at most MaxDepth containers
        // nest; a 257th opening bracket fails.
        if (depth >= JsonCodec::MaxDepth)
            return fail(ok);
        ++m_pos; // '{'
        QVariantMap map;
        if (consume(u'}'))
            return map;
        // A trailing comma fails: after "," the next non-space character must be a key's quote.
        do {
            skipSpace();
            if (atEnd() || m_text.at(m_pos) != u'"')
                return fail(ok);
            const QString key = string(ok).toString();
            if (!ok || !consume(u':'))
                return fail(ok);
            const QVariant member = value(depth + 1, ok);
            if (!ok)
                return {};
            // A duplicate key replaces the earlier value, so the last one wins.
            map.insert(key, member);
        } while (consume(u','));
        if (!consume(u'}'))
            return fail(ok);
        return map;
    }

    QVariant array(int depth, bool &ok)
    {
        if (depth >= JsonCodec::MaxDepth)
            return fail(ok);
        ++m_pos; // '['
        QVariantList list;
        if (consume(u']'))
            return list;
        do {
            const QVariant element = value(depth + 1, ok);
            if (!ok)
                return {};
            list.append(element);
        } while (consume(u','));
        if (!consume(u']'))
            return fail(ok);
        return list;
    }

    QVariant string(bool &ok)
    {
        ++m_pos; // opening quote
        QString out;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (atEnd())
                break;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                if (m_pos + 4 > m_text.size())
                    return fail(ok);
                for (int i = 0; i < 4; ++i) {
                    // Exactly four ASCII hex digits are needed; a character outside Latin-1
                    // converts to 0 and fails the check.
                    if (!std::isxdigit(static_cast<unsigned char>(m_text.at(m_pos + i).toLatin1())))
                        return fail(ok);
                }
                const uint unit = QStringView(m_text).mid(m_pos, 4).toUInt(nullptr, 16);
                m_pos += 4;
                // Each escape yields one UTF-16 unit, so the two escapes of a pair join into one
                // character and a lone surrogate stays as it is.
                out += QChar(char16_t(unit));
                break;
            }
            default:
                return fail(ok);
            }
        }
        return fail(ok); // unterminated
    }

    QVariant number(bool &ok)
    {
        static const QString numberChars = QStringLiteral("0123456789+-.eE");
        const qsizetype start = m_pos;
        // Takes the longest run of number characters without checking its form; the conversion
        // below rejects runs such as "1-2" or a lone "-".
        while (!atEnd() && numberChars.contains(m_text.at(m_pos)))
            ++m_pos;
        const QStringView text = QStringView(m_text).mid(start, m_pos - start);
        bool converted = false;
        QVariant result;
        // The type follows the text: "5" gives qulonglong 5, "-5" qlonglong -5, "5e0" double 5.0;
        // an integer out of range, e.g. 18446744073709551616, fails conversion and so the parse.
        if (text.contains(u'.') || text.contains(u'e') || text.contains(u'E')) {
            const double d = text.toDouble(&converted);
            result = d;
        } else if (text.startsWith(u'-')) {
            const qlonglong v = text.toLongLong(&converted);
            result = v;
        } else {
            const qulonglong v = text.toULongLong(&converted);
            result = v;
        }
        if (!converted)
            return fail(ok);
        return result;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

} // namespace

QVariant JsonCodec::parse(const QString &json, bool &ok)
{
    ok = true;
    Reader reader(json);
    QVariant result = reader.value(0, ok);
    if (!ok)
        return {};
    return result;
}

QVariant JsonCodec::parse(const QString &json)
{
    bool ok = false;
    return parse(json, ok);
}

QByteArray JsonCodec::serialize(const QVariant &data, bool &ok)
{
    QString out;
    ok = write(data, out);
    if (!ok)
        return {};
    return out.toUtf8();
}

QByteArray JsonCodec::serialize(const QVariant &data)
{
    bool ok = false;
    return serialize(data, ok);
}
