// The MIRA2 program itself, started as a desktop session or a terminal would:
// how it ends on a deployment file it cannot use, and on SIGTERM and SIGINT.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {
// The signals the process catches, from /proc (bit n-1 stands for signal n).
quint64 caughtSignals(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}
} // namespace

class TestProgramExit : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Runs MIRA2 with its own temporary folder: the single-instance state
    // (shared memory, semaphore, local socket) is made there.
    void prepare(QProcess &program, const QString &runDir, const QStringList &arguments)
    {
        QDir().mkpath(runDir + u"/tmp"_s);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, runDir + u"/tmp"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
        env.remove(u"MIRA2_CONFIG"_s);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(runDir);
        program.setProgram(QStringLiteral(MIRA2_PROGRAM));
        program.setArguments(arguments);
    }

    static QStringList leftIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                      QDir::NoDotAndDotDot);
    }

private slots:
    void unusableConfigurationEndsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown key")
            << QByteArray("[server]\nbogus = 1\n") << QStringList{u"--config"_s, u"bad.conf"_s}
            << u"bad.conf:2"_s;
        QTest::newRow("malformed line") << QByteArray("[server]\napi_host\n")
                                        << QStringList{u"--config=bad.conf"_s} << u"bad.conf:2"_s;
        QTest::newRow("missing file")
            << QByteArray() << QStringList{u"--config"_s, u"none.conf"_s} << u"none.conf"_s;
        QTest::newRow("no file name")
            << QByteArray() << QStringList{u"--config"_s} << u"--config"_s;
    }

    // No screen to show the error on: it is printed, and the program ends with
    // the code it would end with after the box.
    void unusableConfigurationEndsAtOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const QString runDir = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(runDir));
        if (!content.isEmpty()) {
            QFile conf(runDir + u"/bad.conf"_s);
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(content);
        }
        QProcess program;
        prepare(program, runDir, arguments);
        program.start();
        QVERIFY(program.waitForStarted());
        const bool ended = program.waitForFinished(15000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY2(ended, "the program waits for an answer nobody can give");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains(reason), qPrintable(err));
    }

    void quitSignalLeavesNothingBehind_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM (session logout)") << int(SIGTERM);
        QTest::newRow("SIGINT (terminal)") << int(SIGINT);
    }

    // The program leaves the way its quit entry does: the next start finds no
    // single-instance state to recover and the temporary files are gone.
    void quitSignalLeavesNothingBehind()
    {
        QFETCH(int, signal);
        const QString runDir = m_dir.filePath(u"signal%1"_s.arg(signal));
        QVERIFY(QDir().mkpath(runDir + u"/home/temp"_s));
        QFile conf(runDir + u"/mira2.conf"_s);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // Nothing listens on port 9: the start-up update check fails at once.
        // No reader of that name: a PC/SC test's reader is left alone.
        conf.write("[server]\napi_host = 127.0.0.1:9\n"
                   "[reader]\nname = no reader here\n"
                   "[paths]\ndata_dir = home/data\ntemp_dir = home/temp\n");
        conf.close();
        QFile receipt(runDir + u"/home/temp/receipt.png"_s);
        QVERIFY(receipt.open(QIODevice::WriteOnly));
        receipt.close();

        QProcess program;
        prepare(program, runDir, {u"--config"_s, u"mira2.conf"_s});
        program.start();
        QVERIFY(program.waitForStarted());
        const QString tmp = runDir + u"/tmp"_s;
        // Up as the first instance, with the signal's handler in place.
        QTRY_VERIFY_WITH_TIMEOUT(leftIn(tmp).contains(u"MIRA2"_s), 15000);
        QTRY_VERIFY2_WITH_TIMEOUT(caughtSignals(program.processId()) & (1ull << (signal - 1)),
                                  "the signal would end the program on the spot", 5000);

        ::kill(pid_t(program.processId()), signal);
        const bool ended = program.waitForFinished(15000);
        if (!ended) {
            program.kill();
            program.waitForFinished();
        }
        QVERIFY(ended);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QStringList left = leftIn(tmp);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
        QVERIFY(!receipt.exists());
    }
};

QTEST_GUILESS_MAIN(TestProgramExit)
#include "tst_programexit.moc"
