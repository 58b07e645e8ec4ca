#include "InstanceMessageReader.h"
#include "SingleApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

namespace {
QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_probe");
}

QString testKey(const char *suffix)
{
    return QStringLiteral("MIRA2-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(suffix));
}

// Runs the probe while this process keeps serving its event loop.
int runProbe(const QStringList &args)
{
    QProcess probe;
    probe.start(probePath(), args);
    if (!probe.waitForStarted(5000))
        return -1;
    QElapsedTimer timer;
    timer.start();
    while (probe.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        probe.waitForFinished(20);
    }
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished();
        return -1;
    }
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -2;
}
// What a sender on a thread of its own saw: whether the first instance cut the
// connection before the sender closed it.
struct SenderRun
{
    bool connected = false;
    bool cutOff = false;
};

// Writes the chunks gapMs apart and keeps its end open holdMs more, unless the
// other side closes first. Runs on its own thread, so that only the first
// instance decides when the connection ends.
SenderRun sendFromThread(const QString &key, const QList<QByteArray> &chunks, int gapMs, int holdMs)
{
    SenderRun run;
    QThread *thread = QThread::create([&] {
        QLocalSocket socket;
        socket.connectToServer(key);
        run.connected = socket.waitForConnected(5000);
        if (!run.connected)
            return;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            socket.write(chunks.at(i));
            const int wait = i + 1 < chunks.size() ? gapMs : holdMs;
            if (socket.waitForDisconnected(wait)) {
                run.cutOff = true;
                return;
            }
        }
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
    });
    thread->start();
    while (!thread->wait(QDeadlineTimer(5)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    delete thread;
    return run;
}

} // namespace

class TestSingleApplication : public QObject
{
    Q_OBJECT

private:
    SingleApplication *app() { return static_cast<SingleApplication *>(qApp); }

private slots:
    void thisProcessIsFirst()
    {
        QVERIFY(!app()->isRunning());
        QVERIFY(app()->hasChannel());
        QVERIFY(!app()->sendMessage(QStringLiteral("other instance")));
    }

    void secondStartHandsOverItsMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("bring forward") << QStringLiteral("other instance");
        QTest::newRow("order") << QStringLiteral(
            "order_pay_mode{\"orderNo\":\"A1\",\"callbackUrl\":\"https://shop.example/返回\"}");
    }

    void secondStartHandsOverItsMessage()
    {
        QFETCH(QString, message);
        QSignalSpy received(app(), &SingleApplication::messageAvailable);
        QCOMPARE(runProbe({testKey("main"), QStringLiteral("send"), message}), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), message);
    }

    void messageReadWithinLimits_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<bool>("cutOff");

        const QByteArray order =
            QByteArrayLiteral("order_pay_mode{\"orderNo\":\"A1\",\"callbackUrl\":\"x\"}");
        const qsizetype third = order.size() / 3;
        QTest::newRow("in pieces, then closed")
            << QList<QByteArray>{order.left(third), order.mid(third, third), order.mid(2 * third)}
            << 30 << 0 << true << false;
        QTest::newRow("whole, end kept open")
            << QList<QByteArray>{order} << 0 << 3000 << true << true;
        QTest::newRow("largest allowed, then closed")
            << QList<QByteArray>{QByteArray(InstanceMessageReader::MaxBytes, 'm')} << 0 << 0 << true
            << false;

        // A byte every 20 ms for three seconds, never quiet long enough.
        QTest::newRow("trickled beyond the time")
            << QList<QByteArray>(150, QByteArray("o")) << 20 << 0 << false << true;
        QTest::newRow("one byte too many, then closed")
            << QList<QByteArray>{QByteArray(InstanceMessageReader::MaxBytes + 1, 'm')} << 0 << 0
            << false << false;
        QTest::newRow("flood, end kept open")
            << QList<QByteArray>{QByteArray(4 << 20, 'm')} << 0 << 3000 << false << true;
    }

    // A later start, or any local process, gets a bounded time and room for its
    // message; the window's event loop never waits for it.
    void messageReadWithinLimits()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, gapMs);
        QFETCH(int, holdMs);
        QFETCH(bool, delivered);
        QFETCH(bool, cutOff);

        if (!delivered) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("message dropped")));
        }
        QSignalSpy received(app(), &SingleApplication::messageAvailable);
        QElapsedTimer sinceTick;
        qint64 longestGapMs = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this,
                [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
        sinceTick.start();
        ticker.start();

        const SenderRun run = sendFromThread(testKey("main"), chunks, gapMs, holdMs);
        QVERIFY(run.connected);
        QCOMPARE(run.cutOff, cutOff);
        QTest::qWait(InstanceMessageReader::TotalMs + 200); // every timer of the reader is over
        ticker.stop();
        QCOMPARE(received.count(), delivered ? 1 : 0);
        if (delivered)
            QCOMPARE(received.at(0).at(0).toString().toUtf8(), chunks.join());
        QVERIFY2(longestGapMs < InstanceMessageReader::TotalMs / 2,
                 qPrintable(QStringLiteral("event loop stood still for %1 ms").arg(longestGapMs)));
    }

    // A local program that opens connections by the hundred, more than this
    // process has descriptors for, is served a few at a time; the channel
    // stays open, and once it lets go a later start is heard.
    void connectionFloodLeavesTheChannelOpen()
    {
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &old) == 0);
        const auto inUse = rlim_t(QDir(QStringLiteral("/proc/self/fd")).count());
        rlimit low = old;
        low.rlim_cur = qMin(old.rlim_max, inUse + 48);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        const auto restore = qScopeGuard([&old] { setrlimit(RLIMIT_NOFILE, &old); });

        int most = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this,
                [&] { most = std::max(most, app()->openConnections()); });
        watch.start(5);
        QCOMPARE(runProbe({testKey("main"), QStringLiteral("flood"), QStringLiteral("150"),
                           QStringLiteral("1500")}),
                 0);
        QVERIFY(app()->isListening());
        QVERIFY(most > 0);
        QVERIFY2(most <= SingleApplication::MaxConnections, QByteArray::number(most).constData());

        QTRY_COMPARE_WITH_TIMEOUT(app()->openConnections(), 0, 10000);
        QSignalSpy received(app(), &SingleApplication::messageAvailable);
        QCOMPARE(runProbe({testKey("main"), QStringLiteral("send"), QStringLiteral("x")}), 0);
        QTRY_COMPARE(received.count(), 1);
    }

    void liveInstanceIsNotTakenOver()
    {
        QCOMPARE(runProbe({testKey("main"), QStringLiteral("takeover")}), 0);
        // and it still serves messages afterwards
        QSignalSpy received(app(), &SingleApplication::messageAvailable);
        QCOMPARE(runProbe({testKey("main"), QStringLiteral("send"), QStringLiteral("x")}), 0);
        QTRY_COMPARE(received.count(), 1);
    }

    void crashedInstanceIsTakenOver()
    {
        const QString key = testKey("stale");
        QCOMPARE(runProbe({key, QStringLiteral("crash")}), -2);
        // The crashed instance's segment is still there: the next start sees a
        // running instance, finds nobody answering and takes over.
        QCOMPARE(runProbe({key, QStringLiteral("takeover")}), 10);
    }
};

int main(int argc, char *argv[])
{
    SingleApplication app(argc, argv, testKey("main"));
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
