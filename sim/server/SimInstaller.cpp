/*
 * Builds the installer bytes and every signature over them in the constructor, and keeps only the
 * CA key and certificate afterwards. It makes a CA, then a code-signing certificate for the
 * publisher and one for another publisher under the same CA. It signs the bytes with each through
 * sign, and makeBadSignatures then adds signatures that should be refused. If a key or certificate
 * cannot be made, the signatures stay empty and isValid reports false.
 */
#include "SimInstaller.h"

#include "SimPki.h"

#include <openssl/bio.h>
#include <openssl/cms.h>

namespace {

// Lines of pseudo-random hex text after the script's end: the shell never
// reads them, and a misplaced or repeated block in a download shows up.
QByteArray padding(qint64 size)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out(size, '\n');
    // A fixed xorshift64 seed gives the same padding for the same size at every start.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 i = 0; i < size; ++i) {
        // Each 64-byte line is a '#', 62 hex digits and the newline left at position 63 by the
        // fill.
        if (i % 64 == 0) {
            out[i] = '#';
            continue;
        }
        if (i % 64 == 63)
            continue;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = hex[x & 15];
    }
    return out;
}

} // namespace

SimInstaller::SimInstaller(const QString &publisher, qint64 size, const QString &recordFile)
    : m_publisher(publisher)
{
    QByteArray script = "#!/bin/sh\n"
                        "# MIRA2 simulator installer: notes that it ran, then ends.\n"
                        "echo \"ran $0\" >> '" +
                        recordFile.toUtf8() + "'\nexit 0\n";
    // Brings the whole file to size bytes, but never adds fewer than 64 padding bytes. For
    // example, with size 262144 and a 100-byte script, 262044 bytes follow the script.
    m_bytes = script + padding(qMax<qint64>(size - script.size(), 64));

    m_caKey = SimPki::newKey();
    EVP_PKEY *key = SimPki::newKey();
    EVP_PKEY *otherKey = SimPki::newKey();
    if (m_caKey && key && otherKey) {
        m_caCert = SimPki::issue(m_caKey, "MIRA2 simulator publisher CA", nullptr, nullptr,
                                 SimPki::Usage::Ca);
        X509 *cert = m_caCert ? SimPki::issue(key, publisher.toUtf8().constData(), m_caCert,
                                              m_caKey, SimPki::Usage::CodeSigning)
                              : nullptr;
        X509 *otherCert = m_caCert ? SimPki::issue(otherKey, "Other Software Ltd", m_caCert,
                                                   m_caKey, SimPki::Usage::CodeSigning)
                                   : nullptr;
        if (cert && otherCert) {
            // Signing must come after m_bytes is final, since each detached signature covers
            // exactly those bytes.
            m_signature = sign(cert, key);
            m_otherSignature = sign(otherCert, otherKey);
            makeBadSignatures(cert, key, otherCert, otherKey);
        }
        // The leaf certificates and keys are needed only for signing; the CA stays for
        // caCertificatePem.
        X509_free(cert);
        X509_free(otherCert);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_free(otherKey);
}

SimInstaller::~SimInstaller()
{
    X509_free(m_caCert);
    EVP_PKEY_free(m_caKey);
}

QByteArray SimInstaller::caCertificatePem() const
{
    return SimPki::pem(m_caCert);
}

void SimInstaller::makeBadSignatures(X509 *cert, EVP_PKEY *key, X509 *otherCert, EVP_PKEY *otherKey)
{
    // Each entry is added only when its certificate could be issued. The -two-signers entry is
    // always added and holds an empty signature if signing fails.
    const QByteArray name = m_publisher.toUtf8();
    // The publisher's name, but a certificate for a TLS server.
    X509 *server =
        SimPki::issue(key, name.constData(), m_caCert, m_caKey, SimPki::Usage::TlsServer);
    // The publisher's code-signing certificate, run out.
    X509 *expired =
        SimPki::issue(key, name.constData(), m_caCert, m_caKey, SimPki::Usage::CodeSigning, true);
    if (server)
        m_badSignatures.append({QStringLiteral("-not-code-signing"), sign(server, key)});
    m_badSignatures.append({QStringLiteral("-two-signers"), sign(cert, key, otherCert, otherKey)});
    if (expired)
        m_badSignatures.append({QStringLiteral("-expired"), sign(expired, key)});
    X509_free(server);
    X509_free(expired);
}

QByteArray SimInstaller::sign(X509 *cert, EVP_PKEY *key, X509 *secondCert,
                              EVP_PKEY *secondKey) const
{
    BIO *in = BIO_new_mem_buf(m_bytes.constData(), int(m_bytes.size()));
    // CMS_PARTIAL leaves the structure open so a second signer can be added before CMS_final reads
    // the content. CMS_BINARY keeps the bytes from line-ending conversion, and CMS_DETACHED leaves
    // them out of the output.
    const unsigned flags = CMS_BINARY | CMS_DETACHED | (secondCert ? CMS_PARTIAL : 0u);
    CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, in, flags);
    bool ok = cms != nullptr;
    if (ok && secondCert) {
        ok = CMS_add1_signer(cms, secondCert, secondKey, nullptr, CMS_BINARY) != nullptr;
        // Rewinds the memory buffer so CMS_final digests the installer from its first byte.
        BIO_reset(in);
        ok = ok && CMS_final(cms, in, nullptr, CMS_BINARY | CMS_DETACHED) == 1;
    }
    BIO_free(in);
    if (!ok) {
        CMS_ContentInfo_free(cms);
        return {};
    }
    BIO *out = BIO_new(BIO_s_mem());
    QByteArray der;
    // On failure the DER stays empty, as with a signing failure above.
    if (i2d_CMS_bio(out, cms) == 1) {
        char *data = nullptr;
        const long len = BIO_get_mem_data(out, &data);
        der = QByteArray(data, int(len));
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return der;
}
