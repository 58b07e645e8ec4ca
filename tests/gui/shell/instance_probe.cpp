// A second program start, for the single-instance tests.
//   instance_probe KEY send MESSAGE   exit 0 sent, 1 not sent, 3 was first
//   instance_probe KEY crash          become the first instance, then abort
//   instance_probe KEY takeover       exit 10 took over a stale key, 0 a live
//                                     instance answered, 3 was first
//   instance_probe KEY flood N MS     opens N connections at once, sends
//                                     nothing, holds them MS ms; exit 0
#include "SingleApplication.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {
void flood(const QString &key, int count, int holdMs)
{
    std::vector<std::unique_ptr<QLocalSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QLocalSocket>());
        sockets.back()->connectToServer(key);
    }
    const QDeadlineTimer hold(holdMs);
    while (!hold.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    const QString key = QString::fromUtf8(argv[1]);
    const QByteArray mode = argv[2];
    const QString message = argc > 3 ? QString::fromUtf8(argv[3]) : QString();
    SingleApplication app(argc, argv, key);
    if (mode == "crash") {
        if (app.isRunning() || !app.hasChannel())
            return 4;
        std::abort();
    }
    if (!app.isRunning())
        return 3;
    if (mode == "send")
        return app.sendMessage(message) ? 0 : 1;
    if (mode == "flood") {
        flood(key, message.toInt(), argc > 4 ? QByteArray(argv[4]).toInt() : 0);
        return 0;
    }
    if (mode == "takeover")
        return app.takeOverIfStale() ? (app.hasChannel() && !app.isRunning() ? 10 : 5) : 0;
    return 2;
}
