// Linux side of KVTHid: pads are hidraw devices, found through sysfs and read
// from their /dev node. KVTDLL_ROOT, when set, is put in front of /sys and /dev.

#include "HidReportDescriptor.h"
#include "KVTHid.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr unsigned kUsbBus = 0x0003;
// Read length when a pad's descriptor cannot be understood: hidraw hands over
// one whole report per read whatever the buffer size.
constexpr std::size_t kFallbackReportLength = 64;

std::string rootPrefix()
{
    const char *root = std::getenv("KVTDLL_ROOT");
    return root ? std::string(root) : std::string();
}

// hidraw names in number order, so the first pad is the lowest node.
std::vector<std::string> hidrawNames(const std::string &classDir, int *error)
{
    std::vector<std::string> names;
    DIR *dir = opendir(classDir.c_str());
    if (!dir) {
        *error = errno;
        return names;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 6 && name.compare(0, 6, "hidraw") == 0 &&
            name.find_first_not_of("0123456789", 6) == std::string::npos)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    *error = 0;
    return names;
}

// HID_ID=<bus>:<vendor>:<product>, each hexadecimal.
bool parseHidId(const std::string &uevent, unsigned *bus, unsigned *vendor, unsigned *product)
{
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 7, "HID_ID=") != 0)
            continue;
        char tail = 0;
        return std::sscanf(line.c_str() + 7, "%x:%x:%x%c", bus, vendor, product, &tail) == 3;
    }
    return false;
}

bool readWholeFile(const std::string &path, std::string *content, int *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = errno ? errno : ENOENT;
        return false;
    }
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    *error = 0;
    return true;
}
} // namespace

struct KVTHid::Backend
{
    int writeFd = -1;
    int readFd = -1;
    // Watches the /dev folder, so that a pad whose node goes away ends the read.
    int removalFd = -1;
    int cancelFd = -1;
    std::string nodeName;
    bool gone = false;
};

KVTHid::KVTHid()
    : m_backend(new Backend)
{
    m_backend->cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

KVTHid::~KVTHid()
{
    closeDevice();
    if (m_backend->cancelFd >= 0)
        close(m_backend->cancelFd);
    delete m_backend;
}

void KVTHid::logError(const char *what, int error)
{
    log(std::string(what) + ": " + std::strerror(error));
}

void KVTHid::closeDevice()
{
    for (int *fd : {&m_backend->writeFd, &m_backend->readFd, &m_backend->removalFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_backend->gone = false;
}

bool KVTHid::detect()
{
    m_devicePath.clear();
    // Every search starts afresh: a pad found once and unplugged since is gone.
    m_deviceFound = false;
    m_deviceReadable = false;
    // A cancel meant for an earlier read must not end the reads of this pad.
    std::uint64_t pending = 0;
    [[maybe_unused]] const ssize_t drained = read(m_backend->cancelFd, &pending, sizeof pending);

    const std::string root = rootPrefix();
    const std::string classDir = root + "/sys/class/hidraw";
    int error = 0;
    const std::vector<std::string> names = hidrawNames(classDir, &error);
    if (error)
        logError("SetupDiGetClassDevs", error);

    for (const std::string &name : names) {
        std::string uevent;
        readWholeFile(classDir + "/" + name + "/device/uevent", &uevent, &error);
        logError("CreateFile", error);
        unsigned bus = 0, vendor = 0, product = 0;
        const bool haveId = !error && parseHidId(uevent, &bus, &vendor, &product);
        logError("HidD_GetAttributes", error ? error : (haveId ? 0 : EINVAL));
        if (!haveId || bus != kUsbBus || vendor > 0xFFFF || product > 0xFFFF ||
            !isSupportedPad(std::uint16_t(vendor), std::uint16_t(product)))
            continue;

        m_deviceFound = true;
        m_vendorId = std::uint16_t(vendor);
        m_productId = std::uint16_t(product);
        m_devicePath = root + "/dev/" + name;
        log("Device detected");

        std::string descriptor;
        readWholeFile(classDir + "/" + name + "/device/report_descriptor", &descriptor, &error);
        logError("HidD_GetPreparsedData", error);
        m_caps = KVTHidCaps();
        const bool parsed = !error && parseReportDescriptor(
                                          reinterpret_cast<const std::uint8_t *>(descriptor.data()),
                                          descriptor.size(), &m_caps);
        logError("HidP_GetCaps", error ? error : (parsed ? 0 : EINVAL));
        logError("HidD_FreePreparsedData", 0);
        warnIfSystemDevice();

        // The handles of an earlier detection are not needed any more.
        closeDevice();
        m_backend->nodeName = name;
        m_backend->removalFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_backend->removalFd >= 0)
            inotify_add_watch(m_backend->removalFd, (root + "/dev").c_str(),
                              IN_DELETE | IN_MOVED_FROM);
        // Reading end first: the writing end of a node with no reader yet
        // would not open without blocking.
        m_backend->readFd = open(m_devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int readError = m_backend->readFd < 0 ? errno : 0;
        m_backend->writeFd = open(m_devicePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        logError("CreateFile", m_backend->writeFd < 0 ? errno : 0);
        logError("CreateFile (ReadHandle)", readError);
        if (readError == ENOENT || readError == ENODEV) {
            // The node went between the listing and the open: a pad being
            // unplugged is gone, not a pad the user may not read.
            closeDevice();
            m_deviceFound = false;
            m_devicePath.clear();
            continue;
        }
        m_deviceReadable = m_backend->readFd >= 0;
        break;
    }
    log(m_deviceFound ? "Device detected" : "Device not detected");
    logError("SetupDiDestroyDeviceInfoList", 0);
    return m_deviceFound;
}

bool KVTHid::readReport()
{
    const std::size_t length =
        m_caps.inputReportByteLength ? m_caps.inputReportByteLength : kFallbackReportLength;
    const bool numbered = m_caps.numberedReports || !m_caps.inputReportByteLength;
    m_inputReport.assign(std::max(length, SampleBytes), 0);
    // A pad that does not number its reports hands over no ID byte: the
    // report goes in after a 0, so byte 0 is the report ID either way.
    std::uint8_t *target = m_inputReport.data() + (numbered ? 0 : 1);
    const std::size_t wanted = numbered ? length : length - 1;

    auto fail = [this](int error) {
        m_inputReport[0] = FailedReport;
        logError("ReadFile", error);
        return false;
    };
    Backend &b = *m_backend;
    struct stat node;
    if (b.gone || stat(m_devicePath.c_str(), &node) != 0) {
        b.gone = true;
        return fail(ENODEV);
    }
    if (b.readFd < 0)
        return fail(EBADF);

    for (;;) {
        pollfd fds[3] = {{b.cancelFd, POLLIN, 0}, {b.removalFd, POLLIN, 0}, {b.readFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (fds[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = read(b.cancelFd, &count, sizeof count);
            return fail(ECANCELED);
        }
        if (fds[1].revents) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = read(b.removalFd, events, sizeof events);
            for (ssize_t pos = 0; pos < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + pos);
                if (event->len && b.nodeName == event->name)
                    b.gone = true;
                pos += ssize_t(sizeof(inotify_event) + event->len);
            }
            if (b.gone)
                return fail(ENODEV);
        }
        if (!fds[2].revents)
            continue;
        const ssize_t n = read(b.readFd, target, wanted);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            return fail(ENODEV);
        // A shorter report is taken as it came: nothing it leaves out may
        // come from the buffer's earlier content.
        m_inputReport.resize(std::size_t(n) + (numbered ? 0 : 1));
        return true;
    }
}

void KVTHid::cancelRead()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_backend->cancelFd, &one, sizeof one);
}
