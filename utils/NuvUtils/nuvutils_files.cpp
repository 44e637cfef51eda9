// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "nuvlogging_p.h"
#include "nuvsettings.h"
#include "platform/nuvplatform_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace {

// Creates the application's folders, checks whether a folder can be written, finds unused file
// names, starts the updater and matches a process to a program name. The system-specific work is
// done by NuvPlatform; the functions here prepare its input and turn its results into return
// values, log lines or a fallback page. They keep no state of their own, but creating the folders
// and building the fallback address both depend on the environment chosen by
// NuvUtils::initServer2path().
void makePath(const QString &path)
{
    if (!QDir(path).exists() && !QDir().mkpath(path))
        qCInfo(nuvFiles).noquote() << "mkpath failed" << path;
}

} // namespace

void NuvUtils::createAppDataDirectory()
{
    makePath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // May read the environment files as a side effect: getServer2path() runs initServer2path()
    // while the path is still empty. The history folder therefore belongs to the chosen
    // environment.
    const QString environment = getServer2path();
    makePath(environment);
    makePath(environment + QStringLiteral("/history"));
    createAppSaveFileDirectory();
}

bool NuvUtils::folderIsWriteable(QString path, QString &error)
{
    const QFileInfo info(path);
    // A path that does not exist is not a folder either, so its parent is checked: for a missing
    // "D:/data/new" the answer is about "D:/data".
    if (!info.isDir())
        path = info.absolutePath();
    error = QObject::tr("The folder is not writeable");

    const NuvPlatform::FolderAccess access = NuvPlatform::folderAccess(path);
    // Only the Checked step goes on to read access.granted; the other steps mean that no answer
    // was obtained, and they count as not writeable.
    switch (access.step) {
    case NuvPlatform::FolderAccess::DescriptorFailed:
        qCWarning(nuvFiles) << "Get SD failed:" << access.errorCode;
        return false;
    case NuvPlatform::FolderAccess::TokenFailed:
        qCWarning(nuvFiles) << "open process token fail";
        return false;
    case NuvPlatform::FolderAccess::CheckFailed:
        qCWarning(nuvFiles) << "Access check failed:" << access.errorCode;
        return false;
    case NuvPlatform::FolderAccess::Checked:
        break;
    }
    qCDebug(nuvFiles) << "accessCheck success:" << access.granted;
    return access.granted;
}

// The name is only looked up, not reserved: no file is created, so the caller should use the
// result promptly.
QString NuvUtils::handleSameFileName(QString path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QString name = info.fileName();

    if (QFileInfo::exists(path)) {
        // A name like clip.001 is numbered like any other (clip (1).001): its
        // number is an extension, not a sign that the name is free.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // Kept apart from the extension text because a name ending in a dot has an empty extension
        // and still keeps its dot: "clip." becomes "clip (1).". Only the last dot splits, so
        // "a.tar.gz" becomes "a.tar (1).gz".
        const bool hasExtension = dot >= 0;
        const QString base = hasExtension ? name.left(dot) : name;
        const QString extension = hasExtension ? name.mid(dot + 1) : QString();
        // Round 0 rebuilds the original name, so numbering normally begins with round 1. If
        // "clip.mp4" and "clip (1).mp4.partial" exist, the result is "clip (2).mp4". The limit
        // keeps the search finite in a crowded folder.
        for (int n = 0; n < 1000; ++n) {
            // Plain concatenation: a "%1" in the user's file name is text.
            QString candidate = n == 0
                ? base
                : base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
            if (hasExtension)
                candidate += QLatin1Char('.') + extension;
            name = candidate;
            const QString full = folder + QLatin1Char('/') + candidate;
            if (!QFileInfo::exists(full) && !QFileInfo::exists(full + QStringLiteral(".partial")))
                break;
        }
    }
    // Filling both markers in one arg() call leaves a "%1" or "%2" inside the folder or file name
    // untouched.
    return QStringLiteral("%1/%2").arg(folder, name);
}

bool NuvUtils::callUpdateProgram(
    QString mainAppVersion, QString updateJsonUrl, QString userName, QString autoLoginUrl)
{
    const bool chinese = NuvSettings::instance(QString())->getUiLang() == QLatin1String("zh");
    const QString fallback = urlSplicing({ getDomainUrl(true),
        chinese ? QStringLiteral("client/viewpage.html?action=download_cn")
                : QStringLiteral("client/viewpage.html?action=download_en") });

    // An empty text gives an invalid URL and so leads to the download page. The updater receives
    // the parsed form, whose spelling can differ from updateJsonUrl.
    const QUrl url(updateJsonUrl, QUrl::TolerantMode);
    // Starting from Failed lets an invalid URL reach the browser fallback below without any start
    // attempt.
    NuvPlatform::StartResult result = NuvPlatform::StartResult::Failed;
    if (url.isValid()) {
        if (userName.isEmpty())
            userName = QStringLiteral("temp124");
        // One argument per value: a space or a quote in a user name or URL
        // must not turn into extra arguments of the updater.
        QStringList arguments { mainAppVersion, url.toString(),
            QCoreApplication::applicationDirPath(), QCoreApplication::applicationName(), userName };
        // The optional value comes last, so leaving it out does not shift the positions of the
        // five arguments before it.
        if (!autoLoginUrl.isEmpty())
            arguments << autoLoginUrl;
        const QString program = NuvPlatform::updaterProgram(QCoreApplication::applicationDirPath());
        result = NuvPlatform::startProgram(program, arguments);
        if (result == NuvPlatform::StartResult::Started)
            return true;
    }
    // A declined elevation prompt is the user's answer; anything else gets
    // the download page so the user can update by hand.
    if (result != NuvPlatform::StartResult::Refused)
        NuvPlatform::openUrl(fallback);
    return false;
}

// The name is compared as well as the id because systems reuse process ids: once the program has
// ended, the same pid may belong to a different one.
bool NuvUtils::processExist(unsigned long pid, const std::wstring &name)
{
    return QString::fromStdWString(name) == NuvPlatform::processProgramName(pid);
}
