// SPDX-License-Identifier: MIT
//
// Linux backend of folder access, process names and the updater start.
//
// Folder access asks the kernel (faccessat with AT_EACCESS, so the effective
// ids, supplementary groups, ACLs and read-only mounts all count) rather than
// reading mode bits. Search permission is asked for too: without it a
// readable, writable folder still can't receive a file.
#include "platform/nuvplatform_p.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace NuvPlatform {

FolderAccess folderAccess(const QString &path)
{
    FolderAccess result;
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        result.step = FolderAccess::DescriptorFailed;
        result.errorCode = ENOENT;
        return result;
    }
    if (::faccessat(AT_FDCWD, native.constData(), R_OK | W_OK | X_OK, AT_EACCESS) == 0) {
        result.step = FolderAccess::Checked;
        result.granted = true;
        return result;
    }
    const int e = errno;
    result.errorCode = e;
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        // The folder is there and the answer is no.
        result.step = FolderAccess::Checked;
        result.granted = false;
        break;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        result.step = FolderAccess::DescriptorFailed;
        break;
    default:
        result.step = FolderAccess::CheckFailed;
        break;
    }
    return result;
}

namespace {

QString linkBaseName(const QString &link)
{
    const QByteArray native = QFile::encodeName(link);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return QString();
    QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    // The kernel marks a program replaced on disk while it runs.
    const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

QString commName(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QByteArray name = f.read(64);
    if (name.endsWith('\n'))
        name.chop(1);
    return QFile::decodeName(name);
}

} // namespace

QString processProgramName(unsigned long pid, const QString &root)
{
    const QString unknown = QStringLiteral("<unknown>");
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX))
        return unknown;
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString dir = QStringLiteral("%1/proc/%2/").arg(base).arg(pid);
    QString name = linkBaseName(dir + QStringLiteral("exe"));
    // Another user's program link is not readable; its short name is (the
    // kernel keeps at most 15 characters of it).
    if (name.isEmpty())
        name = commName(dir + QStringLiteral("comm"));
    return name.isEmpty() ? unknown : name;
}

QString updaterProgram(const QString &folder)
{
    return folder + QStringLiteral("/NuvUpdater");
}

StartResult startProgramDetached(const QString &program, const QStringList &arguments)
{
    // No elevation on this system: the updater runs as the user. The
    // arguments reach it as they are, with no shell or quoting in between.
    return QProcess::startDetached(program, arguments) ? StartResult::Started : StartResult::Failed;
}

} // namespace NuvPlatform
