/*
 * Serves oversized or endless bodies by writing one shared 64 KiB block of 'M' bytes again and
 * again, until MaxBytes have gone out or the client stops reading.
 */
#include "SimLargeBody.h"

#include <httplib.h>

#include <QByteArray>

namespace {
const QByteArray &chunk()
{
    static const QByteArray bytes(64 * 1024, 'M');
    return bytes;
}

bool write(size_t offset, httplib::DataSink &sink)
{
    // offset counts the bytes already sent. MaxBytes is a multiple of 64 KiB, so the stream stops
    // at exactly MaxBytes and the announced terabyte is never reached.
    if (qint64(offset) >= SimLargeBody::MaxBytes)
        return false;
    return sink.write(chunk().constData(), size_t(chunk().size()));
}
} // namespace

bool SimLargeBody::serve(const QString &path, httplib::Response &res)
{
    // Takes the folder just above the file name; for /download/huge/x.run that is "huge".
    const QString folder = path.section(u'/', -2, -2);
    if (folder == QLatin1String("huge")) {
        res.set_content_provider(
            size_t(AnnouncedBytes), "application/octet-stream",
            [](size_t offset, size_t, httplib::DataSink &sink) { return write(offset, sink); });
        return true;
    }
    if (folder == QLatin1String("endless")) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [](size_t offset, httplib::DataSink &sink) { return write(offset, sink); });
        return true;
    }
    return false;
}
