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

#include <functional>
#include <memory>
#include <vector>

class NuvNetworkAccessManager;
class QFile;
class QTimer;
class FileDownloaderPrivate;

/**
 * FileDownloader: fetches one HTTP or HTTPS resource into memory or into a
 * file, through a NuvNetworkAccessManager of its own.
 *
 * Files: the body is written to "<location>.partial" while it runs. A file
 * already at the location stays as it is until the new body is complete and
 * verified (MD5 and SHA-256, when set); then the partial file replaces it in
 * one rename. A location that exists but is not a regular file (a folder, a
 * device, a socket) is refused with LocationNotFileError before anything is
 * written. A failed download removes its partial file, except where resuming
 * keeps it (see setResumeEnabled()).
 *
 * The partial file and the resume record are opened as the regular files
 * they are: a link at either name is not followed, a FIFO never blocks. A
 * partial file that is no regular file is refused with LocationNotFileError
 * (a record that is none is taken as absent), and the name is checked to
 * still hold the file written before it is moved into place. The partial
 * file is locked for the whole download (Linux: an advisory lock): a second
 * download of the same location, in this process or another, fails at once
 * with PartialFileBusyError and writes nothing.
 *
 * Memory: the body is asked for and stored as the server sends it, without
 * compression ("Accept-Encoding: identity"): a server that compresses anyway
 * gets its compressed bytes stored, never inflated, so a small compressed
 * reply cannot grow into gigabytes in memory. The reply keeps a bounded read
 * buffer.
 *
 * The HTTP disk cache: the file on disk is its own copy, so a download is
 * neither answered from the manager's disk cache nor stored into it, and
 * every start asks the server. Only a start that asks for PreferCache or
 * AlwaysCache uses the cache (and stores its body there); even then an
 * entry whose body is compressed (a Content-Encoding other than identity)
 * is removed and not used, and an entry that fails an expected checksum is
 * removed, so the next start asks the server.
 *
 * Redirects (301, 302, 303, 305, 307; not 308) are followed by hand, at most
 * 10 in a row, and only to http or https, never from https down to http;
 * other targets end with RedirectRefusedError. A relative target is resolved
 * against the URL that answered.
 *
 * Without a rate limit the body is read as it arrives (each readyRead
 * drains the reply's bounded read buffer); the expected checksums are
 * computed as the bytes are stored (for a file, on a thread of their own),
 * so checking them at the end costs one comparison.
 * With a rate limit the reads are paced to about that many bytes per second
 * until the whole body has been read, and the reply buffers at most two
 * seconds' worth.
 *
 * A body shorter than its Content-Length ends with RemoteHostClosedError.
 * Limits of Qt's HTTP code that the downloader cannot see past: a chunked
 * body with invalid chunk sizes is ended early by Qt without an error, and
 * looks complete (set an expected checksum, which then fails); a reply with
 * a flood of headers (100,000) keeps the downloader's thread busy inside Qt
 * for over a minute before any signal comes, so no timeout of the
 * downloader's can end it (create the downloader on a worker thread when
 * the server is not trusted).
 *
 * Start with the download() signal, stop with abort(). Each outcome is
 * reported once: finished(), or error() with one of ErrorCode or a
 * QNetworkReply::NetworkError value ("Network error: <code>"). Both are
 * emitted when the downloader no longer touches the reply, so a receiver
 * may delete the downloader (delete or deleteLater) in its slot.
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
        /// "redirect refused": a redirect to a scheme other than http or
        /// https, or from https to http; it is not followed.
        RedirectRefusedError = 1006,
        /// "location is not a regular file": something other than a file
        /// (a folder, a device, a socket) is at the location; nothing was
        /// written and no request sent.
        LocationNotFileError = 1007,
        /// "download stalled": no body byte arrived for the stall timeout.
        StallTimeoutError = 1008,
        /// "unexpected partial reply": a 206 to a request for the whole
        /// body, or a 206 body whose length differs from its Content-Range.
        PartialReplyError = 1009,
        /// "reply body larger than N bytes": an in-memory body beyond
        /// maximumBodySize().
        BodyTooLargeError = 1010,
        /// "download too slow": below the low-speed limit for its time.
        LowSpeedError = 1011,
        /// "partial file in use": another download (of this process or
        /// another) writes "<location>.partial"; nothing was written.
        PartialFileBusyError = 1012,
        /// "invalid checksum": the expected MD5 or SHA-256 given is no
        /// checksum of that kind; no request was sent.
        InvalidChecksumError = 1013,
    };
    Q_ENUM(ErrorCode)

    /// Redirects followed in a row before TooManyRedirectsError.
    static constexpr int maximumRedirects = 10;
    /// The default bound of an in-memory body: 256 MiB.
    static constexpr qint64 defaultMaximumBodySize = qint64(256) << 20;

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
    /// Refused with a warning while a download runs: the running download
    /// keeps its location.
    void setFileLocation(const QString &path);
    QString fileLocation() const;
    /// Expected MD5 of the body as hexadecimal text (either case); empty: no
    /// check. On a mismatch error(ChecksumMismatchError) replaces finished().
    /// A text that is not 32 hexadecimal digits is refused with a warning,
    /// and every start fails at once with InvalidChecksumError until a
    /// valid (or empty) one is set.
    void setFileMd5(QByteArray md5);
    /// Expected SHA-256 of the body as hexadecimal text (either case); empty:
    /// no check. Like the MD5 check, and both may be set: on a mismatch
    /// error(ChecksumMismatchError), and the location is left untouched.
    /// Not 64 hexadecimal digits: refused as for setFileMd5().
    void setExpectedSha256(const QByteArray &hex);
    /// The largest body an in-memory download holds (defaultMaximumBodySize
    /// unless set; values below 1 restore it). A longer body, or a longer
    /// announced Content-Length, ends the download with BodyTooLargeError.
    /// File downloads have no such bound.
    void setMaximumBodySize(qint64 bytes);
    qint64 maximumBodySize() const;
    /// Ends a download with error(LowSpeedError) when fewer than
    /// @p bytesPerSecond times @p seconds bytes arrive in any @p seconds
    /// long stretch (checked once per stretch, from the request on). Off by
    /// default; @p bytesPerSecond or @p seconds below 1 turn it off. With a
    /// rate limit the low-speed limit is at most half the rate limit, so the
    /// pacing itself never trips it.
    void setLowSpeedLimit(qint64 bytesPerSecond, int seconds);
    /// Ends a download with error(StallTimeoutError) when no body byte
    /// arrives for @p ms milliseconds (the wait for the reply's headers
    /// included). The rate limit's own pauses never count as a stall.
    /// Default 60000 (60 s); 0 turns the timeout off.
    void setStallTimeout(int ms);
    int stallTimeout() const;
    /// Resuming of file downloads, off by default. When on, a download that
    /// ends with a network error, a stall or an abort keeps its ".partial"
    /// file and, beside it, "<location>.partial.meta" (the URL without user
    /// info, the ETag or Last-Modified date, the total size). The next start
    /// of the same URL to the same location asks for the rest only
    /// ("Range: bytes=N-" with "If-Range") and appends a 206 reply whose
    /// Content-Range starts at N, whose total matches and which carries the
    /// record's validator (the same strong ETag, or the same Last-Modified
    /// date); on a 200, a 416, a Content-Range that does not fit or another
    /// validator (a server that ignores If-Range) it starts over from byte
    /// 0. A 206 body longer or shorter than its range fails. A record that
    /// is not a small regular file, or whose validator could not be sent as
    /// a header value, is void. Without an ETag or Last-Modified date from
    /// the server nothing can be resumed. The checksums cover the whole file
    /// (the kept part is hashed once when the download resumes).
    void setResumeEnabled(bool on);
    bool isResumeEnabled() const;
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
    /// The Content-Length of a response, when it has one; for a resumed
    /// download the size of the whole file.
    void contentLengthChanged(qulonglong size);
    /// In-memory downloads: bytes so far and the buffer size (the announced
    /// length, or the bytes so far without one), with each speed report and
    /// before finished().
    /// File downloads: bytes of the file so far (a resumed download counts
    /// from where it resumed) and the size of the whole file, -1 when
    /// unknown; at most every 100 ms while data comes, and once before
    /// finished() with the final figures (the file's size twice).
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    /// Once a second with speed reporting on: bytes received over the last
    /// ms milliseconds (a window growing to 5 seconds, then sliding). A
    /// resumed download counts from where it resumed.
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
    bool checkHeaders(QNetworkReply *reply);
    bool checkResumeValidator(QNetworkReply *reply) const;
    void forgetCacheEntry();
    void stopWatchdogs();
    void failTooLarge();
    void onLowSpeedCheck();
    void reportFileProgress();
    QNetworkRequest buildRequest() const;
    void sendRequest(const QNetworkRequest &request);
    void copeRedirecting(QNetworkReply *reply);
    bool checkChecksums();
    bool beginHashes();
    void hashChunk(const char *data, qint64 size);
    bool checksumsMatch();
    qint64 readBufferSizeFor() const;
    bool storeChunk(QNetworkReply *reply, qint64 offset, qint64 n);
    void fail(int code, const QString &text);
    void stopSpeedTimer();
    void detachReply();
    bool openPartialFile();
    void failAtStart(int code, const QString &text);
    void prepareResume();
    void onMetaData(QNetworkReply *reply);
    bool acceptResumeReply(QNetworkReply *reply);
    void writeResumeInfo(QNetworkReply *reply, qint64 total);
    void restartFromZero();
    void endPartialFile(int code);
    bool moveIntoPlace();
    void onStallTimeout();
    void saveBufferedBody(QNetworkReply *reply);
    void queueDrain();
    void onReadyRead(QNetworkReply *reply);
    void emitError(int code, const QString &text);
    void emitFinished();
    void deliver(std::function<void()> emission);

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

    const std::unique_ptr<FileDownloaderPrivate> d;
};
