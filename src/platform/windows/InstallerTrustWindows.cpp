#include "InstallerTrust.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <vector>

namespace {

// The subject's simple name (its common name) of the certificate that signed
// the file, from the state WinVerifyTrust left behind; empty when none.
QString signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return {};
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert)
        return {};
    const DWORD size =
        CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1)
        return {};
    std::vector<wchar_t> name(size);
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    return QString::fromWCharArray(name.data());
}

} // namespace

QString InstallerTrust::signatureSuffix()
{
    return {}; // Authenticode: the signature is inside the installer
}

InstallerTrust::Result InstallerTrust::verify(const QString &installerPath,
                                              const QString &publisher, const QStringList &caFiles)
{
    Q_UNUSED(caFiles); // the system's trust store decides
    const std::wstring path = QDir::toNativeSeparators(installerPath).toStdWString();

    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation of every certificate in the chain but the root is checked,
    // fetching the lists from the network when needed.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    Result result = Result::Verified;
    switch (status) {
    case ERROR_SUCCESS:
        result = signerName(data.hWVTStateData) == publisher && !publisher.isEmpty()
                     ? Result::Verified
                     : Result::OtherPublisher;
        break;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        result = Result::NoSignature;
        break;
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_SECURITY_SETTINGS:
        result = Result::BadSignature;
        break;
    default: // untrusted root, expired, revoked, explicitly distrusted, ...
        result = Result::UntrustedSigner;
        break;
    }

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

bool InstallerTrust::start(const QString &installerPath)
{
    return QProcess::startDetached(installerPath, {}, QFileInfo(installerPath).absolutePath());
}
