// SPDX-License-Identifier: MIT
//
// nuvtool cache: the disk-cache folder of a user, and what a clear does.
#include "nuvtool.h"

#include <NuvNetworkAccessManager.h>
#include <nuvsettings.h>

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

using namespace NuvTool;

namespace {

// Looks one level deep and returns plain names, not paths. QDir skips hidden entries unless asked
// for them, and a folder that does not exist gives an empty list. A null keep matches no file
// name, so the listing printed after a clear holds everything found.
QStringList staleEntries(const QString &userFolder, const QString &keep)
{
    QStringList names;
    const QFileInfoList entries
        = QDir(userFolder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &e : entries) {
        // isDir() follows links, hence the extra test: a real folder data_7 is listed as
        // "data_7/", a link to it as plain "data_7".
        if (e.fileName().compare(keep, Qt::CaseInsensitive) != 0)
            names << e.fileName() + (e.isDir() && !e.isSymLink() ? QStringLiteral("/") : QString());
    }
    return names;
}

// Serves the command and the tour. With clear false it returns after the preview, before the
// settings are touched.
int showCache(quint64 uid, bool clear)
{
    QTextStream &o = out();
    // Has to come before the folder and the size are asked for, so that the answers are for this
    // uid.
    NuvNetworkAccessManager::setCacheFolderForUid(uid);
    const QString root = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString user = root + QLatin1Char('/') + QString::number(uid);
    o << "cache root:     " << root << "\n";
    o << "cache folder:   " << NuvNetworkAccessManager::getCacheDirectory() << "\n";
    o << "maximum size:   " << NuvNetworkAccessManager::getMaximumCacheSize() << " bytes\n";

    // Local time to the second, fourteen digits, for the preview. After a clear the folder is read
    // back from the manager instead, as the clock may have moved on.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    const QStringList stale = staleEntries(user, stamp);
    if (!clear) {
        o << "a clear would:  switch to " << user << "/" << stamp << "\n";
        o << "                then delete in " << user << ": "
          << (stale.isEmpty() ? QStringLiteral("(nothing)") : stale.join(QLatin1Char(' '))) << "\n";
        o << "(nothing changed; add --clear to do it)\n";
        o.flush();
        return 0;
    }
    // The uid and the flag are both in place before getCacheDirectory() is called again below, so
    // that call already sees the request.
    NuvSettings *settings = NuvSettings::instance(QString());
    settings->setClearCacheUserId(uid);
    settings->setNewCacheFolder(true);
    // No other manager of this process uses the old folder: no need to wait.
    NuvNetworkAccessManager::setStaleCacheCleanupDelay(0);
    const QString folder = NuvNetworkAccessManager::getCacheDirectory();
    // Blocks until the tasks of the global pool have ended; otherwise the listing below could show
    // entries that a task is still deleting.
    QThreadPool::globalInstance()->waitForDone();
    QDir().mkpath(folder);
    o << "cleared:        now " << folder << "\n";
    o << "left in " << user << ": " << staleEntries(user, QString()).join(QLatin1Char(' ')) << "\n";
    o.flush();
    return 0;
}

int run(const QCommandLineParser &p)
{
    const Command &self = *findCommand(QStringLiteral("cache"));
    if (const int bad = checkArgumentCount(self, p, 0, 0))
        return bad;
    const QStringList uid = p.values(QStringLiteral("uid"));
    // values() returns each occurrence of the option, so this one test turns down both a missing
    // and a repeated --uid.
    if (uid.size() != 1)
        return usageError(self, QStringLiteral("--uid N is needed once"));
    bool ok = false;
    // Text, a minus sign or a number beyond 64 bits clears ok; 0 is accepted.
    const quint64 value = uid.first().toULongLong(&ok);
    if (!ok)
        return usageError(self, QStringLiteral("--uid takes an unsigned whole number"));
    return showCache(value, p.isSet(QStringLiteral("clear")));
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("cache");
    c.usage = QStringLiteral("cache --uid N [--clear]");
    c.summary = QStringLiteral("this program's disk-cache folder for a user, and what a clear "
                               "would delete (done only with --clear)");
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("uid"), QStringLiteral("The user id."), QStringLiteral("N") });
        p.addOption({ QStringLiteral("clear"), QStringLiteral("Do the clear.") });
    };
    c.exec = run;
    c.tour = [] { showCache(42, false); };
    c.tourOrder = 42;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
