#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Runs mira-sim-server for a test: starts it on a free port with a state folder
// of its own, waits for its "listening" line, and talks to its control endpoint.
class SimServerProcess
{
public:
    SimServerProcess();
    ~SimServerProcess();

    bool start(const QString &program, const QStringList &extraArguments = {});
    QString errorText() const { return m_error; }

    int port() const { return m_port; }
    QString stateDir() const { return m_dir.path(); }
    QString configFile() const { return m_dir.filePath(QStringLiteral("mira2.conf")); }
    QString auxBase() const; // "http://127.0.0.1:AUX"

    // Control endpoint; false when the simulator refused.
    bool fault(const QString &name, int count = 1, int lateMs = -1);
    bool reset();
    // The program update that init offers from now on: mode "0" none, "1"
    // optional, "2" mandatory; an empty url offers the simulator's installer.
    bool offerUpdate(const QString &mode, const QString &news, const QString &url = {});
    // Seeds past trades, operators and quotas, e.g. {{"trades", "25"}, {"failed", "1"}};
    // the simulator's answer (with "operators": the new accounts), empty on refusal.
    QJsonObject seed(const QList<QPair<QString, QString>> &plan);
    // Adds an order of the demo merchant: "orderno", "status", "txamt" and
    // optionally "ordertag", "productname", "productintro" (sim/server/README.md).
    bool addOrder(const QList<QPair<QString, QString>> &fields);
    // The tools page's list: how many buttons and banners the server lists.
    bool setToolList(int buttons, int banners);
    // The second HTTPS origin, which is not the server's ("https://localhost:PORT").
    QString foreignOrigin();
    QJsonArray requests();
    bool clearRequests();
    // The server's trade record: every booked trade and every reversal it
    // received, oldest first (sim/server/README.md); clearTrades forgets them.
    QJsonArray trades();
    bool clearTrades();
    // How many logged requests have a path ending with pathSuffix.
    int requestCount(const QString &pathSuffix);
    // The last logged request whose path ends with pathSuffix.
    QJsonObject lastRequest(const QString &pathSuffix);

private:
    QByteArray control(const QString &path, bool post);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_control;
    QString m_error;
    int m_port = 0;
};
