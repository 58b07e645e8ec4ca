// bench_tradelist: 100 pages (1 000 trades) loaded into the trade list page by
// scrolling to its end, against the payment-server simulator over HTTPS. Prints
// the median time the program takes to append and paint one page, the
// simulator's reply time apart, the time to paint the visible rows, and the
// memory the list grows by per 1 000 trades. Runs offscreen.

#include "JsonCodec.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "TradeListModel.h"
#include "TradeListWidget.h"
#include "ZVManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QLoggingCategory>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int Pages = 100;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

bool login(QString *error)
{
    ZVManager::userAccount = QStringLiteral("18600000001");
    ZVManager::password = QStringLiteral("mira2demo");
    QSignalSpy answer(ServerApi::instance(), &ServerApi::LoginFinished);
    ServerApi::instance()->Login();
    if (!answer.wait(20000) || !answer.at(0).at(0).toBool()) {
        *error = QStringLiteral("no login answer");
        return false;
    }
    const QVariantMap reply = JsonCodec::parse(answer.at(0).at(1).toString()).toMap();
    ZVManager::userId = reply.value(QStringLiteral("userid")).toString();
    ZVManager::merchantName = reply.value(QStringLiteral("mchntnm")).toString();
    ZVManager::loggedIn = true;
    return reply.value(QStringLiteral("respcd")).toString() == QLatin1String("0000");
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("mira.*.debug=false"));
    QApplication app(argc, argv);
    SimServerProcess sim;
    if (!sim.start(QStringLiteral(MIRA_SIM_SERVER),
                   {QStringLiteral("--seed"), QStringLiteral("trades=%1").arg(Pages * 10)})) {
        std::fprintf(stderr, "bench_tradelist: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    QTemporaryDir home;
    QString error;
    if (!setUpProgramFor(sim, home.path(), &error) ||
        (ZVManager::makeSessionKey(), !login(&error))) {
        std::fprintf(stderr, "bench_tradelist: %s\n", qPrintable(error));
        return 1;
    }

    TradeListWidget page;
    page.show();
    QListView *view = page.listView();
    QScrollBar *bar = view->verticalScrollBar();
    ServerApi *api = ServerApi::instance();
    QElapsedTimer clock;
    qint64 sentAt = 0, arrivedAt = 0;
    // Connected before the page's own slot: marks the moment the answer is in.
    QObject::connect(api, &ServerApi::TradeListFinished,
                     [&](bool, const QString &) { arrivedAt = clock.nsecsElapsed(); });
    QList<double> program, server;
    clock.start();
    qint64 rssBefore = 0;

    for (int p = 0; p < Pages; ++p) {
        QSignalSpy answer(api, &ServerApi::TradeListFinished);
        sentAt = clock.nsecsElapsed();
        if (p == 0) {
            ZVManager::tradeListDirty = true;
            page.NavigatedToPage();
        } else {
            view->doItemsLayout();
            bar->setValue(bar->maximum());
        }
        if (!answer.wait(10000)) {
            std::fprintf(stderr, "bench_tradelist: no answer for page %d\n", p + 1);
            return 1;
        }
        // The page's slot has run (append, selection); now lay out and paint.
        view->doItemsLayout();
        view->viewport()->repaint();
        const qint64 doneAt = clock.nsecsElapsed();
        program << (doneAt - arrivedAt) / 1e6;
        server << (arrivedAt - sentAt) / 1e6;
        // The first page also sets up the view, the fonts, the pictures and the
        // TLS session: growth is counted from the second page on.
        if (p == 0)
            rssBefore = residentKiB();
    }
    const qint64 rssAfter = residentKiB();
    if (page.model()->rowCount() != Pages * 10) {
        std::fprintf(stderr, "bench_tradelist: %d rows loaded\n", page.model()->rowCount());
        return 1;
    }

    QList<double> paints;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        view->viewport()->repaint();
        paints << t.nsecsElapsed() / 1e6;
    }
    const int visibleRows = view->viewport()->height() / view->sizeHintForRow(0) + 1;

    std::printf("trade list, %d pages of 10 trades from the simulator over HTTPS\n", Pages);
    std::printf("  append + paint one page (program): median %.3f ms, max %.3f ms\n",
                median(program), *std::max_element(program.begin(), program.end()));
    std::printf("  simulator reply time:              median %.3f ms\n", median(server));
    std::printf("  paint of the visible rows (~%d):    median %.3f ms\n", visibleRows,
                median(paints));
    std::printf("  memory growth per 1000 trades:     %lld KiB\n",
                (rssAfter - rssBefore) * 1000 / ((Pages - 1) * 10));
    return 0;
}
