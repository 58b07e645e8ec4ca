/*
 * Builds installation paths from the program's folder. Each function joins a compiled-in relative
 * path to programDir, or to the running program's folder when programDir is empty.
 */
#include "InstallLayout.h"

#include "DeploymentDefaults.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString fromProgramDir(const QString &programDir, const char *relative)
{
    const QDir dir(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    // cleanPath folds the relative part's ".." steps into the absolute result.
    return QDir::cleanPath(dir.absoluteFilePath(QString::fromUtf8(relative)));
}
} // namespace

QString InstallLayout::deploymentFile(const QString &programDir)
{
    return fromProgramDir(programDir, MIRA2_CONFIG_FROM_BINDIR);
}

QString InstallLayout::libraryDir(const QString &programDir)
{
    return fromProgramDir(programDir, MIRA2_PRIVATE_LIBDIR_FROM_BINDIR);
}
