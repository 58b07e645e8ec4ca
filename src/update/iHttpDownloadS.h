#pragma once

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

// Downloads one file (the program's installer) straight to disk, reporting
// progress. When no data arrives for a while the request is sent again with a
// Range from the bytes already written; a server that answers the whole file
// instead makes the file start again from empty. A download only finishes when
// the file holds every byte the server announced.
class iHttpDownloadS : public QObject
{
    Q_OBJECT

public:
    static constexpr int StallMs = 10000;
    // Requests sent again in a row without a single byte arriving in between
    // before the download counts as failed.
    static constexpr int StallRetries = 3;
    // What the network layer may hold before the data is written out.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;

    explicit iHttpDownloadS(QObject *parent = nullptr);
    ~iHttpDownloadS() override;

    // Starts downloading url into folder, under the last component of the
    // address's path. False when refused; errorText() then gives the reason.
    bool start(const QUrl &url, const QString &folder);
    // Stops the download and removes its file.
    void cancel();

    QString errorText() const { return m_errorText; }
    QString filePath() const { return m_filePath; }
    bool isRunning() const { return m_reply != nullptr; }

    // For tests: how long the download may go without data.
    void setStallTimeout(int ms) { m_stallMs = ms; }

signals:
    void mydownloadProgress(qint64 done, qint64 total);
    void downloadError(QNetworkReply::NetworkError code);
    void downloadFinished();

public slots:
    void replyFinished(QNetworkReply *reply);
    void slotError(QNetworkReply::NetworkError code);
    void slotReadyRead();
    void handleTimeOut();

private:
    bool refuse(const QString &text);
    void sendRequest();
    // Takes the answer's status once, before its first byte is written.
    bool acceptAnswer();
    void dropReply();
    void fail(QNetworkReply::NetworkError code, const QString &text);

    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QString m_filePath;
    QUrl m_url;
    QString m_errorText;
    QTimer *m_stallTimer;
    int m_stallMs = StallMs;
    int m_stalls = 0;
    qint64 m_requestOffset = 0; // file size when the current request was sent
    qint64 m_expectedSize = -1; // the whole file as announced, -1 when unknown
    bool m_answerTaken = false;
};
