// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSslError>

class QNetworkDiskCache;

/**
 * NuvNetworkAccessManager: the library's network access manager.
 *
 * Over QNetworkAccessManager it adds:
 * - a 512 MiB disk cache in a folder of the signed-in user,
 *   <CacheLocation>/<uid>, or <CacheLocation>/<uid>/<yyyyMMddhhmmss> once
 *   that user has cleared the cache; a clear moves the user to a fresh
 *   dated folder and a background job deletes everything else in the user
 *   folder a little later;
 * - the suffix " QNAM/<Qt version>" on the User-Agent of every request,
 *   after NuvUtils::convertUserAgent(); a User-Agent text that holds a line
 *   break is dropped with a warning (it would smuggle headers in);
 * - redirects are not followed (ManualRedirectPolicy, on Qt 6 as on Qt 5):
 *   a 3xx reply finishes as it is, and the caller decides;
 * - HTTP/1.1 only, unless a request sets Http2AllowedAttribute itself;
 * - a TLS-error policy: errors whose codes are all in the tolerated set
 *   are ignored, exactly those errors and for the certificate that raised
 *   them, so another certificate of the same host and port is checked
 *   again; otherwise signalSslErrors() carries the other codes (each once)
 *   and the reply fails.
 *
 * The disk cache. Creating a manager costs the same however full the
 * cache folder is: the size of each folder is one record of the process,
 * measured once in the background and kept current by every manager on
 * that folder; at the maximum the oldest entries are evicted down to 90%.
 * Replies that no request could be served from (no expiry, no
 * Last-Modified, no ETag, and the request did not ask for PreferCache or
 * AlwaysCache) are not stored: the service's JSON replies never are.
 * The cache object of a manager destroyed idle is kept for the next
 * manager of the same thread and folder (its folder layout is then not
 * made again); a manager destroyed with replies running keeps its cache.
 *
 * The cache folder is fixed when a manager is constructed. Use a manager on
 * the thread that constructed it. Folder switches and the stale-folder
 * clean-up are safe from any thread; a clean-up never deletes the folder
 * that is current when it runs.
 */
class NUVUTILS_EXPORT NuvNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit NuvNetworkAccessManager(QObject *parent = nullptr);
    ~NuvNetworkAccessManager() override;

    /// The user whose cache folder managers constructed afterwards use.
    /// Set it before other threads construct managers.
    static void setCacheFolderForUid(quint64 uid);
    /// The cache folder for the current user id. When that user asked for a
    /// clear (settings flag raised), switches to a new dated folder, records
    /// it, lowers the flag and starts the deletion of the stale folders.
    static QString getCacheDirectory();
    /// 536870912 (512 MiB).
    static qint64 getMaximumCacheSize();

    /// The QSslError::SslError codes that are let pass; empty by default.
    /// Thread-safe; affects TLS errors reported after the call.
    static void setToleratedSslErrors(const QSet<int> &codes);
    static QSet<int> toleratedSslErrors();

    /// Delay in milliseconds before the stale cache folders of a clear are
    /// deleted (5000 by default), so that managers still writing into the
    /// old folder can finish.
    static void setStaleCacheCleanupDelay(int ms);
    static int staleCacheCleanupDelay();

signals:
    /// The codes of the unexpected TLS errors of one reply, each once.
    void signalSslErrors(const QList<int> &errors);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op,
        const QNetworkRequest &request, QIODevice *outgoingData) override;

private slots:
    void copeSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    QNetworkDiskCache *m_diskCache = nullptr;
    static quint64 m_uid;
};
