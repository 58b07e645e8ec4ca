/*
 * Sets up one simulated card in front of an EMV kernel for each harness. The constructor makes a
 * scratch folder of its own and writes the shared test CA file into it. edit changes the card
 * profile, and build then creates the card, the device over it and the kernel over that, in that
 * order, from the profile. commands, transcript, value and saidMessage read the card's log, the
 * kernel's store and the collected messages, so they need build to have run first. The destructor
 * deletes the folder.
 */
#include "PlainKernelHarness.h"

#include <atomic>
#include <filesystem>

#include <process.h>

namespace {
// A fresh folder of this process for the kernel's override files.
std::string makeScratchDir()
{
    // The process id plus a counter that rises on each call give every harness its own name,
    // across processes and within one; remove_all clears a leftover folder of the same name.
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("mira2-kernel-" + std::to_string(_getpid()) +
                                                      "-" + std::to_string(++counter));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}
} // namespace

emvsim::TestPki &PlainKernelHarness::pki()
{
    // Created on the first call and then shared by every harness and card, so all use the same
    // keys.
    static emvsim::TestPki shared;
    return shared;
}

PlainKernelHarness::PlainKernelHarness(const std::string &profileName)
    : dir(makeScratchDir())
    , profile(emvsim::CardProfile::named(profileName))
{
    pki().writeCaFile(dir);
}

PlainKernelHarness::~PlainKernelHarness()
{
    // The error_code form reports a failed removal into ignored instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void PlainKernelHarness::edit(const std::string &edits)
{
    auto trim = [](std::string s) {
        const auto first = s.find_first_not_of(' ');
        const auto last = s.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    std::size_t start = 0;
    while (start < edits.size()) {
        std::size_t end = edits.find(';', start);
        if (end == std::string::npos)
            end = edits.size();
        const std::string e = edits.substr(start, end - start);
        start = end + 1;
        const auto eq = e.find('=');
        const auto slash = e.find('/');
        // Entries lacking '/' or '=', or with the first '/' after the first '=', are skipped
        // without notice. "emv / 9F1A = 0840" gives section "emv", key "9F1A" and value "0840"
        // once the spaces are trimmed.
        if (eq == std::string::npos || slash == std::string::npos || slash > eq)
            continue;
        const std::string section = trim(e.substr(0, slash));
        const std::string key = trim(e.substr(slash + 1, eq - slash - 1));
        const std::string value = trim(e.substr(eq + 1));
        if (value == "-")
            profile.remove(section, key);
        else
            profile.set(section, key, value);
    }
}

emv::Kernel &PlainKernelHarness::build()
{
    card = std::make_unique<emvsim::SimCard>(profile, pki());
    device = std::make_unique<SimCardDevice>(*card);
    kernel = std::make_unique<emv::Kernel>(*device, dir);
    // configure's result is kept in configured, which stays -1 until build runs.
    configured = kernel->configure();
    // The message callback is installed after configure has run; it records each text and returns
    // 1.
    kernel->callbacks().message = [this](const std::string &text, int) {
        messages.push_back(text);
        return 1;
    };
    // Any random percentage the kernel draws is always 99, so runs repeat exactly.
    kernel->randomPercent = [] { return 99; };
    kernel->setAmount(100);
    return *kernel;
}

std::vector<std::string> PlainKernelHarness::commands() const
{
    std::vector<std::string> out;
    for (const auto &e : card->log())
        out.push_back(emvsim::toHex(e.command));
    return out;
}

std::vector<std::string> PlainKernelHarness::commandsStartingWith(const std::string &prefix) const
{
    std::vector<std::string> out;
    // compare returns 0 only when the command starts with the whole prefix; a command shorter than
    // the prefix never matches.
    for (const std::string &c : commands())
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

std::string PlainKernelHarness::transcript() const
{
    std::string out;
    for (const auto &e : card->log())
        out += emvsim::toHex(e.command) + " -> " + emvsim::toHex(e.response) + "\n";
    return out;
}

std::string PlainKernelHarness::value(std::uint32_t tag) const
{
    const auto v = kernel->store().get(tag);
    return emvsim::toHex(emvsim::Bytes(v.begin(), v.end()));
}

bool PlainKernelHarness::saidMessage(const std::string &text) const
{
    for (const std::string &m : messages)
        if (m == text)
            return true;
    return false;
}
