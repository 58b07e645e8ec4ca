/*
 * Downloads one URL into one file through Qt's network manager. get() checks the target, opens
 * m_file and starts the request. httpFinished() writes the whole body to that same m_file or
 * removes it, and reports the result. report() picks the finished signal with or without the tag,
 * depending on whether m_name is set. Failures both before and after the request end in
 * finished(false).
 */
#include "httpget.h"

#include "ServerLog.h"
#include "TrustedTls.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

httpget::httpget(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{}

// "..\\pics\\a.jpg" becomes "a.jpg"; "C:a.jpg", "dir/" and ".." all give an empty name.
QString httpget::plainFileName(const QString &fileName)
{
    QString name = fileName;
    name.replace(u'\\', u'/');
    // Keeps the text after the last slash, so a trailing slash leaves nothing.
    name = name.section(u'/', -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // "C:name" is drive-relative on Windows and lands outside the folder;
    // control characters make names that no one can read back safely.
    for (QChar c : name) {
        if (c == u':' || c.category() == QChar::Other_Control)
            return {};
    }
    return name;
}

void httpget::report(bool result)
{
    if (m_name.isEmpty())
        emit finished(result);
    else
        emit finished(result, m_name);
}

bool httpget::get(const QUrl &url, const QString &folder, const QString &fileName)
{
    const QString name = plainFileName(fileName);
    QDir dir(folder);
    // mkpath(".") creates the folder and any missing parents; if it cannot, nothing starts.
    const bool usable =
        !name.isEmpty() && !folder.isEmpty() && url.isValid() &&
        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
        dir.mkpath(QStringLiteral("."));
    if (usable) {
        m_file.setFileName(dir.filePath(name));
        // Removing the old file means no earlier picture stays under this name, whether the
        // download works or not.
        if (m_file.exists())
            m_file.remove();
    }
    if (!usable || !m_file.open(QIODevice::WriteOnly)) {
        qCWarning(lcServer) << "picture download not started:" << url.toDisplayString();
        // The caller connects before asking; tell it after it has returned.
        QTimer::singleShot(0, this, [this] { report(false); });
        return false;
    }
    // UniqueConnection stops repeated get() calls from connecting httpFinished to the manager more
    // than once.
    connect(m_manager, &QNetworkAccessManager::finished, this, &httpget::httpFinished,
            Qt::UniqueConnection);
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(TrustedTls::configuration());
    QNetworkReply *reply = m_manager->get(request);
    // Whatever the server announces or sends, the buffer stays small.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 done, qint64 total) {
        // Both the received count and the announced total are checked, so a stated length of 9 MiB
        // aborts at the first progress signal. The aborted reply finishes with an error, and
        // httpFinished then removes the file.
        if (done > MaxSize || total > MaxSize) {
            qCWarning(lcServer) << "picture larger than" << MaxSize << "bytes, given up";
            reply->abort();
        }
    });
    return true;
}

void httpget::httpFinished(QNetworkReply *reply)
{
    // deleteLater, because the reply is still read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCInfo(lcServer) << "picture download failed:" << reply->errorString();
        // The file is closed before removal; it was opened in get().
        m_file.close();
        m_file.remove();
        report(false);
        return;
    }
    // The body sits in memory until the end and is written in one call; the abort in get() keeps
    // it within MaxSize.
    m_file.write(reply->readAll());
    m_file.flush();
    m_file.close();
    report(true);
}
