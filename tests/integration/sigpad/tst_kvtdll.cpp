// The signature pad driver on fake sysfs/dev trees laid out by the pad
// simulator: reports, detection, diagnostics, unplugging and cancelling.

#include "KVTDLL.h"
#include "NoAccessOverride.h"
#include "SimPadProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <future>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
// What the standard output received while f ran.
template <typename F> QByteArray capturedStdout(F f)
{
    // Redirects file descriptor 1 itself, not just the C stream, so anything the driver prints
    // from any thread while f runs lands in the temporary file. If that file cannot be opened, f
    // is not run and the result is empty.
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Flushing before each swap keeps text buffered earlier from landing on the wrong side of the
    // redirection.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    f();
    std::fflush(stdout);
    // dup kept a copy of the real standard output, which is put back here before its spare
    // descriptor is closed.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

// Starting values that no read in these tests produces, so a failed read can be seen to leave
// every output untouched, as the cancel, unplug and no-pad tests check.
struct Sample
{
    short x = 0x3333;
    short y = 0x4444;
    bool pen = true;
    bool result = false;
};

// A read on another thread, so that a test can watch it block.
std::future<Sample> readLater()
{
    // std::launch::async forces a real thread; with the default policy the call could be deferred
    // until get, and wait_for could not show a read blocking.
    return std::async(std::launch::async, [] {
        Sample s;
        s.result = ReadDevice(&s.x, &s.y, &s.pen);
        return s;
    });
}

QStringList padArguments(bool numbered)
{
    return numbered ? QStringList{u"--numbered"_s} : QStringList{};
}

// Ends reads a failed test left waiting, so that it fails instead of hanging.
struct Unblock
{
    // The cancels matter only when a read is still waiting after a failed check. Cancels that
    // found no read waiting are dropped by a later DetectDevice, as cancelEndsARead shows, and
    // every test here detects before it reads.
    ~Unblock()
    {
        for (int i = 0; i < 4; ++i)
            CancelRead();
    }
};
} // namespace

class TestKvtdll : public QObject
{
    Q_OBJECT

private slots:
    // Worked example: "raw 34127856080000" holds the bytes 34 12 78 56 08 00 00. x comes from 34
    // 12 as 0x1234 and y from 78 56 as 0x5678. Status 08 counts as pen down for report 0.
    void reportsAreReadAsTheLayoutSays_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("pen");

        // Unnumbered pads hand over no ID byte; the library puts a 0 in front.
        QTest::newRow("unnumbered, status 08: pen down")
            << false << "raw 34127856080000"_ba << true << 0x1234 << 0x5678 << true;
        QTest::newRow("unnumbered, status 09: pen up")
            << false << "raw 34127856090000"_ba << true << 0x1234 << 0x5678 << false;
        // Which status bit means down depends on the report ID. In "raw 10002000200000", x is 16,
        // y is 32 and status is 20, which is not down for report 0. For report 1 it is the other
        // way round: 20 is down and 08 is up, as the next rows show.
        QTest::newRow("unnumbered, status 20 is not down for report 0")
            << false << "raw 10002000200000"_ba << true << 16 << 32 << false;
        QTest::newRow("report 1, status 20: pen down")
            << true << "raw 0110002000200000"_ba << true << 16 << 32 << true;
        QTest::newRow("report 1, status 08: pen up")
            << true << "raw 0110002000080000"_ba << true << 16 << 32 << false;
        // A numbered pad may still send report 0, and it is decoded by the report-0 rule, so 08
        // means down.
        QTest::newRow("numbered pad sending report 0, status 08")
            << true << "raw 0034127856080000"_ba << true << 0x1234 << 0x5678 << true;
        // Here the simulator is given plain coordinates instead of report bytes.
        QTest::newRow("simulated pen down, unnumbered")
            << false << "down 600 350"_ba << true << 600 << 350 << true;
        QTest::newRow("simulated pen up, numbered")
            << true << "up 1100 600"_ba << true << 1100 << 600 << false;
        // Coordinates come back as signed shorts with the same 16 bits: 65535 reads as -1, and
        // 40000 as 40000 - 65536 = -25536.
        QTest::newRow("coordinates above 32767 keep their bits")
            << true << "down 65535 40000"_ba << true << -1 << int(short(40000)) << true;
    }

    // Each row starts its own simulator in its own tree and detects it before sending its one
    // report and reading it back.
    void reportsAreReadAsTheLayoutSays()
    {
        QFETCH(bool, numbered);
        QFETCH(QByteArray, command);
        SimPadProcess sim;
        QVERIFY(sim.start(padArguments(numbered)));
        QVERIFY(DetectDevice());
        // The simulator's answer is shown when it rejects a command.
        QVERIFY2(sim.command(command), sim.lastAnswer().constData());

        Sample s;
        s.result = ReadDevice(&s.x, &s.y, &s.pen);
        QTEST(s.result, "result");
        QTEST(int(s.x), "x");
        QTEST(int(s.y), "y");
        QTEST(s.pen, "pen");
    }

    // Status and vendor reports come between the samples: they are passed
    // over, and being whole reports, they shift nothing after them.
    void reportsThatAreNoSamplesArePassedOver_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QByteArrayList>("reports");

        QTest::newRow("report 2, numbered") << true << QByteArrayList{"raw 0210002000200000"};
        QTest::newRow("vendor report, numbered") << true << QByteArrayList{"garbage"};
        QTest::newRow("report 7, one byte") << true << QByteArrayList{"raw 07"};
        QTest::newRow("short report, unnumbered") << false << QByteArrayList{"garbage"};
        QTest::newRow("several in a row, unnumbered")
            << false << QByteArrayList{"garbage", "raw 0102", "garbage"};
        QTest::newRow("report longer than the descriptor says, then a short one")
            << true << QByteArrayList{"raw 0300112233445566778899", "raw 0211"};
    }

    void reportsThatAreNoSamplesArePassedOver()
    {
        QFETCH(bool, numbered);
        QFETCH(QByteArrayList, reports);
        SimPadProcess sim;
        QVERIFY(sim.start(padArguments(numbered)));
        QVERIFY(DetectDevice());
        // Every report to be passed over is written before the real sample, so the read below must
        // skip them all to reach it.
        for (const QByteArray &report : std::as_const(reports))
            QVERIFY2(sim.command(report), sim.lastAnswer().constData());
        QVERIFY(sim.command("down 21 22"));

        std::future<Sample> read;
        const Unblock unblock;
        QByteArray out;
        // The read is started and waited for inside the capture because the driver prints from the
        // reading thread. The future lives outside the lambda so its result is taken after
        // standard output is back.
        out = capturedStdout([&] {
            read = readLater();
            QVERIFY2(read.wait_for(5s) == std::future_status::ready, "read waits");
        });
        const Sample s = read.get();
        QVERIFY(s.result);
        QCOMPARE(s.x, short(21));
        QCOMPARE(s.y, short(22));
        QVERIFY(s.pen);
        // The driver prints this line once for each report it passes over, so the count must equal
        // the number sent, for example three for the "several in a row" row.
        QCOMPARE(out.count("ReadDevice3()->True, Should be False\n"), reports.size());
    }

    void samplesFollowEachOtherInOrder()
    {
        SimPadProcess sim;
        QVERIFY(sim.start(padArguments(true)));
        QVERIFY(DetectDevice());
        // A stroke from (100,100) to (140,100) comes as six pen-down samples 8 apart in x, from
        // 100 to 140. A pen-up sample at 140 then ends the loop without being added.
        QVERIFY(sim.command("stroke 100 100 140 100"));
        QList<int> xs;
        Sample s;
        while (ReadDevice(&s.x, &s.y, &s.pen) && s.pen)
            xs << s.x;
        QCOMPARE(xs, (QList<int>{100, 108, 116, 124, 132, 140}));
        QCOMPARE(s.x, short(140));
        QVERIFY(!s.pen);
    }

    void supportedPadsAreDetected_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QString>("systemDevice");

        QTest::newRow("04B4:FEF3") << QStringList{u"--id"_s, u"04b4:fef3"_s} << true << QString();
        QTest::newRow("08F2:6370, numbered")
            << QStringList{u"--id"_s, u"08f2:6370"_s, u"--numbered"_s} << true << QString();
        QTest::newRow("04B4 with another product")
            << QStringList{u"--id"_s, u"04b4:fef4"_s} << false << QString();
        QTest::newRow("product of the other vendor")
            << QStringList{u"--id"_s, u"08f2:fef3"_s} << false << QString();
        QTest::newRow("pad with mouse usage")
            << QStringList{u"--usage"_s, u"mouse"_s} << true << u"mouse"_s;
        QTest::newRow("pad with keyboard usage")
            << QStringList{u"--usage"_s, u"keyboard"_s, u"--numbered"_s} << true << u"keyboard"_s;
    }

    void supportedPadsAreDetected()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, detected);
        QFETCH(QString, systemDevice);
        SimPadProcess sim;
        QVERIFY(sim.start(arguments));

        // Starts as the opposite of the expected value, so the compare can pass only if
        // DetectDevice ran and gave the expected answer.
        bool result = !detected;
        const QByteArray out = capturedStdout([&] { result = DetectDevice(); });
        QCOMPARE(result, detected);
        // The detection trace must end with exactly these three lines; earlier lines may be
        // anything.
        QVERIFY2(out.endsWith(detected ? "Device detected\nSetupDiDestroyDeviceInfoList: Success\n"
                                         "DetectDevice()->True\n"
                                       : "Device not detected\nSetupDiDestroyDeviceInfoList: "
                                         "Success\nDetectDevice()->False\n"),
                 out.constData());
        const QByteArray stars(25, '*');
        // For a pad whose usage makes it a system mouse or keyboard, the driver prints this boxed
        // warning naming the device kind, framed by blank lines and 25 stars. It must come right
        // after the HidD_FreePreparsedData line and right before CreateFile.
        const QByteArray warning = QByteArray("\n\n") + stars + "\nThe device is a system " +
                                   systemDevice.toLatin1() +
                                   ".\nWindows 2000 and Windows XP don't allow applications\n"
                                   "to directly request Input reports from or \n"
                                   "write Output reports to these devices.\n" +
                                   stars + "\n\n";
        // For any other pad, no row of stars may appear at all.
        if (systemDevice.isEmpty())
            QVERIFY2(!out.contains(stars), out.constData());
        else {
            const QByteArray expected =
                "HidD_FreePreparsedData: Success" + warning + "CreateFile: ";
            QVERIFY2(out.contains(expected), out.constData());
        }

        if (detected) {
            // Such a pad still hands over its samples.
            QVERIFY(sim.command("down 7 9"));
            Sample s;
            QVERIFY(ReadDevice(&s.x, &s.y, &s.pen));
            QCOMPARE(s.x, short(7));
        }
    }

    void noPadMeansFalseWithoutBlocking_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("empty tree") << QStringList();
        QTest::newRow("only an unsupported device") << QStringList{u"--id"_s, u"046d:c077"_s};
    }

    void noPadMeansFalseWithoutBlocking()
    {
        QFETCH(QStringList, arguments);
        SimPadProcess sim;
        // With no arguments the simulator is not started, so KVTDLL_ROOT points at the empty
        // temporary tree the constructor made.
        if (!arguments.isEmpty())
            QVERIFY(sim.start(arguments));
        QVERIFY(!DetectDevice());
        auto read = readLater();
        QVERIFY2(read.wait_for(5s) == std::future_status::ready, "ReadDevice blocked");
        const Sample s = read.get();
        QVERIFY(!s.result);
        // The starting value is still there, so the failed read wrote nothing.
        QCOMPARE(s.x, short(0x3333));
    }

    void unplugEndsABlockedRead()
    {
        SimPadProcess sim;
        QVERIFY(sim.start());
        QVERIFY(DetectDevice());
        auto read = readLater();
        // No result after 200 ms shows the read is really waiting on the pad before the unplug.
        QVERIFY(read.wait_for(200ms) == std::future_status::timeout);
        QByteArray out;
        out = capturedStdout([&] {
            // The failing read prints from its own thread, so the unplug and the wait both sit
            // inside the capture.
            QVERIFY(sim.command("unplug"));
            QVERIFY2(read.wait_for(5s) == std::future_status::ready, "read not ended");
        });
        const Sample s = read.get();
        // The unplugged read fails with all three outputs still at their starting values.
        QVERIFY(!s.result);
        QCOMPARE(s.x, short(0x3333));
        QCOMPARE(s.y, short(0x4444));
        QVERIFY(s.pen);
        QVERIFY2(out.contains("ReadFile: No such device\n"), out.constData());
        QVERIFY2(out.contains("ReadDevice3()->True, Should be False\n"), out.constData());

        // Reads keep failing at once, without searching again...
        QVERIFY(sim.command("plug"));
        // The pad is back, but no detection has run since the unplug, so this read fails without
        // waiting.
        auto again = readLater();
        QVERIFY(again.wait_for(5s) == std::future_status::ready);
        QVERIFY(!again.get().result);
        // ...until the program detects the pad that came back.
        QVERIFY(DetectDevice());
        QVERIFY(sim.command("down 5 6"));
        Sample t;
        QVERIFY(ReadDevice(&t.x, &t.y, &t.pen));
        QCOMPARE(t.y, short(6));
        // A pad that is gone is no longer reported as present.
        QVERIFY(sim.command("unplug"));
        // Detection reports the pad as absent after the unplug instead of reusing what it found
        // before.
        QVERIFY(!DetectDevice());
    }

    // One thread reads the pad; a second one is turned away at once and does
    // not disturb the first: no handle reopened, no cancel taken, no report
    // taken from it.
    void secondReaderIsRefused()
    {
        SimPadProcess sim;
        QVERIFY(sim.start(padArguments(true)));
        QVERIFY(DetectDevice());
        auto first = readLater();
        const Unblock unblockFirst;
        // The first read must be waiting on the pad before the second one is tried.
        QVERIFY(first.wait_for(200ms) == std::future_status::timeout);

        auto second = readLater();
        const Unblock unblockSecond;
        // The second reader must fail within 5 s instead of joining the wait, and its outputs keep
        // their starting values.
        QVERIFY2(second.wait_for(5s) == std::future_status::ready, "second reader waits too");
        const Sample refused = second.get();
        QVERIFY(!refused.result);
        QCOMPARE(refused.x, short(0x3333));
        QByteArray out;
        bool detected = true;
        // Detection is refused too while the first read runs, yet the status stays ready, since
        // the pad is present and in use.
        out = capturedStdout([&] { detected = DetectDevice(); });
        QVERIFY(!detected);
        QVERIFY2(out.contains("DetectDevice()->False, the pad is being read by another thread"),
                 out.constData());
        QCOMPARE(DeviceStatus(), int(KVT_DEVICE_READY));

        // The first read takes the next sample from the handles it had.
        QVERIFY(sim.command("down 51 52"));
        // The sample written after the refusals reaches the first read, so neither the second read
        // nor the refused detection took it or reopened its handles.
        QVERIFY2(first.wait_for(5s) == std::future_status::ready, "first read lost its sample");
        const Sample s = first.get();
        QVERIFY(s.result);
        QCOMPARE(s.x, short(51));
        // And the pad is free again once it returned.
        QVERIFY(sim.command("down 61 62"));
        Sample t;
        // Once the first read returned, a plain read works without a new detection.
        QVERIFY(ReadDevice(&t.x, &t.y, &t.pen));
        QCOMPARE(t.x, short(61));
    }

    void statusTellsAMissingPadFromAnUnreadableOne_data()
    {
        QTest::addColumn<bool>("pad");
        QTest::addColumn<QString>("nodeMode");
        QTest::addColumn<bool>("nodeGone"); // listed, its node already removed
        QTest::addColumn<int>("status");
        QTest::newRow("readable node") << true << u"600"_s << false << int(KVT_DEVICE_READY);
        QTest::newRow("node root-only, as on a stock system")
            << true << u"000"_s << false << int(KVT_DEVICE_UNREADABLE);
        QTest::newRow("no pad") << false << u"600"_s << false << int(KVT_NO_DEVICE);
        // Caught halfway through an unplug: gone, not unreadable.
        QTest::newRow("node removed before the listing")
            << true << u"600"_s << true << int(KVT_NO_DEVICE);
    }

    void statusTellsAMissingPadFromAnUnreadableOne()
    {
        QFETCH(bool, pad);
        QFETCH(QString, nodeMode);
        QFETCH(bool, nodeGone);
        QFETCH(int, status);
        SimPadProcess sim;
        if (pad)
            QVERIFY(sim.start({u"--node-mode"_s, nodeMode}));
        // The hidraw nodes are deleted while the pad is still listed, so detection finds a listed
        // pad with no node behind it; this row expects NO_DEVICE, not UNREADABLE.
        if (nodeGone) {
            const QStringList nodes =
                QDir(sim.root() + u"/dev"_s).entryList({u"hidraw*"_s}, QDir::System | QDir::Files);
            QVERIFY(!nodes.isEmpty());
            for (const QString &node : nodes)
                QVERIFY(QFile::remove(sim.root() + u"/dev/"_s + node));
        }
        // Run as root, the driver would open the mode 000 node whatever its bits say, and the
        // root-only row would read READY. isActive fails the test if the drop did not take.
        const NoAccessOverride asUser;
        QVERIFY(asUser.isActive());
        const bool detected = DetectDevice();
        QCOMPARE(DeviceStatus(), status);
        // Detection succeeds exactly when the status is READY; UNREADABLE counts as not detected.
        QCOMPARE(detected, status == KVT_DEVICE_READY);
        if (detected)
            return;
        // No pad to read: a read fails at once rather than waiting.
        auto read = readLater();
        QVERIFY2(read.wait_for(5s) == std::future_status::ready, "ReadDevice blocked");
        QVERIFY(!read.get().result);
    }

    void cancelEndsARead()
    {
        SimPadProcess sim;
        QVERIFY(sim.start(padArguments(true)));
        QVERIFY(DetectDevice());

        // A read that waits for the pad wakes up.
        auto blocked = readLater();
        QVERIFY(blocked.wait_for(200ms) == std::future_status::timeout);
        // The cancel wakes the read waiting on the pad, which then returns false with its outputs
        // unchanged.
        QVERIFY(CancelRead());
        QVERIFY2(blocked.wait_for(5s) == std::future_status::ready, "read not cancelled");
        Sample s = blocked.get();
        QVERIFY(!s.result);
        QCOMPARE(s.x, short(0x3333));

        // The cancel is used up: the next read takes the next sample.
        QVERIFY(sim.command("down 21 22"));
        QVERIFY(ReadDevice(&s.x, &s.y, &s.pen));
        QCOMPARE(s.x, short(21));

        // A cancel with no read waiting ends the next read, even with a sample queued...
        QVERIFY(CancelRead());
        QVERIFY(sim.command("down 31 32"));
        // The pending cancel takes this read even though a sample is queued; the sample stays and
        // the next read returns 31.
        QVERIFY(!ReadDevice(&s.x, &s.y, &s.pen));
        QVERIFY(ReadDevice(&s.x, &s.y, &s.pen));
        QCOMPARE(s.x, short(31));
        // ...unless a detection comes first.
        QVERIFY(CancelRead());
        // This detection drops the pending cancel, so the read after it gets 41.
        QVERIFY(DetectDevice());
        QVERIFY(sim.command("down 41 42"));
        QVERIFY(ReadDevice(&s.x, &s.y, &s.pen));
        QCOMPARE(s.x, short(41));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestKvtdll)
#include "tst_kvtdll.moc"
