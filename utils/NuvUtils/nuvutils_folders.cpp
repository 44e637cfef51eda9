// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "nuvlogging_p.h"
#include "nuvsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

// Each type other than FileTypeCameraTemplate shares the Files folder.
QString subfolderName(OrvantaCamFileType type)
{
    return type == FileTypeCameraTemplate ? QStringLiteral("CameraTemplate")
                                          : QStringLiteral("Files");
}

} // namespace

// For an application called App this gives Documents/App Files. The path is only worked out here,
// nothing is created.
QString NuvUtils::defaultSaveFilePath()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir::toNativeSeparators(
        QStringLiteral("%1/%2 Files").arg(docs, QCoreApplication::applicationName()));
}

// Returns the path even when it could not be created, so a caller that needs the folder must check
// for it.
QString NuvUtils::createDefaultSaveFilePath()
{
    const QString path = defaultSaveFilePath();
    if (!QDir(path).exists() && !QDir().mkpath(path))
        qCInfo(nuvUtils).noquote() << "mkpath failed" << path;
    return path;
}

// Adds the template folder only where the default folder already exists, so this call never brings
// the default folder into being.
void NuvUtils::createAppSaveFileDirectory()
{
    if (QDir(defaultSaveFilePath()).exists())
        createPerAppSaveFileDirectory(FileTypeCameraTemplate);
}

QString NuvUtils::createPerAppSaveFileDirectory(OrvantaCamFileType type)
{
    // Joined with forward slashes first and converted once at the end, so the separators are not
    // mixed.
    const QString path = QDir::toNativeSeparators(QStringLiteral("%1/%2").arg(
        QDir::fromNativeSeparators(defaultSaveFilePath()), subfolderName(type)));
    // One level only: a missing default folder makes this fail on purpose.
    if (!QDir(path).exists() && !QDir().mkdir(path))
        qCInfo(nuvUtils).noquote() << "mkpath failed" << path;
    return path;
}

QString NuvUtils::getPerAppSaveFileDirectory(OrvantaCamFileType type)
{
    const QString chosen = NuvSettings::instance(QString())->getDefaultSaveFilePath();
    // A plain text comparison: only the untouched default gets a subfolder per type, while a
    // folder set to anything else is returned as it is, for all types alike and without being
    // created.
    if (chosen == defaultSaveFilePath())
        return createPerAppSaveFileDirectory(type);
    return chosen;
}
