/*
 * Holds the deployment settings in m_values, keyed "group/name", with the defaults of kEntries
 * filled in at construction. load() parses an INI-like file into a copy and keeps it only when
 * every line is accepted, so a faulty file leaves the earlier values intact. loadFromArguments()
 * picks that file from --config, then the MIRA2_CONFIG variable, then the installed location. The
 * readers text, hexBytes, list, path and paths all go through text(). The path readers resolve
 * relative entries against the folder of the loaded file (m_sourceFile).
 */
#include "DeploymentConfig.h"

#include "DeploymentDefaults.h"
#include "InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Pairs a key with its built-in default; "" means none.
struct Entry
{
    QLatin1StringView key;
    const char *defaultValue;
};

// This table is the only list of accepted keys. The constructor, isKnownKey and keys all read it,
// so a key missing here is refused by load() and trips the asserts in text() and set().
const Entry kEntries[] = {
    {ConfigKey::ApiHost, MIRA2_DEFAULT_API_HOST},
    {ConfigKey::OpenApiHost, MIRA2_DEFAULT_OPEN_API_HOST},
    {ConfigKey::ImageHost, MIRA2_DEFAULT_IMAGE_HOST},
    {ConfigKey::AppLogHost, MIRA2_DEFAULT_APPLOG_HOST},
    {ConfigKey::CookieHost, MIRA2_DEFAULT_COOKIE_HOST},
    {ConfigKey::ServerRsaPublicKey, MIRA2_DEFAULT_SERVER_RSA_PUBLIC_KEY},
    {ConfigKey::ReportSalt, MIRA2_DEFAULT_REPORT_SALT},
    {ConfigKey::CaCertificates, ""},
    {ConfigKey::LocalCipherKey, MIRA2_DEFAULT_LOCAL_CIPHER_KEY},
    {ConfigKey::OsName, MIRA2_DEFAULT_OS_NAME},
    {ConfigKey::ReaderName, MIRA2_DEFAULT_READER_NAME},
    {ConfigKey::ReaderSerialPort, ""},
    {ConfigKey::ReaderDefaultMacKey, MIRA2_DEFAULT_READER_DEFAULT_MAC_KEY},
    {ConfigKey::ReaderFirmwareMac, MIRA2_DEFAULT_READER_FIRMWARE_MAC},
    {ConfigKey::ServiceNumber, MIRA2_DEFAULT_SERVICE_NUMBER},
    {ConfigKey::WebHome, MIRA2_DEFAULT_WEB_HOME},
    {ConfigKey::WebForum, MIRA2_DEFAULT_WEB_FORUM},
    {ConfigKey::WebRegister, MIRA2_DEFAULT_WEB_REGISTER},
    {ConfigKey::WebResetPassword, MIRA2_DEFAULT_WEB_RESET_PASSWORD},
    {ConfigKey::WebQq, MIRA2_DEFAULT_WEB_QQ},
    {ConfigKey::DataDir, ""},
    {ConfigKey::TempDir, ""},
    {ConfigKey::KernelDir, ""},
    {ConfigKey::UpgradePackage, ""},
    {ConfigKey::UpdateDir, ""},
    {ConfigKey::SignPadLibrary, ""},
    {ConfigKey::Calculator, ""},
    {ConfigKey::UpdatePublisher, MIRA2_DEFAULT_UPDATE_PUBLISHER},
    {ConfigKey::UpdatePublisherCa, ""},
    {ConfigKey::UpdateMaxInstallerMib, MIRA2_DEFAULT_UPDATE_MAX_INSTALLER_MIB},
    {ConfigKey::ReceiptFont, ""},
    {ConfigKey::ReceiptPdfDir, ""},
    {ConfigKey::WebPlugin, ""},
};

QString unquoted(QString value)
{
    // Only one surrounding pair of quotes is removed: "\"a b\"" gives a b, while a lone quote or
    // inner quotes stay. Trimming happens before this, so spaces inside the quotes are kept.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

DeploymentConfig &DeploymentConfig::instance()
{
    static DeploymentConfig config;
    return config;
}

DeploymentConfig::DeploymentConfig()
{
    // Every key has a value from the start, even when no file is ever loaded.
    for (const Entry &e : kEntries)
        m_values.insert(QString(e.key), QString::fromUtf8(e.defaultValue));
}

bool DeploymentConfig::isKnownKey(const QString &key)
{
    // The comparison is exact and case-sensitive.
    for (const Entry &e : kEntries) {
        if (e.key == key)
            return true;
    }
    return false;
}

QStringList DeploymentConfig::keys()
{
    QStringList out;
    for (const Entry &e : kEntries)
        out << QString(e.key);
    return out;
}

bool DeploymentConfig::load(const QString &filePath, QString *error)
{
    auto fail = [&](int line, const QString &why) {
        if (error) {
            *error = line > 0 ? QStringLiteral("%1:%2: %3").arg(filePath).arg(line).arg(why)
                              : QStringLiteral("%1: %2").arg(filePath, why);
        }
        return false;
    };

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(0, QStringLiteral("cannot read deployment file (%1)").arg(file.errorString()));

    // Parsing fills this copy; m_values changes only at the end.
    QHash<QString, QString> values = m_values;
    QString group;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        // Blank and comment lines are counted too, so the numbers match the file as an editor
        // shows it.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // "[]" is refused; "[ ]" gives an empty group, and the names after it need no prefix.
            if (!line.endsWith(u']') || line.size() < 3)
                return fail(lineNumber, QStringLiteral("malformed group header"));
            group = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // -1 means no '=' and 0 means an empty name; only the first '=' splits, so a value may
        // contain '='.
        if (eq <= 0)
            return fail(lineNumber, QStringLiteral("expected 'name = value'"));
        const QString name = line.left(eq).trimmed();
        // Under [server], "api_host = x" becomes "server/api_host". Before any header the full
        // "group/name" must be written.
        const QString key = group.isEmpty() ? name : group + u'/' + name;
        if (!isKnownKey(key))
            return fail(lineNumber, QStringLiteral("unknown setting '%1'").arg(key));
        // A later line for the same key replaces the earlier one.
        values.insert(key, unquoted(line.mid(eq + 1).trimmed()));
    }

    m_values = values;
    m_sourceFile = QFileInfo(filePath).absoluteFilePath();
    return true;
}

bool DeploymentConfig::loadFromArguments(QStringList &args, QString *error,
                                         const QString &installedFile)
{
    QString file;
    // Index 0 is the program; only the first --config is used, and it is removed so later argument
    // parsing does not see it.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--config")) {
            if (i + 1 >= args.size()) {
                if (error)
                    *error = QStringLiteral("--config needs a file name");
                args.removeAt(i);
                return false;
            }
            file = args.at(i + 1);
            args.remove(i, 2);
            break;
        }
        if (args.at(i).startsWith(QLatin1String("--config="))) {
            // 9 is the length of "--config="; "--config=" with nothing after it leaves file empty
            // and falls through to the environment variable.
            file = args.at(i).mid(9);
            args.removeAt(i);
            break;
        }
    }
    if (file.isEmpty())
        file = qEnvironmentVariable("MIRA2_CONFIG");
    if (file.isEmpty()) {
        const QString installed =
            installedFile.isEmpty() ? InstallLayout::deploymentFile() : installedFile;
        // Having no file anywhere is not an error: the defaults stay.
        if (!QFileInfo::exists(installed))
            return true;
        file = installed;
    }
    return load(file, error);
}

QString DeploymentConfig::text(QLatin1StringView key) const
{
    // Only debug builds assert; otherwise an unknown key gives an empty string.
    Q_ASSERT_X(isKnownKey(QString(key)), "DeploymentConfig", "unknown key");
    return m_values.value(QString(key));
}

QByteArray DeploymentConfig::hexBytes(QLatin1StringView key) const
{
    // Anchored, so the whole value must be an even count of hex digits once spaces are removed:
    // "0a 1B" gives 2 bytes, "abc" gives an empty array, and so does an empty value.
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9A-Fa-f]{2})*")));
    const QString value = text(key).remove(u' ');
    if (!hex.match(value).hasMatch())
        return {};
    return QByteArray::fromHex(value.toLatin1());
}

QStringList DeploymentConfig::list(QLatin1StringView key) const
{
    QStringList out;
    // "a.pem, ,b.pem" gives two entries; blanks are dropped.
    for (const QString &part : text(key).split(u',')) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

QString DeploymentConfig::path(QLatin1StringView key) const
{
    const QString value = text(key);
    // Without a loaded file a relative value is returned as written.
    if (value.isEmpty() || QDir::isAbsolutePath(value) || m_sourceFile.isEmpty())
        return value;
    // With the file at /etc/x/app.conf, "data" becomes /etc/x/data.
    return QFileInfo(m_sourceFile).absoluteDir().absoluteFilePath(value);
}

QStringList DeploymentConfig::paths(QLatin1StringView key) const
{
    QStringList out = list(key);
    if (!m_sourceFile.isEmpty()) {
        const QDir base = QFileInfo(m_sourceFile).absoluteDir();
        for (QString &entry : out)
            entry = base.absoluteFilePath(entry); // keeps absolute paths as they are
    }
    return out;
}

void DeploymentConfig::set(QLatin1StringView key, const QString &value)
{
    Q_ASSERT_X(isKnownKey(QString(key)), "DeploymentConfig", "unknown key");
    // m_sourceFile is untouched, so a relative value set here still resolves against the loaded
    // file's folder.
    m_values.insert(QString(key), value);
}
