#pragma once

#include <QString>
#include <QStringList>

// Decides whether a downloaded installer comes from the program's publisher, and
// starts it. Windows checks the installer's own Authenticode signature through
// the system's trust store; elsewhere the installer travels with a detached CMS
// signature (the installer's name plus signatureSuffix()) that is checked
// against the publisher's CA certificates. In both cases the signing
// certificate's subject common name must be the publisher's name.
class InstallerTrust
{
public:
    enum class Result {
        Verified,
        NoSignature,     // no signature, or one that cannot be read
        BadSignature,    // the signature does not match the installer
        UntrustedSigner, // the signer's certificate does not lead to a trusted CA
        OtherPublisher,  // signed and trusted, but by someone else
        NotCodeSigning,  // the signer's certificate is not meant for signing programs
    };

    // The suffix of the detached signature file that must sit beside the
    // installer (and at its address plus this suffix); empty where the
    // signature is part of the installer.
    static QString signatureSuffix();

    static Result verify(const QString &installerPath, const QString &publisher,
                         const QStringList &caFiles);
    static const char *resultName(Result result);

    // Lets the user run the installer and starts it detached in its own folder.
    static bool start(const QString &installerPath);
};
