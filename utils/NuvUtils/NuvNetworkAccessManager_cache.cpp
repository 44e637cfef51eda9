// SPDX-License-Identifier: MIT
//
// Implementation notes.
//
// The size record of a folder is kept exact by measuring the one file an
// operation touches before and after it: QNetworkDiskCache names the file
// of a URL after the SHA-1 of the URL without password and fragment (the
// first 8 bytes, little-endian, in base 36, cut to 8 characters, in the
// subfolder of the last character modulo 16, below "data8/"). A walk, when
// it runs inside an operation, already saw that operation's removals.
//
// That file name is Qt's private rule (QNetworkDiskCachePrivate::uniqueFileName
// in Qt 5.15), mirrored in filePathFor(). Should a Qt release change it, the
// measured file is never there and the record drifts from the folder:
// tst_nuvdiskcache's recordedSizeMatchesTheWalk compares the two and fails.
// The same name lets a lookup or removal of a URL without a file end after
// one look (every request asks, and most replies of an API are not kept);
// with a changed rule no entry would ever be found, which the tests that
// answer requests from the cache would show at once.
#include "NuvNetworkAccessManager_p.h"

#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMultiMap>
#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent>

#include <atomic>
#include <cstring>

namespace {

struct FolderRecord {
    qint64 size = -1; // -1: not known yet
    bool walking = false;
    qint64 deltaDuringWalk = 0; // changes made while a background walk runs
    QDeadlineTimer nextRefresh;
};

struct Registry {
    QMutex lock;
    QHash<QString, FolderRecord> folders;
};

Registry &registry()
{
    static Registry r;
    return r;
}

std::atomic<qint64> s_maximumOverride { 0 };
std::atomic<int> s_refreshMs { 10 * 60 * 1000 };

const QLatin1String kCacheSuffix(".d");

QString normalized(const QString &folder)
{
    QString path = QDir(folder).absolutePath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The cache files of @p folder, oldest first, and their total size.
qint64 scan(const QString &folder, QMultiMap<QDateTime, QString> *byAge)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(kCacheSuffix))
            continue;
        const QFileInfo info = it.fileInfo();
        total += info.size();
        if (byAge) {
            const QDateTime born = info.fileTime(QFileDevice::FileBirthTime);
            byAge->insert(
                born.isValid() ? born : info.fileTime(QFileDevice::FileMetadataChangeTime), path);
        }
    }
    return total;
}

// Runs on Qt's global thread pool.
void backgroundWalk(const QString &folder)
{
    const qint64 total = scan(folder, nullptr);
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    FolderRecord &record = r.folders[folder];
    record.size = std::max<qint64>(0, total + record.deltaDuringWalk);
    record.deltaDuringWalk = 0;
    record.walking = false;
    record.nextRefresh = QDeadlineTimer(s_refreshMs.load());
}

// Starts a background walk unless one runs; call with the lock held.
void startWalk(const QString &folder, FolderRecord &record)
{
    if (record.walking)
        return;
    record.walking = true;
    record.deltaDuringWalk = 0;
    // Not waited for: the job runs on its own.
    (void)QtConcurrent::run(backgroundWalk, folder);
}

} // namespace

NuvDiskCache::NuvDiskCache(QObject *parent)
    : QNetworkDiskCache(parent)
{
}

NuvDiskCache::~NuvDiskCache() = default;

void NuvDiskCache::setFolder(const QString &folder)
{
    setCacheDirectory(folder);
    m_folder = normalized(cacheDirectory());
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    FolderRecord &record = r.folders[m_folder];
    if (record.size < 0)
        startWalk(m_folder, record);
}

bool NuvDiskCache::hasLayout() const
{
    // Qt's layout (QNetworkDiskCachePrivate::prepareLayout): "prepared/"
    // and "data8/" with the sixteen subfolders below it.
    return !m_folder.isEmpty() && QFileInfo(m_folder + QLatin1String("prepared")).isDir()
        && QFileInfo(m_folder + QLatin1String("data8/f")).isDir();
}

void NuvDiskCache::notePreferCache(const QUrl &url)
{
    // Bounded: requests that never produce a reply to store leave theirs.
    if (m_preferCache.size() > 1000)
        m_preferCache.clear();
    m_preferCache.insert(url);
}

QIODevice *NuvDiskCache::prepare(const QNetworkCacheMetaData &metaData)
{
    bool etag = false;
    const auto headers = metaData.rawHeaders();
    for (const auto &header : headers)
        etag = etag || header.first.compare("ETag", Qt::CaseInsensitive) == 0;
    const bool preferred = m_preferCache.remove(metaData.url());
    // Without an expiry or a validator Qt never answers from the entry,
    // unless the request prefers the cache: writing it is wasted work.
    if (!metaData.expirationDate().isValid() && !metaData.lastModified().isValid() && !etag
        && !preferred)
        return nullptr;
    QIODevice *device = QNetworkDiskCache::prepare(metaData);
    if (device)
        m_pending.insert(device, metaData.url());
    return device;
}

void NuvDiskCache::insert(QIODevice *device)
{
    const QUrl url = m_pending.take(device);
    const QString path = filePathFor(url);
    const qint64 before = path.isEmpty() ? 0 : fileSize(path);
    m_walked = false;
    QNetworkDiskCache::insert(device);
    const qint64 after = path.isEmpty() ? 0 : fileSize(path);
    qint64 size = -1;
    if (m_walked) {
        // The walk ran after the old file was removed, before the new one
        // was in place.
        Registry &r = registry();
        QMutexLocker locker(&r.lock);
        size = r.folders[m_folder].size = m_walkResult + after;
    } else {
        size = addDelta(after - before);
    }
    // A large entry (a body streamed without Content-Length) may carry the
    // folder past its maximum: evict now, not at the next insert.
    if (size >= maximumCacheSize())
        expire();
}

QNetworkCacheMetaData NuvDiskCache::metaData(const QUrl &url)
{
    // Asked before every request. Without a file and without the entry the
    // base class holds in memory the answer is "none", which one look
    // gives; the base class would hash the URL again and try to open it,
    // and the name worked out here serves the removals that follow.
    if (url != m_lastReadUrl) {
        const QString path = filePathFor(url);
        if (!path.isEmpty() && !QFileInfo::exists(path))
            return QNetworkCacheMetaData();
    }
    const QNetworkCacheMetaData found = QNetworkDiskCache::metaData(url);
    // The base class keeps the entry it read, under the URL it holds.
    if (found.isValid())
        m_lastReadUrl = found.url();
    return found;
}

QIODevice *NuvDiskCache::data(const QUrl &url)
{
    QIODevice *device = QNetworkDiskCache::data(url);
    if (device)
        m_lastReadUrl = url;
    return device;
}

bool NuvDiskCache::remove(const QUrl &url)
{
    // Removing a URL also cancels its insertion in progress.
    int cancelled = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it.value() == url) {
            it = m_pending.erase(it);
            ++cancelled;
        } else {
            ++it;
        }
    }
    if (cancelled > 1)
        m_hiddenInsertion = true;
    const QString path = filePathFor(url);
    // Qt removes the URL of every reply that prepare() declined, which on
    // an API nearly always has no file: then one look settles it, where the
    // base class would hash the URL again, look, try to unlink, and this
    // function measure the file twice. Only when nothing else would change:
    // no insertion to cancel, no entry the base class holds in memory.
    if (cancelled == 0 && !m_hiddenInsertion && !path.isEmpty() && url != m_lastReadUrl
        && !QFileInfo::exists(path))
        return false;
    const qint64 before = path.isEmpty() ? 0 : fileSize(path);
    const bool removed = QNetworkDiskCache::remove(url);
    addDelta((path.isEmpty() ? 0 : fileSize(path)) - before);
    return removed;
}

void NuvDiskCache::clear()
{
    // The base class clears by expiring with a maximum of 0: expire() walks
    // and records what is left.
    QNetworkDiskCache::clear();
}

qint64 NuvDiskCache::cacheSize() const
{
    {
        Registry &r = registry();
        QMutexLocker locker(&r.lock);
        const qint64 size = r.folders.value(m_folder).size;
        if (size >= 0)
            return size;
    }
    return QNetworkDiskCache::cacheSize();
}

qint64 NuvDiskCache::expire()
{
    const qint64 maximum = maximumCacheSize();
    if (m_folder.isEmpty())
        return 0;
    Registry &r = registry();
    {
        QMutexLocker locker(&r.lock);
        FolderRecord &record = r.folders[m_folder];
        if (record.size >= 0 && record.size < maximum) {
            if (record.nextRefresh.hasExpired())
                startWalk(m_folder, record);
            return record.size;
        }
        // Still being measured: the walk's result and the changes made
        // meanwhile will be added up.
        if (record.size < 0 && record.walking && maximum > 0)
            return record.deltaDuringWalk;
    }
    // At the limit (or a clear): walk, and evict the oldest entries.
    QMultiMap<QDateTime, QString> byAge;
    qint64 total = scan(m_folder, &byAge);
    if (total >= maximum) {
        const qint64 goal = maximum / 10 * 9;
        for (auto it = byAge.cbegin(); it != byAge.cend() && total >= goal && total > 0; ++it) {
            const qint64 size = fileSize(it.value());
            if (QFile::remove(it.value()))
                total -= size;
        }
    }
    QMutexLocker locker(&r.lock);
    FolderRecord &record = r.folders[m_folder];
    record.size = total;
    record.nextRefresh = QDeadlineTimer(s_refreshMs.load());
    m_walked = true;
    m_walkResult = total;
    return total;
}

// Mirrors QNetworkDiskCachePrivate::uniqueFileName (see the notes above).
QString NuvDiskCache::filePathFor(const QUrl &url) const
{
    if (!url.isValid() || m_folder.isEmpty())
        return QString();
    // Qt removes the URL of a reply it does not store several times over;
    // the name depends on nothing but the URL and the folder.
    if (url == m_lastPathUrl && m_folder == m_lastPathFolder)
        return m_lastPath;
    QUrl clean = url;
    clean.setPassword(QString());
    clean.setFragment(QString());
    const QByteArray hash = QCryptographicHash::hash(clean.toEncoded(), QCryptographicHash::Sha1);
    qint64 head = 0;
    std::memcpy(&head, hash.constData(), sizeof head);
    const QByteArray id = QByteArray::number(head, 36).left(8);
    const uint sub = uint(uchar(id.at(id.size() - 1))) % 16;
    m_lastPathUrl = url;
    m_lastPathFolder = m_folder;
    m_lastPath = m_folder + QLatin1String("data8/") + QString::number(sub, 16) + QLatin1Char('/')
        + QString::fromLatin1(id) + kCacheSuffix;
    return m_lastPath;
}

qint64 NuvDiskCache::addDelta(qint64 delta)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    FolderRecord &record = r.folders[m_folder];
    if (record.walking)
        record.deltaDuringWalk += delta;
    if (record.size >= 0)
        record.size = std::max<qint64>(0, record.size + delta);
    return record.size;
}

qint64 NuvDiskCache::recordedSize(const QString &folder)
{
    Registry &r = registry();
    QMutexLocker locker(&r.lock);
    return r.folders.value(normalized(folder)).size;
}

qint64 NuvDiskCache::walkedSize(const QString &folder)
{
    return scan(normalized(folder), nullptr);
}

void NuvDiskCache::setMaximumSizeOverride(qint64 bytes)
{
    s_maximumOverride = bytes;
}

qint64 NuvDiskCache::effectiveMaximumSize()
{
    const qint64 override = s_maximumOverride.load();
    return override > 0 ? override : NuvNetworkAccessManager::getMaximumCacheSize();
}

void NuvDiskCache::setRefreshInterval(int ms)
{
    s_refreshMs = ms;
}
