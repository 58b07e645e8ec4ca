/*
 * Finds, loads and wraps the pad driver's shared library: libraryPath picks the file, load
 * resolves the entry points, and detect, read, status and cancel each call their function only
 * when it was resolved. isLoaded rests on ReadDevice alone, so load must succeed before any read.
 * unload clears every pointer before releasing the library, so no later call reaches unloaded
 * code.
 */
#include "SignPadDriver.h"

#include "DeploymentConfig.h"
#include "InstallLayout.h"
#include "KVTDLL.h"
#include "SaleLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
#ifdef Q_OS_WIN
const QString kLibraryFile = QStringLiteral("KVTDLL.dll");
#else
const QString kLibraryFile = QStringLiteral("libKVTDLL.so");
#endif
} // namespace

QString SignPadDriver::libraryPath(const QString &programDir)
{
    const QString configured = DeploymentConfig::instance().path(ConfigKey::SignPadLibrary);
    // An empty setting falls through to the search beside the program; a relative one is logged
    // and dropped.
    if (!configured.isEmpty()) {
        if (QDir::isAbsolutePath(configured))
            return QDir::cleanPath(configured);
        qCWarning(lcSale) << "sign pad library setting is not an absolute path, ignored:"
                          << configured;
    }
    const QString folder =
        programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    const QString beside = QDir(folder).absoluteFilePath(kLibraryFile);
    const QString installed =
        QDir(InstallLayout::libraryDir(folder)).absoluteFilePath(kLibraryFile);
    // Example: with the file absent beside the program but present in the library folder, the
    // installed path wins. In every other case, even when neither exists, the path beside the
    // program is returned, so a failed load names that path.
    return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

QString SignPadDriver::unreadableNotice()
{
    return QStringLiteral("签名版已连接，但无权读取，请重新插拔签名版后再试");
}

SignPadDriver::SignPadDriver() = default;

SignPadDriver::~SignPadDriver()
{
    unload();
}

bool SignPadDriver::load()
{
    if (isLoaded())
        return true;
    m_library.setFileName(libraryPath());
    if (!m_library.load()) {
        qCDebug(lcSale) << "sign pad library not loaded:" << m_library.errorString();
        return false;
    }
    // CancelRead and DeviceStatus may be absent; their null pointers are checked at each call.
    m_detect = reinterpret_cast<DetectFunction>(m_library.resolve("DetectDevice"));
    m_read = reinterpret_cast<ReadFunction>(m_library.resolve("ReadDevice"));
    m_cancel = reinterpret_cast<CancelFunction>(m_library.resolve("CancelRead"));
    m_status = reinterpret_cast<StatusFunction>(m_library.resolve("DeviceStatus"));
    // A half-resolved library is unloaded so that isLoaded stays false.
    if (!m_detect || !m_read) {
        qCWarning(lcSale) << "sign pad library lacks DetectDevice or ReadDevice";
        unload();
        return false;
    }
    return true;
}

void SignPadDriver::unload()
{
    m_detect = nullptr;
    m_read = nullptr;
    m_cancel = nullptr;
    m_status = nullptr;
    if (m_library.isLoaded())
        m_library.unload();
}

bool SignPadDriver::detect() const
{
    return m_detect && m_detect();
}

bool SignPadDriver::read(short *x, short *y, bool *pen) const
{
    return m_read && m_read(x, y, pen);
}

SignPadDriver::Status SignPadDriver::status() const
{
    if (!m_status)
        return Status::Missing;
    // Any other code, including an unknown one, counts as missing.
    switch (m_status()) {
    case KVT_DEVICE_READY:
        return Status::Ready;
    case KVT_DEVICE_UNREADABLE:
        return Status::Unreadable;
    default:
        return Status::Missing;
    }
}

void SignPadDriver::cancel() const
{
    if (m_cancel)
        m_cancel();
}
