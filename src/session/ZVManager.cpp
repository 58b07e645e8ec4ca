/*
 * Gathers a session's fixed values and small helpers. initFixedValues reads the deployment
 * settings to fill the OS name and version, the device id, the server base addresses, the settings
 * and temp folders and the cipher key; readSetting, writeSetting and signaturePicturePath depend
 * on the paths and key it sets. Each user setting is stored enciphered as Base64 in the [config]
 * group of user.ini, and writeSetting sets a malformed file aside and rewrites it with the entries
 * that still look valid. The rest formats amounts and times and checks numbers, names, firmware
 * dates and web addresses.
 */
#include "ZVManager.h"

#include "DeploymentConfig.h"
#include "SessionLog.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QOperatingSystemVersion>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

namespace {

// Returned by deviceIdFrom when no interface reports a hardware address.
const QString kNoDeviceId = QStringLiteral("00-00-00-00-00-00");

QString platformOsVersion()
{
#ifdef Q_OS_WIN
    // The numbers of Qt 4's Windows version enumeration, which the server knows.
    const auto v = QOperatingSystemVersion::current();
    // Versions 6.0, 6.1 and 6.2 or later map to 128, 144 and 160; anything else, including major
    // versions above 6, maps to 240.
    if (v.majorVersion() == 6 && v.minorVersion() == 0)
        return ZVManager::windowsVersionName(128);
    if (v.majorVersion() == 6 && v.minorVersion() == 1)
        return ZVManager::windowsVersionName(144);
    if (v.majorVersion() == 6 && v.minorVersion() >= 2)
        return ZVManager::windowsVersionName(160);
    return ZVManager::windowsVersionName(240);
#else
    return QSysInfo::prettyProductName();
#endif
}

QString platformOsName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windowsQt");
#else
    return DeploymentConfig::instance().text(ConfigKey::OsName);
#endif
}

QString standardFolder(QLatin1StringView overrideKey, QStandardPaths::StandardLocation location,
                       const QString &relative)
{
    // A deployment path setting wins when set; path() resolves a relative one against the
    // deployment file's folder.
    const QString override = DeploymentConfig::instance().path(overrideKey);
    if (!override.isEmpty())
        return override;
    // relative must start with "/", since it is appended to the location as text.
    return QStandardPaths::writableLocation(location) + relative;
}

// An entry as this program writes it: a key of printable ASCII and a Base64
// value. What random bytes or a damaged disk leave behind is not.
bool looksLikeEntry(const QString &key, const QString &value)
{
    // Key: one or more characters from "!" to "~", so no spaces or control characters. Value:
    // Base64 with up to two trailing "=", never empty.
    static const QRegularExpression keyPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[!-~]+")));
    static const QRegularExpression valuePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9+/]+={0,2}")));
    return keyPattern.match(key).hasMatch() && valuePattern.match(value).hasMatch();
}

// The settings file held something that is not settings (its bytes before the
// write were `before`): they are kept aside for support, and the file is
// rewritten clean with every entry still readable. False when either could
// not be written.
bool replaceUnreadableSettings(const QString &path, const QByteArray &before)
{
    QList<QPair<QString, QString>> kept;
    {
        // Read before anything is moved, so entries that QSettings still parses survive the
        // rewrite.
        QSettings old(path, QSettings::IniFormat);
        old.beginGroup(QStringLiteral("config"));
        const QStringList keys = old.childKeys();
        for (const QString &key : keys) {
            const QString value = old.value(key).toString();
            if (looksLikeEntry(key, value))
                kept.append({key, value});
        }
    }
    QSaveFile aside(path + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
    // The old bytes go aside before the original is removed, so a failure at any step still leaves
    // them on disk in one of the two files.
    if (!aside.open(QIODevice::WriteOnly) || aside.write(before) != before.size() ||
        !aside.commit())
        return false;
    qCWarning(lcSession) << "settings file unreadable, kept aside as" << aside.fileName();
    // Removed rather than rewritten in place, so QSettings starts from an empty file and not the
    // damaged one.
    if (!QFile::remove(path))
        return false;
    QSettings fresh(path, QSettings::IniFormat);
    fresh.beginGroup(QStringLiteral("config"));
    for (const auto &[key, value] : kept)
        fresh.setValue(key, value);
    fresh.endGroup();
    fresh.sync();
    return fresh.status() == QSettings::NoError;
}

} // namespace

void ZVManager::initFixedValues()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    osName = platformOsName();
    osVersion = platformOsVersion();
    // Computed once here; deviceIdFrom decides which interface address is used.
    udid = deviceId();
    // Base addresses are built from the deployment hosts; only the API one carries a path.
    apiBaseUrl =
        QStringLiteral("https://") + config.text(ConfigKey::ApiHost) + QStringLiteral("/v2");
    openApiBaseUrl = QStringLiteral("https://") + config.text(ConfigKey::OpenApiHost);
    signImageBaseUrl =
        QStringLiteral("http://") + config.text(ConfigKey::ImageHost) + QStringLiteral("/sign/");
    // With no DataDir setting, the settings file lands at "mira/ini/user.ini" under the generic
    // data location.
    userIniPath = standardFolder(ConfigKey::DataDir, QStandardPaths::GenericDataLocation,
                                 QStringLiteral("/mira")) +
                  QStringLiteral("/ini/user.ini");
    tempDir = standardFolder(ConfigKey::TempDir, QStandardPaths::GenericCacheLocation,
                             QStringLiteral("/mira/temp"));
    QDir().mkpath(tempDir);

    const QByteArray key = config.hexBytes(ConfigKey::LocalCipherKey);
    quint64 value = 0;
    // Eight bytes are packed big-endian, first byte highest: hex "0102030405060708" gives
    // 0x0102030405060708. Any other length leaves the key 0, so hasKey is false and encrypt and
    // decrypt return empty text.
    if (key.size() == 8) {
        for (char byte : key)
            value = value << 8 | quint8(byte);
    } else {
        qCWarning(lcSession, "settings cipher key is not 8 bytes of hex");
    }
    localCipher.setKey(value);
}

QString ZVManager::nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime ZVManager::serverNow()
{
    // UTC shifted by the stored server offset plus a fixed 28800 seconds (eight hours): with
    // offset 0 it is UTC plus eight hours.
    return QDateTime::currentDateTimeUtc().addSecs(serverTimeOffset + 28800);
}

QString ZVManager::centsToYuan(const QString &text)
{
    // Inserts a point two digits from the right without checking for digits: "5" gives "0.05",
    // "42" gives "0.42", "12345" gives "123.45", and empty or "0" give "0.00".
    if (text.isEmpty() || text == QLatin1String("0"))
        return QStringLiteral("0.00");
    if (text.size() == 1)
        return QStringLiteral("0.0") + text;
    if (text.size() == 2)
        return QStringLiteral("0.") + text;
    return text.left(text.size() - 2) + u'.' + text.right(2);
}

bool ZVManager::isMobileNumber(const QString &text)
{
    // Exactly 11 digits: a 1, then 3, 4, 5 or 8, then nine more.
    static const QRegularExpression mobile(
        QRegularExpression::anchoredPattern(QStringLiteral("[1][3458][0-9]{9}")));
    return mobile.match(text).hasMatch();
}

bool ZVManager::isPlainName(const QString &syssn)
{
    // Anchored at the very end: "$" alone would also take a name that ends in
    // a newline.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    return plain.match(syssn).hasMatch();
}

QString ZVManager::signaturePicturePath(const QString &syssn)
{
    // The syssn becomes part of a file path, so anything containing a separator or a dot is
    // refused with an empty path.
    if (!isPlainName(syssn))
        return {};
    return tempDir + u'/' + syssn + QStringLiteral(".png");
}

QString ZVManager::monthNumber(const QString &abbreviation)
{
    // Case-sensitive English abbreviations: "Mar" gives "3", and anything else gives "0".
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (abbreviation == QLatin1String(months[i]))
            return QString::number(i + 1);
    }
    return QStringLiteral("0");
}

bool ZVManager::isOlderThanMinFirmware(const QDate &date)
{
    return minFirmwareDate > date;
}

bool ZVManager::firmwareBuildDate(const QString &version, QDate *date)
{
    // Expects a month abbreviation, a day and a four-digit year separated by spaces; repeated
    // spaces are skipped, so "Mar  5" followed by a year gives the 5th of March of that year.
    const QStringList fields = version.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return false;
    bool dayOk = false;
    bool yearOk = false;
    const int day = fields.at(1).toInt(&dayOk);
    const int year = fields.at(2).toInt(&yearOk);
    // An unknown month gives 0, which makes the QDate invalid; true still comes back whenever
    // three fields exist, with date invalid when parsing failed.
    const int month = monthNumber(fields.at(0)).toInt();
    *date = dayOk && yearOk && fields.at(2).size() == 4 ? QDate(year, month, day) : QDate();
    return true;
}

bool ZVManager::openWithShell(const QString &path)
{
    // Only web addresses are handed to the desktop: the text comes from other
    // programs and servers, and must not be able to start a local program.
    const QUrl url(path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // StrictMode rejects malformed text, and a host is required, so "http:foo" or a bare path is
    // refused.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCWarning(lcSession) << "refusing to open a non-web address";
        return false;
    }
    return QDesktopServices::openUrl(url);
}

QString ZVManager::windowsVersionName(int version)
{
    switch (version) {
    case 1:
        return QStringLiteral("WV_32s");
    case 2:
        return QStringLiteral("WV_95");
    case 3:
        return QStringLiteral("WV_98");
    case 4:
        return QStringLiteral("WV_Me");
    case 15:
        return QStringLiteral("WV_DOS_based");
    case 16:
        return QStringLiteral("WV_NT");
    case 32:
        return QStringLiteral("WV_2000");
    case 48:
        return QStringLiteral("WV_XP");
    case 64:
        return QStringLiteral("WV_2003");
    case 128:
        return QStringLiteral("WV_VISTA");
    case 144:
        return QStringLiteral("WV_WINDOWS7");
    case 160:
        return QStringLiteral("WV_WINDOWS8");
    case 240:
        return QStringLiteral("WV_NT_based");
    default:
        return QStringLiteral("None");
    }
}

QString ZVManager::deviceId()
{
    // The loopback interface carries no hardware of its own (Windows lists it
    // without an address); here it reports all zeroes, so it is left out.
    QStringList addresses;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (!nic.flags().testFlag(QNetworkInterface::IsLoopBack))
            addresses << nic.hardwareAddress();
    }
    return deviceIdFrom(addresses);
}

QString ZVManager::deviceIdFrom(const QStringList &hardwareAddresses)
{
    // One address gives that address, or the zero id when it is empty. Several give the first
    // non-empty one, so {"", second} gives second; all empty gives the zero id.
    if (hardwareAddresses.size() < 2) {
        if (hardwareAddresses.isEmpty() || hardwareAddresses.first().isEmpty())
            return kNoDeviceId;
        return hardwareAddresses.first();
    }
    for (const QString &address : hardwareAddresses) {
        if (!address.isEmpty())
            return address;
    }
    return kNoDeviceId;
}

void ZVManager::makeSessionKey()
{
    QByteArray key(32, Qt::Uninitialized);
    // Eight 32-bit words from the system generator cover exactly the 32 bytes, so no byte keeps
    // its uninitialized value.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    sessionKey = key;
}

bool ZVManager::settingsFileExists()
{
    return QFileInfo::exists(userIniPath);
}

QString ZVManager::readSetting(const QString &key)
{
    if (key.isEmpty())
        return {};
    QSettings settings(userIniPath, QSettings::IniFormat);
    // Values live in the [config] group; a missing key or an undecipherable value comes back as
    // empty text.
    const QString stored = settings.value(QStringLiteral("config/") + key).toString();
    return localCipher.decrypt(stored);
}

bool ZVManager::writeSetting(const QString &key, const QString &value)
{
    if (key.isEmpty())
        return false;
    const QString cipherText = localCipher.encrypt(value);
    // Kept for the case that the file turns out not to be settings.
    QByteArray before;
    // Raw bytes, read before QSettings may rewrite the file, so the repair can keep the original.
    if (QFile file(userIniPath); file.open(QIODevice::ReadOnly))
        before = file.readAll();
    QSettings::Status status = QSettings::NoError;
    {
        // Scoped so this QSettings is gone before the repair reopens, removes and rewrites the
        // same file.
        QSettings settings(userIniPath, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("config"));
        settings.setValue(key, cipherText);
        settings.endGroup();
        settings.sync();
        // sync writes the file now, so status reflects this write.
        status = settings.status();
    }
    // The value was written, but among things that are not settings: left so,
    // every later write would say the same.
    if (status == QSettings::FormatError)
        status = replaceUnreadableSettings(userIniPath, before) ? QSettings::NoError
                                                                : QSettings::AccessError;
    // A value that never reached the disk is not reported as stored.
    if (status != QSettings::NoError) {
        qCWarning(lcSession) << "settings file could not be written:" << userIniPath;
        return false;
    }
    return true;
}
