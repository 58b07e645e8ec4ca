// bench_webpage: the cost of the web page, paid when it is first shown. Logs in
// on the payment-server simulator, then prints the resident memory and whether
// the web engine is mapped before the page is entered, the time from the first
// entry to the service page's load finished (the plugin, the engine and its
// helper process start within it), the memory after it, and the time of a
// second service page. Needs an X display (run it under xvfb-run).

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "WebViewPage.h"
#include "ZVManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngine");
}

// Milliseconds from the entry to the end of the load, or -1.
double enter(WebViewPage &page, const QString &address)
{
    ZVManager::webReloadWanted = false;
    ZVManager::webPageUrl = address;
    QElapsedTimer timer;
    timer.start();
    page.NavigatedToPage();
    if (!QTest::qWaitFor([&] { return page.cover()->isHidden(); }, 60000))
        return -1;
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    SimServerProcess sim;
    QTemporaryDir home;
    QString error;
    if (!sim.start(QStringLiteral(MIRA_SIM_SERVER)) || !setUpProgramFor(sim, home.path(), &error)) {
        std::fprintf(stderr, "simulator: %s %s\n", qPrintable(sim.errorText()), qPrintable(error));
        return 1;
    }
    DeploymentConfig::instance().set(ConfigKey::WebPlugin, QStringLiteral(MIRA2_WEB_PLUGIN));
    ZVManager::makeSessionKey();
    ZVManager::userAccount = QStringLiteral("18600000001");
    ZVManager::password = QStringLiteral("mira2demo");
    QSignalSpy login(ServerApi::instance(), &ServerApi::LoginFinished);
    ServerApi::instance()->Login();
    if (!login.wait(20000) ||
        JsonCodec::parse(login.at(0).at(1).toString()).toMap().value(QStringLiteral("respcd")) !=
            QStringLiteral("0000")) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }

    WebViewPage page;
    page.show();
    QTest::qWait(200);
    const QString origin =
        QStringLiteral("https://") + DeploymentConfig::instance().text(ConfigKey::ApiHost);
    const double before = residentMiB();
    const bool mappedBefore = engineMapped();
    const double first = enter(page, origin + QStringLiteral("/web/tocredit"));
    const double after = residentMiB();
    const double second = enter(page, origin + QStringLiteral("/web/recharge"));
    if (first < 0 || second < 0) {
        std::fprintf(stderr, "the service page did not load\n");
        return 1;
    }
    std::printf("before the web page: %.1f MiB resident, web engine loaded: %s\n", before,
                mappedBefore ? "yes" : "no");
    std::printf("first entry to the service page loaded: %.0f ms\n", first);
    std::printf("after it: %.1f MiB resident (+%.1f MiB), web engine loaded: %s\n", after,
                after - before, engineMapped() ? "yes" : "no");
    std::printf("next service page loaded: %.0f ms\n", second);
    return 0;
}
