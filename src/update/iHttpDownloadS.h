#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class HttpFetch;
class QTimer;

// Downloads one file (the program's installer) straight to disk, reporting
// progress. When no data arrives for a while the request is sent again with a
// Range from the bytes already written; a server that answers the whole file
// instead makes the file start again from empty. A download only finishes when
// the file holds every byte the server announced. Every download has a size
// cap and leaves room on the disk (which also holds the trade journal); a
// download that fails leaves no partial file behind. The bytes come over a
// socket on this thread (HttpFetch), straight from the socket to the file;
// redirects are followed a few times, never from https to plain http.
class iHttpDownloadS : public QObject
{
    Q_OBJECT

public:
    static constexpr int StallMs = 10000;
    // Requests sent again in a row without a single byte arriving in between
    // before the download counts as failed.
    static constexpr int StallRetries = 3;
    // What the socket may hold before the data is written out.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;
    // Progress goes out at most this often while the bytes come (a bar
    // repaints for each), and once more when the file is whole.
    static constexpr int ProgressEveryMs = 100;
    // Unless told otherwise: the most a download may bring.
    static constexpr qint64 DefaultMaxSize = 512LL * 1024 * 1024;
    // What a download leaves free on the disk it writes to.
    static constexpr qint64 DefaultDiskReserve = 64LL * 1024 * 1024;
    // Without an announced size the disk is asked again every this many bytes.
    static constexpr qint64 RoomCheckStep = 16LL * 1024 * 1024;

    explicit iHttpDownloadS(QObject *parent = nullptr);
    ~iHttpDownloadS() override;

    // Starts downloading url into folder, under the last component of the
    // address's path. False when refused; errorText() then gives the reason.
    bool start(const QUrl &url, const QString &folder);
    // Stops the download and removes its file.
    void cancel();

    QString errorText() const { return m_errorText; }
    QString filePath() const { return m_filePath; }
    bool isRunning() const { return m_fetch != nullptr; }

    // The most the next download may bring; a larger announced size is
    // refused before a byte is written, a longer body when it gets there.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    qint64 maxSize() const { return m_maxSize; }
    // The free space a download must leave on its disk.
    void setDiskReserve(qint64 bytes) { m_diskReserve = bytes; }

    // For tests: how long the download may go without data.
    void setStallTimeout(int ms) { m_stallMs = ms; }

signals:
    void mydownloadProgress(qint64 done, qint64 total);
    void downloadError(QNetworkReply::NetworkError code);
    void downloadFinished();

public slots:
    void replyFinished();
    void slotError(QNetworkReply::NetworkError code);
    void handleTimeOut();

private:
    bool refuse(const QString &text);
    void sendRequest();
    // Takes the answer's status, before its first byte is written.
    void acceptAnswer();
    void takeBytes(QByteArrayView piece);
    void dropReply();
    void fail(QNetworkReply::NetworkError code, const QString &text);
    // False (after failing the download) when size bytes in all do not fit.
    bool fits(qint64 size);
    bool hasRoomFor(const QString &folder, qint64 bytes) const;
    // Writes a piece of the body; false when the download failed.
    bool write(QByteArrayView piece);
    void reportProgress(bool always);

    HttpFetch *m_fetch = nullptr;
    QFile m_file;
    QString m_filePath;
    QUrl m_url;
    QString m_errorText;
    QTimer *m_stallTimer;
    int m_stallMs = StallMs;
    qint64 m_maxSize = DefaultMaxSize;
    qint64 m_diskReserve = DefaultDiskReserve;
    qint64 m_roomCheckedUpTo = 0; // file size up to which the disk has room
    int m_stalls = 0;
    // When data last came: the stall timer is armed once per request and,
    // when it runs out, counts from here rather than being restarted for
    // every piece of data.
    QElapsedTimer m_sinceData;
    QElapsedTimer m_sinceProgress;
    qint64 m_written = 0;       // the file's size, without asking the disk
    qint64 m_requestOffset = 0; // file size when the current request was sent
    qint64 m_expectedSize = -1; // the whole file as announced, -1 when unknown
};
