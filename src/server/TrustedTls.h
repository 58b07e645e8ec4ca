#pragma once

#include <QSslConfiguration>
#include <QStringList>

// The TLS configuration of every request to the payment server, its companions
// and the picture host: the system's CA certificates plus the extra CA files of
// the deployment setting server/ca_certificates. Peer verification stays on.
class TrustedTls
{
public:
    // Built once from the deployment settings; reload() after they change.
    static const QSslConfiguration &configuration();
    static void reload();

    // The configuration for an explicit list of extra CA files (PEM).
    static QSslConfiguration build(const QStringList &caFiles);

    // True when chain (leaf first) leads to one of the extra CA certificates
    // of server/ca_certificates and the leaf is made out to host for a TLS
    // server (a certificate without the server-auth purpose is refused). For a browser
    // that has its own trust store and must be told about these CAs.
    static bool verifies(const QList<QSslCertificate> &chain, const QString &host);
};
