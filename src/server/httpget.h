#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one picture into a file. The file name is reduced to a plain name inside
// the target folder, so a name that came from the server cannot write elsewhere.
class httpget : public QObject
{
    Q_OBJECT

public:
    explicit httpget(QObject *parent = nullptr);

    // The tag echoed in finished(bool, QString); without a tag finished(bool) is used.
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }

    // Starts the download of url into folder/fileName (an existing file is
    // replaced). Returns false when it cannot start; the failure is then also
    // reported through finished, after the caller has returned.
    bool get(const QUrl &url, const QString &folder, const QString &fileName);

    // The plain file name kept from a name that may carry folders; empty when
    // nothing usable is left, or when the name holds a ':' (a drive or a
    // stream on Windows) or a control character.
    static QString plainFileName(const QString &fileName);

    // A picture is held whole before it is written: no more than this.
    static constexpr qint64 MaxSize = 8 * 1024 * 1024;

signals:
    void finished(bool result);
    void finished(bool result, const QString &name);

private slots:
    void httpFinished(QNetworkReply *reply);

private:
    void report(bool result);

    QNetworkAccessManager *m_manager;
    QFile m_file;
    QString m_name;
};
