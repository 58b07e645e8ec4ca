// Throughput of iHttpDownloadS fetching a 64 MiB installer over HTTPS from the
// loopback simulator, against curl fetching the same file in the same run, and
// the process's peak memory while downloading (the file goes straight to disk).
//   bench_update [--mib N] [--rounds N] [--no-curl]
// --no-curl leaves curl out, for counting the downloader's own instructions
// under callgrind (bench/update/README.md).

#include "DeploymentConfig.h"
#include "ProgramSetup.h"
#include "SimServerProcess.h"
#include "iHttpDownloadS.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Value of "--name N" in the arguments, or fallback.
int option(const QStringList &args, const QString &name, int fallback)
{
    // Falls back when the name is absent or is the last argument; a non-numeric value gives 0,
    // which callers raise to 1 with qMax.
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// For "VmRSS:   12345 kB" with field "VmRSS:", strips the field, trims, and returns the first
// word, 12345; returns -1 when the file cannot be opened or no line matches.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets VmHWM start again from the current resident size.
void resetPeak()
{
    // If the file cannot be opened, VmHWM keeps the peak of the whole process, so the measured
    // growth may include earlier work.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Bytes in MiB divided by seconds; 64 MiB in 500,000,000 ns gives 128 MiB/s.
double mibPerSecond(qint64 bytes, qint64 ns)
{
    return double(bytes) / (1024.0 * 1024.0) / (double(ns) / 1e9);
}

// Takes the upper middle for an even count (index 2 of 4) and needs at least one value, which
// rounds ≥ 1 guarantees for each list that is read.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // MiB shifted into bytes: 64 becomes 67,108,864, and at least 1 MiB is used.
    const qint64 size = qint64(qMax(1, option(args, QStringLiteral("--mib"), 64))) << 20;
    const int rounds = qMax(1, option(args, QStringLiteral("--rounds"), 3));
    const bool withCurl = !args.contains(QStringLiteral("--no-curl"));
    SimServerProcess sim;
    // The simulator serves an installer of exactly this size; both downloads are checked against
    // it.
    if (!sim.start(QStringLiteral(MIRA_SIM_SERVER),
                   {QStringLiteral("--installer-size"), QString::number(size)})) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QTemporaryDir home;
    QString error;
    if (!setUpProgramFor(sim, home.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/download/MIRA2-setup.run").arg(sim.port()));
    const QString folder = home.filePath(QStringLiteral("update"));
    const QString curlFile = home.filePath(QStringLiteral("curl-setup.run"));
    // The simulator's test CA lets curl verify the loopback HTTPS certificate.
    const QString caFile = QDir(sim.stateDir()).filePath(QStringLiteral("test-ca.pem"));

    QList<double> ours;
    QList<double> curl;
    qint64 peakGrowthKb = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        if (withCurl) {
            QProcess process;
            timer.start();
            // -f makes curl exit non-zero on an HTTP error, and -s keeps its progress output off
            // the console.
            process.start(QStringLiteral("curl"),
                          {QStringLiteral("-sf"), QStringLiteral("--cacert"), caFile,
                           QStringLiteral("-o"), curlFile, url.toString()});
            // A download that times out after 120 s, fails, or leaves a file of the wrong size
            // ends the run with 1.
            if (!process.waitForFinished(120000) || process.exitCode() != 0 ||
                QFileInfo(curlFile).size() != size) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            curl << mibPerSecond(size, timer.nsecsElapsed());
            // Each round deletes its file so that the next one writes a fresh copy.
            QFile::remove(curlFile);
        }

        iHttpDownloadS downloader;
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        // The peak is reset and the resident size read before the timer restarts, so the growth
        // covers only this download.
        resetPeak();
        const qint64 before = statusKb("VmRSS:");
        timer.restart();
        if (!downloader.start(url, folder) || !finished.wait(120000) ||
            QFileInfo(downloader.filePath()).size() != size) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(downloader.errorText()));
            return 1;
        }
        ours << mibPerSecond(size, timer.nsecsElapsed());
        // Keeps the largest growth seen in any round.
        peakGrowthKb = qMax(peakGrowthKb, statusKb("VmHWM:") - before);
        QFile::remove(downloader.filePath());
    }

    const double oursMedian = median(ours);
    std::printf("%lld MiB installer over HTTPS from the loopback simulator, median of %d rounds\n",
                size >> 20, rounds);
    std::printf("  iHttpDownloadS  %8.1f MiB/s\n", oursMedian);
    if (withCurl) {
        const double curlMedian = median(curl);
        std::printf("  curl            %8.1f MiB/s\n", curlMedian);
        std::printf("  ratio           %8.2f (target >= 0.80)\n", oursMedian / curlMedian);
    }
    // The final VmHWM is the peak since the last reset, which comes from the last round.
    std::printf("  peak memory growth during a download: %.1f MiB (VmHWM %.1f MiB)\n",
                double(peakGrowthKb) / 1024.0, double(statusKb("VmHWM:")) / 1024.0);
    return 0;
}
