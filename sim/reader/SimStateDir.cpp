/*
 * Sets the process umask, creates the folder with its parents, then limits it to owner read, write
 * and search, reporting the failing step through error.
 */
#include "SimStateDir.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

bool preparePrivateStateDir(const QString &dir, QString *error)
{
    ::umask(S_IRWXG | S_IRWXO);
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create ") + dir;
        return false;
    }
    if (!QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("cannot make %1 private").arg(dir);
        return false;
    }
    return true;
}
