#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

// The program installer the simulator offers, made fresh at every start: a
// small shell script that appends a line to a record file when it runs, padded
// to the asked size, with detached CMS signatures (DER) by a test publisher
// whose CA it creates, and by another publisher under the same CA.
class SimInstaller
{
public:
    static constexpr const char *FileName = "MIRA2-setup.run";
    static constexpr qint64 DefaultSize = 256 * 1024;

    SimInstaller(const QString &publisher, qint64 size, const QString &recordFile);
    ~SimInstaller();
    SimInstaller(const SimInstaller &) = delete;
    SimInstaller &operator=(const SimInstaller &) = delete;

    bool isValid() const { return !m_signature.isEmpty() && !m_otherSignature.isEmpty(); }

    const QByteArray &bytes() const { return m_bytes; }
    // The byte that the tampered installer has changed (in the padding, so
    // that the tampered script would still run if anyone started it).
    qint64 tamperedAt() const { return m_bytes.size() - 1; }
    const QByteArray &signature() const { return m_signature; }
    const QByteArray &otherSignature() const { return m_otherSignature; }
    // Signatures that must not be taken, by their suffix after ".p7s":
    // "-not-code-signing", "-two-signers", "-expired".
    const QList<QPair<QString, QByteArray>> &badSignatures() const { return m_badSignatures; }
    QByteArray caCertificatePem() const;
    QString publisher() const { return m_publisher; }

private:
    // Signs with cert, and also with second when given.
    QByteArray sign(X509 *cert, EVP_PKEY *key, X509 *secondCert = nullptr,
                    EVP_PKEY *secondKey = nullptr) const;
    void makeBadSignatures(X509 *cert, EVP_PKEY *key, X509 *otherCert, EVP_PKEY *otherKey);

    QString m_publisher;
    QByteArray m_bytes;
    QByteArray m_signature;
    QByteArray m_otherSignature;
    QList<QPair<QString, QByteArray>> m_badSignatures;
    EVP_PKEY *m_caKey = nullptr;
    X509 *m_caCert = nullptr;
};
