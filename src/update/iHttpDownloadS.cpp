#include "iHttpDownloadS.h"

#include "HttpFetch.h"
#include "TrustedTls.h"
#include "UpdateLog.h"
#include "httpget.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

iHttpDownloadS::iHttpDownloadS(QObject *parent)
    : QObject(parent)
    , m_stallTimer(new QTimer(this))
{
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &iHttpDownloadS::handleTimeOut);
}

iHttpDownloadS::~iHttpDownloadS()
{
    dropReply();
}

bool iHttpDownloadS::refuse(const QString &text)
{
    m_errorText = text;
    qCWarning(lcUpdate) << "download not started:" << text;
    return false;
}

bool iHttpDownloadS::start(const QUrl &url, const QString &folder)
{
    dropReply();
    m_stallTimer->stop();
    m_file.close();
    m_errorText.clear();

    if (!url.isValid())
        return refuse(QStringLiteral("Error:URL has specify a invalid name."));
    // https is taken as well: the transport then protects the download too.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return refuse(QStringLiteral("Error:URL must start with 'http:'"));
    if (url.path().isEmpty())
        return refuse(QStringLiteral("Error:URL's path is empty."));
    QDir().mkpath(folder);
    // A plain name only: an address cannot make the file land elsewhere.
    const QString name = httpget::plainFileName(url.fileName());
    if (name.isEmpty() || folder.isEmpty())
        return refuse(QStringLiteral("Error:invalid filePath."));
    const QString path = QDir(folder).filePath(name);
    // The disk is checked first: a full disk would fail the trade journal.
    if (!hasRoomFor(folder, 0))
        return refuse(QStringLiteral("Error:not enough disk space."));
    m_file.setFileName(path);
    // Unbuffered: no second buffer between the network's blocks and the disk.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return refuse(QStringLiteral("Error:Cannot open file."));
    m_written = 0;

    m_url = url;
    m_filePath = path;
    m_stalls = 0;
    m_expectedSize = -1;
    m_roomCheckedUpTo = 0;
    m_sinceProgress.invalidate();
    sendRequest();
    return true;
}

void iHttpDownloadS::sendRequest()
{
    m_requestOffset = m_written;
    // Byte offsets must be those of the file itself, never of a compressed form.
    HttpFetch::Headers headers{{"Accept-Encoding", "identity"}};
    if (m_requestOffset > 0)
        headers.append({"Range", "bytes=" + QByteArray::number(m_requestOffset) + '-'});
    m_fetch = new HttpFetch(m_url, headers, this);
    // Taken for an http address as well: a redirect may lead to https.
    m_fetch->setSslConfiguration(TrustedTls::configuration());
    m_fetch->setReadBufferSize(ReadBufferSize);
    connect(m_fetch, &HttpFetch::headReceived, this, &iHttpDownloadS::acceptAnswer);
    connect(m_fetch, &HttpFetch::bodyReceived, this, &iHttpDownloadS::takeBytes);
    connect(m_fetch, &HttpFetch::finished, this, &iHttpDownloadS::replyFinished);
    connect(m_fetch, &HttpFetch::failed, this, &iHttpDownloadS::slotError);
    m_fetch->start();
    // A server that never answers stalls as well.
    m_sinceData.start();
    m_stallTimer->start(m_stallMs);
}

void iHttpDownloadS::acceptAnswer()
{
    const HttpResponseHead &head = m_fetch->head();
    const int status = head.status();
    if (status >= 400) {
        // The error page is not the file.
        slotError(HttpFetch::errorForStatus(status));
        return;
    }
    if (m_requestOffset > 0 && status == 206) {
        const auto range = HttpResponseHead::parseContentRange(head.header("content-range"));
        if (!range || range->first != m_requestOffset) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("Error:invalid Content-Range."));
            return;
        }
        // "*": the size stays what the first answer announced, if it did.
        if (range->total >= 0)
            m_expectedSize = range->total;
        if (m_expectedSize >= 0)
            fits(m_expectedSize);
        return;
    }
    if (status != 200) {
        fail(QNetworkReply::ProtocolFailure,
             QStringLiteral("Error:unexpected HTTP status %1.").arg(status));
        return;
    }
    if (m_requestOffset > 0) {
        // The server sends the whole file again: start the file again with it.
        qCInfo(lcUpdate) << "range not honoured, downloading from the start";
        m_file.resize(0);
        m_file.seek(0);
        m_written = 0;
        m_requestOffset = 0;
    }
    m_expectedSize = head.contentLength();
    if (m_expectedSize >= 0)
        fits(m_expectedSize);
}

bool iHttpDownloadS::fits(qint64 size)
{
    if (size > m_maxSize) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Error:file too large."));
        return false;
    }
    // Only what is still to come needs room.
    if (!hasRoomFor(QFileInfo(m_filePath).absolutePath(), size - m_written)) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Error:not enough disk space."));
        return false;
    }
    m_roomCheckedUpTo = qMax(m_roomCheckedUpTo, size);
    return true;
}

bool iHttpDownloadS::hasRoomFor(const QString &folder, qint64 bytes) const
{
    const QStorageInfo disk(folder);
    return !disk.isValid() || disk.bytesAvailable() - qMax<qint64>(bytes, 0) >= m_diskReserve;
}

void iHttpDownloadS::takeBytes(QByteArrayView piece)
{
    if (!write(piece))
        return;
    m_stalls = 0;
    m_sinceData.start();
    reportProgress(false);
}

bool iHttpDownloadS::write(QByteArrayView piece)
{
    // An unannounced or a lying length is held to the cap as the bytes come;
    // the disk is asked again only once per RoomCheckStep beyond what an
    // announced size already reserved.
    const qint64 after = m_written + piece.size();
    if (after > m_maxSize) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Error:file too large."));
        return false;
    }
    // The step ahead stops at the cap: a body without a length under a cap
    // below one step would otherwise be refused at its first byte.
    if (after > m_roomCheckedUpTo && !fits(qMin(after + RoomCheckStep, m_maxSize)))
        return false;
    // The file is unbuffered: the socket's block goes to the disk as it is.
    if (m_file.write(piece.data(), piece.size()) != piece.size()) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Error:Cannot write file."));
        return false;
    }
    m_written = after;
    return true;
}

void iHttpDownloadS::reportProgress(bool always)
{
    if (!always && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < ProgressEveryMs)
        return;
    m_sinceProgress.start();
    emit mydownloadProgress(m_written, m_expectedSize);
}

void iHttpDownloadS::handleTimeOut()
{
    if (!m_fetch)
        return;
    // Data came meanwhile: the time without data counts from its last piece.
    const qint64 left = m_stallMs - m_sinceData.elapsed();
    if (left > 0) {
        m_stallTimer->start(int(left));
        return;
    }
    dropReply();
    if (++m_stalls > StallRetries) {
        fail(QNetworkReply::TimeoutError, QStringLiteral("Error:download stalled."));
        return;
    }
    qCInfo(lcUpdate) << "no data for" << m_stallMs << "ms, asking again from byte" << m_written;
    sendRequest();
}

void iHttpDownloadS::replyFinished()
{
    if (!m_fetch)
        return;
    dropReply();
    m_stallTimer->stop();
    const qint64 size = m_written;
    if (size == 0) {
        fail(QNetworkReply::UnknownContentError, QStringLiteral("Error:file is empty."));
        return;
    }
    if (m_expectedSize >= 0 && size != m_expectedSize) {
        fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Error:file is incomplete."));
        return;
    }
    m_file.close();
    m_expectedSize = size;
    reportProgress(true);
    emit downloadFinished();
}

void iHttpDownloadS::slotError(QNetworkReply::NetworkError code)
{
    fail(code, QStringLiteral("Error:NetworkError code:%1").arg(int(code)));
}

void iHttpDownloadS::fail(QNetworkReply::NetworkError code, const QString &text)
{
    m_errorText = text;
    qCWarning(lcUpdate) << "download failed:" << text;
    m_stallTimer->stop();
    dropReply();
    m_file.close();
    // A partial file is of no use to anyone and may be large.
    if (!m_filePath.isEmpty())
        QFile::remove(m_filePath);
    emit downloadError(code);
}

void iHttpDownloadS::dropReply()
{
    HttpFetch *fetch = std::exchange(m_fetch, nullptr);
    if (!fetch)
        return;
    disconnect(fetch, nullptr, this, nullptr);
    fetch->abort();
    // It may be handing out bytes right now.
    fetch->deleteLater();
}

void iHttpDownloadS::cancel()
{
    m_stallTimer->stop();
    dropReply();
    m_file.close();
    if (!m_filePath.isEmpty())
        QFile::remove(m_filePath);
}
