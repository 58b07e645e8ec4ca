// mira-sim-pad: a USB pen pad in a fake sysfs/dev tree, driven from standard
// input. Each command is answered with "ok <monotonic ns of its last report>"
// or "error <why>". See README.md.

#include "SimPad.h"
#include "SimSignature.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <time.h>

namespace {
void usage()
{
    std::fputs("usage: mira-sim-pad --root DIR [--node hidrawN] [--id VVVV:PPPP]\n"
               "                    [--numbered] [--usage pen|mouse|keyboard]"
               " [--interval-us N]\n"
               "                    [--node-mode OCTAL]\n",
               stderr);
}

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Rounds to the nearest integer and clamps to the 16-bit report range: -3 gives 0, 70000 gives
// 65535 and 12.5 gives 13.
std::uint16_t coordinate(double value)
{
    return std::uint16_t(value < 0 ? 0 : value > 65535 ? 65535 : value + 0.5);
}

// Turns parsed command lines into pad reports. lastWrite keeps the monotonic time taken right
// after the latest report attempt, which main prints in each ok answer.
struct Driver
{
    SimPad &pad;
    int intervalUs;
    long long lastWrite = 0;

    bool sample(double x, double y, bool down)
    {
        const bool ok = pad.sample(coordinate(x), coordinate(y), down);
        // The time is stamped even when the write failed, so it always follows the last attempt.
        lastWrite = monotonicNs();
        return ok;
    }

    // Sends every point with the pen down, pausing intervalUs between points when positive, then
    // lifts the pen at the last point. The sample call comes before "&& ok" so that later points
    // are still sent after a failure; any failure makes the result false.
    bool stroke(const SimSignature::Stroke &points)
    {
        bool ok = true;
        for (const SimSignature::Point &p : points) {
            ok = sample(p.x, p.y, true) && ok;
            if (intervalUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(intervalUs));
        }
        return sample(points.back().x, points.back().y, false) && ok;
    }

    // One command line; false with why on failure.
    bool run(const std::string &line, std::string *why)
    {
        // raw reads one hexadecimal word. Every other command reads numbers up to the first word
        // that is not a number, and anything after that is ignored.
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::vector<double> numbers;
        std::string hex;
        if (command == "raw") {
            in >> hex;
        } else {
            for (double v; in >> v;)
                numbers.push_back(v);
        }
        auto need = [&](std::size_t count) {
            if (numbers.size() == count)
                return true;
            *why = command + " takes " + std::to_string(count) + " numbers";
            return false;
        };
        // Turns a false write into a reason: "unplugged" when the pad no longer has a node,
        // otherwise "report not written".
        auto failWrite = [&](bool ok) {
            if (!ok)
                *why = pad.isPlugged() ? "report not written" : "unplugged";
            return ok;
        };

        if (command == "down" || command == "up") {
            return need(2) && failWrite(sample(numbers[0], numbers[1], command == "down"));
        }
        if (command == "tap") {
            // Down, then up at the same spot; the up report is skipped when the down one fails.
            return need(2) && failWrite(sample(numbers[0], numbers[1], true) &&
                                        sample(numbers[0], numbers[1], false));
        }
        if (command == "stroke") {
            // At least two points, given as x y pairs.
            if (numbers.size() < 4 || numbers.size() % 2) {
                *why = "stroke takes pairs of numbers";
                return false;
            }
            std::vector<SimSignature::Point> corners;
            for (std::size_t i = 0; i < numbers.size(); i += 2)
                corners.push_back({numbers[i], numbers[i + 1]});
            // Corners are resampled about 8 units apart before they are replayed.
            return failWrite(stroke(SimSignature::polyline(corners, 8)));
        }
        if (command == "sign") {
            if (!need(4))
                return false;
            bool ok = true;
            // Every stroke of the signature is drawn, even after an earlier one failed.
            for (const auto &s :
                 SimSignature::handwriting(numbers[0], numbers[1], numbers[2], numbers[3]))
                ok = stroke(s) && ok;
            return failWrite(ok);
        }
        if (command == "raw") {
            // Needs a non-empty, even number of hex digits. Each pair becomes one byte, and all
            // the bytes go to the node as a single report.
            if (hex.empty() || hex.size() % 2 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                *why = "raw takes hexadecimal bytes";
                return false;
            }
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i < hex.size(); i += 2)
                bytes.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
            const bool ok = pad.writeRaw(bytes);
            lastWrite = monotonicNs();
            return failWrite(ok);
        }
        if (command == "garbage") {
            const bool ok = pad.garbage();
            lastWrite = monotonicNs();
            return failWrite(ok);
        }
        if (command == "unplug") {
            pad.unplug();
            return true;
        }
        // plug writes its reason into the same why string on failure; an already plugged pad
        // succeeds at once.
        if (command == "plug")
            return pad.plug(why);
        *why = "unknown command " + command;
        return false;
    }
};
} // namespace

int main(int argc, char **argv)
{
    SimPad::Options options;
    int intervalUs = 0;
    // An option that takes a value is recognised only when a value follows it. Anything else,
    // unknown flags included, prints usage and exits with status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (arg == "--node" && hasValue) {
            options.node = argv[++i];
        } else if (arg == "--id" && hasValue) {
            unsigned vendor = 0, product = 0;
            if (std::sscanf(argv[++i], "%x:%x", &vendor, &product) != 2) {
                usage();
                return 2;
            }
            options.vendorId = std::uint16_t(vendor);
            options.productId = std::uint16_t(product);
        } else if (arg == "--numbered") {
            options.numbered = true;
        } else if (arg == "--usage" && hasValue) {
            const std::string u = argv[++i];
            // Any usage name other than mouse or keyboard falls back to pen.
            options.usage = u == "mouse"      ? SimPad::Usage::Mouse
                            : u == "keyboard" ? SimPad::Usage::Keyboard
                                              : SimPad::Usage::Pen;
        } else if (arg == "--node-mode" && hasValue) {
            // Read as octal and masked to the permission and mode bits, so 0644 stays 0644.
            options.nodeMode = unsigned(std::strtoul(argv[++i], nullptr, 8)) & 07777;
        } else if (arg == "--interval-us" && hasValue) {
            intervalUs = std::atoi(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    if (options.root.empty()) {
        usage();
        return 2;
    }

    SimPad pad(options);
    std::string error;
    if (!pad.plug(&error)) {
        std::fprintf(stderr, "mira-sim-pad: %s\n", error.c_str());
        return 1;
    }
    // The ready line is flushed at once, so a driving process knows the node exists before it
    // sends commands.
    std::printf("ready %s\n", pad.devicePath().c_str());
    std::fflush(stdout);

    Driver driver{pad, intervalUs};
    for (std::string line; std::getline(std::cin, line);) {
        // Blank lines and lines starting with # get no answer. quit ends the loop, and the pad's
        // destructor then unplugs it.
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "quit")
            break;
        std::string why;
        // Each answer is flushed, so a process reading through a pipe sees it without waiting on
        // buffering.
        if (driver.run(line, &why))
            std::printf("ok %lld\n", driver.lastWrite);
        else
            std::printf("error %s\n", why.c_str());
        std::fflush(stdout);
    }
    return 0;
}
