// Complete sales through the real pages (swipe, trading, approved) and the
// simulators: a magnetic-stripe card on the serial reader simulator, and a chip
// card on the PC/SC reader simulator behind pcscd with the EMV kernel. The
// simulators answer at once (no card or human waits). Printed per reader kind:
// the median time from entering the swipe page to the approved page being
// shown, without the pages' fixed waits (the PC/SC read's start timer; the
// window's fades are not part of this run), which are printed apart, and next
// to it the time spent waiting for the reader and for the server.
#include "Approved_Widget.h"
#include "CardSession.h"
#include "DeploymentConfig.h"
#include "MiraPort.h"
#include "PcscHarness.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "SwipeWidget.h"
#include "TradingWidget.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct Sale
{
    double total = 0; // swipe entry to approved page, fixed waits taken out
    double fixedWait = 0;
    double reader = 0; // swipe entry (or its timer) to the card data
    double server = 0; // payment request to its answer
};

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// Trades are told apart by the second their card was read in.
void waitForFreshSecond()
{
    const QString now = ZVManager::serverNow().toString(QStringLiteral("yyyyMMddHHmmss"));
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ZVManager::serverNow().toString(QStringLiteral("yyyyMMddHHmmss")) != now)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
}

// One sale from the swipe page's entry to the approved page; false when it
// ended anywhere else.
bool runSale(Sale *sale)
{
    SwipeWidget swipe;
    TradingWidget trading;
    Approved_Widget approved;
    QElapsedTimer clock;
    qint64 timerFired = -1, cardRead = -1, sent = -1, answered = -1;
    int endPage = -1;
    QEventLoop loop;

    if (auto *timer = swipe.findChild<QTimer *>())
        QObject::connect(timer, &QTimer::timeout, &loop,
                         [&] { timerFired = clock.nsecsElapsed(); });
    QObject::connect(&swipe, &PageWidget::signalNavigateToPage, &loop, [&](int page) {
        cardRead = clock.nsecsElapsed();
        if (page != 10) {
            endPage = page;
            loop.quit();
            return;
        }
        // As the signature and e-receipt pages leave a sale.
        ZVManager::contact = QStringLiteral("0");
        ZVManager::signatureImage = QStringLiteral("0");
        sent = clock.nsecsElapsed();
        trading.NavigatedToPage();
    });
    auto answer = [&](bool, const QString &) {
        if (answered < 0)
            answered = clock.nsecsElapsed();
    };
    QObject::connect(ServerApi::instance(), &ServerApi::PaymentFinished, &loop, answer);
    QObject::connect(ServerApi::instance(), &ServerApi::PaymentIcFinished, &loop, answer);
    QObject::connect(&trading, &PageWidget::signalNavigateToPage, &loop, [&](int page) {
        if (page == 6)
            approved.NavigatedToPage();
        endPage = page;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    ZVManager::tradeType = 0;
    ZVManager::txamt = QStringLiteral("2500");
    clock.start();
    swipe.NavigatedToPage();
    loop.exec();
    const qint64 end = clock.nsecsElapsed();
    if (endPage != 6 || cardRead < 0 || sent < 0 || answered < 0)
        return false;
    const double ms = 1e-6;
    sale->fixedWait = timerFired < 0 ? 0 : timerFired * ms;
    sale->total = end * ms - sale->fixedWait;
    sale->reader = cardRead * ms - sale->fixedWait;
    sale->server = (answered - sent) * ms;
    return true;
}

// The reader's keys as a finished activation leaves them: sales go straight
// to the card read.
void storeReaderKeys()
{
    ZVManager::keyUpdateNeeded = false;
    ZVManager::writeSetting(QString(ZVManager::KeyTerminalId), ZVManager::terminalId);
    ZVManager::writeSetting(QString(ZVManager::KeyPsamId), ZVManager::psamId);
    ZVManager::writeSetting(QString(ZVManager::KeyCheckKey), ZVManager::tck);
}

void report(const char *kind, const QList<Sale> &sales, int wanted)
{
    QList<double> total, fixed, reader, server, own;
    for (const Sale &s : sales) {
        total << s.total;
        fixed << s.fixedWait;
        reader << s.reader;
        server << s.server;
        own << s.total - s.reader - s.server;
    }
    std::printf("%s: median sale %.2f ms (swipe page entry to approved page, %lld of %d sales)\n",
                kind, median(total), static_cast<long long>(sales.size()), wanted);
    std::printf("%s:   reader %.2f ms, server %.2f ms, program and the rest %.2f ms; "
                "fixed waits apart %.2f ms\n",
                kind, median(reader), median(server), median(own), median(fixed));
}

// Sales on the reader the session names; the first one, which meets cold
// caches and connections, is not counted.
void measure(const char *kind, int rounds)
{
    storeReaderKeys();
    QList<Sale> sales;
    for (int i = 0; i <= rounds; ++i) {
        waitForFreshSecond();
        Sale sale;
        if (runSale(&sale) && i > 0)
            sales << sale;
    }
    report(kind, sales, rounds);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    QTemporaryDir home;
    SimServerProcess server;
    QString error;
    if (!server.start(QStringLiteral(MIRA_SIM_SERVER)) ||
        !setUpProgramFor(server, home.path(), &error)) {
        std::fprintf(stderr, "payment-server simulator: %s %s\n", qPrintable(server.errorText()),
                     qPrintable(error));
        return 1;
    }
    ZVManager::makeSessionKey();
    MiraPort::instance();
    miradevice *device = miradevice::instance();
    ZVManager::onlineTimeout = 10;
    ZVManager::offlineTimeout = 10;

    // Serial reader, magnetic-stripe card.
    {
        SimReaderProcess reader;
        if (!reader.start({QStringLiteral("card magstripe")})) {
            std::fprintf(stderr, "serial reader simulator does not start\n");
            return 1;
        }
        MiraPort::instance()->InitPort(reader.portName());
        if (!CardSession::logIn(server, reader.stateDir(), &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        ZVManager::serialReader = true;
        measure("serial magstripe", rounds);
        MiraPort::instance()->ClosePort();
    }

    // PC/SC reader, chip card through the kernel.
    PcscHarness harness;
    bool skip = false;
    if (!harness.start(&error, &skip)) {
        std::fprintf(stderr, "PC/SC reader not measured: %s\n", qPrintable(error));
        return skip ? 0 : 1;
    }
    DeploymentConfig::instance().set(ConfigKey::KernelDir, harness.stateDir());
    harness.control("card chip dda");
    QSignalSpy ids(device, &miradevice::IDReady);
    device->Command0200();
    if (!ids.wait(10000) || !ids.first().at(2).toBool() ||
        !CardSession::logIn(server, harness.stateDir(), &error)) {
        std::fprintf(stderr, "PC/SC reader: %s\n", qPrintable(error));
        return 1;
    }
    ZVManager::serialReader = false;
    ZVManager::miraConnected = true;
    measure("pcsc chip", rounds);
    harness.stop();
    return 0;
}
