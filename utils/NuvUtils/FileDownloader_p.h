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

// Without a rate limit: what the reply may hold before we read it. Once it is
// half full the read step runs at once, so that Qt's network thread goes on
// filling the other half while we write.
constexpr qint64 s_unlimitedReadBuffer = 2 * 1024 * 1024;
constexpr qint64 s_drainThreshold = s_unlimitedReadBuffer / 2;

// A file download moves the body in pieces of this size: each read frees room
// in the reply's buffer for the network thread before the piece is written.
constexpr qint64 s_maxReadPiece = 256 * 1024;
// Largest body a QByteArray can hold (its size is an int, plus its header).
constexpr qint64 s_maxMemoryBody = std::numeric_limits<int>::max() - 64;

bool isRedirecting(int status);
// A status below 400 and no error: the body is the file's.
bool isGoodStatus(const QNetworkReply *reply);
int httpStatus(const QNetworkReply *reply);
// The file a download to @p location writes while it runs. (A QFile opened
// from a handle forgets its name, so the name is never taken from there.)
QString partialPath(const QString &location);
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
};
