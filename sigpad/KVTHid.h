#pragma once

#include "KVTDLL.h"

#include <cstdint>
#include <string>
#include <vector>

// What the library needs to know of a pad's HID reports.
struct KVTHidCaps
{
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    // Bytes of the longest input report, report ID byte included (0 when the
    // pad does not number its reports).
    std::uint16_t inputReportByteLength = 0;
    bool numberedReports = false;
};

// The one pad the library talks to: detection among the HID devices, the
// handles on the matched pad and the last input report read. The platform
// parts (device search, handles, the blocking read and its cancel) live in one
// backend file per platform.
class KVTDLL_API KVTHid
{
public:
    // Interpreted bytes of an input report: ID, X and Y little-endian, status.
    static constexpr std::size_t SampleBytes = 6;
    static constexpr std::uint8_t FailedReport = 0xFF;

    KVTHid();
    ~KVTHid();
    KVTHid(const KVTHid &) = delete;
    KVTHid &operator=(const KVTHid &) = delete;

    // Runs a full search and opens the first supported pad found.
    bool detect();
    // Reads one input report into inputReport(), cut to the length the pad
    // sent. False when the read failed (byte 0 is then FailedReport).
    bool readReport();
    // Wakes readReport() in another thread, or makes the next one fail.
    void cancelRead();

    bool deviceFound() const { return m_deviceFound; }
    // The found pad's read handle is open: false when the system denies
    // access to it.
    bool deviceReadable() const { return m_deviceReadable; }
    const std::string &devicePath() const { return m_devicePath; }
    const KVTHidCaps &caps() const { return m_caps; }
    const std::vector<std::uint8_t> &inputReport() const { return m_inputReport; }
    // Every diagnostic line so far, each ended by CR LF.
    const std::string &logText() const { return m_logText; }

    static bool isSupportedPad(std::uint16_t vendorId, std::uint16_t productId);

private:
    struct Backend;

    // Writes one diagnostic line to the standard output and the log text.
    void log(const std::string &line);
    // "<what>: " and the system's text for the error.
    void logError(const char *what, int error);
    void warnIfSystemDevice();
    void closeDevice();

    bool m_deviceFound = false;
    bool m_deviceReadable = false;
    std::string m_devicePath;
    KVTHidCaps m_caps;
    std::vector<std::uint8_t> m_inputReport;
    std::string m_logText;
    std::uint16_t m_vendorId = 0x04B4;
    std::uint16_t m_productId = 0xFEF3;
    Backend *m_backend;
};

KVTDLL_API extern KVTHid kvt;
