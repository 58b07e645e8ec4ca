#include "SingleApplication.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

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
