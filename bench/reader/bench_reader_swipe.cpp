// Times swipe round trips through MiraPort over a pseudo-terminal against the
// reader simulator, next to the time the same frames take on a 115200-baud
// line (10 bits a byte). A pseudo-terminal has no baud rate, so the round trip
// shows what the host and the simulator add; the target is at most 5 ms above
// the line time.
//
//   bench_reader_swipe [rounds]

#include "MiraCodec.h"
#include "MiraPort.h"
#include "SessionMacKey.h"
#include "SimReaderProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    SimReaderProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "cannot start the reader simulator\n");
        return 1;
    }
    MiraPort port;
    port.InitPort(sim.portName());
    port.setMacKey(sessionMacKey(sim.readerValue(QStringLiteral("reader/check_key")),
                                 sim.readerValue(QStringLiteral("reader/terminal_id"))));

    const QByteArray random = "707";
    const QByteArray extra = "100860000AB122500156032707"
                             "20150108 09:05:07";
    QSignalSpy spy(&port, &MiraPort::TradeReady);
    QList<double> times;
    for (int i = 0; i < rounds + 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        port.CommandSwipe(2500, random, extra, 60, "20150108090507");
        if (!spy.wait(5000) || !spy.last().at(3).toBool()) {
            std::fprintf(stderr, "swipe %d failed\n", i);
            return 1;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (i >= 5) // the first rounds warm up caches and the simulator
            times.append(ms);
    }

    // The request frame as MiraPort builds it, and the reply frame as the
    // simulator reports it.
    MiraCodec codec;
    codec.setByteField("TradeMode", 10);
    codec.setField("TradeRandom", random);
    codec.setField("TradeAmount", "2500");
    codec.setField("TradeExtra", extra);
    const int requestBytes = int(codec.buildCommand(0x21, 0x10, 0x10, 60).size());
    const QByteArray tx = sim.waitEvent("tx 24 bytes=");
    const int replyFrameBytes = tx.mid(int(sizeof "tx 24 bytes=") - 1).toInt();
    if (sim.countEvents("swipe mode=0A") != rounds + 5) {
        std::fprintf(stderr, "the simulator did not see every swipe\n");
        return 1;
    }
    const double lineMs = (requestBytes + replyFrameBytes) * 10.0 * 1000.0 / 115200.0;

    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    const double p95 = times.at(int(times.size() * 95 / 100));
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("swipe round trip over a pseudo-terminal, %d rounds\n", int(times.size()));
    std::printf("  median %.3f ms, mean %.3f ms, p95 %.3f ms, max %.3f ms\n", median,
                sum / times.size(), p95, times.last());
    std::printf("  frames: request %d bytes + reply %d bytes = %.3f ms at 115200 baud\n",
                requestBytes, replyFrameBytes, lineMs);
    std::printf("  median round trip minus line time: %.3f ms (target <= 5 ms)\n", median - lineMs);
    return 0;
}
