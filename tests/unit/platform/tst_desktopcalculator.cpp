// Which calculator program is started: the configured one, or the first of the
// platform's usual ones found in the search path.

#include "DesktopCalculator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Every test runs with PATH narrowed to one temporary folder, so only the fake programs a row
// installs there can be found.
class TestDesktopCalculator : public QObject
{
    Q_OBJECT

private:
    // Temporary folder that serves as the whole search path; QTemporaryDir deletes it when the
    // test object is destroyed.
    QTemporaryDir m_bin;
    // PATH as it was before initTestCase, put back by cleanupTestCase.
    QByteArray m_savedPath;

    // Creates a tiny shell script with owner read, write and execute rights, so the lookup can
    // take it for an installed program. A failing QVERIFY here returns only from this helper,
    // though the test is still marked failed.
    void install(const QString &name)
    {
        QFile file(m_bin.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private slots:
    void initTestCase()
    {
        m_savedPath = qgetenv("PATH");
        // Only the test's own folder is searched.
        qputenv("PATH", QFile::encodeName(m_bin.path()));
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath); }

    // Runs before each row of program, so programs installed for one row never count in the next.
    void init()
    {
        for (const QString &name : QDir(m_bin.path()).entryList(QDir::Files))
            QFile::remove(m_bin.filePath(name));
    }

    void candidatesInOrder()
    {
        QCOMPARE(DesktopCalculator::candidates(),
                 (QStringList{u"gnome-calculator"_s, u"kcalc"_s, u"galculator"_s, u"xcalc"_s}));
    }

    void program_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected"); // a name in the folder, or empty

        QTest::newRow("none installed") << QStringList() << QString() << QString();
        // xcalc and kcalc are both present, and kcalc comes earlier in candidates(), so it is
        // chosen.
        QTest::newRow("first installed wins")
            << QStringList{u"xcalc"_s, u"kcalc"_s} << QString() << u"kcalc"_s;
        QTest::newRow("only the last") << QStringList{u"xcalc"_s} << QString() << u"xcalc"_s;
        QTest::newRow("configured name")
            << QStringList{u"kcalc"_s, u"qalculate"_s} << u"qalculate"_s << u"qalculate"_s;
        QTest::newRow("configured name missing: nothing else is tried")
            << QStringList{u"kcalc"_s} << u"qalculate"_s << QString();
        QTest::newRow("configured path")
            << QStringList{u"mycalc"_s} << u"PATH:mycalc"_s << u"mycalc"_s;
        QTest::newRow("configured path missing") << QStringList() << u"PATH:mycalc"_s << QString();
        // A command line is a program name that does not exist, not a command.
        QTest::newRow("no shell words")
            << QStringList{u"kcalc"_s} << u"kcalc; rm -rf x"_s << QString();
    }

    void program()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        for (const QString &name : installed)
            install(name);
        // The PATH: prefix marks a full path inside the temporary folder, whose location is known
        // only at run time. PATH:mycalc becomes the folder path plus /mycalc, with mid(5) dropping
        // the five prefix characters.
        if (configured.startsWith(u"PATH:"_s))
            configured = m_bin.filePath(configured.mid(5));
        const QString found = DesktopCalculator::program(configured);
        QCOMPARE(found, expected.isEmpty() ? QString() : m_bin.filePath(expected));
        // start reports success exactly when program found something.
        QCOMPARE(DesktopCalculator::start(configured), !expected.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopCalculator)
#include "tst_desktopcalculator.moc"
