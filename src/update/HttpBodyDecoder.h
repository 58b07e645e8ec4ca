#pragma once

#include <QByteArrayView>
#include <QList>

// Takes an HTTP/1.1 answer's body out of the bytes the connection delivers,
// in whatever pieces they come: framed by an announced length, by chunks, or
// by the connection's end. The body's bytes are handed back as views into the
// bytes given, never copied.
class HttpBodyDecoder
{
public:
    enum class Framing { Length, Chunked, UntilClose };

    // A chunk-size line or a trailer line longer than this is refused.
    static constexpr int MaxLineSize = 4096;

    static HttpBodyDecoder withLength(qint64 length);
    static HttpBodyDecoder chunked();
    static HttpBodyDecoder untilClose();

    // Appends the body's bytes found in data to *pieces, in order. False when
    // the framing is broken; the decoder then takes nothing more. Bytes after
    // a complete body are left alone.
    bool decode(QByteArrayView data, QList<QByteArrayView> *pieces);
    // The whole body came (never for a body that ends with the connection).
    bool isComplete() const { return m_state == State::Done; }
    Framing framing() const { return m_framing; }

private:
    enum class State {
        Size,         // hex digits of a chunk's size
        SizeTail,     // blanks after the size, up to CR or an extension
        SizeExt,      // an extension (";name=value"), up to CR
        SizeLf,       // the LF after the size line's CR
        Data,         // m_left bytes of body
        DataCr,       // the CR after a chunk's data
        DataLf,       // the LF after it
        TrailerStart, // a trailer line, or the empty line that ends the body
        Trailer,      // the rest of a trailer line, up to CR
        TrailerLf,    // the LF after a trailer line's CR
        EndLf,        // the LF of the empty line that ends the body
        Done,
        Broken,
    };

    HttpBodyDecoder(Framing framing, State state, qint64 left);
    bool decodeChunked(QByteArrayView data, QList<QByteArrayView> *pieces);
    // Steps one framing byte; false when it breaks the framing.
    bool step(char c);

    Framing m_framing;
    State m_state;
    qint64 m_left;      // body bytes still to come in the length or the chunk
    int m_lineSize = 0; // bytes in the current size or trailer line
    int m_digits = 0;   // hex digits of the current size
};
