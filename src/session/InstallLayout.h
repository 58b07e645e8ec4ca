#pragma once

#include <QString>

// The files an installation puts around the program (on Debian: /usr/bin/MIRA2,
// /etc/mira2/mira2.conf, /usr/lib/<arch>/mira2/). They are found from the
// program's own folder, so a copy unpacked under another root reads its own files.
// programDir empty means the running program's folder.
namespace InstallLayout {
// The deployment file read when none is named on the command line or in the environment.
QString deploymentFile(const QString &programDir = {});
// The folder of the program's private libraries (the signature pad driver).
QString libraryDir(const QString &programDir = {});
} // namespace InstallLayout
