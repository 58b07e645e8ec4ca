#include "KVTDLL.h"

#include "KVTHid.h"
#include "PenSample.h"

#include <cstdio>

namespace {
// Result of the last detection made through the exports. ReadDevice searches
// only while it is false, so a pad that was found once is read until the
// program detects again.
bool g_deviceDetected = false;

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
    g_deviceDetected = kvt.detect();
    std::printf("DetectDevice()->%s\n", truthText(g_deviceDetected));
    std::fflush(stdout);
    return g_deviceDetected;
}

bool ReadDevice(short *x, short *y, bool *pen)
{
    if (!g_deviceDetected) {
        g_deviceDetected = kvt.detect();
        if (!g_deviceDetected)
            return false;
    }
    kvt.readReport();
    const std::vector<std::uint8_t> &report = kvt.inputReport();
    if (!penSample(report.data(), report.size(), x, y, pen)) {
        std::printf("ReadDevice3()->%s, Should be False\n", truthText(g_deviceDetected));
        std::fflush(stdout);
        return false;
    }
    return true;
}

bool CancelRead(void)
{
    kvt.cancelRead();
    return true;
}
