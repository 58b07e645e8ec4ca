/*
 * Makes one GET per connection and follows a redirect by opening a new connection. connectTo opens
 * the socket, and sendRequest writes the request once the socket is connected or encrypted.
 * readSocket collects bytes in m_headBuffer until takeHead has the final head and has picked a
 * body decoder; takeBody then hands each decoded piece out through bodyReceived. Every ending path
 * (finish, failWith, abort, the destructor) sets m_stopped. The flag is checked after headReceived
 * and after each bodyReceived, since a receiver may abort during the emit.
 */
#include "HttpFetch.h"

#include "UpdateLog.h"

#include <QSslSocket>

namespace {

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

bool isRedirect(int status)
{
    // Only these statuses redirect; 300 and 305 are handed on as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

HttpFetch::HttpFetch(const QUrl &url, const Headers &headers, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_headers(headers)
{}

HttpFetch::~HttpFetch()
{
    // Same teardown as abort; no signal is emitted from here.
    m_stopped = true;
    dropSocket();
}

void HttpFetch::start()
{
    connectTo(m_url);
}

void HttpFetch::abort()
{
    m_stopped = true;
    dropSocket();
}

void HttpFetch::dropSocket()
{
    // m_socket is cleared first, so a second call finds nothing to drop. deleteLater is used
    // because this may run inside one of the socket's own signals.
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    // Disconnected before the abort, so the abort's own disconnected or error signals never reach
    // this object.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HttpFetch::connectTo(const QUrl &url)
{
    // Each connection gets a new socket. The head state is reset so the new answer is read from
    // its start.
    dropSocket();
    m_url = url;
    m_headBuffer.clear();
    m_haveHead = false;
    const bool tls = isHttps(url);
    QSslSocket *secure = tls ? new QSslSocket(this) : nullptr;
    m_socket = secure ? secure : new QTcpSocket(this);
    // With the default 0 the socket's buffer is unlimited. A limit holds back reading until
    // readSocket drains the buffer.
    m_socket->setReadBufferSize(m_readBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpFetch::readSocket);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpFetch::socketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpFetch::connectionEnded);
    // port falls back to 443 or 80 when the address names none.
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (secure) {
        // SSL errors are never ignored: the handshake then fails.
        secure->setSslConfiguration(m_tls);
        connect(secure, &QSslSocket::encrypted, this, &HttpFetch::sendRequest);
        // The request waits for encrypted rather than connected, so nothing is written before the
        // handshake succeeds.
        secure->connectToHostEncrypted(url.host(), port);
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &HttpFetch::sendRequest);
        m_socket->connectToHost(url.host(), port);
    }
}

void HttpFetch::sendRequest()
{
    QByteArray target =
        m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal holds colons and goes in brackets. A port other than the scheme's default is
    // appended, as in h:8443.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() >= 0 && m_url.port() != (isHttps(m_url) ? 443 : 80))
        host += ':' + QByteArray::number(m_url.port());
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: " + UserAgent + "\r\nConnection: close\r\n";
    // The caller's headers follow the fixed ones as given, on every connection including
    // redirected ones.
    for (const auto &[name, value] : std::as_const(m_headers))
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    m_socket->write(request);
}

void HttpFetch::readSocket()
{
    if (m_stopped || !m_socket)
        return;
    // The socket hands over the blocks it holds; the body's bytes are views
    // into them, so this one block stays alive while they are handed out.
    const QByteArray data = m_socket->readAll();
    if (m_haveHead) {
        // Once the head is known, each block goes straight to the decoder.
        takeBody(data);
        return;
    }
    // A head may come split across reads, so bytes gather here until takeHead has a whole one.
    m_headBuffer += data;
    if (!takeHead())
        return;
    // Whatever followed the head in the same read is the start of the body. It is moved out first,
    // so m_headBuffer stays empty for the rest of the answer.
    const QByteArray rest = std::exchange(m_headBuffer, {});
    takeBody(rest);
}

bool HttpFetch::takeHead()
{
    while (true) {
        qsizetype used = 0;
        // parse reads the buffer from its first byte on every call, so an incomplete head is read
        // again whole after the next read.
        switch (m_head.parse(m_headBuffer, &used)) {
        case HttpResponseHead::Result::Incomplete:
            return false;
        case HttpResponseHead::Result::Malformed:
            qCWarning(lcUpdate) << "malformed answer head from" << m_url.host();
            failWith(QNetworkReply::ProtocolFailure);
            return false;
        case HttpResponseHead::Result::Complete:
            break;
        }
        // Drops the interim head and loops, because the final head may already sit behind a 100 in
        // the same buffer.
        m_headBuffer.remove(0, used);
        // "100 Continue" and the like come before the answer itself.
        if (m_head.status() >= 200 || m_head.status() == 101)
            break;
    }
    // A redirect status without a Location is treated as the final answer and its body is handed
    // out.
    if (isRedirect(m_head.status()) && !m_head.header("location").isEmpty())
        return redirect();
    m_haveHead = true;
    const int status = m_head.status();
    // Chunks take precedence over Content-Length. 204 and 304 carry no body, whatever they
    // announce. With neither a length nor chunks, the body runs to the end of the connection.
    if (m_head.isChunked())
        m_body = HttpBodyDecoder::chunked();
    else if (status == 204 || status == 304)
        m_body = HttpBodyDecoder::withLength(0);
    else if (m_head.contentLength() >= 0)
        m_body = HttpBodyDecoder::withLength(m_head.contentLength());
    else
        m_body = HttpBodyDecoder::untilClose();
    emit headReceived();
    // A receiver of headReceived may abort; then the rest of the buffer is not decoded.
    return !m_stopped;
}

bool HttpFetch::redirect()
{
    // A relative Location is resolved against the current address, and its fragment is dropped.
    const QUrl next =
        m_url.resolved(QUrl::fromEncoded(m_head.header("location"))).adjusted(QUrl::RemoveFragment);
    // The count holds across the whole chain, so the sixth redirect fails.
    if (++m_redirects > MaxRedirects) {
        failWith(QNetworkReply::TooManyRedirectsError);
    } else if (!next.isValid() || next.host().isEmpty() ||
               (next.scheme() != QLatin1String("http") && !isHttps(next))) {
        failWith(QNetworkReply::ProtocolUnknownError);
    } else if (isHttps(m_url) && !isHttps(next)) {
        // The transport's protection is never given up on the way.
        failWith(QNetworkReply::InsecureRedirectError);
    } else {
        qCInfo(lcUpdate) << "redirected" << m_head.status() << "to" << next.toDisplayString();
        connectTo(next);
    }
    // Always false: the fetch has either failed or started a new connection, and either way the
    // current buffer is not read further.
    return false;
}

void HttpFetch::takeBody(QByteArrayView data)
{
    // m_pieces is reused between calls. Its views point into data, which the caller keeps alive
    // until this returns.
    m_pieces.clear();
    if (!m_body.decode(data, &m_pieces)) {
        qCWarning(lcUpdate) << "malformed chunked body from" << m_url.host();
        failWith(QNetworkReply::ProtocolFailure);
        return;
    }
    for (QByteArrayView piece : std::as_const(m_pieces)) {
        if (piece.isEmpty())
            continue;
        emit bodyReceived(piece);
        if (m_stopped)
            return;
    }
    // Only a length or chunked body completes here; an until-close body finishes in
    // connectionEnded.
    if (m_body.isComplete())
        finish();
}

void HttpFetch::socketError(QAbstractSocket::SocketError error)
{
    // A remote close is a normal end for an until-close body, so it goes to connectionEnded
    // instead of failing at once.
    if (error == QAbstractSocket::RemoteHostClosedError)
        connectionEnded();
    else if (!m_stopped)
        failWith(errorForSocket(error));
}

void HttpFetch::connectionEnded()
{
    if (m_stopped || !m_socket)
        return;
    // Bytes still held are read first, so the end of the body is not lost when the close comes
    // before the last readyRead.
    if (m_socket->bytesAvailable() > 0)
        readSocket();
    if (m_stopped)
        return;
    // Only a body without a length or chunks ends with the connection.
    if (m_haveHead && m_body.framing() == HttpBodyDecoder::Framing::UntilClose)
        finish();
    else
        failWith(QNetworkReply::RemoteHostClosedError);
}

void HttpFetch::finish()
{
    // Stopped before the socket is dropped and the signal sent, so a receiver that calls abort
    // finds nothing left to do.
    m_stopped = true;
    dropSocket();
    emit finished();
}

void HttpFetch::failWith(QNetworkReply::NetworkError code)
{
    m_stopped = true;
    dropSocket();
    emit failed(code);
}

// 429, for example, is not listed and becomes UnknownContentError; 502 becomes UnknownServerError.
QNetworkReply::NetworkError HttpFetch::errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError
                             : QNetworkReply::UnknownContentError;
    }
}

// Socket errors with no close match here become UnknownNetworkError.
QNetworkReply::NetworkError HttpFetch::errorForSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}
