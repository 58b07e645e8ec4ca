// Pad samples turned into drawing-area points by SignBoardThread, through the
// real driver library reading the pad simulator's fake tree.

#include "DeploymentConfig.h"
#include "PadCalibration.h"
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
const QStringList kWorkedCorners{u"100|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s};

void storeCorners(const QStringList &corners)
{
    QSettings settings(ZVManager::userIniPath, QSettings::IniFormat);
    settings.remove(u"config"_s);
    settings.sync();
    for (int i = 0; i < corners.size(); ++i)
        ZVManager::writeSetting(QString(ZVManager::KeyCalibration[i]), corners.at(i));
}

// What a thread delivered to the GUI thread, in order: "p x y", "end", "error".
struct Delivered
{
    QStringList events;
    bool finished = false;
    bool offGuiThread = false;

    void watch(SignBoardThread *thread, QObject *context)
    {
        auto onGui = [this] {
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
        QObject::connect(thread, &QThread::finished, context, [this] { finished = true; });
    }
};
} // namespace

class TestSignBoardThread : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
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

        QTest::newRow("corners 100..1100 x 100..600: scale 1.923, offset 30")
            << kWorkedCorners << false << QByteArrayList{"down 600 350", "up 600 350"}
            << QStringList{u"p 290 130"_s, u"end"_s};
        QTest::newRow("width 580, height 130: scale 1, offset 0, top half")
            << QStringList{u"10|10"_s, u"590|10"_s, u"590|140"_s, u"10|140"_s} << true
            << QByteArrayList{"down 300 75", "down 590 140", "up 590 140"}
            << QStringList{u"p 290 65"_s, u"p 580 130"_s, u"end"_s};
        QTest::newRow("halves of uneven corners truncate")
            << QStringList{u"101|100"_s, u"1100|101"_s, u"1101|600"_s, u"100|601"_s} << true
            << QByteArrayList{"down 600 350", "up 600 350"}
            << QStringList{u"p 290 130"_s, u"end"_s};
        QTest::newRow("x = 0 samples are ignored, such a stroke has no end")
            << kWorkedCorners << false << QByteArrayList{"down 0 350",   "down 0 400", "up 0 400",
                                                         "down 600 350", "down 0 1",   "up 600 350"}
            << QStringList{u"p 290 130"_s, u"end"_s};
        QTest::newRow("two pen-ups after a stroke end it once")
            << kWorkedCorners << true
            << QByteArrayList{"down 600 350", "up 600 350", "up 600 350", "down 1100 600",
                              "up 1100 600"}
            << QStringList{u"p 290 130"_s, u"end"_s, u"p 550 260"_s, u"end"_s};
        QTest::newRow("pen-up before any stroke ends nothing")
            << kWorkedCorners << true << QByteArrayList{"up 600 350", "down 600 350"}
            << QStringList{u"p 290 130"_s};
        QTest::newRow("left of and above the calibrated edges stays on them")
            << kWorkedCorners << false << QByteArrayList{"down 50 20", "up 50 20"}
            << QStringList{u"p 30 0"_s, u"end"_s};
        QTest::newRow("coordinates above 32767 are unsigned")
            << QStringList{u"30000|30000"_s, u"60000|30000"_s, u"60000|50000"_s, u"30000|50000"_s}
            << true << QByteArrayList{"down 45000 40000"} << QStringList{u"p 290 130"_s};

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
        storeCorners(corners);
        SimPadProcess sim;
        QVERIFY(sim.start(numbered ? QStringList{u"--numbered"_s} : QStringList()));
        for (const QByteArray &line : pen)
            QVERIFY2(sim.command(line), sim.lastAnswer().constData());
        // A report that is no sample ends the thread's reading.
        QVERIFY(sim.command("garbage"));

        QObject context;
        SignBoardThread thread;
        Delivered delivered;
        delivered.watch(&thread, &context);
        thread.start();
        QTRY_VERIFY(delivered.finished);
        QCOMPARE(delivered.events, events);
        QVERIFY(!delivered.offGuiThread);
    }

    void handwritingStaysInsideTheArea()
    {
        storeCorners(kWorkedCorners);
        SimPadProcess sim;
        QVERIFY(sim.start());
        QVERIFY(sim.command("sign 100 100 1100 600"));
        QVERIFY(sim.command("garbage"));
        QObject context;
        SignBoardThread thread;
        Delivered delivered;
        delivered.watch(&thread, &context);
        thread.start();
        QTRY_VERIFY(delivered.finished);
        QCOMPARE(delivered.events.count(u"end"_s), 3);
        QVERIFY(delivered.events.size() > 100);
        for (const QString &event : std::as_const(delivered.events)) {
            if (!event.startsWith(u"p "_s))
                continue;
            const QStringList xy = event.split(u' ');
            QVERIFY2(xy[1].toInt() >= 0 && xy[1].toInt() <= PadCalibration::AreaWidth &&
                         xy[2].toInt() >= 0 && xy[2].toInt() <= PadCalibration::AreaHeight,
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
        QCoreApplication::processEvents();
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        QCOMPARE(delivered.events, QStringList());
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
        auto *thread = new SignBoardThread;
        Delivered delivered;
        delivered.watch(thread, &context);
        thread->start();
        if (waitFirst) {
            QVERIFY(sim.command("down 600 350"));
            QTRY_COMPARE(delivered.events, QStringList{u"p 290 130"_s});
        }
        QVERIFY(thread->stop());
        QVERIFY(thread->isFinished());
        // The same thread reads again after a restart.
        thread->start();
        QVERIFY(sim.command("down 1100 600"));
        QTRY_VERIFY(delivered.events.endsWith(u"p 550 260"_s));
        PadThread::finish(thread);
    }

    void driverComesFromAnAbsolutePath_data()
    {
        QTest::addColumn<QString>("configFile");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("path");

        const QString appDir = QCoreApplication::applicationDirPath();
        const QString beside = QDir(appDir).filePath(u"libKVTDLL.so"_s);
        QTest::newRow("default: the program's folder") << QString() << QString() << beside;
        QTest::newRow("absolute setting")
            << QString() << u"/opt/pad/libKVTDLL.so"_s << u"/opt/pad/libKVTDLL.so"_s;
        QTest::newRow("relative setting without a deployment file is ignored")
            << QString() << u"libKVTDLL.so"_s << beside;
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
        const DeploymentConfig saved = DeploymentConfig::instance();
        DeploymentConfig::instance() = config;
        const QString path = SignPadDriver::libraryPath();
        DeploymentConfig::instance() = saved;
        QTEST(path, "path");
    }
};

QTEST_GUILESS_MAIN(TestSignBoardThread)
#include "tst_signboardthread.moc"
