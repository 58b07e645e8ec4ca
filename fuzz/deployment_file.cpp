// A deployment file (mira2.conf): read over the defaults, then every setting
// taken the ways the program takes it, the server key included.
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "SealedEnvelope.h"
#include "ServerCrypto.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// The loop below reads each key here through all four accessors, so a key left off this list is
// never read that way.
const QLatin1StringView kKeys[] = {
    ConfigKey::ApiHost,
    ConfigKey::OpenApiHost,
    ConfigKey::ImageHost,
    ConfigKey::AppLogHost,
    ConfigKey::CookieHost,
    ConfigKey::ServerRsaPublicKey,
    ConfigKey::ReportSalt,
    ConfigKey::CaCertificates,
    ConfigKey::LocalCipherKey,
    ConfigKey::OsName,
    ConfigKey::ReaderName,
    ConfigKey::ReaderSerialPort,
    ConfigKey::ReaderDefaultMacKey,
    ConfigKey::ReaderFirmwareMac,
    ConfigKey::ServiceNumber,
    ConfigKey::WebHome,
    ConfigKey::WebForum,
    ConfigKey::WebRegister,
    ConfigKey::WebResetPassword,
    ConfigKey::WebQq,
    ConfigKey::DataDir,
    ConfigKey::TempDir,
    ConfigKey::KernelDir,
    ConfigKey::UpgradePackage,
    ConfigKey::UpdateDir,
    ConfigKey::SignPadLibrary,
    ConfigKey::Calculator,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, so every run shares one temporary folder and overwrites the same file in it.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mira2.conf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    DeploymentConfig config;
    QString error;
    // A refused file must come with an explanation, so an empty error message counts as a crash.
    if (!config.load(path, &error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (QLatin1StringView key : kKeys) {
        config.text(key);
        config.hexBytes(key);
        config.list(key);
        config.path(key);
    }
    // The key text comes straight from the fuzzed file. A fixed request is then sealed with it and
    // opened again, so both envelope paths run on whatever key the file held.
    const ServerCrypto crypto(config.text(ConfigKey::ServerRsaPublicKey).toLatin1());
    const SealedEnvelope envelope(crypto);
    const QByteArray request = envelope.seal(QByteArrayLiteral("{ }"), 0, {});
    envelope.open(request, {});
    return 0;
}
