// Cold start of MIRA2: time from process start to the login page on screen,
// and the resident memory at that moment, over repeated runs (offscreen).
//   bench_startup [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("MIRA2_EXIT_WHEN_SHOWN"), QStringLiteral("1"));

    QList<double> millis;
    QList<double> mebibytes;
    bool webEngine = false;
    for (int i = 0; i < runs; ++i) {
        QProcess mira;
        mira.setProcessEnvironment(env);
        mira.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer timer;
        timer.start();
        mira.start(QStringLiteral(MIRA2_PROGRAM), {QStringLiteral("--bench-run")});
        QByteArray out;
        while (!out.contains('\n') && mira.waitForReadyRead(10000))
            out += mira.readAllStandardOutput();
        const double elapsed = timer.nsecsElapsed() / 1e6;
        mira.waitForFinished(10000);
        // "shown rss-kib=N webengine=0|1"
        const QList<QByteArray> fields = out.trimmed().split(' ');
        if (fields.size() < 3 || fields.at(0) != "shown") {
            std::fprintf(stderr, "unexpected output: %s\n%s\n", out.constData(),
                         mira.readAllStandardError().constData());
            return 1;
        }
        millis << elapsed;
        mebibytes << fields.at(1).split('=').value(1).toDouble() / 1024.0;
        webEngine = webEngine || fields.at(2).endsWith("=1");
    }
    std::sort(millis.begin(), millis.end());
    std::sort(mebibytes.begin(), mebibytes.end());
    std::printf("runs: %d\n", runs);
    std::printf("start to login page shown: median %.1f ms (min %.1f, max %.1f)\n",
                millis.at(runs / 2), millis.first(), millis.last());
    std::printf("resident memory when shown: median %.1f MiB\n", mebibytes.at(runs / 2));
    std::printf("web engine loaded before the web page: %s\n", webEngine ? "yes" : "no");
    return 0;
}
