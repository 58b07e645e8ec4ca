// Windows side of KVTHid: pads are HID device interfaces found through
// SetupAPI; reports are read with overlapped I/O so that a cancel event can
// end a read that is waiting for the pad.

#include "KVTHid.h"

#include <algorithm>
#include <string>

#include <windows.h>

#include <setupapi.h>
// MinGW's HID headers do not declare their functions extern "C" themselves
// (the Windows SDK's do): without this, hid.dll's exports are looked up under
// C++ names and the library does not link. hidsdi.h brings hidusage.h and
// hidpi.h in the order they need.
extern "C" {
#include <hidsdi.h>
}

namespace {
std::string systemErrorText(DWORD error)
{
    char *text = nullptr;
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out =
        size ? std::string(text, size) : std::string("error ") + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

void closeHandle(HANDLE *handle)
{
    if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr)
        CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}
} // namespace

struct KVTHid::Backend
{
    HDEVINFO deviceSet = INVALID_HANDLE_VALUE;
    HANDLE attributeHandle = INVALID_HANDLE_VALUE;
    HANDLE writeHandle = INVALID_HANDLE_VALUE;
    HANDLE readHandle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE cancelEvent = nullptr;
    HIDP_CAPS hidCaps{};
};

KVTHid::KVTHid()
    : m_backend(new Backend)
{
    m_backend->cancelEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

KVTHid::~KVTHid()
{
    closeDevice();
    if (m_backend->readEvent)
        CloseHandle(m_backend->readEvent);
    if (m_backend->cancelEvent)
        CloseHandle(m_backend->cancelEvent);
    delete m_backend;
}

void KVTHid::logError(const char *what, int error)
{
    log(std::string(what) + ": " + systemErrorText(DWORD(error)));
}

void KVTHid::closeDevice()
{
    closeHandle(&m_backend->writeHandle);
    closeHandle(&m_backend->readHandle);
}

bool KVTHid::detect()
{
    Backend &b = *m_backend;
    m_devicePath.clear();
    m_deviceFound = false;
    closeHandle(&b.attributeHandle);
    ResetEvent(b.cancelEvent);

    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    b.deviceSet =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    for (DWORD index = 0;
         SetupDiEnumDeviceInterfaces(b.deviceSet, nullptr, &hidGuid, index, &interfaceData);
         ++index) {
        // The first call only asks for the size and always fails; any error
        // but a too-small buffer leaves no size to allocate, and an interface
        // without a detail record is skipped.
        DWORD detailSize = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(b.deviceSet, &interfaceData, nullptr, 0, &detailSize,
                                              nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            continue;
        if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<std::uint8_t> detailBuffer(detailSize);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(detailBuffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(b.deviceSet, &interfaceData, detail, detailSize,
                                              nullptr, nullptr))
            continue;

        b.attributeHandle = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        logError("CreateFile", int(GetLastError()));
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        HidD_GetAttributes(b.attributeHandle, &attributes);
        logError("HidD_GetAttributes", int(GetLastError()));

        if (isSupportedPad(attributes.VendorID, attributes.ProductID)) {
            m_deviceFound = true;
            m_vendorId = attributes.VendorID;
            m_productId = attributes.ProductID;
            const std::wstring path = detail->DevicePath;
            m_devicePath.assign(path.begin(), path.end());
            log("Device detected");

            // Without preparsed data the capabilities stay empty rather than
            // being read through a null pointer.
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            b.hidCaps = HIDP_CAPS{};
            HidD_GetPreparsedData(b.attributeHandle, &preparsed);
            logError("HidD_GetPreparsedData", int(GetLastError()));
            if (preparsed) {
                HidP_GetCaps(preparsed, &b.hidCaps);
                logError("HidP_GetCaps", int(GetLastError()));
                HidD_FreePreparsedData(preparsed);
                logError("HidD_FreePreparsedData", int(GetLastError()));
            }
            m_caps.usagePage = b.hidCaps.UsagePage;
            m_caps.usage = b.hidCaps.Usage;
            m_caps.inputReportByteLength = b.hidCaps.InputReportByteLength;
            // Windows always hands over the report ID byte.
            m_caps.numberedReports = true;
            warnIfSystemDevice();

            // The handles of an earlier detection are not needed any more.
            closeDevice();
            b.writeHandle =
                CreateFileW(detail->DevicePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
            logError("CreateFile", int(GetLastError()));
            b.readHandle =
                CreateFileW(detail->DevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            logError("CreateFile (ReadHandle)", int(GetLastError()));
            m_deviceReadable = b.readHandle != INVALID_HANDLE_VALUE;
            if (!b.readEvent) {
                b.readEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
                logError("CreateEvent", int(GetLastError()));
            }
            break;
        }
        closeHandle(&b.attributeHandle);
    }
    log(m_deviceFound ? "Device detected" : "Device not detected");
    SetupDiDestroyDeviceInfoList(b.deviceSet);
    logError("SetupDiDestroyDeviceInfoList", int(GetLastError()));
    b.deviceSet = INVALID_HANDLE_VALUE;
    return m_deviceFound;
}

bool KVTHid::readReport()
{
    Backend &b = *m_backend;
    const DWORD length = m_caps.inputReportByteLength;
    m_inputReport.assign(std::max<std::size_t>(length, SampleBytes), 0);
    auto fail = [this](DWORD error) {
        m_inputReport[0] = FailedReport;
        logError("ReadFile", int(error));
        return false;
    };
    if (b.readHandle == INVALID_HANDLE_VALUE || !b.readEvent)
        return fail(ERROR_INVALID_HANDLE);

    OVERLAPPED overlapped{};
    overlapped.hEvent = b.readEvent;
    ResetEvent(b.readEvent);
    DWORD got = 0;
    if (!ReadFile(b.readHandle, m_inputReport.data(), length, &got, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return fail(GetLastError());
        const HANDLE waits[2] = {b.cancelEvent, b.readEvent};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            CancelIo(b.readHandle);
            GetOverlappedResult(b.readHandle, &overlapped, &got, TRUE);
            return fail(ERROR_OPERATION_ABORTED);
        }
        if (!GetOverlappedResult(b.readHandle, &overlapped, &got, FALSE))
            return fail(GetLastError());
    }
    // A shorter report is taken as it came.
    m_inputReport.resize(std::min<std::size_t>(got, m_inputReport.size()));
    return true;
}

void KVTHid::cancelRead()
{
    SetEvent(m_backend->cancelEvent);
}
