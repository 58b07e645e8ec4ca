/*
 * Loads, creates and saves the simulated reader's identity in an INI file inside the state
 * directory. loadOrCreate starts from the built-in defaults. It writes them out when the file is
 * missing; otherwise it overrides each default with whatever key the file holds, so a partial file
 * still yields a complete identity. Keys are stored as upper-case hex under [reader], and the card
 * text under [card].
 */
#include "SimIdentity.h"

#include "SimCrypto.h"
#include "SimStateDir.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

QString iniPath(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("reader.ini"));
}

// A missing or empty key keeps the fallback; otherwise the hex text is turned into bytes, in
// either letter case.
QByteArray hexValue(const QSettings &ini, const char *key, const QByteArray &fallback)
{
    const QByteArray text = ini.value(QLatin1StringView(key)).toString().toLatin1();
    return text.isEmpty() ? fallback : QByteArray::fromHex(text);
}

} // namespace

SimIdentity SimIdentity::defaults()
{
    SimIdentity id;
    id.terminalId = QByteArray::fromHex("31303030303030303031");
    id.psamId = QByteArray::fromHex("5053414d00000001");
    id.checkKey = QByteArray::fromHex("8e6f2b1a4c3d5e7f9a0b1c2d3e4f5061");
    id.keyVersion = 1;
    id.trackKey = QByteArray::fromHex("1f2e3d4c5b6a79880f1e2d3c4b5a6978");
    id.pinKey = QByteArray::fromHex("0123456789abcdeffedcba9876543210");
    id.track2 = "6222021234567890123=28122011234567890";
    id.pin = "123456";
    // The PAN is the track-2 text before '='.
    id.pan = id.track2.left(id.track2.indexOf('='));
    return id;
}

SimIdentity SimIdentity::loadOrCreate(const QString &dir, QString *error)
{
    SimIdentity id = defaults();
    // An empty dir means a run without persistent state: the defaults, with no file read or
    // written.
    if (dir.isEmpty())
        return id;
    // If the directory cannot be prepared, the defaults are returned and the file is not touched.
    if (!preparePrivateStateDir(dir, error))
        return id;
    if (!QFile::exists(iniPath(dir))) {
        // On a first run the defaults are written so the payment-server simulator can read the
        // same values; a failed write is reported, but the defaults are still returned.
        if (!id.save(dir))
            *error = QStringLiteral("cannot write ") + iniPath(dir);
        return id;
    }
    QSettings ini(iniPath(dir), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("reader"));
    id.terminalId = hexValue(ini, "terminal_id", id.terminalId);
    id.psamId = hexValue(ini, "psam_id", id.psamId);
    id.checkKey = hexValue(ini, "check_key", id.checkKey);
    id.keyVersion = ini.value(QStringLiteral("key_version"), id.keyVersion).toInt();
    id.trackKey = hexValue(ini, "track_key", id.trackKey);
    id.pinKey = hexValue(ini, "pin_key", id.pinKey);
    ini.endGroup();
    ini.beginGroup(QStringLiteral("card"));
    id.track2 =
        ini.value(QStringLiteral("track2"), QString::fromLatin1(id.track2)).toString().toLatin1();
    id.pin = ini.value(QStringLiteral("pin"), QString::fromLatin1(id.pin)).toString().toLatin1();
    // The PAN is recomputed from the loaded track2, so editing track2 in the file changes the PAN
    // as well.
    id.pan = id.track2.left(id.track2.indexOf('='));
    // Wrong sizes are reported through error, but the identity is still returned as read; the
    // check key only has to be non-empty.
    if (id.terminalId.size() != 10 || id.psamId.size() != 8 || id.checkKey.isEmpty() ||
        id.trackKey.size() != 16 || id.pinKey.size() != 16)
        *error = QStringLiteral("reader.ini holds a value of the wrong size");
    return id;
}

bool SimIdentity::save(const QString &dir) const
{
    QSettings ini(iniPath(dir), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("reader"));
    ini.setValue(QStringLiteral("terminal_id"), QString::fromLatin1(terminalId.toHex().toUpper()));
    ini.setValue(QStringLiteral("psam_id"), QString::fromLatin1(psamId.toHex().toUpper()));
    ini.setValue(QStringLiteral("check_key"), QString::fromLatin1(checkKey.toHex().toUpper()));
    ini.setValue(QStringLiteral("key_version"), keyVersion);
    ini.setValue(QStringLiteral("track_key"), QString::fromLatin1(trackKey.toHex().toUpper()));
    ini.setValue(QStringLiteral("pin_key"), QString::fromLatin1(pinKey.toHex().toUpper()));
    ini.endGroup();
    ini.beginGroup(QStringLiteral("card"));
    ini.setValue(QStringLiteral("track2"), QString::fromLatin1(track2));
    ini.setValue(QStringLiteral("pin"), QString::fromLatin1(pin));
    ini.endGroup();
    // sync writes to disk now, so status() reflects this write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QByteArray SimIdentity::sessionMacKey() const
{
    // The key is derived on each call from the current check key, so adopting a new check key
    // changes it at once.
    return SimCrypto::sessionMacKey(checkKey, terminalId);
}
