#include "KVTDLL.h"

#include "KVTHid.h"
#include "PenSample.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
// Result of the last detection made through the exports. ReadDevice searches
// only while it is false, so a pad that was found once is read until the
// program detects again.
bool g_deviceDetected = false;
// Read by DeviceStatus from any thread.
std::atomic<int> g_deviceStatus = KVT_NO_DEVICE;

// Held by the thread inside DetectDevice or ReadDevice. The pad's handles,
// its report buffer and the cancel belong to one reader: a second thread
// would close the first one's handles, take half its reports or its cancel.
std::mutex g_inUse;

bool refused(const char *function)
{
    std::printf("%s()->False, the pad is being read by another thread\n", function);
    std::fflush(stdout);
    return false;
}

bool detect()
{
    const bool found = kvt.detect();
    const int status = !found                 ? KVT_NO_DEVICE
                       : kvt.deviceReadable() ? KVT_DEVICE_READY
                                              : KVT_DEVICE_UNREADABLE;
    g_deviceStatus = status;
    return status == KVT_DEVICE_READY;
}

const char *truthText(bool value)
{
    return value ? "True" : "False";
}
} // namespace

int nKVTDLL = 0;

int fnKVTDLL(void)
{
    return 42;
}

CKVTDLL::CKVTDLL() = default;

CKVTDLL &CKVTDLL::operator=(const CKVTDLL &)
{
    return *this;
}

bool DetectDevice(void)
{
    const std::unique_lock lock(g_inUse, std::try_to_lock);
    if (!lock.owns_lock())
        return refused("DetectDevice");
    g_deviceDetected = detect();
    std::printf("DetectDevice()->%s\n", truthText(g_deviceDetected));
    std::fflush(stdout);
    return g_deviceDetected;
}

bool ReadDevice(short *x, short *y, bool *pen)
{
    const std::unique_lock lock(g_inUse, std::try_to_lock);
    if (!lock.owns_lock())
        return refused("ReadDevice");
    if (!g_deviceDetected) {
        g_deviceDetected = detect();
        if (!g_deviceDetected)
            return false;
    }
    // A pad also sends status and vendor reports: they are no end of its
    // samples, only a failed read is.
    for (;;) {
        const bool read = kvt.readReport();
        const std::vector<std::uint8_t> &report = kvt.inputReport();
        if (read && penSample(report.data(), report.size(), x, y, pen))
            return true;
        std::printf("ReadDevice3()->%s, Should be False\n", truthText(g_deviceDetected));
        std::fflush(stdout);
        if (!read)
            return false;
    }
}

int DeviceStatus(void)
{
    return g_deviceStatus;
}

bool CancelRead(void)
{
    kvt.cancelRead();
    return true;
}
