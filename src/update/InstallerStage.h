#pragma once

#include <QString>
#include <QStringList>

// Takes a downloaded installer (and the files that travel with it) out of
// the update folder before it is checked: each is read through a handle that
// refuses a symbolic link and anything but a plain file, and copied into a
// new folder only the user can enter. The copy is then what is verified and
// what is started, so nothing that changes the update folder in between (a
// file swapped for another, a link to an unverified program) can change what
// runs.
class InstallerStage
{
public:
    // Copies installerPath, and installerPath + each suffix that exists,
    // into a new private folder under parent. Returns the copy of the
    // installer; empty, with the reason in error, when any file is refused.
    static QString stage(const QString &installerPath, const QStringList &suffixes,
                         const QString &parent, QString *error);
    // Removes a staged copy and its folder.
    static void discard(const QString &stagedPath);
};
