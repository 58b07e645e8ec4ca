// Cold start of MIRA2 against a bare Qt window (one label) in the same run:
// time from process start to the window on screen, and the resident memory at
// that moment, over repeated runs (offscreen). The two programs take turns, so
// that whatever else the machine does weighs on both alike.
//   bench_startup [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// What the login page does not need for its first paint, as the probe names it.
const char *const kDeferred[][2] = {{"webengine", "web engine"},
                                    {"svg", "SVG renderer"},
                                    {"tls", "TLS backend"},
                                    {"netinfo", "network information backend"}};

struct Run
{
    double millis = 0;
    double mebibytes = 0;
    QList<QByteArray> loaded; // the names of kDeferred loaded before the paint
};

// Starts the program, waits for the probe's line
// "shown rss-kib=N webengine=0|1 svg=0|1 tls=0|1 netinfo=0|1".
bool startOnce(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               Run *run)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    run->millis = timer.nsecsElapsed() / 1e6;
    process.waitForFinished(10000);
    const QList<QByteArray> fields = out.trimmed().split(' ');
    if (fields.size() < 3 || fields.at(0) != "shown") {
        std::fprintf(stderr, "%s: unexpected output: %s\n%s\n", qPrintable(program),
                     out.constData(), process.readAllStandardError().constData());
        return false;
    }
    run->mebibytes = fields.at(1).split('=').value(1).toDouble() / 1024.0;
    run->loaded.clear();
    for (const QByteArray &field : fields.mid(2)) {
        if (field.endsWith("=1"))
            run->loaded << field.chopped(2);
    }
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Series
{
    QList<double> millis;
    QList<double> mebibytes;
    QList<QByteArray> loaded; // in any run

    void add(const Run &run)
    {
        millis << run.millis;
        mebibytes << run.mebibytes;
        for (const QByteArray &name : run.loaded) {
            if (!loaded.contains(name))
                loaded << name;
        }
    }
    void print(const char *name) const
    {
        std::printf("%-12s median %6.1f ms (min %.1f, max %.1f), %5.1f MiB resident\n", name,
                    median(millis), *std::min_element(millis.begin(), millis.end()),
                    *std::max_element(millis.begin(), millis.end()), median(mebibytes));
    }
};

} // namespace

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

    Series mira;
    Series bare;
    Run run;
    for (int i = 0; i < runs; ++i) {
        if (!startOnce(QStringLiteral(BARE_WINDOW_PROGRAM), {}, env, &run))
            return 1;
        bare.add(run);
        if (!startOnce(QStringLiteral(MIRA2_PROGRAM), {QStringLiteral("--bench-run")}, env, &run))
            return 1;
        mira.add(run);
    }
    std::printf("runs: %d each, start to window shown\n", runs);
    mira.print("login page");
    bare.print("bare window");
    std::printf("ratio: %.2f in time, %.2f in memory\n", median(mira.millis) / median(bare.millis),
                median(mira.mebibytes) / median(bare.mebibytes));
    for (const auto &[key, name] : kDeferred)
        std::printf("%s loaded before the first paint: %s\n", name,
                    mira.loaded.contains(key) ? "yes" : "no");
    return 0;
}
