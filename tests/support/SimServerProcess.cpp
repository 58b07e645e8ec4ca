/*
 * Runs the payment-server simulator as a child process and drives it through its HTTP control
 * address. start launches it with its own state folder and port 0, reads stdout until a
 * "listening" line gives the port, then reads the control address from control.url in that folder.
 * Every other call goes through control(), which returns the reply body or empty bytes on a
 * network error or timeout. Most setters report success by finding "ok":true in that body. The
 * destructor asks the process to end, then kills it.
 */
#include "SimServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

#include <csignal>
#include <sys/prctl.h>

SimServerProcess::SimServerProcess() = default;

// Gives the simulator 5 s to exit on SIGTERM, then kills it and waits 2 s more for it to be
// reaped.
SimServerProcess::~SimServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool SimServerProcess::start(const QString &program, const QStringList &extraArguments)
{
    m_process.setProgram(program);
    // Port 0 lets the simulator take a free port, which it reports on its listening line.
    m_process.setArguments(QStringList{QStringLiteral("--state-dir"), m_dir.path(),
                                       QStringLiteral("--port"), QStringLiteral("0")} +
                           extraArguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The simulator ends with the test, even when the test is killed or
    // crashes: one left behind keeps its port, pseudo-terminal and locks.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start ") + program;
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("^listening https://127\\.0\\.0\\.1:(\\d+)$"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Lines already in the buffer are read before waiting; a wait that runs past the deadline
        // ends the loop.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            const auto match = listening.match(line);
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                QFile url(m_dir.filePath(QStringLiteral("control.url")));
                if (url.open(QIODevice::ReadOnly))
                    m_control = QString::fromUtf8(url.readAll()).trimmed();
                // Finding the port is not enough: start succeeds only once control.url gave a
                // non-empty address.
                return !m_control.isEmpty();
            }
        }
    }
    // The simulator's stderr goes into the error text to show why it never listened.
    m_error = QStringLiteral("no listening line; stderr: ") +
              QString::fromUtf8(m_process.readAllStandardError());
    return false;
}

QString SimServerProcess::auxBase() const
{
    return m_control.section(u'/', 0, 2);
}

QByteArray SimServerProcess::control(const QString &path, bool post)
{
    // A manager per call, and the spy's wait runs an event loop until the reply finishes, up to 10
    // s.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_control + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = post ? manager.post(request, QByteArray()) : manager.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !done.wait(10000))
        return {};
    const QByteArray body =
        reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // The reply is deleted while its manager still exists.
    delete reply;
    return body;
}

bool SimServerProcess::fault(const QString &name, int count, int lateMs)
{
    // A negative lateMs leaves out the ms parameter.
    QString path = QStringLiteral("/fault?name=%1&count=%2").arg(name).arg(count);
    if (lateMs >= 0)
        path += QStringLiteral("&ms=%1").arg(lateMs);
    return control(path, true).contains("\"ok\":true");
}

bool SimServerProcess::reset()
{
    return control(QStringLiteral("/reset"), true).contains("\"ok\":true");
}

bool SimServerProcess::offerUpdate(const QString &mode, const QString &news, const QString &url)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mode"), mode);
    // Values are percent-encoded before being added, so characters such as '&' in the text cannot
    // split the query.
    query.addQueryItem(QStringLiteral("news"), QString::fromLatin1(QUrl::toPercentEncoding(news)));
    query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(url)));
    return control(QStringLiteral("/update?") + query.toString(QUrl::FullyEncoded), true)
        .contains("\"ok\":true");
}

QJsonObject SimServerProcess::seed(const QList<QPair<QString, QString>> &plan)
{
    QUrlQuery query;
    for (const auto &[key, value] : plan)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    const QJsonObject reply =
        QJsonDocument::fromJson(
            control(QStringLiteral("/seed?") + query.toString(QUrl::FullyEncoded), true))
            .object();
    // Any reply without a true "ok" gives an empty object, and callers test for that.
    return reply.value(QLatin1String("ok")).toBool() ? reply : QJsonObject();
}

bool SimServerProcess::addOrder(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery query;
    for (const auto &[key, value] : fields)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return control(QStringLiteral("/order?") + query.toString(QUrl::FullyEncoded), true)
        .contains("\"ok\":true");
}

bool SimServerProcess::setToolList(int buttons, int banners)
{
    return control(QStringLiteral("/tools?buttons=%1&banners=%2").arg(buttons).arg(banners), true)
        .contains("\"ok\":true");
}

QString SimServerProcess::foreignOrigin()
{
    return QJsonDocument::fromJson(control(QStringLiteral("/web"), false))
        .object()
        .value(QLatin1String("foreign"))
        .toString();
}

QJsonArray SimServerProcess::requests()
{
    return QJsonDocument::fromJson(control(QStringLiteral("/requests"), false)).array();
}

bool SimServerProcess::clearRequests()
{
    // A POST to /requests empties the log; an array in reply counts as success.
    return QJsonDocument::fromJson(control(QStringLiteral("/requests"), true)).isArray();
}

QJsonArray SimServerProcess::trades()
{
    return QJsonDocument::fromJson(control(QStringLiteral("/trades"), false)).array();
}

bool SimServerProcess::clearTrades()
{
    return QJsonDocument::fromJson(control(QStringLiteral("/trades"), true)).isArray();
}

int SimServerProcess::requestCount(const QString &pathSuffix)
{
    int n = 0;
    for (const QJsonValue &entry : requests())
        n += entry.toObject().value(QLatin1String("path")).toString().endsWith(pathSuffix) ? 1 : 0;
    return n;
}

QJsonObject SimServerProcess::lastRequest(const QString &pathSuffix)
{
    const QJsonArray all = requests();
    // Walks from the end, so the newest match is returned; no match gives an empty object.
    for (auto it = all.end(); it != all.begin();) {
        --it;
        const QJsonObject entry = it->toObject();
        if (entry.value(QLatin1String("path")).toString().endsWith(pathSuffix))
            return entry;
    }
    return {};
}
