// SPDX-License-Identifier: MIT
//
// Windows backend of the files a download writes beside its target. A
// reparse point (a link or junction) or anything but a regular file at the
// name is refused before the open; Windows opens no FIFO by a file name.
// There is no lock beyond the system's own sharing rules.
#include "platform/nuvplatform_p.h"

#include <QFile>
#include <QFileInfo>

namespace NuvPlatform {

namespace {

bool isPlainOrAbsent(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isShortcut())
        return false;
    return !info.exists() || info.isFile();
}

} // namespace

RegularOpen openRegularFile(
    QFile *file, const QString &path, QIODevice::OpenMode mode, bool exclusive)
{
    Q_UNUSED(exclusive)
    if (!isPlainOrAbsent(path))
        return RegularOpen::NotRegular;
    file->setFileName(path);
    return file->open(mode) ? RegularOpen::Opened : RegularOpen::Failed;
}

bool isOpenFileAt(const QFile &file, const QString &path)
{
    return file.isOpen() && isPlainOrAbsent(path) && QFileInfo(path).isFile()
        && QFileInfo(path).canonicalFilePath() == QFileInfo(file.fileName()).canonicalFilePath();
}

bool canRenameOpenFile()
{
    return false;
}

} // namespace NuvPlatform
