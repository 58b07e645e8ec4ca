/*
 * Installs an application-wide native event filter that emits devicesChanged for every
 * device-change message, so the monitor always counts as active. The destructor removes the filter
 * before Private, which owns it, frees it.
 */
#include "DeviceMonitor.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace {
// Windows broadcasts WM_DEVICECHANGE (537) to top-level windows when devices
// arrive or leave; the message is looked at, never consumed.
class DeviceChangeFilter : public QAbstractNativeEventFilter
{
public:
    explicit DeviceChangeFilter(DeviceMonitor *monitor)
        : m_monitor(monitor)
    {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // Any kind of device-change message counts; its parameters are not looked at.
        if (eventType == "windows_generic_MSG" &&
            static_cast<MSG *>(message)->message == WM_DEVICECHANGE)
            emit m_monitor->devicesChanged();
        return false;
    }

private:
    DeviceMonitor *m_monitor;
};
} // namespace

struct DeviceMonitor::Private
{
    std::unique_ptr<DeviceChangeFilter> filter;
};

DeviceMonitor::DeviceMonitor(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->filter = std::make_unique<DeviceChangeFilter>(this);
    // The application object must already exist when the monitor is built.
    QCoreApplication::instance()->installNativeEventFilter(d->filter.get());
}

DeviceMonitor::~DeviceMonitor()
{
    QCoreApplication::instance()->removeNativeEventFilter(d->filter.get());
}

bool DeviceMonitor::isActive() const
{
    return true;
}
