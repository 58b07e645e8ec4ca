/*
 * Checks the installer against a detached CMS signature file beside it, using OpenSSL, and starts
 * it. Verify runs in steps, each failing with its own Result: the signature file must parse as
 * detached signed data and the installer must open. Then the CA files must load, the signature
 * must match the content, and the signer chain must reach a loaded CA. Last, the single signer
 * must carry the code-signing usage and have the publisher as its one common name.
 */
#include "InstallerTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Lets unique_ptr call an OpenSSL free function given as a template argument, so each handle is
// released on every return path.
template <auto Free> struct Deleter
{
    template <typename T> void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using CertsPtr =
    std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_free(s); })>;

// Loads every PEM certificate of the files; false when one file yields none.
bool loadCas(X509_STORE *store, const QStringList &caFiles)
{
    for (const QString &file : caFiles) {
        BioPtr bio(BIO_new_file(QFile::encodeName(file).constData(), "r"));
        if (!bio)
            return false;
        int count = 0;
        while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so the certificate read here is freed either way.
            count += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
            X509_free(cert);
        }
        ERR_clear_error(); // the end of the file reads as an error
        if (count == 0)
            return false;
    }
    return true;
}

QString commonName(X509 *cert)
{
    const X509_NAME *subject = X509_get_subject_name(cert);
    // Searching again after the first match finds a second common-name entry, if there is one.
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, at) >= 0)
        return {}; // none, or more than one: no single name to compare
    unsigned char *utf8 = nullptr;
    const int len =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (len < 0)
        return {};
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), len);
    OPENSSL_free(utf8);
    return name;
}

} // namespace

QString InstallerTrust::signatureSuffix()
{
    return QStringLiteral(".p7s");
}

InstallerTrust::Result InstallerTrust::verify(const QString &installerPath,
                                              const QString &publisher, const QStringList &caFiles)
{
    BioPtr signature(
        BIO_new_file(QFile::encodeName(installerPath + signatureSuffix()).constData(), "rb"));
    // A missing file, unparsable data, a type other than signed data, or a signature that embeds
    // its content all count as no signature.
    CmsPtr cms(signature ? d2i_CMS_bio(signature.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        !CMS_is_detached(cms.get())) {
        ERR_clear_error();
        return Result::NoSignature;
    }
    BioPtr content(BIO_new_file(QFile::encodeName(installerPath).constData(), "rb"));
    if (!content)
        return Result::BadSignature;

    StorePtr store(X509_STORE_new());
    // An empty publisher, an empty CA list, or any CA file that yields no certificate fails as
    // untrusted before the signature is looked at.
    if (!store || publisher.isEmpty() || caFiles.isEmpty() || !loadCas(store.get(), caFiles))
        return Result::UntrustedSigner;
    // The chain is checked as for any purpose (S/MIME's own purpose would refuse
    // a code-signing certificate); the code-signing usage is required below.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    // First the signature over the content alone, then the signer's chain: the
    // two failures mean different things to whoever reads the log.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return Result::BadSignature;
    }
    // The first verification read the installer to its end; rewinding lets the second one read it
    // again.
    BIO_reset(content.get());
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        ERR_clear_error();
        return Result::UntrustedSigner;
    }

    // The returned stack is new but its certificates belong to cms, so only the stack itself is
    // freed. With more than one signer there is no single publisher to compare.
    const CertsPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return Result::OtherPublisher;
    X509 *signer = sk_X509_value(signers.get(), 0);
    // A certificate with no extended key usage at all fails here too, not only one whose usage
    // leaves out code signing.
    if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
        return Result::NotCodeSigning;
    // An exact, case-sensitive comparison; an empty name (none, or several) never equals the
    // publisher, which is known to be non-empty here.
    if (commonName(signer) != publisher)
        return Result::OtherPublisher;
    return Result::Verified;
}

bool InstallerTrust::start(const QString &installerPath)
{
    QFile installer(installerPath);
    // Read and execute rights are added to the current ones; if they cannot be set, the installer
    // is not started.
    if (!installer.setPermissions(installer.permissions() | QFile::ReadOwner | QFile::ExeOwner |
                                  QFile::ReadUser | QFile::ExeUser))
        return false;
    return QProcess::startDetached(installerPath, {}, QFileInfo(installerPath).absolutePath());
}
