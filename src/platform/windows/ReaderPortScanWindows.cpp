/*
 * Finds the serial port of an attached reader on Windows by walking the present devices of the
 * ports setup class through SetupAPI. Each device's hardware-ID and friendly-name properties are
 * read as text and given to ReaderPortRules::matchWindowsPort, and the first match ends the walk.
 * The device list is opened and destroyed within the one call, so nothing is kept between scans.
 */
#include "ReaderPortRules.h"
#include "ReaderPortScan.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

// A device registry property as text; empty when it cannot be read.
std::optional<QString> deviceProperty(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property)
{
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    DWORD size = 0;
    // The buffer is offered as 2 bytes short of its size, so its last wchar_t stays zero; a
    // property too large for it makes the call fail and gives nullopt.
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                           reinterpret_cast<PBYTE>(buffer), sizeof buffer - 2,
                                           &size))
        return std::nullopt;
    // size is the byte count the call reports, halved into wchar_t characters.
    const qsizetype chars = qsizetype(size / sizeof(wchar_t));
    return QString::fromWCharArray(buffer, chars);
}

} // namespace

namespace ReaderPortScan {

std::optional<QString> findPresentReaderPort()
{
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<QString> found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The !found test ends the walk at the first matching device.
    for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const std::optional<QString> ids = deviceProperty(set, &device, SPDRP_HARDWAREID);
        // Devices lacking either property are skipped rather than ending the scan.
        if (!ids)
            continue;
        const std::optional<QString> name = deviceProperty(set, &device, SPDRP_FRIENDLYNAME);
        if (!name)
            continue;
        found = ReaderPortRules::matchWindowsPort(*ids, *name);
    }
    // The list is destroyed on every path that opened it, match or not.
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace ReaderPortScan
