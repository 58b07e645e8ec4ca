/*
 * Runs the swipe worker CommandThread3 and the key-update worker UpdateKeyThread against a reader
 * simulator process over a MiraPort serial link. Each test starts its own simulator and opens the
 * port on its name. It then fills the ZVManager statics the worker reads, starts the worker and
 * waits on its result signal through QSignalSpy before stopping the thread. Each result is checked
 * both from the signal's arguments and from the event lines or reader values the simulator keeps.
 */
#include "CommandThread3.h"
#include "MiraPort.h"
#include "SimReaderProcess.h"
#include "UpdateKeyThread.h"
#include "ZVManager.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The swipe and key workers against the reader simulator: the first command
// leaves from the worker thread, everything after it runs on this thread.
class TestReaderWorkersSerial : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void swipeWorker();
    void swipeWorkerWithStaleKeys();
    void keyWorker_data();
    void keyWorker();
    void keyWorkerLeavesSerialReaderAloneForPcsc();

private:
    static void stop(QThread *thread);
};

void TestReaderWorkersSerial::init()
{
    // Any warning mentioning QSocketNotifier or another thread fails the test. Port use that
    // strays onto the wrong thread after the worker hands over is therefore caught, not merely
    // logged.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier|another thread")));
    ZVManager::userId = QStringLiteral("10086");
    ZVManager::udid = QStringLiteral("AB12");
    ZVManager::txamt = QStringLiteral("2500");
    ZVManager::tradeType = 0;
}

void TestReaderWorkersSerial::stop(QThread *thread)
{
    // Ends the worker's event loop and allows five seconds for it to finish; a thread still
    // running is recorded as a failure through QVERIFY.
    thread->quit();
    QVERIFY(thread->wait(5000));
}

void TestReaderWorkersSerial::swipeWorker()
{
    SimReaderProcess sim;
    QVERIFY(sim.start({QStringLiteral("busy 1 mix")}));
    MiraPort port;
    port.InitPort(sim.portName());
    // The check key and terminal id come from the simulator's own reader state, so the MAC it
    // computes over the swipe matches.
    ZVManager::tck = sim.readerValue(QStringLiteral("reader/check_key"));
    ZVManager::terminalId = sim.readerValue(QStringLiteral("reader/terminal_id"));

    CommandThread3 worker(&port);
    QSignalSpy spy(&worker, &CommandThread3::TrackInfoReady);
    worker.start();
    QVERIFY(spy.wait());
    stop(&worker);
    QCOMPARE(spy.count(), 1);
    // Argument 3 is true for an accepted swipe, and argument 2 carries eight bytes.
    QCOMPARE(spy.first().at(3).toBool(), true);
    QCOMPARE(spy.first().at(2).toByteArray().size(), 8);

    const QByteArray swipe = sim.waitEvent("swipe ");
    QVERIFY2(swipe.endsWith(" mac=ok"), swipe.constData());
    QVERIFY(swipe.contains(" amount=2500 "));
    // The random field is the last three characters of the six-character client serial the worker
    // generated, and the extra field ends with that whole serial.
    QVERIFY(swipe.contains(QByteArray(" random=" + ZVManager::clisn.right(3).toLatin1() + " ")));
    QVERIFY(swipe.contains(QByteArray("extra=100860000AB122500156" + ZVManager::clisn.toLatin1())));
    QCOMPARE(ZVManager::clisn.size(), 6);

    // The worker lets go of the port: a later trade result is not passed on.
    emit port.TradeReady({}, {}, {}, false, QString());
    QCOMPARE(spy.count(), 1);
}

void TestReaderWorkersSerial::swipeWorkerWithStaleKeys()
{
    SimReaderProcess sim;
    QVERIFY(sim.start());
    MiraPort port;
    port.InitPort(sim.portName());
    // A check key that differs from the simulator's, so the swipe's MAC fails: argument 3 comes
    // back false and the simulator logs a refused MAC.
    ZVManager::tck = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    ZVManager::terminalId = sim.readerValue(QStringLiteral("reader/terminal_id"));

    CommandThread3 worker(&port);
    QSignalSpy spy(&worker, &CommandThread3::TrackInfoReady);
    worker.start();
    QVERIFY(spy.wait());
    stop(&worker);
    QCOMPARE(spy.first().at(3).toBool(), false);
    QVERIFY(!sim.waitEvent("swipe refused mac").isEmpty());
}

void TestReaderWorkersSerial::keyWorker_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("256") << 256;
    QTest::newRow("512") << 512;
}

void TestReaderWorkersSerial::keyWorker()
{
    QFETCH(int, size);
    SimReaderProcess sim;
    QVERIFY(sim.start({QStringLiteral("split 3")}));
    MiraPort port;
    port.InitPort(sim.portName());
    ZVManager::serialReader = true;

    // Filler bytes with the key version in bytes 16 and 17, high byte first: 0x01 << 8 | 0x02 =
    // 258, the version the simulator must report and store.
    QByteArray envelope(size, '\x5c');
    envelope[16] = 0x01;
    envelope[17] = 0x02;
    UpdateKeyThread worker(envelope, &port);
    QSignalSpy spy(&worker, &UpdateKeyThread::UpdateKeyResultReady);
    worker.start();
    QVERIFY(spy.wait());
    stop(&worker);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toBool(), true);
    // The adopted event must count all of the envelope's bytes for both sizes, with the simulator
    // started with its split 3 option.
    QCOMPARE(sim.waitEvent("keys adopted"),
             "keys adopted version=258 bytes=" + QByteArray::number(size));
    QCOMPARE(sim.readerValue(QStringLiteral("reader/key_version")), QStringLiteral("258"));
}

void TestReaderWorkersSerial::keyWorkerLeavesSerialReaderAloneForPcsc()
{
    SimReaderProcess sim;
    QVERIFY(sim.start());
    MiraPort port;
    port.InitPort(sim.portName());
    // With serialReader false, the worker must report failure without using the serial port. After
    // a 100 ms grace the simulator has received nothing, and the port state is still None.
    ZVManager::serialReader = false;

    UpdateKeyThread worker(QByteArray(256, '\x01'), &port);
    QSignalSpy spy(&worker, &UpdateKeyThread::UpdateKeyResultReady);
    worker.start();
    QVERIFY(spy.wait());
    stop(&worker);
    QCOMPARE(spy.first().at(0).toBool(), false);
    QTest::qWait(100);
    QCOMPARE(sim.countEvents("rx "), 0);
    QCOMPARE(port.state(), int(MiraPort::None));
}

QTEST_GUILESS_MAIN(TestReaderWorkersSerial)
#include "tst_readerworkers_serial.moc"
