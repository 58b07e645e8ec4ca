#pragma once

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// The simulator's test PKI: a CA, the server certificate it issues for 127.0.0.1
// and localhost, and an unrelated self-signed certificate for the "wrong
// certificate" fault. Everything is made fresh at every start.
class SimPki
{
public:
    SimPki();
    ~SimPki();
    SimPki(const SimPki &) = delete;
    SimPki &operator=(const SimPki &) = delete;

    bool isValid() const { return m_valid; }

    enum class Usage { Ca, TlsServer, CodeSigning };
    static EVP_PKEY *newKey();
    // Issues a certificate for key under issuer (self-signed when issuer is null),
    // valid for 30 days from an hour ago, or, expired, one that ran out yesterday.
    static X509 *issue(EVP_PKEY *key, const char *commonName, X509 *issuerCert, EVP_PKEY *issuerKey,
                       Usage usage, bool expired = false);
    static QByteArray pem(X509 *cert);

    QByteArray caCertificatePem() const;

    X509 *serverCertificate() const { return m_serverCert; }
    EVP_PKEY *serverKey() const { return m_serverKey; }
    X509 *wrongCertificate() const { return m_wrongCert; }
    EVP_PKEY *wrongKey() const { return m_wrongKey; }

private:
    EVP_PKEY *m_caKey = nullptr;
    X509 *m_caCert = nullptr;
    EVP_PKEY *m_serverKey = nullptr;
    X509 *m_serverCert = nullptr;
    EVP_PKEY *m_wrongKey = nullptr;
    X509 *m_wrongCert = nullptr;
    bool m_valid = false;
};
