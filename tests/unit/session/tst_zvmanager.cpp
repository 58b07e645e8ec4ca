/*
 * Unit tests for the static ZVManager helpers and settings store, run by QTest. initTestCase
 * points the deployment data and temp directories into a per-run temporary directory before
 * ZVManager::initFixedValues runs, so every later path, the settings file included, lives there.
 * Each data-driven pair feeds rows from a _data slot into the slot of the same name, checking pure
 * conversions and validators. The settings tests share one user.ini and rely on QTest running
 * slots in declaration order: the first expects no file yet, and later ones build on what earlier
 * writes left. Tests that change a static field such as userIniPath or serverTimeOffset put it
 * back before asserting.
 */
#include "DeploymentConfig.h"
#include "ZVManager.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Derives from QObject so moc sees the private slots; QTest runs each one as a test function in
// declaration order.
class TestZVManager : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed, so no settings file outlives
    // the run.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must be set before initFixedValues, which derives userIniPath from it, e.g. <tmp>/data
        // plus ini/user.ini as checked in fixedValues.
        DeploymentConfig::instance().set(ConfigKey::DataDir,
                                         m_dir.filePath(QStringLiteral("data")));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_dir.filePath(QStringLiteral("tmp")));
        // Runs once, after both directories are configured; every other slot reads the static
        // fields it fills.
        ZVManager::initFixedValues();
    }

    void fixedValues()
    {
        QCOMPARE(ZVManager::userIniPath, m_dir.filePath(QStringLiteral("data/ini/user.ini")));
        // The temp directory must exist on disk after initialisation, not only be named.
        QVERIFY(QFileInfo(ZVManager::tempDir).isDir());
        QCOMPARE(ZVManager::osName, QStringLiteral("linuxQt"));
        QVERIFY(!ZVManager::osVersion.isEmpty());
        QCOMPARE(ZVManager::apiBaseUrl, QStringLiteral("https://api.zerevuz.com/v2"));
        QCOMPARE(ZVManager::signImageBaseUrl, QStringLiteral("http://img.zerevuz.com/sign/"));
        // The settings tests below decrypt stored values with this cipher, so it must hold a key
        // from the start.
        QVERIFY(ZVManager::localCipher.hasKey());
        QCOMPARE(ZVManager::minFirmwareDate, QDate(2014, 9, 20));
        QVERIFY(ZVManager::miraConnected);
        // Both flags must start set, so the first trade list access loads.
        QVERIFY(ZVManager::tradeListDirty && ZVManager::tradeListFirstLoad);
    }

    void centsToYuan_data()
    {
        QTest::addColumn<QString>("cents");
        QTest::addColumn<QString>("yuan");
        // A null string is read as zero cents rather than refused.
        QTest::newRow("empty") << QString() << QStringLiteral("0.00");
        QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0.00");
        // Fewer than three digits are left-padded: "5" becomes "0.05".
        QTest::newRow("one digit") << QStringLiteral("5") << QStringLiteral("0.05");
        QTest::newRow("two digits") << QStringLiteral("50") << QStringLiteral("0.50");
        QTest::newRow("three digits") << QStringLiteral("100") << QStringLiteral("1.00");
        // The last two digits go after the point: "12345" splits into "123" and "45".
        QTest::newRow("many digits") << QStringLiteral("12345") << QStringLiteral("123.45");
    }

    void centsToYuan()
    {
        QFETCH(QString, cents);
        QFETCH(QString, yuan);
        QCOMPARE(ZVManager::centsToYuan(cents), yuan);
    }

    // Serial numbers become file names: only letters, digits, '_' and '-'.
    void isPlainName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("serial number") << QStringLiteral("20240501123456") << true;
        QTest::newRow("dash and underscore") << QStringLiteral("a-b_C9") << true;
        QTest::newRow("empty") << QString() << false;
        // Guards against an end anchor that also matches just before a final newline.
        QTest::newRow("final newline") << QStringLiteral("20240501\n") << false;
        QTest::newRow("inner newline") << QStringLiteral("2024\n0501") << false;
        // Refused because ':' is not a letter, digit, '_' or '-'.
        QTest::newRow("drive") << QStringLiteral("C:KVTDLL") << false;
        // Refused because dots are not allowed, so no name can climb out of the signature folder.
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
    }

    void isPlainName()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(ZVManager::isPlainName(name), plain);
        // signaturePicturePath returns an empty path exactly when the name is not plain, so no
        // file path is ever built from a refused name.
        QCOMPARE(ZVManager::signaturePicturePath(name).isEmpty(), !plain);
    }

    void isMobileNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mobile");
        QTest::newRow("13") << QStringLiteral("13800138000") << true;
        QTest::newRow("14") << QStringLiteral("14712345678") << true;
        QTest::newRow("15") << QStringLiteral("15912345678") << true;
        QTest::newRow("18") << QStringLiteral("18612345678") << true;
        // Only the prefixes 13, 14, 15 and 18 are accepted; 12 and 17 show the second digit is
        // checked.
        QTest::newRow("12") << QStringLiteral("12812345678") << false;
        QTest::newRow("17") << QStringLiteral("17012345678") << false;
        // Exactly eleven digits: one fewer or one more is refused.
        QTest::newRow("10 digits") << QStringLiteral("1381234567") << false;
        QTest::newRow("12 digits") << QStringLiteral("138123456789") << false;
        QTest::newRow("letters") << QStringLiteral("1381234567a") << false;
        // A trailing newline must fail, just as for plain names.
        QTest::newRow("trailing line") << QStringLiteral("13812345678\n") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void isMobileNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, mobile);
        QCOMPARE(ZVManager::isMobileNumber(text), mobile);
    }

    void monthNumber_data()
    {
        QTest::addColumn<QString>("abbreviation");
        QTest::addColumn<QString>("number");
        // Results are month numbers as text without a leading zero.
        QTest::newRow("Jan") << QStringLiteral("Jan") << QStringLiteral("1");
        QTest::newRow("Sep") << QStringLiteral("Sep") << QStringLiteral("9");
        QTest::newRow("Dec") << QStringLiteral("Dec") << QStringLiteral("12");
        // Matching is case-sensitive and exact; anything unmatched yields "0", never an empty
        // string.
        QTest::newRow("lower case") << QStringLiteral("jan") << QStringLiteral("0");
        QTest::newRow("long name") << QStringLiteral("January") << QStringLiteral("0");
        QTest::newRow("empty") << QString() << QStringLiteral("0");
    }

    void monthNumber()
    {
        QFETCH(QString, abbreviation);
        QFETCH(QString, number);
        QCOMPARE(ZVManager::monthNumber(abbreviation), number);
    }

    void firmwareDate_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("older");
        QTest::newRow("day before") << QDate(2014, 9, 19) << true;
        // The minimum date itself is accepted: only strictly earlier dates count as older.
        QTest::newRow("same day") << QDate(2014, 9, 20) << false;
        QTest::newRow("later") << QDate(2014, 10, 5) << false;
        QTest::newRow("year before") << QDate(2013, 12, 31) << true;
    }

    void firmwareDate()
    {
        QFETCH(QDate, date);
        QFETCH(bool, older);
        QCOMPARE(ZVManager::isOlderThanMinFirmware(date), older);
    }

    void firmwareBuildDate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("fields");
        QTest::addColumn<QDate>("date");
        QTest::newRow("two-digit day")
            << QStringLiteral("Sep 19 2014") << true << QDate(2014, 9, 19);
        QTest::newRow("padded day")
            << QStringLiteral("Oct  5 2014 10:20:00") << true << QDate(2014, 10, 5);
        QTest::newRow("unpadded day") << QStringLiteral("Nov 1 2014") << true << QDate(2014, 11, 1);
        // Rows from here on still return true, since three fields are present, but yield an
        // invalid date.
        QTest::newRow("unknown month") << QStringLiteral("Sept 20 2014") << true << QDate();
        QTest::newRow("lower-case month") << QStringLiteral("sep 20 2014") << true << QDate();
        QTest::newRow("no such day") << QStringLiteral("Feb 30 2014") << true << QDate();
        QTest::newRow("two-digit year") << QStringLiteral("Sep 20 14") << true << QDate();
        QTest::newRow("day not a number") << QStringLiteral("Sep xx 2014") << true << QDate();
        // Fewer than three fields makes the call return false.
        QTest::newRow("too few fields") << QStringLiteral("Sep 2014") << false << QDate();
        QTest::newRow("empty") << QString() << false << QDate();
    }

    void firmwareBuildDate()
    {
        QFETCH(QString, version);
        QFETCH(bool, fields);
        QFETCH(QDate, date);
        // Preset to a valid date so that rows expecting an invalid date prove the output was
        // overwritten rather than left alone.
        QDate parsed(1999, 1, 1);
        QCOMPARE(ZVManager::firmwareBuildDate(version, &parsed), fields);
        // When false is returned the output is not checked.
        if (fields)
            QCOMPARE(parsed, date);
    }

    void windowsVersionName_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("name");
        QTest::newRow("XP") << 48 << QStringLiteral("WV_XP");
        QTest::newRow("7") << 144 << QStringLiteral("WV_WINDOWS7");
        QTest::newRow("8") << 160 << QStringLiteral("WV_WINDOWS8");
        QTest::newRow("NT based") << 240 << QStringLiteral("WV_NT_based");
        QTest::newRow("DOS based") << 15 << QStringLiteral("WV_DOS_based");
        // Codes with no mapping, zero included, give the text "None".
        QTest::newRow("unknown") << 176 << QStringLiteral("None");
        QTest::newRow("zero") << 0 << QStringLiteral("None");
    }

    void windowsVersionName()
    {
        QFETCH(int, version);
        QFETCH(QString, name);
        QCOMPARE(ZVManager::windowsVersionName(version), name);
    }

    void deviceId_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("id");
        // The fallback uses dashes, while real addresses are returned exactly as given, colons
        // included.
        const QString zero = QStringLiteral("00-00-00-00-00-00");
        const QString a = QStringLiteral("52:54:00:12:34:56");
        const QString b = QStringLiteral("AA:BB:CC:DD:EE:FF");
        QTest::newRow("no interface") << QStringList() << zero;
        QTest::newRow("one without address") << QStringList{QString()} << zero;
        QTest::newRow("one with address") << QStringList{a} << a;
        // The first non-empty address wins, whatever its value.
        QTest::newRow("first has address") << QStringList{b, a} << b;
        // Empty entries are skipped rather than ending the search.
        QTest::newRow("skip empty") << QStringList{QString(), QString(), a} << a;
        QTest::newRow("none has address") << QStringList{QString(), QString()} << zero;
    }

    void deviceId()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, id);
        QCOMPARE(ZVManager::deviceIdFrom(addresses), id);
    }

    void sessionKeyIsFreshAndFull()
    {
        // Each call replaces sessionKey; a fixed or reused key would fail the inequality below.
        ZVManager::makeSessionKey();
        const QByteArray first = ZVManager::sessionKey;
        ZVManager::makeSessionKey();
        QCOMPARE(first.size(), 32);
        QCOMPARE(ZVManager::sessionKey.size(), 32);
        QVERIFY(first != ZVManager::sessionKey);
    }

    void openWithShellRefusesNonWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("local file") << QStringLiteral("file:///bin/sh");
        QTest::newRow("plain path") << QStringLiteral("/usr/bin/xcalc");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("no host") << QStringLiteral("http://");
        QTest::newRow("empty") << QString();
    }

    void openWithShellRefusesNonWebAddresses()
    {
        QFETCH(QString, address);
        // Must be registered before the call; each row fails if this exact warning is missing or a
        // different one appears.
        QTest::ignoreMessage(QtWarningMsg, "refusing to open a non-web address");
        QVERIFY(!ZVManager::openWithShell(address));
    }

    // Settings file: runs last among the file tests, starting from no file.
    void missingFileReadsEmpty()
    {
        // A read of a missing file must not create it, checked again after the read.
        QVERIFY(!ZVManager::settingsFileExists());
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyAccount)), QString());
        QVERIFY(!ZVManager::settingsFileExists());
    }

    void writeThenRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("account") << QString(ZVManager::KeyAccount) << QStringLiteral("demo@zv");
        QTest::newRow("remember") << QString(ZVManager::KeyRemember) << QStringLiteral("true");
        QTest::newRow("terminal id")
            << QString(ZVManager::KeyTerminalId) << QStringLiteral("3030303031323334");
        // A firmware report key is the terminal id with a suffix appended.
        QTest::newRow("firmware report")
            << QStringLiteral("3030303031323334") + ZVManager::KeyFirmwareReportSuffix
            << QStringLiteral("3030303031323334");
        // KeyCalibration is indexed; the test uses one element.
        QTest::newRow("calibration")
            << QString(ZVManager::KeyCalibration[3]) << QStringLiteral("1023,766");
        // Non-ASCII text must survive encryption and storage unchanged.
        QTest::newRow("chinese") << QString(ZVManager::KeySignInput) << QStringLiteral("鼠标");
    }

    void writeThenRead()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QVERIFY(ZVManager::writeSetting(key, value));
        QVERIFY(ZVManager::settingsFileExists());
        QCOMPARE(ZVManager::readSetting(key), value);

        // The file holds only cipher text, under group "config" with the given key.
        QSettings raw(ZVManager::userIniPath, QSettings::IniFormat);
        // Reads the file directly, bypassing ZVManager, under the "config/" group.
        const QString stored = raw.value(QStringLiteral("config/") + key).toString();
        QVERIFY(!stored.isEmpty());
        // The stored text must not contain the plain value.
        QVERIFY(!stored.contains(value));
        QCOMPARE(ZVManager::localCipher.decrypt(stored), value);
    }

    void emptyKey()
    {
        // An empty key is refused on write and reads back empty.
        QVERIFY(!ZVManager::writeSetting(QString(), QStringLiteral("x")));
        QCOMPARE(ZVManager::readSetting(QString()), QString());
    }

    void editedValueReadsEmpty()
    {
        const QString key = QString(ZVManager::KeyPsamId);
        // A valid entry is written first so the file and key exist before being overwritten.
        QVERIFY(ZVManager::writeSetting(key, QStringLiteral("0102030405060708")));
        {
            // The inner scope destroys this QSettings, syncing the plain value to disk before
            // readSetting opens the file.
            QSettings raw(ZVManager::userIniPath, QSettings::IniFormat);
            raw.setValue(QStringLiteral("config/") + key, QStringLiteral("0102030405060708"));
        }
        // Decryption logs this warning and the unreadable value is returned as empty, never passed
        // through.
        QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QCOMPARE(ZVManager::readSetting(key), QString());
    }

    void unwritableFileIsReported()
    {
        // Saved so it can be restored before the assertion: a failing QVERIFY returns from the
        // slot and would leave the path broken for later tests.
        const QString saved = ZVManager::userIniPath;
        // A folder where the file should be: the value cannot be stored.
        ZVManager::userIniPath = m_dir.filePath(QStringLiteral("data"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("could not be written")));
        const bool stored =
            ZVManager::writeSetting(QString(ZVManager::KeyAccount), QStringLiteral("x"));
        ZVManager::userIniPath = saved;
        QVERIFY(!stored);
    }

    void damagedFileIsSetAsideOnWrite_data()
    {
        QTest::addColumn<bool>("keepEarlier");
        QTest::newRow("bytes after the entries") << true;
        QTest::newRow("only bytes") << false;
    }

    // Random bytes in the file: the next write is reported as it went, the
    // damaged file is kept beside, and later writes go into a clean file.
    void damagedFileIsSetAsideOnWrite()
    {
        QFETCH(bool, keepEarlier);
        QDir folder = QFileInfo(ZVManager::userIniPath).dir();
        // Removes user.ini and any earlier set-aside copies so exactly one new copy can be
        // counted.
        for (const QString &old : folder.entryList({QStringLiteral("user.ini*")}))
            QVERIFY(folder.remove(old));
        const QString earlierKey = QString(ZVManager::KeyTerminalId);
        if (keepEarlier)
            QVERIFY(ZVManager::writeSetting(earlierKey, QStringLiteral("3030303031323334")));
        // 4096 random bytes; the fixed seed makes them the same on every run, so a failure can be
        // reproduced.
        QByteArray junk(4096, Qt::Uninitialized);
        QRandomGenerator rng(20261214);
        for (char &c : junk)
            c = char(rng.bounded(256));
        {
            QFile file(ZVManager::userIniPath);
            // Append keeps the earlier entry ahead of the junk in the first row; in the second the
            // file was just removed, so it holds only junk.
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(junk), junk.size());
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept aside")));
        QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeyAccount), QStringLiteral("demo")));
        // Exactly one set-aside copy, holding the junk unchanged.
        const QStringList aside = folder.entryList({QStringLiteral("user.ini.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(folder.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains(junk));

        QFile clean(ZVManager::userIniPath);
        QVERIFY(clean.open(QIODevice::ReadOnly));
        const QByteArray text = clean.readAll();
        // The rewritten file must hold only printable ASCII and newlines; on failure the file text
        // is printed.
        for (char c : text)
            QVERIFY2(c == '\n' || (c >= ' ' && c <= '~'), text.constData());
        // Entries written before the damage must survive: here the earlier terminal id.
        QStringList expected{QString(ZVManager::KeyAccount)};
        if (keepEarlier)
            expected << earlierKey;
        expected.sort();
        QSettings parsed(ZVManager::userIniPath, QSettings::IniFormat);
        QStringList entries = parsed.allKeys();
        entries.sort();
        // Replacing "^" prefixes each expected key, so K becomes "config/K", to match the full
        // keys QSettings lists.
        QCOMPARE(entries, QStringList(expected).replaceInStrings(
                              QRegularExpression(QStringLiteral("^")), QStringLiteral("config/")));
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeyAccount)), QStringLiteral("demo"));
        QCOMPARE(ZVManager::readSetting(earlierKey),
                 keepEarlier ? QStringLiteral("3030303031323334") : QString());
        // A further write after recovery must not set aside another copy.
        QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeyRemember), QStringLiteral("true")));
        QCOMPARE(folder.entryList({QStringLiteral("user.ini.corrupt-*")}).size(), 1);
    }

    void serverNowAddsOffsetAndChinaTime()
    {
        // One hour of offset plus 28800 seconds (eight hours, the China time the slot name refers
        // to) on top of UTC.
        ZVManager::serverTimeOffset = 3600;
        const QDateTime expected = QDateTime::currentDateTimeUtc().addSecs(3600 + 28800);
        const QDateTime now = ZVManager::serverNow();
        // Reset before asserting so a failure cannot leak the offset into later tests.
        ZVManager::serverTimeOffset = 0;
        // Two seconds of slack cover the time between the two clock reads.
        QVERIFY(qAbs(now.secsTo(expected)) <= 2);
    }

    void nowTextLayout()
    {
        const QDateTime parsed =
            QDateTime::fromString(ZVManager::nowText(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(parsed.isValid());
        // Compared with local time, not server time.
        QVERIFY(qAbs(parsed.secsTo(QDateTime::currentDateTime())) <= 2);
    }
};

// Creates a QCoreApplication with no GUI; the .moc include is needed because the QObject class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestZVManager)
#include "tst_zvmanager.moc"
