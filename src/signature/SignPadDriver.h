#pragma once

#include <QLibrary>
#include <QString>

// The signature pad driver library (KVTDLL), loaded at run time. Every user
// loads its own handle; the system keeps one copy of the library in memory.
class SignPadDriver
{
public:
    // The driver's file: the deployment setting when it names one (relative
    // values are taken from the deployment file's folder), otherwise KVTDLL in
    // the program's own folder, or in the installation's private library
    // folder when it is there and not beside the program. Always an absolute
    // path: a library looked up in the working directory would run whatever
    // the folder the program is started from holds. programDir empty means
    // the running program's folder.
    static QString libraryPath(const QString &programDir = {});

    // What the merchant is told when the pad is attached but the system does
    // not let the program read it (on Linux, a hidraw node without access:
    // the package's udev rule grants it once the pad is plugged in again).
    static QString unreadableNotice();

    SignPadDriver();
    ~SignPadDriver();
    SignPadDriver(const SignPadDriver &) = delete;
    SignPadDriver &operator=(const SignPadDriver &) = delete;

    // What the last detection found.
    enum class Status { Missing, Ready, Unreadable };

    // Loads the library and looks up DetectDevice and ReadDevice, and
    // CancelRead and DeviceStatus when the library has them.
    bool load();
    void unload();
    bool isLoaded() const { return m_read != nullptr; }
    bool canCancel() const { return m_cancel != nullptr; }

    bool detect() const;
    // A library without DeviceStatus cannot tell a pad it may not read from
    // a missing one.
    Status status() const;
    bool read(short *x, short *y, bool *pen) const;
    // Wakes a read waiting for the pad in another thread.
    void cancel() const;

private:
    using DetectFunction = bool (*)();
    using ReadFunction = bool (*)(short *, short *, bool *);
    using CancelFunction = bool (*)();
    using StatusFunction = int (*)();

    QLibrary m_library;
    DetectFunction m_detect = nullptr;
    ReadFunction m_read = nullptr;
    CancelFunction m_cancel = nullptr;
    StatusFunction m_status = nullptr;
};
