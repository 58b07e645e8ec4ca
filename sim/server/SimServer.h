#pragma once

#include "SimBank.h"
#include "SimEnvelope.h"
#include "SimFaults.h"
#include "SimInstaller.h"
#include "SimPki.h"

#include <QJsonArray>
#include <QString>

#include <memory>
#include <mutex>

namespace httplib {
class Server;
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

// The payment-server simulator: the sealed API, the open API, the application-log
// endpoint and the picture host over HTTPS, plus a plain-HTTP loopback side for
// http:// pictures and the control endpoint (faults, request log).
class SimServer
{
public:
    struct Options
    {
        QString stateDir;
        int port = 0;
        int auxPort = 0;
        SimBank::Options bank;
        QString publisher = QStringLiteral("MIRA2 simulator publisher");
        qint64 installerSize = SimInstaller::DefaultSize;
        // A certificate chain and key (PEM files) served in place of the
        // simulator's own, and the highest TLS version offered ("1.0", "1.1",
        // "1.2", "1.3"; empty: any from 1.2): the program's TLS checks are
        // tried against them.
        QString tlsCertificateFile;
        QString tlsKeyFile;
        QString tlsMaxVersion;
    };

    explicit SimServer(Options options);
    ~SimServer();

    SimFaults &faults() { return m_faults; }
    // Past trades, operators and quotas; only after start().
    QJsonObject seed(const SimSeed::Plan &plan) { return m_bank->seed(plan); }

    // Binds both ports and writes the state files; false (with a reason) on failure.
    bool start(QString *error);
    int port() const { return m_port; }
    // Serves until the process ends.
    void run();

private:
    void routes();
    void handleSealed(const httplib::Request &req, httplib::Response &res);
    void handleOpen(const httplib::Request &req, httplib::Response &res);
    void handleAppLog(const httplib::Request &req, httplib::Response &res);
    void handleImage(const httplib::Request &req, httplib::Response &res);
    void handleControl(const httplib::Request &req, httplib::Response &res);
    void serveInstaller(const httplib::Request &req, httplib::Response &res);
    void serveInstallerSignature(const httplib::Request &req, httplib::Response &res);
    // Service pages; foreign for the second origin's server.
    void handleWeb(const httplib::Request &req, httplib::Response &res, bool foreign);
    QString foreignOrigin() const;
    // Late and dropped answers: applied after the business work is done.
    void deliver(httplib::Response &res, const QByteArray &body, const char *contentType);
    void record(QJsonObject entry);
    bool writeStateFiles(QString *error);

    Options m_options;
    SimPki m_pki;
    SimEnvelope m_envelope;
    SimFaults m_faults;
    std::unique_ptr<SimBank> m_bank;
    std::unique_ptr<SimInstaller> m_installer;
    std::unique_ptr<httplib::SSLServer> m_https;
    std::unique_ptr<httplib::Server> m_aux;
    // A second HTTPS origin (https://localhost:PORT) that is not the server's.
    std::unique_ptr<httplib::SSLServer> m_foreign;
    int m_port = 0;
    int m_auxPort = 0;
    int m_foreignPort = 0;
    std::mutex m_logMutex;
    QJsonArray m_log;
    int m_sequence = 0;
};
