/*
 * Reads a response head line by line from bytes that may still be arriving. parse resets every
 * result, takes the status line, reads fields up to the empty line, and lets parseFraming choose
 * between chunks and a length. Each call starts again from the first byte, so the caller can pass
 * the grown buffer again. Fields keep their arrival order, with lowercased names and trimmed
 * values; header joins repeated fields of one name.
 */
#include "HttpResponseHead.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of digits only, without sign or blanks, that fits.
std::optional<qint64> decimal(QByteArrayView text)
{
    // Over 18 digits is refused, since 19 digits can pass qint64's maximum while 18 nines stay
    // below it.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    // These are the token bytes besides letters and digits; any other byte, blanks included,
    // refuses a field name.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

} // namespace

HttpResponseHead::Result HttpResponseHead::parse(QByteArrayView data, qsizetype *used)
{
    // Every result is reset first, so an Incomplete or Malformed call keeps no fields from an
    // earlier head.
    m_status = 0;
    m_fields.clear();
    m_contentLength = -1;
    m_chunked = false;
    qsizetype at = 0;
    bool first = true;
    while (true) {
        const qsizetype end = data.indexOf('\n', at);
        // With no line end yet, a buffer already past MaxSize can never become a head that is
        // accepted.
        if (end < 0)
            return data.size() > MaxSize ? Result::Malformed : Result::Incomplete;
        // A line end at or past MaxSize puts the head over the limit.
        if (end >= MaxSize)
            return Result::Malformed;
        // Lines end in CRLF; a bare LF is taken as well, a lone CR never.
        QByteArrayView line = data.sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        // A CR anywhere but at the end of the line, or a NUL, refuses the head.
        if (line.contains('\r') || line.contains('\0'))
            return Result::Malformed;
        // at moves past the LF, so on Complete it also counts the empty line's end.
        at = end + 1;
        if (first) {
            if (!parseStatusLine(line))
                return Result::Malformed;
            first = false;
            continue;
        }
        // The empty line ends the head; the body starts at at.
        if (line.isEmpty())
            break;
        if (!parseField(line))
            return Result::Malformed;
    }
    if (!parseFraming())
        return Result::Malformed;
    *used = at;
    return Result::Complete;
}

bool HttpResponseHead::parseStatusLine(QByteArrayView line)
{
    // "HTTP/1.1 206 Partial Content"; the reason may be empty.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return false;
    const QByteArrayView code = line.sliced(9, 3);
    // Only a space or the end of the line may follow the three digits; 'HTTP/1.1 2000' is refused.
    if (line.size() > 12 && line[12] != ' ')
        return false;
    const auto status = decimal(code);
    // The status must lie from 100 to 599.
    if (!status || *status < 100 || *status > 599)
        return false;
    m_status = int(*status);
    return true;
}

bool HttpResponseHead::parseField(QByteArrayView line)
{
    // A folded line continues the field before it; folding is not taken, as
    // two readers of it may disagree where a field ends.
    const qsizetype colon = line.indexOf(':');
    // A colon at 0 means an empty name. A line without a colon, a folded continuation included, is
    // refused.
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon);
    // A blank before the colon is not a token byte, so 'Name : v' is refused.
    for (char c : name) {
        if (!isTokenChar(c))
            return false;
    }
    // Names are lowercased so that lookups ignore case; a value may be empty.
    m_fields.append({name.toByteArray().toLower(), trimmed(line.sliced(colon + 1)).toByteArray()});
    return true;
}

bool HttpResponseHead::parseFraming()
{
    // Repeated Transfer-Encoding fields are joined, so two 'chunked' fields read 'chunked,
    // chunked' and are refused.
    const QByteArray coding = header("transfer-encoding").toLower();
    if (!coding.isEmpty()) {
        // Bytes under any other coding would not be the file's bytes.
        if (coding != "chunked")
            return false;
        m_chunked = true;
        return true; // the chunks frame the body, whatever the length says
    }
    // Repeated lengths must agree ("Content-Length: 5, 5" included).
    for (const auto &[name, value] : std::as_const(m_fields)) {
        if (name != "content-length")
            continue;
        // Each comma-separated part counts: '5, 5' passes, while '5, 6' or an empty part fails.
        for (const QByteArray &part : value.split(',')) {
            const auto length = decimal(trimmed(part));
            if (!length || (m_contentLength >= 0 && *length != m_contentLength))
                return false;
            m_contentLength = *length;
        }
    }
    return true;
}

QByteArray HttpResponseHead::header(QByteArrayView name) const
{
    // Gives an empty array both when the field is absent and when its value is empty.
    const QByteArray key = name.toByteArray().toLower();
    QByteArray joined;
    for (const auto &[field, value] : m_fields) {
        if (field != key)
            continue;
        if (!joined.isEmpty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

std::optional<HttpResponseHead::ContentRange>
HttpResponseHead::parseContentRange(QByteArrayView value)
{
    value = trimmed(value);
    if (!value.startsWith("bytes "))
        return std::nullopt;
    value = value.sliced(6);
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.indexOf('/');
    // The slash must come after the dash; after the prefix, '0-99/200' has its dash at 1 and its
    // slash at 4.
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const auto first = decimal(value.first(dash));
    const auto last = decimal(value.sliced(dash + 1, slash - dash - 1));
    const QByteArrayView totalText = value.sliced(slash + 1);
    const auto total = totalText == "*" ? std::optional<qint64>(-1) : decimal(totalText);
    // Refused when last comes before first, or when last is at or past a known total; '0-200/200'
    // fails, '0-199/200' passes.
    if (!first || !last || !total || *last < *first || (*total >= 0 && *last >= *total))
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}
