/*
 * Copies an installer and the files that go with it into a new private folder. stage lists the
 * installer and each suffixed path that exists, opens each with openPlain, and writes it with
 * copyInto. It then keeps the folder and returns the installer's copy. Any refused file ends the
 * stage, and the temporary folder goes with whatever was copied. discard removes the folder that
 * holds a staged path.
 */
#include "InstallerStage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Opens path for reading unless it is a symbolic link or not a plain file.
bool openPlain(QFile &file, const QString &path, QString *error)
{
    // This early look gives a clear reason for a link; on Unix the open below also refuses one by
    // itself.
    if (QFileInfo(path).isSymLink()) {
        *error = QStringLiteral("is a symbolic link: ") + path;
        return false;
    }
#ifdef Q_OS_UNIX
    // The check above and the open below are two looks at the folder: the
    // open itself refuses a link, and the handle tells what it holds.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st
    {};
    // fstat reads the opened handle, so the check and the read concern the same file.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("not a plain file: ") + path;
        return false;
    }
    // On success the QFile owns fd and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("cannot read: ") + path;
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("not a plain file: ") + path;
        return false;
    }
    return true;
#endif
}

bool copyInto(QFile &from, const QString &to, QString *error)
{
    QFile out(to);
    // NewOnly fails if the target already exists, so nothing is written through a file put there
    // beforehand.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot write: ") + to;
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = from.read(buffer.data(), buffer.size());
        // A read error or a short write stops the copy; n == 0 is the end of the source.
        if (n < 0 || (n > 0 && out.write(buffer.constData(), n) != n)) {
            *error = QStringLiteral("cannot copy to: ") + to;
            return false;
        }
        if (n == 0)
            break;
    }
    return out.flush();
}

} // namespace

QString InstallerStage::stage(const QString &installerPath, const QStringList &suffixes,
                              const QString &parent, QString *error)
{
    // Made with the user's permissions only (0700).
    QTemporaryDir folder(QDir(parent).filePath(QStringLiteral("run-XXXXXX")));
    if (!folder.isValid()) {
        *error = QStringLiteral("cannot make a private folder in ") + parent;
        return {};
    }
    const QString name = QFileInfo(installerPath).fileName();
    QStringList files{installerPath};
    for (const QString &suffix : suffixes) {
        // An empty suffix would name the installer a second time.
        if (suffix.isEmpty())
            continue;
        const QString path = installerPath + suffix;
        // A dangling link fails exists but still joins the list, so openPlain refuses it instead
        // of it being skipped quietly.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            files << path;
    }
    for (const QString &path : files) {
        QFile in;
        // Each copy keeps its suffix; a suffix '.sig' lands as name.sig beside the installer's
        // copy.
        const QString target = folder.filePath(name + path.mid(installerPath.size()));
        if (!openPlain(in, path, error) || !copyInto(in, target, error))
            return {};
    }
    // Kept only once every file is copied; an early return lets QTemporaryDir remove the folder.
    folder.setAutoRemove(false);
    return folder.filePath(name);
}

void InstallerStage::discard(const QString &stagedPath)
{
    if (stagedPath.isEmpty())
        return;
    // Removes the whole folder around the staged file, with the files copied alongside it.
    QDir(QFileInfo(stagedPath).absolutePath()).removeRecursively();
}
