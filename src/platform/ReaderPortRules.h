#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// How the serial MIRA reader (USB vendor 03EB, product 6133, interface 00) is
// recognised among the system's serial ports.
namespace ReaderPortRules {

// Windows: the device's hardware-ID list (only its first string counts) must
// hold "VID_03EB", "PID_6133" and "MI_00" (ASCII, any case); its friendly name
// must hold "(COM" with the first ")" after it. Gives "\\.\" followed by the
// text between "(" and ")", such as \\.\COM5.
std::optional<QString> matchWindowsPort(QStringView hardwareIds, QStringView friendlyName);

// Linux: the USB identity of a tty's interface, as sysfs writes it.
bool matchUsbInterface(QStringView vendorId, QStringView productId, QStringView interfaceNumber);

} // namespace ReaderPortRules
