/*
 * Watches udev's netlink events for the tty and usb subsystems and turns each batch that arrives
 * into one devicesChanged signal. Private owns the udev handles. When udev or its monitor cannot
 * be set up, no notifier is made and isActive reports false.
 */
#include "DeviceMonitor.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <libudev.h>

Q_LOGGING_CATEGORY(lcDeviceMonitor, "mira.platform")

struct DeviceMonitor::Private
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;

    // Either handle may be null when setup stopped part way, so each is released only if it
    // exists.
    ~Private()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->context = udev_new();
    if (d->context)
        d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
    if (!d->monitor) {
        qCDebug(lcDeviceMonitor, "no udev monitor: device changes are not watched");
        return;
    }
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "usb", nullptr);
    if (udev_monitor_enable_receiving(d->monitor) < 0) {
        qCDebug(lcDeviceMonitor, "udev monitor refused: device changes are not watched");
        // Released and cleared here so that the destructor does not release it a second time.
        udev_monitor_unref(d->monitor);
        d->monitor = nullptr;
        return;
    }
    d->notifier = new QSocketNotifier(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // Drain what arrived; one signal per wake-up is enough for a re-check.
        bool any = false;
        // The loop ends when nothing more is waiting. Each device is released at once, since only
        // the fact of a change is passed on.
        while (udev_device *device = udev_monitor_receive_device(d->monitor)) {
            udev_device_unref(device);
            any = true;
        }
        if (any)
            emit devicesChanged();
    });
}

DeviceMonitor::~DeviceMonitor() = default;

bool DeviceMonitor::isActive() const
{
    return d->notifier != nullptr;
}
