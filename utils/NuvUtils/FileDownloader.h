// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class NuvNetworkAccessManager;
class QFile;
class QTimer;

/**
 * FileDownloader: fetches one HTTP or HTTPS resource into memory or into a
 * file, through a NuvNetworkAccessManager of its own.
 *
 * A file download is written to "<location>.partial" while it runs; when the
 * body is complete (and, with an expected MD5, verified) that file is moved to
 * the location. A file already at the location is deleted when the download
 * starts. Every start begins from an empty body.
 *
 * Redirects (301, 302, 303, 305, 307; not 308) are followed by hand, at most
 * 10 in a row. The body is pulled by a 50 ms read step armed by readyRead, so
 * a fast stream is read in few large pieces; without a rate limit the reply
 * keeps a bounded read buffer and a full buffer is read at once. With a rate
 * limit the reads are paced to about that many bytes per second until the
 * whole body has been read, and the reply buffers at most two seconds' worth.
 *
 * Start with the download() signal, stop with abort(). Each outcome is
 * reported once: finished(), or error() with one of ErrorCode or a
 * QNetworkReply::NetworkError value ("Network error: <code>").
 *
 * The downloader, its manager, timers and replies live on the thread that
 * created it. download() and abort() may be emitted from another thread
 * (queued); for download() the caller registers
 * QNetworkRequest::CacheLoadControl as a meta-type.
 */
class NUVUTILS_EXPORT FileDownloader : public QObject {
    Q_OBJECT
public:
    /// Codes of error() besides the QNetworkReply::NetworkError values.
    enum ErrorCode {
        OpenFileError = 0, ///< "open file <location> error!": no request was sent
        MemoryError = 1000, ///< "memory error": the in-memory body cannot be held
        ChecksumMismatchError = 1001, ///< "checksum mismatch": the location is left untouched
        WriteFileError = 1002, ///< "write file error": a chunk could not be written
        RenameFileError = 1003, ///< "rename file error": the file could not be moved into place
        TooManyRedirectsError = 1004, ///< "too many redirects": more than 10 in a row
        NoHttpStatusError = 1005, ///< "no http status": the reply ended without an HTTP status
    };
    Q_ENUM(ErrorCode)

    /// Redirects followed in a row before TooManyRedirectsError.
    static constexpr int maximumRedirects = 10;

    explicit FileDownloader(QObject *parent = nullptr);
    explicit FileDownloader(const QUrl &url, QObject *parent = nullptr);
    FileDownloader(const QUrl &url, const QString &fileLocation, QObject *parent = nullptr);
    /// Aborts a running download (which reports error() with code 5).
    ~FileDownloader() override;

    /// Sets the URL to fetch and resets the checksum retry count.
    void setTargetUrl(const QUrl &url);
    QUrl targetUrl() const;
    /// Downloads into that file from now on; an empty path keeps the body in
    /// memory (downloadedData()). Bodies of 2 GiB and more must go to a file.
    void setFileLocation(const QString &path);
    QString fileLocation() const;
    /// Expected MD5 of the body as hexadecimal text (either case); empty: no
    /// check. On a mismatch error(ChecksumMismatchError) replaces finished().
    void setFileMd5(QByteArray md5);
    /// Rate limit in bytes per second; 0 (and any negative value) means none.
    /// Takes effect at once on a running download.
    void setDownloadLimit(qint64 bytesPerSecond);
    /// Turns the once-a-second downloadSpeed() report on or off. Call it
    /// before download(), not while a download runs.
    void setCalcSpeed(bool on);

    /// The body of an in-memory download.
    QByteArray downloadedData() const;
    /// Text of the last error.
    QString errorString() const;
    /// True while a request is in flight.
    bool isRunning() const;

signals:
    /// The Content-Length of a response, when it has one.
    void contentLengthChanged(qulonglong size);
    /// In-memory downloads: bytes so far and the buffer size (the announced
    /// length, or the bytes so far without one).
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    /// Once a second with speed reporting on: bytes received over the last
    /// ms milliseconds (a window growing to 5 seconds, then sliding).
    void downloadSpeed(qint64 bytes, qint64 ms);
    /// The body is complete (and verified, and in place for a file).
    void finished();
    /// Every response seen, redirects included.
    void signalLogResponse(
        int code, bool fromCache, QUrl url, QList<QNetworkReply::RawHeaderPair> rawHeader);
    void error(int errorCode, const QString &errorString);
    /// TLS errors that the manager does not tolerate; the reply then fails.
    void signalUnexpectedSslError(QList<int> sslErrors);
    /// Starts (or restarts) the download.
    void download(
        QNetworkRequest::CacheLoadControl cacheLoadControl = QNetworkRequest::PreferNetwork);
    /// Aborts a running download.
    void abort();

private slots:
    void startDownload(QNetworkRequest::CacheLoadControl cacheLoadControl);
    void abortDownload();
    void retryDownload();
    void copeZeroByteFile(QNetworkReply *reply);
    void onGetReply(QNetworkReply *reply);
    void onGetPartialContent();
    void copeError(QNetworkReply::NetworkError code);
    void scheduleTransfer();
    void cancelScheduleTransfer();
    void calcSpeed();
    void parseContentSize();

private:
    void init();
    void copeRedirecting(QNetworkReply *reply);
    QByteArray getDataMd5() const;
    qint64 readBufferSizeFor() const;
    bool storeChunk(QNetworkReply *reply, qint64 offset, qint64 n);
    void fail(int code, const QString &text);
    void stopSpeedTimer();
    void detachReply();

    NuvNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    qint64 m_downloadLimit = 0;
    QElapsedTimer m_limitClock;
    bool m_transferScheduled = false;
    QTimer *m_transferTimer = nullptr;
    QUrl m_targetUrl;
    QString m_fileLocation;
    QByteArray m_fileMd5;
    QByteArray m_downloadedData;
    std::shared_ptr<QFile> m_partialFile;
    qint32 m_retryCount = 0;
    bool m_calcSpeed = false;
    qint64 m_bytesReceived = 0;
    QPointer<QTimer> m_speedTimer;
    std::vector<QPair<QDateTime, qint64>> m_speedSamples;
    QString m_errorString;

    // The current reply has reached its outcome (finished() or error()).
    bool m_replyDone = false;
    // Redirects followed in a row, and whether the next start follows one.
    int m_redirectCount = 0;
    bool m_followingRedirect = false;
    // A full read buffer is waiting for its queued drain.
    bool m_drainQueued = false;
    // Reused between reads of a file download.
    QByteArray m_chunk;
};
