/*
 * Makes the test keys and certificates: newKey makes P-256 keys, and issue builds a signed X.509
 * v3 certificate whose extensions follow the requested usage. The SimPki constructor issues the CA
 * first, because the server certificate is signed by it; the wrong certificate is self-signed.
 * m_valid is set only when both served certificates exist, and the destructor frees whatever was
 * made.
 */
#include "SimPki.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace {

// Builds one extension from OpenSSL config text, with issuer and subject set in the context as the
// key-identifier extensions need. Returns false when the text is refused or adding fails.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

EVP_PKEY *SimPki::newKey()
{
    return EVP_EC_gen("P-256");
}

X509 *SimPki::issue(EVP_PKEY *key, const char *commonName, X509 *issuerCert, EVP_PKEY *issuerKey,
                    Usage usage, bool expired)
{
    X509 *cert = X509_new();
    if (!cert)
        return nullptr;
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial a positive DER INTEGER.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    constexpr long day = 60L * 60 * 24;
    // Valid certificates start an hour back, so a clock slightly behind still accepts them.
    // Expired ones ran from 60 days ago until one day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -60 * day : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -day : 30 * day);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("MIRA2 simulator"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer and is signed below with its own
    // key.
    X509 *issuer = issuerCert ? issuerCert : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    bool ok = true;
    if (usage == Usage::Ca) {
        ok = ok && addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (usage == Usage::CodeSigning) {
        ok = ok && addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
        ok = ok && addExtension(cert, issuer, NID_ext_key_usage, "codeSigning");
    } else {
        ok = ok && addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature");
        ok = ok && addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
        ok = ok && addExtension(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    ok = ok && addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    // Only issued certificates name their issuer's key identifier; self-signed ones carry only
    // their own.
    if (issuerCert)
        ok = ok && addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    ok = ok && X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

SimPki::SimPki()
{
    m_caKey = newKey();
    m_serverKey = newKey();
    m_wrongKey = newKey();
    if (!m_caKey || !m_serverKey || !m_wrongKey)
        return;
    m_caCert = issue(m_caKey, "MIRA2 simulator test CA", nullptr, nullptr, Usage::Ca);
    if (!m_caCert)
        return;
    m_serverCert = issue(m_serverKey, "127.0.0.1", m_caCert, m_caKey, Usage::TlsServer);
    // Same names as the real one, but signed by nobody the client trusts.
    m_wrongCert = issue(m_wrongKey, "127.0.0.1", nullptr, nullptr, Usage::TlsServer);
    // If a key or the CA failed earlier, the constructor has already returned with m_valid false.
    m_valid = m_serverCert && m_wrongCert;
}

SimPki::~SimPki()
{
    X509_free(m_caCert);
    X509_free(m_serverCert);
    X509_free(m_wrongCert);
    EVP_PKEY_free(m_caKey);
    EVP_PKEY_free(m_serverKey);
    EVP_PKEY_free(m_wrongKey);
}

QByteArray SimPki::caCertificatePem() const
{
    return pem(m_caCert);
}

// Copies the PEM text out of the memory BIO before freeing it, since data points into the BIO.
QByteArray SimPki::pem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(len));
    BIO_free(bio);
    return pem;
}
