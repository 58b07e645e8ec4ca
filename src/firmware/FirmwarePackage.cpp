/*
 * Finds and decodes the reader firmware package. path() uses the deployment's package file when
 * one is configured; otherwise it uses upgrade_package.txt in the configured data folder, or in
 * the platform's generic data location under "mira". load() drops blanks from the file's text,
 * accepts it only if what is left is an even, non-zero number of hex digits, and decodes those
 * digits. errorText() gives the text shown for each load error.
 */
#include "FirmwarePackage.h"

#include "DeploymentConfig.h"

#include <QFile>
#include <QStandardPaths>

namespace {
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

QString FirmwarePackage::path()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    const QString configured = config.path(ConfigKey::UpgradePackage);
    if (!configured.isEmpty())
        return configured;
    QString folder = config.path(ConfigKey::DataDir);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/mira");
    return folder + QStringLiteral("/upgrade_package.txt");
}

// `error` must not be null. Every return path sets it, so callers can read it straight after the
// call.
QByteArray FirmwarePackage::load(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = Error::Missing;
        return {};
    }
    const QByteArray text = file.readAll();
    QByteArray digits;
    digits.reserve(text.size());
    // Blanks may appear anywhere, even inside a byte. For example, "0a 1B\n2c" keeps "0a1B2c" and
    // decodes to the three bytes 0x0A 0x1B 0x2C.
    for (char c : text) {
        if (isHexDigit(c)) {
            digits.append(c);
        } else if (!isBlank(c)) {
            *error = Error::NotHex;
            return {};
        }
    }
    // A zero-length file, or one holding only blanks, counts as Empty, not NotHex.
    if (digits.isEmpty()) {
        *error = Error::Empty;
        return {};
    }
    // An odd count such as "abc" leaves one digit without its pair, so no whole byte can be formed
    // from it.
    if (digits.size() % 2 != 0) {
        *error = Error::NotHex;
        return {};
    }
    *error = Error::None;
    return QByteArray::fromHex(digits);
}

QString FirmwarePackage::errorText(Error error)
{
    switch (error) {
    case Error::None:
        return {};
    case Error::Missing:
        return QStringLiteral("未找到MIRA升级文件");
    case Error::Empty:
        return QStringLiteral("MIRA升级文件为空");
    case Error::NotHex:
        return QStringLiteral("MIRA升级文件已损坏");
    }
    // Reached only when `error` holds a value outside the enumerators.
    return {};
}
