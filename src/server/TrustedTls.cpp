#include "TrustedTls.h"

#include "DeploymentConfig.h"
#include "ServerLog.h"

#include <QSslCertificate>

#include <optional>

namespace {

std::optional<QSslConfiguration> &cached()
{
    static std::optional<QSslConfiguration> configuration;
    return configuration;
}

} // namespace

QSslConfiguration TrustedTls::build(const QStringList &caFiles)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Whatever the system's defaults: nothing older than TLS 1.2.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCertificate> extra;
    for (const QString &file : caFiles) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(file, QSsl::Pem);
        if (certs.isEmpty())
            qCWarning(lcServer) << "no CA certificate read from" << file;
        extra += certs;
    }
    if (!extra.isEmpty())
        configuration.addCaCertificates(extra);
    return configuration;
}

const QSslConfiguration &TrustedTls::configuration()
{
    if (!cached())
        cached() = build(DeploymentConfig::instance().paths(ConfigKey::CaCertificates));
    return *cached();
}

void TrustedTls::reload()
{
    cached().reset();
}
