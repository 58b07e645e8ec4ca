/*
 * Walks udev's tty devices and returns the device node of the first one whose USB interface and
 * USB device ancestors match the reader rules. Each tty is released before the next one is opened,
 * and the enumeration and context are released on every path.
 */
#include "ReaderPortRules.h"
#include "ReaderPortScan.h"

#include <libudev.h>

namespace {

QString sysattr(udev_device *device, const char *name)
{
    // A missing device or attribute becomes an empty string, which then fails the identity match.
    const char *value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? QString::fromLatin1(value) : QString();
}

} // namespace

namespace ReaderPortScan {

std::optional<QString> findPresentReaderPort()
{
    udev *context = udev_new();
    if (!context)
        return std::nullopt;
    udev_enumerate *enumerate = udev_enumerate_new(context);
    std::optional<QString> found;
    if (enumerate && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device *tty =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // A device that vanished between the scan and this open gives null and is skipped.
            if (!tty)
                continue;
            // Parents belong to the child and are released with it.
            udev_device *interface =
                udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
            udev_device *usb =
                udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
            const char *node = udev_device_get_devnode(tty);
            // A tty with no USB ancestors, such as a built-in serial port, fails here.
            if (interface && usb && node &&
                ReaderPortRules::matchUsbInterface(sysattr(usb, "idVendor"),
                                                   sysattr(usb, "idProduct"),
                                                   sysattr(interface, "bInterfaceNumber")))
                found = QString::fromLocal8Bit(node);
            udev_device_unref(tty);
            // The first match wins; the tty is already released, and found holds its own copy of
            // the path.
            if (found)
                break;
        }
    }
    if (enumerate)
        udev_enumerate_unref(enumerate);
    udev_unref(context);
    return found;
}

} // namespace ReaderPortScan
