// Prints the wall time and the APDU counts of complete chip trades through
// pcscd (ids, trade start, EMV transaction in the reader tunnel, chip data
// encryption, the host's answer, idle display, close), the host side's CPU
// time for them, and the kernel's own CPU time for the same card when the card
// sits in the process. Usage: bench_pcsc [trades]

#include "DeploymentConfig.h"
#include "EmvKernel.h"
#include "Kernel.h"
#include "PcscHarness.h"
#include "SimCard.h"
#include "TestPki.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// User-mode CPU of this process (every thread: the reader's thread runs the
// exchanges and the kernel): the program's own code, the kernel and the PC/SC
// client library, without the operating system's socket work.
double ownUserMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec) / 1e3;
}

double ownCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// User plus system CPU of another process, from /proc.
double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

// The card in the process: the kernel alone, without any reader or I/O.
class InProcessCard : public emv::CardInterface
{
public:
    explicit InProcessCard(emvsim::SimCard &card)
        : m_card(card)
    {}
    emv::CardIo powerOn(std::vector<std::uint8_t> &atr) override
    {
        m_card.powerOn();
        atr = m_card.atr();
        return emv::CardIo::Ok;
    }
    emv::CardIo exchange(const std::vector<std::uint8_t> &command,
                         std::vector<std::uint8_t> &response) override
    {
        response = m_card.transmit(command);
        return emv::CardIo::Ok;
    }
    emv::CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) override
    {
        out.assign(count, 0x5A);
        return emv::CardIo::Ok;
    }
    emv::CardIo enterPin(std::vector<std::uint8_t> &pinBlock) override
    {
        pinBlock.assign(8, 0x11);
        return emv::CardIo::Ok;
    }
    void display(const std::string &) override {}

private:
    emvsim::SimCard &m_card;
};

double kernelAloneMs(const char *profileName, int trades, std::size_t *apdus)
{
    QTemporaryDir dir;
    emvsim::TestPki pki;
    pki.writeCaFile(dir.path().toStdString());
    const emvsim::CardProfile profile = emvsim::CardProfile::named(profileName);
    double total = 0;
    for (int i = 0; i < trades; ++i) {
        emvsim::SimCard card(profile, pki);
        InProcessCard device(card);
        emv::Kernel kernel(device, dir.path().toStdString());
        kernel.configure();
        kernel.setAmount(100);
        const double begin = threadCpuMs();
        const int result = kernel.start();
        const std::uint8_t approved[] = {0x8A, 0x02, '0', '0'};
        if (result == emv::ResultGoOnline)
            kernel.onlineResult(approved, sizeof approved);
        total += threadCpuMs() - begin;
        *apdus = kernel.apduCount();
    }
    return total / trades;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int trades = argc > 1 ? qMax(1, atoi(argv[1])) : 20;

    PcscHarness harness;
    QString error;
    bool skip = false;
    if (!harness.start(&error, &skip)) {
        std::fprintf(stderr, "bench_pcsc: %s\n", qPrintable(error));
        return skip ? 0 : 1;
    }
    DeploymentConfig::instance().set(ConfigKey::KernelDir, harness.stateDir());
    // Nobody reads the simulator's events while trades run: switch them off
    // (a full pipe would stall it).
    if (!harness.control("card chip dda") || !harness.control("events off")) {
        std::fprintf(stderr, "bench_pcsc: the simulator does not answer\n");
        return 1;
    }
    miradevice *device = miradevice::instance();
    const QByteArray tck = QByteArray::fromHex("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061");
    int ok = 0;
    QSignalSpy ids(device, &miradevice::IDReady);
    device->Command0200();
    if (!ids.wait(20000)) {
        std::fprintf(stderr, "bench_pcsc: the reader gave no ids\n");
        return 1;
    }
    QSignalSpy traded(device, &miradevice::TradeReady);
    QSignalSpy completed(device, &miradevice::ChipTradeCompleted);

    EmvKernel &kernel = EmvKernel::instance();
    double wallMs = 0, hostCpuMs = 0, hostUserMs = 0;
    int transmissions = 0, cardApdus = 0;
    const double simBefore = processCpuMs(harness.simulatorPid());
    const double pcscdBefore = processCpuMs(harness.pcscdPid());
    for (int i = 0; i < trades; ++i) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = ownCpuMs();
        const double user = ownUserMs();
        traded.clear();
        completed.clear();
        device->Command0208(QByteArray(1, '\x0a'), "707", "100", "bench", tck);
        if (!traded.wait(60000))
            break;
        transmissions += 6; // 09 10, 03 02 and 02 08, two APDUs each
        if (traded.first().at(3).toBool()) {
            ++ok;
            device->CompleteChipTrade(QByteArray::fromHex("8A023030"));
            if (!completed.wait(60000))
                break;
            // The reader is idle again: the kernel's counts may be read here.
            cardApdus += kernel.cardCommands();
            transmissions += kernel.transmissions();
        }
        hostCpuMs += ownCpuMs() - cpu;
        hostUserMs += ownUserMs() - user;
        wallMs += double(wall.nsecsElapsed()) / 1e6;
    }
    const double simMs = processCpuMs(harness.simulatorPid()) - simBefore;
    const double pcscdMs = processCpuMs(harness.pcscdPid()) - pcscdBefore;
    std::size_t aloneApdus = 0;
    const double aloneMs = kernelAloneMs("dda", trades, &aloneApdus);
    harness.stop();

    std::printf("chip trades through pcscd (DDA card, online, approved): %d, %d succeeded\n",
                trades, ok);
    std::printf("  wall time per trade:            %8.2f ms\n", wallMs / trades);
    std::printf("  PC/SC transmissions per trade:  %8.1f\n", double(transmissions) / trades);
    std::printf("  card APDUs per trade (tunnel):  %8.1f\n", double(cardApdus) / trades);
    std::printf(
        "  host CPU per trade (program + kernel + PC/SC client, all threads): %8.2f ms = %.1f %% "
        "of wall\n",
        hostCpuMs / trades, 100.0 * hostCpuMs / wallMs);
    std::printf("    of which user mode (program + kernel + PC/SC client code): %8.2f ms = %.1f "
                "%% of wall\n",
                hostUserMs / trades, 100.0 * hostUserMs / wallMs);
    std::printf("  simulator CPU per trade:        %8.2f ms\n", simMs / trades);
    std::printf("  pcscd CPU per trade:            %8.2f ms\n", pcscdMs / trades);
    std::printf("kernel alone on an in-process card, same profile: %8.2f ms CPU per trade, "
                "%zu card APDUs\n",
                aloneMs, aloneApdus);
    return ok == trades ? 0 : 1;
}
