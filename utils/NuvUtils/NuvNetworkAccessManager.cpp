// SPDX-License-Identifier: MIT
#include "NuvNetworkAccessManager.h"

#include "NuvNetworkAccessManager_p.h"

#include "nuvlogging_p.h"
#include "nuvsettings.h"
#include "nuvutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

#include <atomic>

quint64 NuvNetworkAccessManager::m_uid = 0;

namespace {

struct ToleratedSslErrors {
    QMutex lock;
    QSet<int> codes;
};

ToleratedSslErrors &tolerated()
{
    static ToleratedSslErrors t;
    return t;
}

std::atomic<int> s_cleanupDelayMs { 5000 };

const char HttpUserAgent[] = "User-Agent";

// The cache-folder bookkeeping of the settings is read and changed by every
// thread that builds a manager; this lock makes each switch one step. It
// also guards the folder that is current for each user folder, which a
// clean-up job must never delete.
QMutex &cacheFolderLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QString> &currentDatedFolders()
{
    static QHash<QString, QString> folders;
    return folders;
}

QString currentDatedFolder(const QString &userFolder)
{
    QMutexLocker locker(&cacheFolderLock());
    return currentDatedFolders().value(QDir::cleanPath(userFolder));
}

QString userCacheFolder(quint64 uid)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')
        + QString::number(uid);
}

// Runs on a pool thread after a clear. The delay lets managers that still
// use the old folder finish their writes first.
void removeStaleCacheFolders(const QString &path)
{
    if (path.isEmpty())
        return;
    QThread::msleep(static_cast<unsigned long>(std::max(0, s_cleanupDelayMs.load())));
    const QFileInfo current(path);
    QDir userFolder = current.dir();
    if (!userFolder.exists())
        return;
    const QString keep = current.fileName();
    // A later clear may have switched to a newer folder while this job
    // slept: that one is in use and stays too.
    const QString inUse = currentDatedFolder(userFolder.path());
    const QFileInfoList entries
        = userFolder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // A link is removed itself, never followed: its target is not ours.
        if (entry.isDir() && !entry.isSymLink()) {
            if (entry.fileName().compare(keep, Qt::CaseInsensitive) != 0
                && entry.fileName().compare(inUse, Qt::CaseInsensitive) != 0)
                QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

} // namespace

NuvNetworkAccessManager::NuvNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , m_diskCache(new NuvDiskCache(this))
{
    auto *cache = static_cast<NuvDiskCache *>(m_diskCache);
    cache->setMaximumCacheSize(NuvDiskCache::effectiveMaximumSize());
    cache->setFolder(getCacheDirectory());
    setCache(m_diskCache);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NuvNetworkAccessManager::copeSslErrors);
}

NuvNetworkAccessManager::~NuvNetworkAccessManager() = default;

void NuvNetworkAccessManager::setCacheFolderForUid(quint64 uid)
{
    m_uid = uid;
}

QString NuvNetworkAccessManager::getCacheDirectory()
{
    NuvSettings *settings = NuvSettings::instance(QString());
    QMutexLocker locker(&cacheFolderLock());
    QString name;
    if (settings->getClearCacheUserId() == m_uid) {
        name = settings->getCacheFolderName();
        if (settings->isNeedNewCacheFolder()) {
            name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
            const QString path = userCacheFolder(m_uid) + QLatin1Char('/') + name;
            QtConcurrent::run(removeStaleCacheFolders, path);
            settings->setNewCacheFolder(false);
            settings->setCacheFolderName(name);
        }
    }
    currentDatedFolders().insert(QDir::cleanPath(userCacheFolder(m_uid)), name);
    return name.isEmpty() ? userCacheFolder(m_uid)
                          : userCacheFolder(m_uid) + QLatin1Char('/') + name;
}

qint64 NuvNetworkAccessManager::getMaximumCacheSize()
{
    return 536870912;
}

void NuvNetworkAccessManager::setToleratedSslErrors(const QSet<int> &codes)
{
    QMutexLocker locker(&tolerated().lock);
    tolerated().codes = codes;
}

QSet<int> NuvNetworkAccessManager::toleratedSslErrors()
{
    QMutexLocker locker(&tolerated().lock);
    return tolerated().codes;
}

void NuvNetworkAccessManager::setStaleCacheCleanupDelay(int ms)
{
    s_cleanupDelayMs = ms;
}

int NuvNetworkAccessManager::staleCacheCleanupDelay()
{
    return s_cleanupDelayMs;
}

QNetworkReply *NuvNetworkAccessManager::createRequest(
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QString ua = request.header(QNetworkRequest::UserAgentHeader).toString();
    ua = NuvUtils::convertUserAgent(ua);
    ua += QStringLiteral(" QNAM/") + QLatin1String(QT_VERSION_STR);
    QNetworkRequest copy(request);
    copy.setHeader(QNetworkRequest::UserAgentHeader, ua);
    const int load = request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt();
    if (load == QNetworkRequest::PreferCache || load == QNetworkRequest::AlwaysCache)
        static_cast<NuvDiskCache *>(m_diskCache)->notePreferCache(request.url());
    if (ua.contains(QLatin1Char('\r')) || ua.contains(QLatin1Char('\n')) || ua.contains(QChar())) {
        // A line break would end the header early and put the rest on the
        // wire as headers of their own.
        qCWarning(nuvNetwork) << "User-Agent refused: it holds a line break; the request goes "
                                 "without it";
        copy.setRawHeader(HttpUserAgent, QByteArray());
    }
    qCDebug(nuvNetwork).noquote() << QStringLiteral("url: ") + NuvLog::url(request.url());
    return QNetworkAccessManager::createRequest(op, copy, outgoingData);
}

void NuvNetworkAccessManager::copeSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    qCDebug(nuvNetwork) << "NuvNetworkAccessManager::copeSslErrors";
    QSet<int> codes;
    for (const QSslError &error : errors)
        codes.insert(int(error.error()));
    const QList<int> remaining = codes.subtract(toleratedSslErrors()).values();
    if (remaining.isEmpty()) {
        qCDebug(nuvNetwork) << "errors are in whitelist, so ignore these ssl errors";
        // Exactly these errors, for the certificate that raised them: the
        // form without arguments is remembered by the connection and would
        // let any later certificate of that host and port pass unchecked.
        if (reply)
            reply->ignoreSslErrors(errors);
    } else {
        qCWarning(nuvNetwork) << "contains unexpected ssl errors";
        QString text = QStringLiteral("SslError: ");
        for (int code : remaining)
            text += QString::number(code) + QLatin1String("  ")
                + QSslError(QSslError::SslError(code)).errorString();
        qCDebug(nuvNetwork).noquote() << text;
        emit signalSslErrors(remaining);
    }
    qCDebug(nuvNetwork) << "NuvNetworkAccessManager::copeSslErrors"
                        << "end";
}
