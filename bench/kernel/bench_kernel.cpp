// Runs full CDA transactions (both GENERATE ACs, host approval) against the
// simulated card with 1984-bit CA, issuer and ICC keys, and prints the
// throughput, the kernel's CPU time per transaction (card time excluded), the
// time spent in RSA operations and the APDUs exchanged.
#include "Kernel.h"
#include "KernelCrypto.h"
#include "SimCard.h"
#include "TestPki.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace {

std::uint64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

// The card seam in front of the simulated card; the card's own CPU time is
// measured so that it can be taken out of the kernel's figure.
class TimedSimDevice : public emv::CardInterface
{
public:
    explicit TimedSimDevice(emvsim::SimCard &card)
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
        const std::uint64_t started = threadCpuNs();
        response = m_card.transmit(command);
        cardNs += threadCpuNs() - started;
        ++apdus;
        ++byInstruction[command.size() > 1 ? command[1] : 0];
        return emv::CardIo::Ok;
    }
    emv::CardIo randomBytes(std::size_t count, std::vector<std::uint8_t> &out) override
    {
        out.assign(count, 0);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = std::uint8_t(std::rand());
        return emv::CardIo::Ok;
    }
    emv::CardIo enterPin(std::vector<std::uint8_t> &pinBlock) override
    {
        pinBlock.assign(8, 0x5A);
        return emv::CardIo::Ok;
    }
    void display(const std::string &) override {}

    std::uint64_t cardNs = 0;
    std::uint64_t apdus = 0;
    std::map<int, int> byInstruction;

private:
    emvsim::SimCard &m_card;
};

const char *instructionName(int ins)
{
    switch (ins) {
    case 0xA4:
        return "SELECT";
    case 0xB2:
        return "READ RECORD";
    case 0xA8:
        return "GET PROCESSING OPTIONS";
    case 0xCA:
        return "GET DATA";
    case 0x88:
        return "INTERNAL AUTHENTICATE";
    case 0xAE:
        return "GENERATE AC";
    case 0x82:
        return "EXTERNAL AUTHENTICATE";
    default:
        return "other";
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    std::printf("generating 1984-bit test CA, issuer and ICC keys...\n");
    std::fflush(stdout);
    emvsim::TestPki pki(emvsim::TestPki::Sizes{1984, 1984, 1984});
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_kernel_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    pki.writeCaFile(dir.string());

    const emvsim::CardProfile profile = emvsim::CardProfile::named("cda-large-keys");
    emvsim::SimCard card(profile, pki);
    if (!card.ok()) {
        std::fprintf(stderr, "card: %s\n", card.error().c_str());
        return 1;
    }
    TimedSimDevice device(card);
    emv::Kernel kernel(device, dir.string());
    if (kernel.configure() != 0) {
        std::fprintf(stderr, "EMV Config Init Failed!!!\n");
        return 1;
    }
    kernel.callbacks().getAmounts = [](std::uint32_t &authorised, std::uint32_t &other) {
        authorised = 2500;
        other = 0;
        return 0;
    };
    const std::uint8_t hostAnswer[] = {0x8A, 0x02, '0', '0', 0x91, 0x0A, 1,   2,
                                       3,    4,    5,   6,   7,    8,    '0', '0'};

    const std::uint64_t rsaBefore = emv::rsaNanoseconds();
    const std::uint64_t cpuBefore = threadCpuNs();
    const auto wallBefore = std::chrono::steady_clock::now();
    int approved = 0;
    for (int i = 0; i < count; ++i) {
        if (kernel.start() != emv::ResultGoOnline) {
            std::fprintf(stderr, "transaction %d did not go online\n", i);
            for (const auto &e : card.log())
                std::fprintf(stderr, "%s -> %s\n", emvsim::toHex(e.command).c_str(),
                             emvsim::toHex(e.response).substr(0, 40).c_str());
            return 1;
        }
        if (kernel.onlineResult(hostAnswer, sizeof hostAnswer) == emv::ResultApproved &&
            !kernel.tvrBit(emv::tvr::CdaFailed))
            ++approved;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpuNs = double(threadCpuNs() - cpuBefore);
    const double rsaNs = double(emv::rsaNanoseconds() - rsaBefore);
    const double kernelNs = cpuNs - double(device.cardNs);
    std::filesystem::remove_all(dir);

    std::printf("CDA transactions:               %d (%d approved with CDA verified)\n", count,
                approved);
    std::printf("transactions per second:        %.1f (kernel and simulated card together)\n",
                count / wall);
    std::printf("kernel CPU time / transaction:  %.1f us (simulated card excluded)\n",
                kernelNs / count / 1000.0);
    std::printf("RSA time / transaction:         %.1f us\n", rsaNs / count / 1000.0);
    std::printf("kernel CPU time / RSA time:     %.2f (target at most 2)\n", kernelNs / rsaNs);
    std::printf("card CPU time / transaction:    %.1f us\n",
                double(device.cardNs) / count / 1000.0);
    std::printf("APDUs / transaction:            %.1f\n", double(device.apdus) / count);
    for (const auto &[ins, n] : device.byInstruction)
        std::printf("  %-24s %.1f\n", instructionName(ins), double(n) / count);

    // What this card makes necessary: PSE and final SELECT, the directory read to
    // its end (one record, then 6A83), GPO, every AFL record, GET DATA of ATC and
    // last online ATC (the card has consecutive offline limits), two GENERATE ACs
    // and EXTERNAL AUTHENTICATE (the host sent issuer authentication data).
    int aflRecords = 0;
    const emvsim::Bytes afl = emvsim::hex(profile.value("gpo", "94"));
    for (std::size_t i = 0; i + 3 < afl.size(); i += 4)
        aflRecords += afl[i + 2] - afl[i + 1] + 1;
    const int required = 2 + 2 + 1 + aflRecords + 2 + 2 + 1;
    std::printf("APDUs the card's AFL, CVM list and risk checks require: %d\n", required);
    return approved == count ? 0 : 1;
}
