// SPDX-License-Identifier: MIT
#include "NuvNetworkAccessManager.h"

#include "NuvNetworkAccessManager_p.h"

#include "nuvlogging_p.h"
#include "nuvsettings.h"
#include "nuvutils.h"

#include <QCoreApplication>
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
#include <QThreadStorage>
#include <QtConcurrent>

#include <algorithm>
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

// The disk cache of a manager that ended idle, kept per thread and folder
// for the thread's next manager: giving a new cache its folder makes Qt
// create its layout again (18 folders, every one already there), a cost
// that a manager per request would pay each time.
struct SpareCaches {
    QHash<QString, NuvDiskCache *> byFolder;
    ~SpareCaches() { qDeleteAll(byFolder); }
};

// Never destroyed: a thread may end after the statics of the process.
QThreadStorage<SpareCaches *> &spareCaches()
{
    static auto *storage = new QThreadStorage<SpareCaches *>;
    return *storage;
}

void dropApplicationThreadSpares()
{
    if (spareCaches().hasLocalData())
        spareCaches().setLocalData(nullptr); // deletes them
}

NuvDiskCache *takeSpareCache(const QString &folder)
{
    if (!spareCaches().hasLocalData())
        return nullptr;
    NuvDiskCache *spare = spareCaches().localData()->byFolder.take(QDir::cleanPath(folder));
    // A layout removed meanwhile (the user emptied the cache folder) is
    // made again by a new cache only: two looks instead of 18 folders.
    if (spare && !spare->hasLayout()) {
        delete spare;
        spare = nullptr;
    }
    return spare;
}

void keepSpareCache(NuvDiskCache *cache)
{
    QThreadStorage<SpareCaches *> &storage = spareCaches();
    if (!storage.hasLocalData()) {
        storage.setLocalData(new SpareCaches);
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            qAddPostRoutine(dropApplicationThreadSpares);
    }
    NuvDiskCache *&slot = storage.localData()->byFolder[QDir::cleanPath(cache->cacheDirectory())];
    delete slot;
    slot = cache;
}

bool hasRunningReply(const QNetworkAccessManager *manager)
{
    const auto replies
        = manager->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(
        replies.cbegin(), replies.cend(), [](const QNetworkReply *r) { return r->isRunning(); });
}

} // namespace

NuvNetworkAccessManager::NuvNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    const QString folder = getCacheDirectory();
    NuvDiskCache *cache = takeSpareCache(folder);
    if (!cache) {
        cache = new NuvDiskCache(this);
        cache->setFolder(folder);
    }
    cache->setMaximumCacheSize(NuvDiskCache::effectiveMaximumSize());
    m_diskCache = cache;
    setCache(m_diskCache); // takes it as its child
    // A redirect reaches the caller as the reply it is: the library's
    // callers and FileDownloader apply their own rules to each hop. Qt 5's
    // default, set for Qt 6, which follows "no less safe" redirects itself.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NuvNetworkAccessManager::copeSslErrors);
}

NuvNetworkAccessManager::~NuvNetworkAccessManager()
{
    // Only a cache that no reply still writes to serves another manager.
    // Qt lets the cache go with the manager's children, never by itself.
    // A manager deleted from another thread than its own (after its thread
    // ended) leaves its cache to the children's deletion.
    if (m_diskCache && m_diskCache->parent() == this && cache() == m_diskCache
        && thread() == QThread::currentThread() && !hasRunningReply(this)) {
        m_diskCache->setParent(nullptr);
        keepSpareCache(static_cast<NuvDiskCache *>(m_diskCache));
    }
}

void NuvNetworkAccessManager::setCacheFolderForUid(quint64 uid)
{
    m_uid = uid;
}

QString NuvNetworkAccessManager::getCacheDirectory()
{
    NuvSettings *settings = NuvSettings::instance(QString());
    QMutexLocker locker(&cacheFolderLock());
    // Asked for before every request of a thread's reused manager: the
    // standard location is looked up once per call, not three times.
    const QString userFolder = userCacheFolder(m_uid);
    QString name;
    if (settings->getClearCacheUserId() == m_uid) {
        name = settings->getCacheFolderName();
        if (settings->isNeedNewCacheFolder()) {
            name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
            const QString path = userFolder + QLatin1Char('/') + name;
            // Not waited for: the job runs on its own.
            (void)QtConcurrent::run(removeStaleCacheFolders, path);
            settings->setNewCacheFolder(false);
            settings->setCacheFolderName(name);
        }
    }
    currentDatedFolders().insert(QDir::cleanPath(userFolder), name);
    return name.isEmpty() ? userFolder : userFolder + QLatin1Char('/') + name;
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
    // HTTP/1.1 unless the request asks for HTTP/2, as Qt 5 does; Qt 6 would
    // offer HTTP/2 to every TLS server.
    if (!request.attribute(QNetworkRequest::Http2AllowedAttribute).isValid())
        copy.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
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
