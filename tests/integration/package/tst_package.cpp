/*
 * Builds the Debian package once with CPack into a scratch folder, unpacks it with dpkg-deb and
 * checks what was unpacked: the installed files and their modes, the control fields and conffiles,
 * the desktop entry, the shipped deployment file against the program's built-in values, and the
 * udev rule against the supported pads. The unpacked program is also run, and it must find its
 * driver and show its window. initTestCase sets m_deb and m_root, and every other test reads them.
 * External tools all go through run(), and rooted() maps an install path into the unpacked tree.
 */
#include "DeploymentConfig.h"
#include "SignPadDriver.h"
#include "SupportedPads.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// rooted() joins by plain concatenation, so each of these install paths has to begin with a
// separator.
const QString kBinDir = QStringLiteral(INSTALL_BINDIR);
const QString kLibDir = QStringLiteral(INSTALL_PRIVATE_LIBDIR);
const QString kDataDir = QStringLiteral(INSTALL_DATADIR);
const QString kConfigFile = QStringLiteral(INSTALL_CONFIG_DIR "/mira2.conf");
const QString kUdevRule = QStringLiteral(INSTALL_UDEV_RULES_DIR "/70-mira2-signpad.rules");
} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private:
    // Owns the built package, the unpacked tree and the extracted control folders; all of them go
    // when the test object does.
    QTemporaryDir m_scratch;
    QString m_deb;
    QString m_root;

    // Runs a program to its end; its standard output, or a failed check.
    static QByteArray run(const QString &program, const QStringList &args, bool *ok,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        // Each tool gets up to 240 s. The result counts as success only on a normal exit with code
        // 0.
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, args);
        *ok = process.waitForFinished(240'000) && process.exitStatus() == QProcess::NormalExit &&
              process.exitCode() == 0;
        // Standard error is shown only on failure. Standard output is returned either way, so
        // callers must check ok before trusting it.
        if (!*ok)
            qWarning().noquote() << program << args.join(u' ')
                                 << "failed:" << process.readAllStandardError();
        return process.readAllStandardOutput();
    }

    QString rooted(const QString &path) const { return m_root + path; }

    QString controlField(const QString &name)
    {
        bool ok = false;
        // dpkg-deb -f prints just the named control field. A failed run yields an empty string, so
        // the comparison fails rather than the test crashing.
        const QByteArray out = run(u"dpkg-deb"_s, {u"-f"_s, m_deb, name}, &ok);
        return ok ? QString::fromUtf8(out).trimmed() : QString();
    }

private slots:
    void initTestCase()
    {
        // Without dpkg-deb the whole test case is skipped instead of failing.
        if (QStandardPaths::findExecutable(u"dpkg-deb"_s).isEmpty())
            QSKIP("dpkg-deb is not installed");
        QVERIFY(m_scratch.isValid());
        const QString out = m_scratch.filePath(u"out"_s);
        bool ok = false;
        run(QStringLiteral(CPACK_COMMAND),
            {u"-G"_s, u"DEB"_s, u"--config"_s, QStringLiteral(CPACK_CONFIG), u"-B"_s, out}, &ok);
        QVERIFY(ok);
        const QStringList debs = QDir(out).entryList({u"*.deb"_s}, QDir::Files);
        // Exactly one .deb is required, so m_deb cannot pick up a leftover package from another
        // build.
        QCOMPARE(debs.size(), 1);
        m_deb = QDir(out).filePath(debs.first());
        m_root = m_scratch.filePath(u"root"_s);
        // Extracts only the data files into m_root; maintainer scripts are not run here.
        run(u"dpkg-deb"_s, {u"-x"_s, m_deb, m_root}, &ok);
        QVERIFY(ok);
    }

    void packageHoldsTheProgramFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<int>("iconSize"); // 0: not a bitmap

        QTest::newRow("program") << kBinDir + u"/MIRA2"_s << true << 0;
        QTest::newRow("signature pad driver") << kLibDir + u"/libKVTDLL.so"_s << false << 0;
        QTest::newRow("desktop entry") << kDataDir + u"/applications/mira2.desktop"_s << false << 0;
        QTest::newRow("scalable icon")
            << kDataDir + u"/icons/hicolor/scalable/apps/mira2.svg"_s << false << 0;
        for (int size : {48, 256}) {
            // The %1 used twice gives, for 48, "…/48x48/apps/mira2.png", so the row name and the
            // folder agree.
            QTest::addRow("%dx%d icon", size, size)
                << kDataDir + u"/icons/hicolor/%1x%1/apps/mira2.png"_s.arg(size) << false << size;
        }
        QTest::newRow("deployment file") << kConfigFile << false << 0;
        QTest::newRow("signature pad udev rule") << kUdevRule << false << 0;
    }

    void packageHoldsTheProgramFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        QFETCH(int, iconSize);
        const QFileInfo file(rooted(path));
        // An empty file fails as well as a missing one.
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path));
        // Compared both ways: a data file carrying the executable bit fails too.
        QCOMPARE(file.isExecutable(), executable);
        if (iconSize > 0) {
            QImageReader image(file.filePath());
            // format() comes from the file's content, so a file named .png that holds another
            // format fails here.
            QCOMPARE(image.format(), QByteArray("png"));
            QCOMPARE(image.size(), QSize(iconSize, iconSize));
        }
    }

    void controlFieldsComeFromTheBuild()
    {
        QCOMPARE(controlField(u"Package"_s), u"mira2"_s);
        QCOMPARE(controlField(u"Version"_s), QStringLiteral(PACKAGE_VERSION));
        // Derived from the libraries the program and the driver link, and the
        // SVG plugins' library that only Qt loads.
        const QString depends = controlField(u"Depends"_s);
        for (const QString &package : {u"libc6"_s, u"libqt6widgets6"_s, u"libqt6network6"_s,
                                       u"libqt6svg6"_s, u"libssl3"_s, u"libpcsclite1"_s}) {
            // The package must be a whole entry. It has to follow the start or ", " and be
            // followed by a space (a version), a comma or the end. So "libc6 (>= 2.34)" passes,
            // while "libc6-dev" alone does not.
            QVERIFY2(depends.contains(QRegularExpression(u"(^|, )"_s + package + u"( |,|$)"_s)),
                     qPrintable(package + u" missing from: "_s + depends));
        }
        // An administrator's changes to the deployment file survive upgrades.
        const QString control = m_scratch.filePath(u"control"_s);
        bool ok = false;
        // dpkg-deb -e extracts the control area: control, conffiles and the maintainer scripts.
        run(u"dpkg-deb"_s, {u"-e"_s, m_deb, control}, &ok);
        QVERIFY(ok);
        QFile conffiles(control + u"/conffiles"_s);
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        // conffiles must list exactly the deployment file and no other path.
        QCOMPARE(conffiles.readAll().trimmed(), kConfigFile.toUtf8());
    }

    void desktopEntryStartsTheInstalledProgram()
    {
        const QString entry = rooted(kDataDir + u"/applications/mira2.desktop"_s);
        const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        // Unlike dpkg-deb, a missing validator fails the test instead of skipping it.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate missing (scripts/install-deps)");
        bool ok = false;
        const QByteArray complaints = run(validator, {entry}, &ok);
        // The validator must exit 0 and print nothing on standard output; warnings alone fail the
        // test.
        QVERIFY2(ok && complaints.isEmpty(), complaints.constData());

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        const auto value = [&](const QString &key) {
            // (?m) makes ^ and $ match at each line, and the first match wins. A missing key gives
            // an empty string, which then fails the checks below.
            return QRegularExpression(u"(?m)^"_s + key + u"=(.*)$"_s).match(text).captured(1);
        };
        QCOMPARE(value(u"Name"_s), u"卓维MIRA"_s);
        // Only the first word of Exec is kept, so trailing field codes are ignored. It is taken as
        // a name inside kBinDir.
        const QString program = value(u"Exec"_s).section(u' ', 0, 0);
        QVERIFY(QFileInfo(rooted(kBinDir + u'/' + program)).isExecutable());
        // Icon must be a bare name with a matching scalable SVG installed.
        QVERIFY(QFileInfo::exists(
            rooted(kDataDir + u"/icons/hicolor/scalable/apps/"_s + value(u"Icon"_s) + u".svg"_s)));
    }

    // Every setting the deployment file shows commented out is a real one, with
    // the value built into the program.
    void deploymentFileShowsTheBuiltInValues()
    {
        QFile shipped(rooted(kConfigFile));
        QVERIFY(shipped.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(shipped.readAll());
        const DeploymentConfig defaults;
        QString group;
        QStringList shown;
        for (const QString &line : text.split(u'\n')) {
            if (line.startsWith(u'['))
                group = line.mid(1, line.size() - 2);
            const QRegularExpressionMatch m =
                QRegularExpression(u"^# ([a-z_]+) =(?: (.*))?$"_s).match(line);
            if (!m.hasMatch())
                continue;
            const QString key = group + u'/' + m.captured(1);
            QVERIFY2(DeploymentConfig::isKnownKey(key), qPrintable(key));
            // defaults has never loaded a file, so text() gives the value built into the program.
            QCOMPARE(m.captured(2), defaults.text(QLatin1StringView(key.toLatin1())));
            shown << key;
        }
        QStringList keys = DeploymentConfig::keys();
        keys.sort();
        shown.sort();
        // Both lists are sorted, so order does not matter. A key shown twice or left out still
        // makes them differ.
        QCOMPARE(shown, keys);
        // As shipped, the file loads and changes nothing.
        DeploymentConfig config;
        QString error;
        // Only checks that the shipped file loads without error.
        QVERIFY2(config.load(shipped.fileName(), &error), qPrintable(error));
    }

    // A stock system lets only root read hidraw nodes: the rule gives the user
    // at the seat every pad the driver accepts, and nothing else.
    void udevRuleOpensTheSupportedPadsToTheUser()
    {
        // "uaccess" takes effect in 73-seat-late.rules: the tag must come first.
        QVERIFY(QFileInfo(kUdevRule).fileName() < u"73-seat-late.rules"_s);
        QFile rule(rooted(kUdevRule));
        QVERIFY(rule.open(QIODevice::ReadOnly | QIODevice::Text));
        // Every line that is neither empty nor a comment must have exactly this form, with
        // lowercase four-digit hex IDs. Any other rule line fails at the QVERIFY2 below.
        const QRegularExpression line(
            uR"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
            uR"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re"_s);
        QList<QPair<int, int>> pads;
        for (const QString &text : QString::fromUtf8(rule.readAll()).split(u'\n')) {
            if (text.isEmpty() || text.startsWith(u'#'))
                continue;
            const QRegularExpressionMatch m = line.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            // Parsed as hex, so "0483" becomes 1155 and compares with the numeric IDs in
            // kSupportedPads.
            pads.append({m.captured(1).toInt(nullptr, 16), m.captured(2).toInt(nullptr, 16)});
        }
        QList<QPair<int, int>> supported;
        for (const SupportedPad &pad : kSupportedPads)
            supported.append({pad.vendorId, pad.productId});
        // The comparison is ordered, so the rule lines must follow kSupportedPads in order as well
        // as in content.
        QCOMPARE(pads, supported);

        // A pad plugged in before the package was installed gets access too.
        const QString control = m_scratch.filePath(u"control-postinst"_s);
        bool ok = false;
        run(u"dpkg-deb"_s, {u"-e"_s, m_deb, control}, &ok);
        QVERIFY(ok);
        const QFileInfo postinst(control + u"/postinst"_s);
        QVERIFY(postinst.isExecutable());
        QFile script(postinst.filePath());
        QVERIFY(script.open(QIODevice::ReadOnly));
        // Re-triggering hidraw devices applies the new rule to pads that are already plugged in.
        QVERIFY(script.readAll().contains("udevadm trigger --subsystem-match=hidraw"));
    }

    void installedProgramFindsItsDriver()
    {
        // The driver is located relative to the program's folder, so the unpacked tree must place
        // it in the private library folder.
        const QString driver = SignPadDriver::libraryPath(rooted(kBinDir));
        QCOMPARE(driver, rooted(kLibDir + u"/libKVTDLL.so"_s));
        QLibrary library(driver);
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        // Both entry points must resolve, not just the library load.
        QVERIFY(library.resolve("DetectDevice"));
        QVERIFY(library.resolve("ReadDevice"));
        library.unload();
    }

    // The unpacked program runs on the system's Qt and libraries (it links no
    // library of its own) and reads the deployment file of its own root.
    void installedProgramShowsItsWindow()
    {
        const QString tempFromEtc = m_scratch.filePath(u"temp-from-etc"_s);
        QFile conf(rooted(kConfigFile));
        QVERIFY(conf.open(QIODevice::Append));
        // Appends to the unpacked deployment file. Qt Test runs slots in declaration order, so
        // deploymentFileShowsTheBuiltInValues has already read the file as shipped.
        conf.write("\n[paths]\ntemp_dir = " + tempFromEtc.toUtf8() + "\n");
        conf.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed so the environment cannot point the program at another deployment file.
        env.remove(u"MIRA2_CONFIG"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // The run has to end on its own. The lines below expect its output to start with "shown ".
        env.insert(u"MIRA2_EXIT_WHEN_SHOWN"_s, u"1"_s);
        // The single-instance channel lives in the temporary folder: a private
        // one keeps a MIRA2 running elsewhere on the machine out of the way.
        for (const char *name : {"TMPDIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const QString dir = m_scratch.filePath(u"home/"_s + QLatin1String(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(QLatin1String(name), dir);
        }
        bool ok = false;
        const QByteArray out = run(rooted(kBinDir + u"/MIRA2"_s), {}, &ok, env);
        QVERIFY(ok);
        QVERIFY2(out.startsWith("shown "), out.constData());
        // The folder exists only if the program read the temp_dir appended above from its own
        // root's file.
        QVERIFY(QFileInfo(tempFromEtc).isDir());
    }
};

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
