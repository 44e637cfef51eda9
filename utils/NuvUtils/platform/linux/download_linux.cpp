// SPDX-License-Identifier: MIT
//
// Linux backend of the files a download writes beside its target.
//
// Every open passes O_NOFOLLOW (a link at the name fails with ELOOP) and
// O_NONBLOCK (a FIFO without a peer neither hangs the caller nor gets
// written to), then fstat() decides: only a regular file is used. The lock
// is flock() on the open file; since the name may have been renamed away
// between open() and the lock (the previous holder moving its finished file
// into place), the name is checked to still be the locked file, and opened
// again when it is not.
#include "platform/nuvplatform_p.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NuvPlatform {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The locked regular file at `name`, or -1 with `*result` set.
int openLocked(const QByteArray &name, int flags, bool exclusive, RegularOpen *result)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            *result = errno == ELOOP || errno == ENXIO || errno == EISDIR ? RegularOpen::NotRegular
                                                                          : RegularOpen::Failed;
            return -1;
        }
        struct stat opened { };
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            *result = RegularOpen::NotRegular;
            return -1;
        }
        if (!exclusive)
            return fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            *result = e == EWOULDBLOCK ? RegularOpen::Busy : RegularOpen::Failed;
            return -1;
        }
        struct stat named { };
        if (::lstat(name.constData(), &named) == 0 && sameFile(named, opened))
            return fd;
        ::close(fd); // renamed away meanwhile: the name holds another file now
    }
    *result = RegularOpen::Busy;
    return -1;
}

} // namespace

RegularOpen openRegularFile(
    QFile *file, const QString &path, QIODevice::OpenMode mode, bool exclusive)
{
    const QByteArray name = QFile::encodeName(path);
    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & QIODevice::WriteOnly;
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes)
        flags |= O_CREAT;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    RegularOpen result = RegularOpen::Failed;
    const int fd = openLocked(name, flags, exclusive, &result);
    if (fd < 0)
        return result;
    // Truncated only now: the bytes of another holder are never touched.
    // An empty file is left alone: ext4 takes a truncation to zero for a
    // file being replaced and flushes it at close, which costs a large
    // download a tenth of its time.
    struct stat opened { };
    const bool ok = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0
        && ::fstat(fd, &opened) == 0
        && (!(mode & QIODevice::Truncate) || opened.st_size == 0 || ::ftruncate(fd, 0) == 0)
        && (!(mode & QIODevice::Append) || ::lseek(fd, 0, SEEK_END) >= 0)
        && file->open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle);
    if (!ok) {
        ::close(fd);
        return RegularOpen::Failed;
    }
    return RegularOpen::Opened;
}

bool isOpenFileAt(const QFile &file, const QString &path)
{
    struct stat opened { };
    struct stat named { };
    return file.handle() >= 0 && ::fstat(file.handle(), &opened) == 0
        && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && S_ISREG(named.st_mode)
        && sameFile(opened, named);
}

bool canRenameOpenFile()
{
    return true;
}

} // namespace NuvPlatform
