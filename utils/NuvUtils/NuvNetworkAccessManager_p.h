// SPDX-License-Identifier: MIT
//
// The disk cache behind NuvNetworkAccessManager. Not installed.
#pragma once

#include "nuvutils_export.h"

#include <QHash>
#include <QNetworkDiskCache>
#include <QSet>
#include <QString>
#include <QUrl>

/**
 * The per-user disk cache of one manager.
 *
 * QNetworkDiskCache does not know its size when it is made: the first
 * reply it stores walks and stats every file of the folder, so with one
 * manager per request the cost of a request grew with the number of cached
 * entries. Here the size of each folder is one process-wide record, taken
 * once by a walk off the request path and kept current by every cache
 * object on that folder (insert, remove, metadata update, clear); a walk
 * runs again only when the record reaches the maximum (it then evicts the
 * oldest entries down to 90%), and now and then in the background, to pick
 * up what other processes changed.
 *
 * Replies that no request could be served from (no expiry, no
 * Last-Modified, no ETag, and the request did not prefer the cache) are
 * not written at all.
 */
class NUV_AUTOTEST_EXPORT NuvDiskCache : public QNetworkDiskCache {
    Q_OBJECT
public:
    explicit NuvDiskCache(QObject *parent = nullptr);
    ~NuvDiskCache() override;

    /// Sets the folder (creating its layout) and joins its size record.
    void setFolder(const QString &folder);
    /// The request for @p url asked to prefer the cache: its reply is
    /// stored even without expiry or validators.
    void notePreferCache(const QUrl &url);
    /// Whether the folder layout that setFolder() made is still there (the
    /// folder of prepared entries and the data folder).
    bool hasLayout() const;

    QNetworkCacheMetaData metaData(const QUrl &url) override;
    QIODevice *data(const QUrl &url) override;
    QIODevice *prepare(const QNetworkCacheMetaData &metaData) override;
    void insert(QIODevice *device) override;
    bool remove(const QUrl &url) override;
    void clear() override;
    qint64 cacheSize() const override;

    // for the library's tests and benchmarks

    /// The size the process believes @p folder has (-1: not known yet).
    static qint64 recordedSize(const QString &folder);
    /// What a full walk of @p folder finds: the bytes of its cache files.
    static qint64 walkedSize(const QString &folder);
    /// Replaces NuvNetworkAccessManager::getMaximumCacheSize() for caches
    /// made afterwards (0: no replacement).
    static void setMaximumSizeOverride(qint64 bytes);
    static qint64 effectiveMaximumSize();
    /// Interval of the background walk that picks up other processes'
    /// changes (10 minutes by default).
    static void setRefreshInterval(int ms);

protected:
    qint64 expire() override;

private:
    QString filePathFor(const QUrl &url) const;
    /// Returns the recorded size afterwards (-1: not known yet).
    qint64 addDelta(qint64 delta);

    QString m_folder;
    QHash<QIODevice *, QUrl> m_pending;
    QSet<QUrl> m_preferCache;
    /// The URL whose entry the base class may hold in memory (it keeps the
    /// last one read); removing it must go through the base class.
    QUrl m_lastReadUrl;
    /// An insertion of the base class that remove() could not see (two
    /// for one URL, of which the base class cancels only the first).
    bool m_hiddenInsertion = false;
    /// The last file name worked out, for the URL and folder beside it.
    mutable QUrl m_lastPathUrl;
    mutable QString m_lastPathFolder;
    mutable QString m_lastPath;
    bool m_walked = false;
    qint64 m_walkResult = 0;
};
