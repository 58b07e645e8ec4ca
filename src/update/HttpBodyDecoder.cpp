/*
 * Separates an HTTP/1.1 body from the bytes of each delivery without copying them. The factories
 * pick the framing and the first state. decode hands out views of body bytes. A chunked body is
 * walked by decodeChunked, which slices data runs whole and feeds every framing byte to step one
 * at a time. State, bytes left, line length and digit count persist between calls, so a size line
 * or CRLF split across two deliveries resumes where it stopped. Once Broken, every call returns
 * false; once Done, later bytes are ignored.
 */
#include "HttpBodyDecoder.h"

namespace {

// Gives the value of one hex digit in either case and -1 for any other byte; for example 'B' gives
// 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Fifteen hex digits stay below 2^60: a size never overflows.
constexpr int MaxSizeDigits = 15;

} // namespace

HttpBodyDecoder::HttpBodyDecoder(Framing framing, State state, qint64 left)
    : m_framing(framing)
    , m_state(state)
    , m_left(left)
{}

HttpBodyDecoder HttpBodyDecoder::withLength(qint64 length)
{
    // A length of zero or below gives a decoder that is already Done, so decode returns true
    // without appending anything.
    return HttpBodyDecoder(Framing::Length, length > 0 ? State::Data : State::Done, length);
}

HttpBodyDecoder HttpBodyDecoder::chunked()
{
    // Starts on the first size line with nothing counted; m_left then builds up the size from its
    // digits.
    return HttpBodyDecoder(Framing::Chunked, State::Size, 0);
}

HttpBodyDecoder HttpBodyDecoder::untilClose()
{
    // m_left stays -1 and is never read for this framing.
    return HttpBodyDecoder(Framing::UntilClose, State::Data, -1);
}

bool HttpBodyDecoder::decode(QByteArrayView data, QList<QByteArrayView> *pieces)
{
    if (m_state == State::Broken)
        return false;
    // An empty delivery changes nothing. Done is tested before the framing switch, so bytes after
    // a complete body are never returned.
    if (m_state == State::Done || data.isEmpty())
        return true;
    switch (m_framing) {
    case Framing::UntilClose:
        // Every byte is body. This framing never reaches Done, so isComplete stays false.
        pieces->append(data);
        return true;
    case Framing::Length: {
        // Takes at most what is still owed. With 10 left and 25 given, 10 go out and the 15 after
        // them are left alone.
        const qsizetype take = qsizetype(qMin<qint64>(m_left, data.size()));
        pieces->append(data.first(take));
        m_left -= take;
        if (m_left == 0)
            m_state = State::Done;
        return true;
    }
    case Framing::Chunked:
        break;
    }
    return decodeChunked(data, pieces);
}

bool HttpBodyDecoder::decodeChunked(QByteArrayView data, QList<QByteArrayView> *pieces)
{
    // at is the next unread byte. The loop stops at the end of data, or as soon as the final CRLF
    // has set Done.
    qsizetype at = 0;
    while (at < data.size() && m_state != State::Done) {
        if (m_state == State::Data) {
            // A data run goes out as one slice; m_left is the chunk size that step counted.
            const qsizetype take = qsizetype(qMin<qint64>(m_left, data.size() - at));
            pieces->append(data.sliced(at, take));
            at += take;
            m_left -= take;
            if (m_left == 0)
                m_state = State::DataCr;
            continue;
        }
        // Each other state takes exactly one framing byte. A refused byte makes the decoder Broken
        // for good.
        if (!step(data[at++])) {
            m_state = State::Broken;
            return false;
        }
    }
    return true;
}

bool HttpBodyDecoder::step(char c)
{
    // Only size and trailer lines count towards MaxLineSize; the CR and LF states around data are
    // single bytes.
    const bool lineByte = m_state == State::Size || m_state == State::SizeTail ||
                          m_state == State::SizeExt || m_state == State::Trailer ||
                          m_state == State::TrailerStart;
    if (lineByte && ++m_lineSize > MaxLineSize)
        return false;
    switch (m_state) {
    case State::Size:
        if (const int digit = hexValue(c); digit >= 0) {
            if (++m_digits > MaxSizeDigits)
                return false;
            // For example, '1A' gives 1 and then 1*16+10 = 26 body bytes.
            m_left = m_left * 16 + digit;
            return true;
        }
        // A line with no digits is refused. Otherwise the first non-digit is run again in
        // SizeTail, so in '1A;x' the size ends at ';'.
        if (m_digits == 0)
            return false;
        m_state = State::SizeTail;
        return step(c);
    case State::SizeTail:
        if (c == '\r')
            m_state = State::SizeLf;
        else if (c == ';')
            m_state = State::SizeExt;
        // Blanks keep the state. CR and ';' move it on and are accepted. Any other byte, a bare LF
        // included, breaks the framing.
        return c == '\r' || c == ';' || c == ' ' || c == '\t';
    case State::SizeExt:
        // An extension says nothing about the bytes; it is passed over.
        if (c == '\r')
            m_state = State::SizeLf;
        return c != '\n';
    case State::SizeLf:
        if (c != '\n')
            return false;
        // Resets the per-line counters; m_left now holds the full chunk size.
        m_lineSize = 0;
        m_digits = 0;
        // A size of zero is the last chunk: trailers or the ending empty line follow instead of
        // data.
        m_state = m_left > 0 ? State::Data : State::TrailerStart;
        return true;
    case State::DataCr:
        m_state = State::DataLf;
        // Each chunk's data must be followed by exactly CR and then LF.
        return c == '\r';
    case State::DataLf:
        m_state = State::Size;
        return c == '\n';
    case State::TrailerStart:
        // An empty line ends the body. Any other first byte starts a trailer line, whose content
        // is passed over.
        if (c == '\r') {
            m_state = State::EndLf;
            return true;
        }
        m_state = State::Trailer;
        return c != '\n';
    case State::Trailer:
        if (c == '\r')
            m_state = State::TrailerLf;
        else if (c == '\n')
            return false;
        return true;
    case State::TrailerLf:
        // The count restarts for each trailer line, so MaxLineSize holds per line.
        m_lineSize = 0;
        m_state = State::TrailerStart;
        return c == '\n';
    case State::EndLf:
        m_state = State::Done;
        return c == '\n';
    case State::Data:
    case State::Done:
    case State::Broken:
        break;
    }
    // Data, Done and Broken never take a framing byte, so reaching them returns false.
    return false;
}
