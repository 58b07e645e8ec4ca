#pragma once

#include "HttpBodyDecoder.h"
#include "HttpResponseHead.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QTcpSocket;

// One HTTP/1.1 GET on a socket of its own, on the calling thread: a
// QSslSocket for https (peer verified against the address's host name), a
// QTcpSocket for http, through the application's proxy as any socket. One
// request per connection. Redirects are followed (never from https to http);
// 1xx answers are passed over. The body's bytes are handed out as they come,
// without a copy: a download on a busy machine goes as fast as the socket,
// with no second thread to hand the bytes over.
class HttpFetch : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxRedirects = 5;
    // QNetworkAccessManager's own when a request names none, as the downloads
    // went before: a server that sorts its clients by it sees no change.
    static constexpr const char *UserAgent = "Mozilla/5.0";

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // headers go out with every request, redirected ones included.
    HttpFetch(const QUrl &url, const Headers &headers, QObject *parent = nullptr);
    ~HttpFetch() override;

    void setSslConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // What the socket may hold before it is read.
    void setReadBufferSize(qint64 bytes) { m_readBufferSize = bytes; }
    void start();
    // Stops at once; no signal follows.
    void abort();

    // The final answer's head, once headReceived has come.
    const HttpResponseHead &head() const { return m_head; }
    // The address asked last (the one redirects led to).
    QUrl url() const { return m_url; }

    // The error the network layer reports for an HTTP error status.
    static QNetworkReply::NetworkError errorForStatus(int status);
    static QNetworkReply::NetworkError errorForSocket(QAbstractSocket::SocketError error);

signals:
    void headReceived();
    // piece stays valid only during the call.
    void bodyReceived(QByteArrayView piece);
    // The body is whole (by its length, its last chunk or the connection's end).
    void finished();
    void failed(QNetworkReply::NetworkError code);

private:
    void connectTo(const QUrl &url);
    void dropSocket();
    void sendRequest();
    void readSocket();
    void socketError(QAbstractSocket::SocketError error);
    void connectionEnded();
    // Reads heads from m_headBuffer; false while the final one is incomplete
    // or when the answer has been dealt with (failed, redirected).
    bool takeHead();
    bool redirect();
    void takeBody(QByteArrayView data);
    void finish();
    void failWith(QNetworkReply::NetworkError code);

    QUrl m_url;
    Headers m_headers;
    QSslConfiguration m_tls;
    qint64 m_readBufferSize = 0;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_headBuffer;
    HttpResponseHead m_head;
    HttpBodyDecoder m_body = HttpBodyDecoder::untilClose();
    QList<QByteArrayView> m_pieces;
    int m_redirects = 0;
    bool m_haveHead = false;
    bool m_stopped = false;
};
