/*
 * Supplies the TLS settings for Qt requests and a separate OpenSSL check of a certificate chain.
 * configuration() builds the Qt settings lazily from the deployment setting server/ca_certificates
 * and keeps them in a function-local static until reload() empties it, so the next call reads the
 * setting again. verifies() does not use that cache. On every call it rereads the same CA files
 * into a fresh OpenSSL store and trusts only them, not the system's CAs. Qt certificates reach
 * OpenSSL through their DER encoding.
 */
#include "TrustedTls.h"

#include "DeploymentConfig.h"
#include "ServerLog.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>

namespace {

// Created on first use; empty until configuration() fills it and again after reload().
std::optional<QSslConfiguration> &cached()
{
    static std::optional<QSslConfiguration> configuration;
    return configuration;
}

} // namespace

QSslConfiguration TrustedTls::build(const QStringList &caFiles)
{
    // Starting from the default keeps the system's CA list; the extra files are only added to it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Whatever the system's defaults: nothing older than TLS 1.2.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCertificate> extra;
    for (const QString &file : caFiles) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(file, QSsl::Pem);
        // A file that yields no certificate is logged and skipped; the other files still count.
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
    // paths() resolves relative file names against the folder of the loaded deployment file.
    if (!cached())
        cached() = build(DeploymentConfig::instance().paths(ConfigKey::CaCertificates));
    // The reference points into the cache, which reload() destroys.
    return *cached();
}

void TrustedTls::reload()
{
    cached().reset();
}

namespace {
// Deleter for unique_ptr, so each converted certificate is freed on every return path.
struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_X509 gives null for DER it cannot parse; every caller checks for that.
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}
} // namespace

bool TrustedTls::verifies(const QList<QSslCertificate> &chain, const QString &host)
{
    if (chain.isEmpty() || host.isEmpty())
        return false;
    // The stack's deleter also frees each certificate pushed onto it.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        &X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx)
        return false;
    // Only CAs that actually entered the store are counted; with none, nothing could anchor the
    // chain, so the call refuses outright.
    int anchors = 0;
    for (const QString &file : DeploymentConfig::instance().paths(ConfigKey::CaCertificates)) {
        for (const QSslCertificate &ca : QSslCertificate::fromPath(file, QSsl::Pem)) {
            X509Ptr x = toX509(ca);
            if (x && X509_STORE_add_cert(store.get(), x.get()) == 1)
                ++anchors;
        }
    }
    X509Ptr leaf = toX509(chain.first());
    if (anchors == 0 || !leaf)
        return false;
    // The certificates after the leaf go in as untrusted intermediates: they can complete a path
    // but never end one.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr x = toX509(chain.at(i));
        if (!x || sk_X509_push(untrusted.get(), x.get()) == 0)
            return false;
        // Once pushed, the stack owns the certificate; release stops a second free.
        x.release();
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    // The leaf must be meant for a TLS server: a code-signing or client
    // certificate of the same CA does not make a web site.
    if (X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER) != 1)
        return false;
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    // The name is set before verification so that one call checks anchor, purpose and name
    // together.
    return named && X509_verify_cert(ctx.get()) == 1;
}
