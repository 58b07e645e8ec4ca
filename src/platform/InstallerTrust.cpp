/*
 * Gives each verification result a short text for the log.
 */
#include "InstallerTrust.h"

const char *InstallerTrust::resultName(Result result)
{
    switch (result) {
    case Result::Verified:
        return "verified";
    case Result::NoSignature:
        return "no signature";
    case Result::BadSignature:
        return "signature does not match";
    case Result::UntrustedSigner:
        return "signer not trusted";
    case Result::OtherPublisher:
        return "signed by another publisher";
    case Result::NotCodeSigning:
        return "signer certificate not for code signing";
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return "unknown";
}
