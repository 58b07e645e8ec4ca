/*
 * Takes and releases the file lock that keeps other processes off the reader during a load. A
 * counter of this process's running loads lets its own exchanges pass while it holds the file for
 * a load.
 */
#include "ReaderLoadLock.h"

#include "ChipcardLog.h"
#include "DeploymentConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <atomic>

namespace {
// Loads this process runs now: its own exchanges are the load's chunks.
std::atomic_int g_loadsHere{0};
} // namespace

QString ReaderLoadLock::path()
{
    QString folder = DeploymentConfig::instance().path(ConfigKey::DataDir);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/mira");
    return folder + QStringLiteral("/reader-load.lock");
}

ReaderLoadLock::ReaderLoadLock(Use use, int waitMs)
    : m_use(use)
{
    // The running load already owns the file, so the exchange counts as held without a lock file
    // of its own; with m_file null, the destructor skips the counter and the unlock.
    if (use == Use::Exchange && g_loadsHere.load() > 0) {
        m_held = true;
        return;
    }
    if (waitMs < 0)
        waitMs = use == Use::Load ? LoadWaitMs : ExchangeWaitMs;
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    m_file = std::make_unique<QLockFile>(file);
    // A load runs for minutes: only a holder that is gone makes a lock stale.
    m_file->setStaleLockTime(0);
    m_held = m_file->tryLock(waitMs);
    if (!m_held) {
        qCWarning(lcChipcard) << (use == Use::Load ? "load" : "exchange")
                              << "refused: another process holds the reader"
                              << "(lock error" << int(m_file->error()) << ')';
        return;
    }
    // Counted only once the file is taken, so a refused load never lets exchanges through.
    if (use == Use::Load)
        ++g_loadsHere;
}

ReaderLoadLock::~ReaderLoadLock()
{
    if (!m_held || !m_file)
        return;
    if (m_use == Use::Load)
        --g_loadsHere;
    m_file->unlock();
}
