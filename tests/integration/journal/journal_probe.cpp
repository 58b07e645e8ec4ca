// One run of the program for the crash tests: the main window with its pages
// on the payment-server and serial reader simulators.
//
//   journal_probe SIMSTATE HOME READERPTY READERSTATE trade magstripe|chip|order
//   journal_probe SIMSTATE HOME READERPTY READERSTATE settle|settle-all
//
// JOURNAL_PROBE_TIMEOUT sets the trade time-outs in seconds (default 30).
// Both log the demo merchant in; the login page hears the answer and tells the
// main window, as after a login by hand.
//   trade   reads a card, prints "card TRACK PIN" and "ready", waits for a line
//           on standard input, then sends a sale from the trading page and runs
//           until it is killed;
//   settle  prints "page N" for each page entered, and ends with "settled N"
//           (exit 0) on a result page or "unsettled" (exit 3) when the unknown
//           page gives up; exit 4 when nothing happens for 60 s.
//   settle-all  works through every trade the journal offers as a merchant
//           would: each result page's "完成" is pressed after "settled N" or
//           "unsettled" is printed; ends with "rest" (exit 0) once the window
//           stays home for 3 s. Addresses opened for an ordering program are
//           printed as "opened URL".
#include "CardSession.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "MiraPort.h"
#include "Unknown_Widget.h"
#include "UrlCatcher.h"
#include "ZVManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Runs then() once a line arrives on standard input.
void onGo(QObject *owner, std::function<void()> then)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, then] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::exit(5);
        notifier->setEnabled(false);
        notifier->deleteLater();
        if (notifier->property("gone").toBool())
            return;
        notifier->setProperty("gone", true);
        then();
    });
}

// The merchant presses "完成" on the page shown.
void finish(MainWidget *window, int page)
{
    QObject *shown = window->page(page);
    const char *slot = page == MainWidget::UnknownPage ? "tradefinished" : "tradefinish";
    QTimer::singleShot(200, shown, [shown, slot] { QMetaObject::invokeMethod(shown, slot); });
}

void watchAll(MainWidget *window)
{
    auto *timer = new QTimer(window);
    auto resting = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, window, [window, resting, last = -1]() mutable {
        const int page = window->currentPageIndex();
        auto *unknown = static_cast<Unknown_Widget *>(window->page(MainWidget::UnknownPage));
        const bool unknownDone = page == MainWidget::UnknownPage &&
                                 unknown->button()->isEnabled() &&
                                 unknown->button()->text() == QStringLiteral("完  成");
        if (page != last) {
            last = page;
            resting->start();
            say(QStringLiteral("page %1").arg(page));
            if (page == MainWidget::ApprovedPage || page == MainWidget::FailedPage ||
                page == MainWidget::ApprovedInfoPage) {
                say(QStringLiteral("settled %1").arg(page));
                finish(window, page);
            }
        }
        if (unknownDone && unknown->property("told").toBool() == false) {
            unknown->setProperty("told", true);
            say(QStringLiteral("unsettled"));
            finish(window, page);
        } else if (page != MainWidget::UnknownPage) {
            unknown->setProperty("told", false);
        }
        const bool home = page == MainWidget::AmountPage || page == MainWidget::TradeListPage;
        if (home && !ZVManager::tradeBusy && resting->elapsed() > 3000) {
            say(QStringLiteral("rest"));
            QCoreApplication::exit(0);
        }
    });
    timer->start(50);
    QTimer::singleShot(120000, window, [] { QCoreApplication::exit(4); });
}

void watchSettling(MainWidget *window)
{
    auto *timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [window, last = -1]() mutable {
        const int page = window->currentPageIndex();
        if (page != last) {
            last = page;
            say(QStringLiteral("page %1").arg(page));
        }
        if (page == MainWidget::ApprovedPage || page == MainWidget::FailedPage ||
            page == MainWidget::ApprovedInfoPage) {
            say(QStringLiteral("settled %1").arg(page));
            QCoreApplication::exit(0);
        }
        auto *unknown = static_cast<Unknown_Widget *>(window->page(MainWidget::UnknownPage));
        if (page == MainWidget::UnknownPage && unknown->button()->isEnabled() &&
            unknown->button()->text() == QStringLiteral("完  成")) {
            say(QStringLiteral("unsettled"));
            QCoreApplication::exit(3);
        }
    });
    timer->start(50);
    QTimer::singleShot(60000, window, [] { QCoreApplication::exit(4); });
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    const QString simState = args.at(1);
    const QString home = args.at(2);
    const QString mode = args.at(5);

    QString error;
    DeploymentConfig &config = DeploymentConfig::instance();
    if (!config.load(QDir(simState).filePath(QStringLiteral("mira2.conf")), &error)) {
        say(error);
        return 2;
    }
    config.set(ConfigKey::DataDir, QDir(home).filePath(QStringLiteral("data")));
    config.set(ConfigKey::TempDir, QDir(home).filePath(QStringLiteral("temp")));
    ZVManager::initFixedValues();

    MainWidget window;
    UrlCatcher urls;
    QObject::connect(&urls, &UrlCatcher::caught, &window,
                     [](const QUrl &url) { say(QStringLiteral("opened ") + url.toString()); });
    if (mode == QLatin1String("settle"))
        watchSettling(&window);
    else if (mode == QLatin1String("settle-all"))
        watchAll(&window);
    MiraPort::instance()->InitPort(args.at(3));
    ZVManager::serialReader = true;
    ZVManager::miraConnected = true;
    if (!CardSession::logIn(simState, args.at(4), &error)) {
        say(error);
        return 2;
    }
    const int timeout = qEnvironmentVariableIsSet("JOURNAL_PROBE_TIMEOUT")
                            ? qEnvironmentVariableIntValue("JOURNAL_PROBE_TIMEOUT")
                            : 30;
    ZVManager::onlineTimeout = timeout;
    ZVManager::offlineTimeout = timeout;

    if (mode == QLatin1String("trade")) {
        const bool order = args.value(6) == QLatin1String("order");
        ZVManager::tradeType = order ? 3 : 0;
        ZVManager::txamt = order ? QStringLiteral("1200") : QStringLiteral("2500");
        if (order) {
            ZVManager::orderNo = QStringLiteral("MIRA-ORDER-0001");
            ZVManager::callbackUrl =
                QStringLiteral("https://shop.example.com/paid?order=MIRA-ORDER-0001");
        }
        if (!CardSession::readSerial(MiraPort::instance(), &error)) {
            say(error);
            return 2;
        }
        say(QStringLiteral("card ") + ZVManager::trackData + u' ' + ZVManager::cardPin);
        ZVManager::tradeBusy = true;
        onGo(&window, [&window] { window.navigatePageManageCenter(MainWidget::TradingPage); });
        say(QStringLiteral("ready"));
    }
    return app.exec();
}
