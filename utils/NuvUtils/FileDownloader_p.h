// SPDX-License-Identifier: MIT
//
// Internals of FileDownloader: its private state, shared by the sources of
// the class, and the knobs that only the tests turn.
#pragma once

#include "FileDownloader.h"
#include "nuvutils_export.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <limits>
#include <memory>
#include <vector>

class QNetworkReply;
class QTimer;

namespace NuvDownload {

/// Interval of the speed report in milliseconds (1000 unless changed), for
/// the timers that setCalcSpeed() makes from now on. Tests shorten it so
/// that they need not wait whole seconds; @p ms below 1 restores 1000.
NUV_AUTOTEST_EXPORT void setSpeedReportPeriod(int ms);
NUV_AUTOTEST_EXPORT int speedReportPeriod();

} // namespace NuvDownload

namespace NuvDownload {

// Without a rate limit: what the reply may hold before we read it. Each
// readyRead drains it, while Qt's network thread goes on filling it.
constexpr qint64 s_unlimitedReadBuffer = 1024 * 1024;

// A file download moves the body in pieces of this size: each read frees room
// in the reply's buffer for the network thread before the piece is written.
constexpr qint64 s_maxReadPiece = 1024 * 1024;
// Largest body a QByteArray can hold (its size is an int, plus its header).
constexpr qint64 s_maxMemoryBody = std::numeric_limits<int>::max() - 64;

bool isRedirecting(int status);
// A status below 400 and no error: the body is the file's.
bool isGoodStatus(const QNetworkReply *reply);
int httpStatus(const QNetworkReply *reply);
// The file a download to @p location writes while it runs. (A QFile opened
// from a handle forgets its name, so the name is never taken from there.)
QString partialPath(const QString &location);
// Marks the time spent inside one of Qt's reply notifications.
class NotifyScope {
public:
    explicit NotifyScope(int &depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~NotifyScope() { --m_depth; }
    NotifyScope(const NotifyScope &) = delete;
    NotifyScope &operator=(const NotifyScope &) = delete;

private:
    int &m_depth;
};

// A checksum computed as the bytes come.
class StreamHash {
public:
    enum Kind { Md5, Sha256 };
    explicit StreamHash(Kind kind);
    ~StreamHash();
    StreamHash(const StreamHash &) = delete;
    StreamHash &operator=(const StreamHash &) = delete;
    void reset();
    void add(const char *data, qint64 size);
    /// Lower-case hexadecimal; the hash must be reset before further use.
    QByteArray hexResult();

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};

// Feeds the pieces of a file download to its hashes, each on a thread of its
// own, so that hashing runs beside the transfer instead of after each piece.
// A bounded amount waits; add() blocks beyond that.
class HashPipeline {
public:
    HashPipeline(StreamHash *md5, StreamHash *sha256);
    /// Lets the pieces still queued go and ends the thread.
    ~HashPipeline();
    HashPipeline(const HashPipeline &) = delete;
    HashPipeline &operator=(const HashPipeline &) = delete;
    void add(const QByteArray &piece);
    /// Returns once every piece added has been hashed.
    void wait();

private:
    struct Worker;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

// Where the resume record of the download to @p location is kept.
QString resumeInfoPath(const QString &location);
// Failures after which the bytes already written are still good: the link
// broke, timed out or was cancelled; the server said nothing against them.
bool keepsPartialFile(int code);
// Renames @p from over @p to, replacing whatever is at @p to (a link
// included, which is not followed).
bool replaceFile(const QString &from, const QString &to);
// A body whose bytes belong to the file: the whole one, or the rest asked for.
bool isResumableBody(const QNetworkReply *reply);

} // namespace NuvDownload

// What FileDownloader keeps beyond its documented members.
class FileDownloaderPrivate {
public:
    // The current reply has reached its outcome (finished() or error()).
    bool m_replyDone = false;
    // Redirects followed in a row, and whether the next start follows one.
    int m_redirectCount = 0;
    bool m_followingRedirect = false;
    // A full read buffer is waiting for its queued drain.
    bool m_drainQueued = false;
    // Part of a byte the rate limit allowed but could not let through yet.
    double m_limitCarry = 0;
    // Reused between reads of a file download.
    QByteArray m_chunk;

    QByteArray m_fileSha256;
    int m_stallTimeout = 60000;
    QTimer *m_stallTimer = nullptr;
    bool m_resumeEnabled = false;
    // Resuming: the offset asked for with Range (0: the whole body), the
    // validator sent with If-Range, the total size expected, and where the
    // body of the current response starts in the file.
    qint64 m_resumeOffset = 0;
    QByteArray m_resumeValidator;
    bool m_resumeByEtag = false;
    qint64 m_resumeTotal = -1;
    qint64 m_responseOffset = 0;
    // The partial file was opened by the current download and is ours to
    // move, keep or remove.
    bool m_partialActive = false;
    // The next start asks for the whole body whatever the partial file holds.
    bool m_startOver = false;
    // The URL the current download was started for, before any redirect.
    QUrl m_startUrl;
    QNetworkRequest::CacheLoadControl m_cacheLoadControl = QNetworkRequest::PreferNetwork;
    // The current reply's headers have been checked.
    bool m_headersChecked = false;
    // Depth of Qt reply notifications we are inside; outcomes found there
    // are delivered once Qt has left them.
    int m_notifyDepth = 0;
    // Counts starts, so that a restart queued for an earlier one is dropped.
    quint64 m_startId = 0;
    bool m_destroying = false;
    // The expected MD5 or SHA-256 given was refused: starts fail at once.
    bool m_md5Invalid = false;
    bool m_sha256Invalid = false;
    qint64 m_maximumBodySize = FileDownloader::defaultMaximumBodySize;
    // Low-speed limit: bytes per second over m_lowSpeedTime seconds (0:
    // off), and the bytes seen at the last check.
    qint64 m_lowSpeedLimit = 0;
    int m_lowSpeedTime = 0;
    QTimer *m_lowSpeedTimer = nullptr;
    qint64 m_lowSpeedMark = 0;
    // Where the body of a 206 ends in the file (its total); -1: no range.
    qint64 m_responseEnd = -1;
    // File downloads: the size of the whole file when known (-1: not), and
    // the time since the last downloadProgress().
    qint64 m_progressTotal = -1;
    QElapsedTimer m_progressClock;
    // Since the last body byte arrived (or the request was sent).
    QElapsedTimer m_lastData;
    // The checksums of the body so far; null when none is expected.
    std::unique_ptr<NuvDownload::StreamHash> m_md5Hash;
    std::unique_ptr<NuvDownload::StreamHash> m_sha256Hash;
    // Hashes a file download's pieces; ends before the hashes it feeds.
    std::unique_ptr<NuvDownload::HashPipeline> m_hashPipeline;
};
