// Pad samples turned into drawing-area points by SignBoardThread, through the
// real driver library reading the pad simulator's fake tree.

#include "DeploymentConfig.h"
#include "NoAccessOverride.h"
#include "PadCalibration.h"
#include "PadSetup.h"
#include "SignBoardThread.h"
#include "SignPadDriver.h"
#include "SimPadProcess.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
using PadSetup::storeCorners;

// Corners in the order top-left, top-right, bottom-right, bottom-left, 1000 by 500 pad units. The
// sample 600 350 sits halfway across and halfway down and becomes 279 127. The row names give the
// numbers: 500 units over 255 pixels is 1.961 units per pixel, so the 1000 units across fill 510
// of the 560 columns, and the offset 24.5 centres them: (600−100)/1.961+24.5 = 279.5, kept as 279.
const QStringList kWorkedCorners{u"100|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s};

// What a thread delivered to the GUI thread, in order: "p x y", "end", "error".
struct Delivered
{
    // Each entry is one of "p x y", "end", "error" or "unreadable", in the order the handlers ran.
    QStringList events;
    bool finished = false;
    // Set once any signal handler runs on a thread other than the application's main thread, and
    // never cleared.
    bool offGuiThread = false;

    // The handlers run in context's thread, the test's main thread, so signals the reading thread
    // emits reach them queued there; offGuiThread then stays false.
    void watch(SignBoardThread *thread, QObject *context)
    {
        auto onGui = [this] {
            // Uses |= so a single handler that runs off the main thread keeps the flag set for the
            // whole test.
            offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        };
        QObject::connect(thread, &SignBoardThread::signpoint, context, [this, onGui](QPoint p) {
            onGui();
            events << u"p %1 %2"_s.arg(p.x()).arg(p.y());
        });
        QObject::connect(thread, &SignBoardThread::endsign, context, [this, onGui] {
            onGui();
            events << u"end"_s;
        });
        QObject::connect(thread, &SignBoardThread::configError, context, [this, onGui] {
            onGui();
            events << u"error"_s;
        });
        QObject::connect(thread, &SignBoardThread::padUnreadable, context, [this, onGui] {
            onGui();
            events << u"unreadable"_s;
        });
        // QThread::finished is the only connection that doesn't go through onGui, so it never
        // affects offGuiThread.
        QObject::connect(thread, &QThread::finished, context, [this] { finished = true; });
    }
};
} // namespace

// Drives a real SignBoardThread against the pad simulator. Each test stores calibration corners,
// sends the simulator pen reports, starts the thread and compares the queued signals it delivers.
class TestSignBoardThread : public QObject
{
    Q_OBJECT

private:
    // Temporary home for the data folder, and for paths that must not exist or that are created
    // inside a test.
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // Calibration written by storeCorners lands under this temporary data folder, not the
        // user's.
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_home.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        ZVManager::initFixedValues();
    }

    void samplesBecomePointsOfTheDrawingArea_data()
    {
        QTest::addColumn<QStringList>("corners");
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QByteArrayList>("pen");
        QTest::addColumn<QStringList>("events");

        // The calibrated edges map onto the area's first and last pixels, 0
        // to 559 across and 0 to 255 down.
        QTest::newRow("corners 100..1100 x 100..600: scale 1.961, offset 24.5")
            << kWorkedCorners << false << QByteArrayList{"down 600 350", "up 600 350"}
            << QStringList{u"p 279 127"_s, u"end"_s};
        // Here 127 pad units map onto 127 pixels, so the scale is 1 and the offset 0. Sample 300
        // 75 gives 300−10 = 290 and 75−10 = 65, and the bottom-right corner lands on 559 127, half
        // the area's height.
        QTest::newRow("width 559, height 127: scale 1, offset 0, top half")
            << QStringList{u"10|10"_s, u"569|10"_s, u"569|137"_s, u"10|137"_s} << true
            << QByteArrayList{"down 300 75", "down 569 137", "up 569 137"}
            << QStringList{u"p 290 65"_s, u"p 559 127"_s, u"end"_s};
        // Each edge is the integer half of two corners, so (101+100)/2 = 100 and (1100+1101)/2 =
        // 1100. The edges match kWorkedCorners, and so does the expected point.
        QTest::newRow("halves of uneven corners truncate")
            << QStringList{u"101|100"_s, u"1100|101"_s, u"1101|600"_s, u"100|601"_s} << true
            << QByteArrayList{"down 600 350", "up 600 350"}
            << QStringList{u"p 279 127"_s, u"end"_s};
        // The samples at x = 0 give no point. The up that follows them gives no end either,
        // because no stroke was open. The sample "down 0 1" inside the real stroke changes
        // nothing.
        QTest::newRow("x = 0 samples are ignored, such a stroke has no end")
            << kWorkedCorners << false << QByteArrayList{"down 0 350",   "down 0 400", "up 0 400",
                                                         "down 600 350", "down 0 1",   "up 600 350"}
            << QStringList{u"p 279 127"_s, u"end"_s};
        // A second pen-up with no sample since the first adds no second end. Sample 1100 600 is
        // the bottom-right corner: (1000)/1.961+24.5 gives 534, and 500/1.961 gives 255.
        QTest::newRow("two pen-ups after a stroke end it once")
            << kWorkedCorners << true
            << QByteArrayList{"down 600 350", "up 600 350", "up 600 350", "down 1100 600",
                              "up 1100 600"}
            << QStringList{u"p 279 127"_s, u"end"_s, u"p 534 255"_s, u"end"_s};
        // An end only follows a stroke that produced a point. Here the stroke stays open and no
        // end is expected.
        QTest::newRow("pen-up before any stroke ends nothing")
            << kWorkedCorners << true << QByteArrayList{"up 600 350", "down 600 350"}
            << QStringList{u"p 279 127"_s};
        QTest::newRow("left of and above the calibrated edges stays on them")
            << kWorkedCorners << false << QByteArrayList{"down 50 20", "up 50 20"}
            << QStringList{u"p 24 0"_s, u"end"_s};
        QTest::newRow("right of and below the calibrated edges stays on them")
            << kWorkedCorners << false << QByteArrayList{"down 1500 900", "up 1500 900"}
            << QStringList{u"p 559 255"_s, u"end"_s};
        // These corners have the same proportions as kWorkedCorners. Pad values up to 60000 still
        // give the same 279 127, which holds only if the values are read as unsigned 16-bit
        // numbers.
        QTest::newRow("coordinates above 32767 are unsigned")
            << QStringList{u"30000|30000"_s, u"60000|30000"_s, u"60000|50000"_s, u"30000|50000"_s}
            << true << QByteArrayList{"down 45000 40000"} << QStringList{u"p 279 127"_s};
        // Status and vendor reports between samples end nothing.
        QTest::newRow("vendor report inside a stroke, numbered")
            << kWorkedCorners << true
            << QByteArrayList{"down 600 350", "garbage", "down 1100 600", "up 1100 600"}
            << QStringList{u"p 279 127"_s, u"p 534 255"_s, u"end"_s};
        // Unnumbered reports between two strokes are skipped, as in the numbered row above.
        QTest::newRow("short reports between strokes, unnumbered")
            << kWorkedCorners << false
            << QByteArrayList{"down 600 350", "up 600 350",    "garbage",
                              "garbage",      "down 1100 600", "up 1100 600"}
            << QStringList{u"p 279 127"_s, u"end"_s, u"p 534 255"_s, u"end"_s};

        // In every row below, a bad or missing calibration gives the single "error" and no point,
        // even though a whole stroke is sent.
        const QStringList noPoints{u"error"_s};
        const QByteArrayList stroke{"down 600 350", "up 600 350"};
        QTest::newRow("corner without |")
            << QStringList{u"100|100"_s, u"1100-100"_s, u"1100|600"_s, u"100|600"_s} << false
            << stroke << noPoints;
        QTest::newRow("corner with three parts")
            << QStringList{u"100|100"_s, u"1100|100|1"_s, u"1100|600"_s, u"100|600"_s} << false
            << stroke << noPoints;
        QTest::newRow("corner with x = 0")
            << QStringList{u"0|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s} << false
            << stroke << noPoints;
        QTest::newRow("corner with y = 0 (not a number)")
            << QStringList{u"100|100"_s, u"1100|100"_s, u"1100|abc"_s, u"100|600"_s} << false
            << stroke << noPoints;
        QTest::newRow("no calibration stored") << QStringList() << false << stroke << noPoints;
        QTest::newRow("four identical corners")
            << QStringList{u"500|500"_s, u"500|500"_s, u"500|500"_s, u"500|500"_s} << false
            << stroke << noPoints;
        // The corners are listed right before left, so the calibrated width would be negative, and
        // the row is refused like the others.
        QTest::newRow("left and right swapped")
            << QStringList{u"1100|100"_s, u"100|100"_s, u"100|600"_s, u"1100|600"_s} << false
            << stroke << noPoints;
        QTest::newRow("zero height")
            << QStringList{u"100|300"_s, u"1100|300"_s, u"1100|300"_s, u"100|300"_s} << false
            << stroke << noPoints;
    }

    void samplesBecomePointsOfTheDrawingArea()
    {
        QFETCH(QStringList, corners);
        QFETCH(bool, numbered);
        QFETCH(QByteArrayList, pen);
        QFETCH(QStringList, events);
        // The corners are stored before the thread starts, so the thread sees this row's
        // calibration.
        storeCorners(corners);
        SimPadProcess sim;
        // "numbered" only chooses whether the simulator is started with --numbered.
        QVERIFY(sim.start(numbered ? QStringList{u"--numbered"_s} : QStringList()));
        for (const QByteArray &line : pen)
            QVERIFY2(sim.command(line), sim.lastAnswer().constData());

        QObject context;
        SignBoardThread thread;
        Delivered delivered;
        delivered.watch(&thread, &context);
        thread.start();
        QTRY_COMPARE(delivered.events, events);
        // Only the pad going away ends the thread's reading; nothing more
        // came of the reports.
        QVERIFY(sim.command("unplug"));
        // Unplugging the simulated pad is what ends the thread. The second comparison then proves
        // that nothing arrived after the expected events.
        QTRY_VERIFY(delivered.finished);
        QCOMPARE(delivered.events, events);
        // Every signal handler must have run on the main thread.
        QVERIFY(!delivered.offGuiThread);
    }

    void handwritingStaysInsideTheArea()
    {
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        QVERIFY(sim.start());
        QObject context;
        SignBoardThread thread;
        Delivered delivered;
        delivered.watch(&thread, &context);
        thread.start();
        // More reports than the node holds: the thread reads as they come.
        QVERIFY(sim.command("sign 100 100 1100 600"));
        // The drawn signature has three strokes, so three ends mean every report has been read.
        QTRY_COMPARE(delivered.events.count(u"end"_s), 3);
        QVERIFY(sim.command("unplug"));
        QTRY_VERIFY(delivered.finished);
        QVERIFY(delivered.events.size() > 100);
        for (const QString &event : std::as_const(delivered.events)) {
            if (!event.startsWith(u"p "_s))
                continue;
            const QStringList xy = event.split(u' ');
            // Only "p" events are checked, with each coordinate in [0, AreaWidth) and [0,
            // AreaHeight). "end" events are skipped.
            QVERIFY2(xy[1].toInt() >= 0 && xy[1].toInt() < PadCalibration::AreaWidth &&
                         xy[2].toInt() >= 0 && xy[2].toInt() < PadCalibration::AreaHeight,
                     qPrintable(event));
        }
    }

    void nothingHappensWithoutPadOrDriver_data()
    {
        QTest::addColumn<bool>("pad");
        QTest::addColumn<QString>("library");
        QTest::newRow("no pad") << false << QStringLiteral(MIRA_KVTDLL);
        QTest::newRow("no driver library") << true << m_home.filePath(u"nowhere/libKVTDLL.so"_s);
    }

    void nothingHappensWithoutPadOrDriver()
    {
        QFETCH(bool, pad);
        QFETCH(QString, library);
        storeCorners(kWorkedCorners);
        // Points the process-wide config at a library path that may not exist, for this row only.
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, library);
        SimPadProcess sim;
        if (pad)
            QVERIFY(sim.start());
        QObject context;
        SignBoardThread thread;
        Delivered delivered;
        delivered.watch(&thread, &context);
        thread.start();
        if (pad)
            QVERIFY(sim.command("down 600 350"));
        QTRY_VERIFY(delivered.finished);
        // Runs any signal deliveries still queued behind finished, so a late event would show up
        // in the comparison.
        QCoreApplication::processEvents();
        // Restored before the QCOMPARE, because a failing comparison returns at once and would
        // leave the bad library path set for later tests.
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        QCOMPARE(delivered.events, QStringList());
    }

    // A stock system's hidraw node is root's: the pad is there, and the page
    // is told so, rather than the pad passing for missing.
    void padTheUserMayNotReadIsReported()
    {
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        // Asks the simulator for mode 000 on the node, so it can't be opened for reading.
        QVERIFY(sim.start({u"--node-mode"_s, u"000"_s}));
        QObject context;
        Delivered delivered;
        {
            // The thread runs to completion inside this scope, so all its reading happens while
            // the override is active. It is finished before it is destroyed.
            const NoAccessOverride asUser;
            QVERIFY(asUser.isActive());
            SignBoardThread thread;
            delivered.watch(&thread, &context);
            thread.start();
            QVERIFY(thread.wait(10000));
        }
        // The thread has already finished, but the queued signal still needs the event loop to
        // deliver it.
        QTRY_COMPARE(delivered.events, QStringList{u"unreadable"_s});
    }

    void stopWakesAThreadWaitingForThePad_data()
    {
        QTest::addColumn<bool>("waitFirst");
        QTest::newRow("waiting in the read") << true;
        QTest::newRow("stopped at once after start") << false;
    }

    void stopWakesAThreadWaitingForThePad()
    {
        QFETCH(bool, waitFirst);
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        QVERIFY(sim.start());
        QObject context;
        // The thread is created on the heap and handed to PadThread::finish at the end, instead of
        // being destroyed on the stack.
        auto *thread = new SignBoardThread;
        Delivered delivered;
        delivered.watch(thread, &context);
        thread->start();
        if (waitFirst) {
            QVERIFY(sim.command("down 600 350"));
            QTRY_COMPARE(delivered.events, QStringList{u"p 279 127"_s});
        }
        // stop() must return true and leave the thread finished, whether it is blocked in a read
        // or has only just started.
        QVERIFY(thread->stop());
        QVERIFY(thread->isFinished());
        // The same thread reads again after a restart.
        thread->start();
        // Emitted after the restart, this sample has to reach the same Delivered, as the
        // bottom-right point 534 255.
        QVERIFY(sim.command("down 1100 600"));
        QTRY_VERIFY(delivered.events.endsWith(u"p 534 255"_s));
        PadThread::finish(thread);
    }

    void driverComesFromAnAbsolutePath_data()
    {
        QTest::addColumn<QString>("configFile");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("path");

        const QString appDir = QCoreApplication::applicationDirPath();
        const QString beside = QDir(appDir).filePath(u"libKVTDLL.so"_s);
        // With no setting, the library is taken from the test program's own folder.
        QTest::newRow("default: the program's folder") << QString() << QString() << beside;
        QTest::newRow("absolute setting")
            << QString() << u"/opt/pad/libKVTDLL.so"_s << u"/opt/pad/libKVTDLL.so"_s;
        QTest::newRow("relative setting without a deployment file is ignored")
            << QString() << u"libKVTDLL.so"_s << beside;
        // The relative setting resolves against etc/, the deployment file's folder:
        // etc/../lib/libKVTDLL.so becomes home/lib/libKVTDLL.so.
        QTest::newRow("relative setting, from the deployment file's folder")
            << m_home.filePath(u"etc/mira2.conf"_s) << u"../lib/libKVTDLL.so"_s
            << m_home.filePath(u"lib/libKVTDLL.so"_s);
    }

    void driverComesFromAnAbsolutePath()
    {
        QFETCH(QString, configFile);
        QFETCH(QString, setting);
        DeploymentConfig config;
        if (!configFile.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(configFile).path()));
            QFile file(configFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[paths]\nsigpad_library = " + setting.toUtf8() + "\n");
            file.close();
            QString error;
            QVERIFY2(config.load(configFile, &error), qPrintable(error));
        } else {
            config.set(ConfigKey::SignPadLibrary, setting);
        }
        // libraryPath() reads the process-wide config, so this row's config is swapped in around
        // that call only.
        const DeploymentConfig saved = DeploymentConfig::instance();
        DeploymentConfig::instance() = config;
        const QString path = SignPadDriver::libraryPath();
        // Restored before QTEST, so a failed comparison doesn't leave this row's config in place
        // for later tests.
        DeploymentConfig::instance() = saved;
        QTEST(path, "path");
    }
};

QTEST_GUILESS_MAIN(TestSignBoardThread)
#include "tst_signboardthread.moc"
