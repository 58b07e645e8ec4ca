// Times pen samples from the pad simulator's write of a report to the
// signpoint arriving on the GUI thread (through the real KVTDLL and
// SignBoardThread), and the CPU a thread blocked in ReadDevice uses while the
// pad is idle. Targets: under 1 ms median; no measurable idle CPU.
//
//   bench_sigpad [samples]

#include "DeploymentConfig.h"
#include "SignBoardThread.h"
#include "SimPadProcess.h"
#include "ZVManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <pthread.h>
#include <time.h>

namespace {
// Reads the given POSIX clock and folds seconds and nanoseconds into one nanosecond count; it
// serves the monotonic clock for arrival times and the CPU-time clocks of one thread or the whole
// process.
qint64 nowNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, qsizetype(p * double(values.size()))));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A missing argument gives 2000 samples; a non-numeric or non-positive one makes atoi return 0
    // or less, which std::max raises to 1.
    const int samples = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    // The first 20 reports are sent and waited for like the rest, but their times are not
    // recorded.
    constexpr int warmUp = 20;

    QTemporaryDir home;
    DeploymentConfig::instance().set(ConfigKey::DataDir, home.filePath(QStringLiteral("data")));
    DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
    ZVManager::initFixedValues();
    const char *corners[] = {"100|100", "1100|100", "1100|600", "100|600"};
    for (int i = 0; i < 4; ++i)
        ZVManager::writeSetting(QString(ZVManager::KeyCalibration[i]),
                                QString::fromLatin1(corners[i]));

    SimPadProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the pad simulator\n");
        return 1;
    }
    SignBoardThread thread;
    pthread_t padThread{};
    // A direct connection runs the lambda inside the new thread itself, so pthread_self records
    // the pad thread, whose CPU clock the idle measurement reads later.
    QObject::connect(
        &thread, &QThread::started, &thread, [&] { padThread = pthread_self(); },
        Qt::DirectConnection);
    qint64 arrivedNs = 0;
    int arrivals = 0;
    // With the application as context, the lambda runs on the GUI thread once the event loop
    // delivers the signal, so arrivedNs is taken there.
    QObject::connect(&thread, &SignBoardThread::signpoint, &app, [&](QPoint) {
        arrivedNs = nowNs(CLOCK_MONOTONIC);
        ++arrivals;
    });
    thread.start();

    QList<double> micros;
    for (int i = 0; i < samples + warmUp; ++i) {
        const int before = arrivals;
        // The x coordinate cycles through 200 to 999 (i % 800), while y stays at 350.
        sim.send(QByteArray("down ") + QByteArray::number(200 + i % 800) + " 350");
        QDeadlineTimer deadline(5000);
        while (arrivals == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Any sample that gets no signpoint within 5 s, or no answer from the simulator, ends the
        // run with exit code 1.
        if (arrivals == before || !sim.waitAnswer()) {
            std::fprintf(stderr, "sample %d did not arrive\n", i);
            return 1;
        }
        if (i >= warmUp)
            micros.append(double(arrivedNs - sim.lastWriteNs()) / 1e3);
    }
    std::printf("report written -> signpoint on the GUI thread, %d samples: median %.1f us, "
                "p99 %.1f us, max %.1f us\n",
                samples, percentile(micros, 0.5), percentile(micros, 0.99),
                percentile(micros, 1.0));

    // The thread now waits in ReadDevice for a pad that sends nothing.
    constexpr int idleMs = 2000;
    clockid_t padClock{};
    // This clock counts only padThread's CPU time, which is set against the whole process's CPU
    // time over the same sleep.
    pthread_getcpuclockid(padThread, &padClock);
    const qint64 padBefore = nowNs(padClock);
    const qint64 processBefore = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    QThread::msleep(idleMs);
    const double padMicros = double(nowNs(padClock) - padBefore) / 1e3;
    const double processMicros = double(nowNs(CLOCK_PROCESS_CPUTIME_ID) - processBefore) / 1e3;
    std::printf("thread blocked in ReadDevice, idle pad, %d ms: %.0f us CPU in that thread, "
                "%.0f us in the whole process\n",
                idleMs, padMicros, processMicros);

    thread.stop();
    return 0;
}
