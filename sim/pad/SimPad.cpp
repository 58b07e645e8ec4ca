#include "SimPad.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr std::uint8_t kPenReportId = 1;
constexpr std::uint8_t kOtherReportId = 2;
// Pen-down status values: 0x08 in unnumbered reports, 0x20 in report 1.
constexpr std::uint8_t kDownUnnumbered = 0x08;
constexpr std::uint8_t kDownNumbered = 0x20;
// X, Y, status and two bytes of padding.
constexpr std::size_t kPayload = 7;
// A full node is waited on this long, in steps, before a report is given up.
constexpr int kFullWaitMs = 100;
constexpr int kFullWaits = 100;
// Reports the node holds for a reader (a packet a page): room for a few
// strokes written before anyone reads.
constexpr int kNodeBytes = 1 << 20;
} // namespace

SimPad::SimPad(Options options)
    : m_options(std::move(options))
{}

SimPad::~SimPad()
{
    unplug();
}

std::string SimPad::sysDir() const
{
    return m_options.root + "/sys/class/hidraw/" + m_options.node;
}

std::string SimPad::devicePath() const
{
    return m_options.root + "/dev/" + m_options.node;
}

std::vector<std::uint8_t> SimPad::reportDescriptor() const
{
    std::vector<std::uint8_t> d;
    auto add = [&d](std::initializer_list<std::uint8_t> bytes) { d.insert(d.end(), bytes); };
    switch (m_options.usage) {
    case Usage::Pen:
        add({0x05, 0x0D, 0x09, 0x02});
        break; // digitizer, pen
    case Usage::Mouse:
        add({0x05, 0x01, 0x09, 0x02});
        break; // desktop, mouse
    case Usage::Keyboard:
        add({0x05, 0x01, 0x09, 0x06});
        break; // desktop, keyboard
    }
    add({0xA1, 0x01}); // application collection
    if (m_options.numbered)
        add({0x85, kPenReportId});
    add({0x05, 0x01, 0x09, 0x30, 0x09, 0x31,       // X, Y
         0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00, // 0..65535
         0x75, 0x10, 0x95, 0x02, 0x81, 0x02,       // 2 x 16 bits
         0x05, 0x0D, 0x09, 0x42, 0x15, 0x00, 0x26, 0xFF,
         0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, // status byte
         0x95, 0x02, 0x81, 0x03});                 // padding
    if (m_options.numbered) {
        // A vendor report of the same length, which is no pen sample.
        add({0x85, kOtherReportId, 0x06, 0x00, 0xFF, 0x09, 0x01, 0x75, 0x08, 0x95,
             std::uint8_t(kPayload), 0x81, 0x02});
    }
    add({0xC0});
    return d;
}

bool SimPad::plug(std::string *error)
{
    if (isPlugged())
        return true;
    std::error_code ec;
    fs::create_directories(sysDir() + "/device", ec);
    if (!ec)
        fs::create_directories(m_options.root + "/dev", ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    char hidId[64];
    std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", m_options.vendorId, m_options.productId);
    std::ofstream(sysDir() + "/device/uevent")
        << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=MIRA Sign Pad\n"
        << "HID_PHYS=usb-0000:00:14.0-2/input0\n";
    const std::vector<std::uint8_t> descriptor = reportDescriptor();
    std::ofstream(sysDir() + "/device/report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char *>(descriptor.data()),
               std::streamsize(descriptor.size()));

    const std::string node = devicePath();
    unlink(node.c_str());
    if (mkfifo(node.c_str(), 0600) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Open for both directions: opening never waits for a reader, and the
    // reports stay queued for whoever opens the node, as hidraw keeps them
    // for an open device. O_DIRECT on a FIFO's writing end makes each write
    // one packet that a read takes whole (the rest of a packet longer than
    // the read is dropped, as hidraw drops it).
    m_fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Best effort: the system's limit may keep the node smaller.
    if (m_fd >= 0)
        fcntl(m_fd, F_SETPIPE_SZ, kNodeBytes);
    if (m_fd < 0 || fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_DIRECT) != 0 ||
        chmod(node.c_str(), m_options.nodeMode) != 0) {
        const int failure = errno;
        unplug();
        *error = std::strerror(failure);
        return false;
    }
    return true;
}

void SimPad::unplug()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    unlink(devicePath().c_str());
    std::error_code ec;
    fs::remove_all(sysDir(), ec);
}

bool SimPad::writeRaw(const std::vector<std::uint8_t> &bytes)
{
    if (!isPlugged() || bytes.empty())
        return false;
    // One write per report: reads take whole reports off the node. A packet
    // takes a whole slot of the pipe, so a reader that lags behind fills it
    // soon: the pad then waits for it, up to a bound.
    for (int waited = 0;; ++waited) {
        const ssize_t n = write(m_fd, bytes.data(), bytes.size());
        if (n == ssize_t(bytes.size()))
            return true;
        if (n >= 0 || errno != EAGAIN || waited == kFullWaits)
            return false;
        pollfd out{m_fd, POLLOUT, 0};
        poll(&out, 1, kFullWaitMs);
    }
}

bool SimPad::sample(std::uint16_t x, std::uint16_t y, bool penDown)
{
    std::vector<std::uint8_t> report;
    if (m_options.numbered)
        report.push_back(kPenReportId);
    const std::uint8_t down = m_options.numbered ? kDownNumbered : kDownUnnumbered;
    report.insert(report.end(), {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y),
                                 std::uint8_t(y >> 8), std::uint8_t(penDown ? down : 0x00), 0, 0});
    return writeRaw(report);
}

bool SimPad::garbage()
{
    if (m_options.numbered) {
        std::vector<std::uint8_t> report(1 + kPayload, 0x5A);
        report[0] = kOtherReportId;
        return writeRaw(report);
    }
    return writeRaw({0x12, 0x34, 0x56});
}
