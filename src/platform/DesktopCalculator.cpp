/*
 * Works out which calculator program to run and starts it detached. Start relies on program for
 * every lookup, and logs under the platform category when no program is found or when the start
 * fails.
 */
#include "DesktopCalculator.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPlatform, "mira.platform")

QString DesktopCalculator::program(const QString &configured)
{
    if (!configured.isEmpty()) {
        // A slash marks a path, which is used only if that file is executable; no search-path
        // lookup happens then.
        if (configured.contains(u'/'))
            return QFileInfo(configured).isExecutable() ? configured : QString();
        return QStandardPaths::findExecutable(configured);
    }
    for (const QString &name : candidates()) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool DesktopCalculator::start(const QString &configured)
{
    const QString path = program(configured);
    if (path.isEmpty()) {
        qCInfo(lcPlatform, "no calculator program found");
        return false;
    }
    if (!QProcess::startDetached(path, {})) {
        qCWarning(lcPlatform) << "calculator did not start:" << path;
        return false;
    }
    return true;
}
