#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

// The head of an HTTP/1.x answer (status line and header fields), read from
// the bytes a connection delivered. Anything it cannot read with certainty is
// refused: a download must never take an error page or a misframed body for
// the file.
class HttpResponseHead
{
public:
    enum class Result { Incomplete, Complete, Malformed };

    // A head larger than this is refused rather than held.
    static constexpr qsizetype MaxSize = 64 * 1024;

    struct ContentRange
    {
        qint64 first = 0;
        qint64 last = 0;
        qint64 total = -1; // -1 when the server gave "*"
    };

    // Reads a head from the start of data. On Complete, *used is the number
    // of bytes it took; the body starts right after them.
    Result parse(QByteArrayView data, qsizetype *used);

    int status() const { return m_status; }
    // Every field of that name (case-insensitive), joined by ", "; empty when none.
    QByteArray header(QByteArrayView name) const;
    // The announced body length, -1 when none was announced.
    qint64 contentLength() const { return m_contentLength; }
    // The body comes in chunks (the only transfer coding taken).
    bool isChunked() const { return m_chunked; }

    // "bytes first-last/total" (or ".../*"); nothing when it is anything else.
    static std::optional<ContentRange> parseContentRange(QByteArrayView value);

private:
    bool parseStatusLine(QByteArrayView line);
    bool parseField(QByteArrayView line);
    bool parseFraming();

    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
};
