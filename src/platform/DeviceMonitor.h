#pragma once

#include <QObject>

#include <memory>

// Tells when serial or USB devices come and go, so the main window can look
// for the card reader again: a udev monitor on Linux, the device-change
// window message on Windows.
class DeviceMonitor : public QObject
{
    Q_OBJECT

public:
    explicit DeviceMonitor(QObject *parent = nullptr);
    ~DeviceMonitor() override;

    // False where the system offers no way to watch devices; the program then
    // relies on the status bar's reconnect link.
    bool isActive() const;

signals:
    void devicesChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
