// SPDX-License-Identifier: MIT
//
// Implementation notes
//
// Outcome: every reply ends in exactly one of finished() or error(). A reply
// that has reached its outcome is marked done (m_replyDone), so the read step,
// the manager's finished notification and a queued drain cannot complete or
// fail it a second time. A reply left behind by a new start (a restart, or a
// redirect taken before the redirect's own body ended) is detached: its
// signals no longer reach us and it is aborted. An outcome found inside one
// of Qt's reply notifications is emitted once Qt has left it (deliver()):
// a receiver that deletes the downloader would otherwise delete the reply
// under Qt's feet.
//
// Memory and speed: without a rate limit the reply's read buffer is bounded
// (s_unlimitedReadBuffer) right after get(); Qt fills it from the socket
// without our help, so a buffer half full is drained at once (queued, never
// inside the reply's own readyRead emission) instead of waiting for the 50 ms
// step, which would cap the throughput at the buffer size per 50 ms.
// With a limit the buffer holds two seconds' worth and the reads are paced
// until the buffer is drained, also after the reply has finished: otherwise
// the last two seconds of a download would pass unlimited. The body is asked
// for without compression: Qt inflates a compressed body whole, in memory,
// before we see a byte of it, which no read buffer bounds.
//
// Files are checked against the expected checksums while still under the
// ".partial" name and then replace the location in one rename, so a bad or
// unfinished download never takes the place of the final file, nor removes
// a good one that was there.
//
// Resuming: "<location>.partial.meta" holds what the partial file was
// downloaded from (URL, validator, total). A start that finds both asks for
// the rest with Range and If-Range; only a 206 whose Content-Range continues
// the partial file exactly is appended, anything else starts over, so a file
// is never spliced from two versions.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <limits>
#include <new>

namespace {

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
// Checksum retries before a mismatch is reported.
constexpr int s_checksumRetryLimit = 0;
// The resume record is a few hundred bytes; anything far larger is not ours.
constexpr qint64 s_maxResumeInfo = 64 * 1024;

std::atomic<int> s_speedReportPeriod { 1000 };

bool isRedirecting(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307;
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isGoodStatus(const QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    return status != 0 && status < 400 && reply->error() == QNetworkReply::NoError;
}

// A reply that has reported its error is over even before its finished
// notification arrives; aborting it again only upsets Qt.
bool isAbortable(const QNetworkReply *reply)
{
    return reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError;
}

// Failures after which the bytes already written are still good: the link
// broke, timed out or was cancelled; the server said nothing against them.
bool keepsPartialFile(int code)
{
    return code == FileDownloader::StallTimeoutError
        || (code > QNetworkReply::NoError && code < QNetworkReply::ProxyConnectionRefusedError);
}

// A body whose bytes belong to the file: the whole one, or the rest asked for.
bool isResumableBody(const QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    return status == 200 || status == 206;
}

QString resumeInfoPath(const QString &location)
{
    return location + QLatin1String(".partial.meta");
}

// The URL as the resume record keeps it: never with a password on disk.
QString resumeUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

// "bytes first-last/total" with a known total; false for anything else.
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *last, qint64 *total)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const int dash = v.indexOf('-');
    const int slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    *first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    *last = v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok2);
    *total = v.mid(slash + 1).trimmed().toLongLong(&ok3);
    return ok1 && ok2 && ok3 && *first >= 0 && *last >= *first && *total > *last;
}

} // namespace

void NuvDownload::setSpeedReportPeriod(int ms)
{
    s_speedReportPeriod = ms < 1 ? 1000 : ms;
}

int NuvDownload::speedReportPeriod()
{
    return s_speedReportPeriod;
}

// Marks the time spent inside one of Qt's reply notifications.
class FileDownloader::NotifyScope {
public:
    explicit NotifyScope(FileDownloader *d)
        : m_d(d)
    {
        ++m_d->m_notifyDepth;
    }
    ~NotifyScope() { --m_d->m_notifyDepth; }
    NotifyScope(const NotifyScope &) = delete;
    NotifyScope &operator=(const NotifyScope &) = delete;

private:
    FileDownloader *m_d;
};

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
{
    init();
}

FileDownloader::FileDownloader(const QUrl &url, QObject *parent)
    : QObject(parent)
{
    init();
    m_targetUrl = url;
}

FileDownloader::FileDownloader(const QUrl &url, const QString &fileLocation, QObject *parent)
    : QObject(parent)
{
    init();
    m_targetUrl = url;
    setFileLocation(fileLocation);
}

FileDownloader::~FileDownloader()
{
    qCDebug(nuvDownload).noquote() << "FileDownloader::~FileDownloader" << NuvLog::url(m_targetUrl);
    // The abort's error() is emitted at once: there is no later.
    m_destroying = true;
    abortDownload();
    if (m_partialActive)
        endPartialFile(QNetworkReply::OperationCanceledError);
}

void FileDownloader::init()
{
    qRegisterMetaType<QNetworkReply *>();
    qRegisterMetaType<QList<int>>();
    qRegisterMetaType<QNetworkReply::NetworkError>();

    m_manager = new NuvNetworkAccessManager(this);
    m_transferTimer = new QTimer(this);
    m_transferTimer->setSingleShot(true);
    m_transferTimer->setInterval(50);
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);

    connect(m_manager, &QNetworkAccessManager::finished, this, &FileDownloader::copeZeroByteFile);
    connect(m_manager, &NuvNetworkAccessManager::signalSslErrors, this,
        &FileDownloader::signalUnexpectedSslError);
    connect(this, &FileDownloader::download, this, &FileDownloader::startDownload);
    connect(this, &FileDownloader::abort, this, &FileDownloader::abortDownload);
    connect(m_transferTimer, &QTimer::timeout, this, &FileDownloader::onGetPartialContent);
    connect(m_stallTimer, &QTimer::timeout, this, &FileDownloader::onStallTimeout);
}

void FileDownloader::setTargetUrl(const QUrl &url)
{
    m_retryCount = 0;
    m_targetUrl = url;
}

QUrl FileDownloader::targetUrl() const
{
    return m_targetUrl;
}

void FileDownloader::setFileLocation(const QString &path)
{
    // The running download writes through the partial file it opened; a new
    // one would drop its chunks and leave the old one behind.
    if (m_reply && !m_replyDone) {
        qCWarning(nuvDownload).noquote()
            << "setFileLocation refused while a download runs:" << path;
        return;
    }
    m_fileLocation = path;
    m_partialActive = false;
    m_partialFile = std::make_shared<QFile>(path + QLatin1String(".partial"));
}

QString FileDownloader::fileLocation() const
{
    return m_fileLocation;
}

void FileDownloader::setFileMd5(QByteArray md5)
{
    m_fileMd5 = std::move(md5);
}

void FileDownloader::setExpectedSha256(const QByteArray &hex)
{
    m_fileSha256 = hex;
}

void FileDownloader::setStallTimeout(int ms)
{
    m_stallTimeout = qMax(0, ms);
    if (m_stallTimeout == 0)
        m_stallTimer->stop();
    else if (m_reply && !m_replyDone)
        m_stallTimer->start(m_stallTimeout);
}

int FileDownloader::stallTimeout() const
{
    return m_stallTimeout;
}

void FileDownloader::setResumeEnabled(bool on)
{
    m_resumeEnabled = on;
}

bool FileDownloader::isResumeEnabled() const
{
    return m_resumeEnabled;
}

void FileDownloader::setDownloadLimit(qint64 bytesPerSecond)
{
    m_downloadLimit = qMax<qint64>(0, bytesPerSecond);
    if (m_reply)
        m_reply->setReadBufferSize(readBufferSizeFor());
}

void FileDownloader::setCalcSpeed(bool on)
{
    m_calcSpeed = on;
    // A timer from an earlier call would go on firing calcSpeed beside the new one.
    if (m_speedTimer)
        m_speedTimer->deleteLater();
    m_speedTimer = new QTimer(this);
    m_speedTimer->setInterval(NuvDownload::speedReportPeriod());
    connect(m_speedTimer, &QTimer::timeout, this, &FileDownloader::calcSpeed);
}

QByteArray FileDownloader::downloadedData() const
{
    return m_downloadedData;
}

QString FileDownloader::errorString() const
{
    return m_errorString;
}

bool FileDownloader::isRunning() const
{
    return m_reply && m_reply->isRunning();
}

qint64 FileDownloader::readBufferSizeFor() const
{
    if (m_downloadLimit == 0)
        return s_unlimitedReadBuffer;
    // Twice the largest limits does not fit in a qint64.
    if (m_downloadLimit >= std::numeric_limits<qint64>::max() / 2)
        return std::numeric_limits<qint64>::max();
    return 2 * m_downloadLimit;
}

void FileDownloader::deliver(std::function<void()> emission)
{
    if (m_notifyDepth == 0 || m_destroying) {
        emission();
        return;
    }
    const quint64 id = m_startId;
    QMetaObject::invokeMethod(
        this,
        [this, id, emission] {
            // A new start since then has made this outcome stale.
            if (id == m_startId)
                emission();
        },
        Qt::QueuedConnection);
}

void FileDownloader::emitError(int code, const QString &text)
{
    m_errorString = text;
    deliver([this, code, text] { emit error(code, text); });
}

void FileDownloader::emitFinished()
{
    deliver([this] {
        if (!m_downloadedData.isEmpty())
            emit downloadProgress(m_bytesReceived, m_downloadedData.size());
        emit finished();
    });
}

void FileDownloader::startDownload(QNetworkRequest::CacheLoadControl cacheLoadControl)
{
    ++m_startId;
    const bool redirect = m_followingRedirect;
    m_followingRedirect = false;
    if (!redirect) {
        m_redirectCount = 0;
        m_startUrl = m_targetUrl;
        m_cacheLoadControl = cacheLoadControl;
    }
    detachReply();
    m_stallTimer->stop();

    if (!m_fileLocation.isEmpty() && m_partialFile) {
        // A redirect keeps the decision of the start it follows.
        if (!redirect)
            prepareResume();
        if (!openPartialFile())
            return;
    } else {
        m_resumeOffset = 0;
    }

    cancelScheduleTransfer();
    m_downloadedData.clear();
    m_bytesReceived = 0;
    m_responseOffset = 0;
    m_headersChecked = false;

    QNetworkRequest request(m_targetUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cacheLoadControl);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    // Redirects are followed here, one counted request at a time.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (cacheLoadControl == QNetworkRequest::AlwaysNetwork)
        request.setRawHeader("NUV-Cache-Control", "no-cache");
    // Asked for by us, the encoding is not inflated by Qt (see the notes).
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_resumeOffset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeOffset) + '-');
        request.setRawHeader("If-Range", m_resumeValidator);
        // A part of a body is no cache entry, nor answered from one.
        request.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    }

    m_replyDone = false;
    m_drainQueued = false;
    // Pacing counts from the request, so the first read is not a free second's worth.
    m_limitClock.start();
    m_limitCarry = 0;
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    // Set before any data arrives: Qt applies it only to data not yet buffered.
    reply->setReadBufferSize(readBufferSizeFor());
    if (m_stallTimeout > 0)
        m_stallTimer->start(m_stallTimeout);

    if (m_calcSpeed) {
        m_speedSamples.clear();
        m_speedSamples.emplace_back(QDateTime::currentDateTime(), m_bytesReceived);
        qCDebug(nuvDownload) << "request sent" << QDateTime::currentMSecsSinceEpoch();
        if (m_speedTimer && !m_speedTimer->isActive())
            m_speedTimer->start();
    }

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::copeError);
}

bool FileDownloader::openPartialFile()
{
    if (m_partialFile->isOpen())
        m_partialFile->close();
    m_partialActive = false;
    qCDebug(nuvDownload) << "save to:" << m_fileLocation;
    const QFileInfo target(m_fileLocation);
    if (target.exists() && !target.isFile()) {
        // Renaming over it would replace a device or a folder by a file.
        stopSpeedTimer();
        qCWarning(nuvDownload).noquote() << "not a regular file:" << m_fileLocation;
        emitError(LocationNotFileError, tr("location is not a regular file"));
        return false;
    }
    // Unbuffered: the chunks are large already, a second copy buys nothing.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= m_resumeOffset > 0 ? QIODevice::Append : QIODevice::Truncate;
    if (!m_partialFile->open(mode)) {
        // The download this start replaced may have left it running.
        stopSpeedTimer();
        emitError(OpenFileError, QStringLiteral("open file %1 error!").arg(m_fileLocation));
        return false;
    }
    m_partialActive = true;
    return true;
}

void FileDownloader::prepareResume()
{
    m_resumeOffset = 0;
    m_resumeValidator.clear();
    m_resumeTotal = -1;
    const bool startOver = m_startOver;
    m_startOver = false;
    if (!m_resumeEnabled || startOver)
        return;
    const QFileInfo partial(m_partialFile->fileName());
    QFile infoFile(resumeInfoPath(m_fileLocation));
    if (!partial.isFile() || partial.size() <= 0 || !infoFile.open(QIODevice::ReadOnly)
        || infoFile.size() > s_maxResumeInfo)
        return;
    const QJsonObject info = QJsonDocument::fromJson(infoFile.readAll()).object();
    if (info.value(QLatin1String("url")).toString() != resumeUrl(m_startUrl))
        return;
    const QString etag = info.value(QLatin1String("etag")).toString();
    const QString validator
        = etag.isEmpty() ? info.value(QLatin1String("lastModified")).toString() : etag;
    const qint64 total = qint64(info.value(QLatin1String("total")).toDouble(-1));
    // A partial file as long as the whole may be complete but unverified,
    // or not ours: only a new download can tell.
    if (validator.isEmpty() || (total > 0 && partial.size() >= total))
        return;
    m_resumeOffset = partial.size();
    m_resumeValidator = validator.toLatin1();
    m_resumeTotal = total;
    qCDebug(nuvDownload) << "resume from" << m_resumeOffset << "of" << total;
}

void FileDownloader::writeResumeInfo(QNetworkReply *reply, qint64 total)
{
    QByteArray etag = reply->rawHeader("ETag").trimmed();
    // If-Range needs a strong validator; a weak one would never match.
    if (etag.startsWith("W/"))
        etag.clear();
    const QByteArray lastModified = reply->rawHeader("Last-Modified").trimmed();
    const QString path = resumeInfoPath(m_fileLocation);
    if (etag.isEmpty() && lastModified.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QJsonObject info;
    info.insert(QLatin1String("url"), resumeUrl(m_startUrl));
    info.insert(QLatin1String("etag"), QString::fromLatin1(etag));
    info.insert(QLatin1String("lastModified"), QString::fromLatin1(lastModified));
    info.insert(QLatin1String("total"), double(total));
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(nuvDownload).noquote() << "cannot write" << path << file.errorString();
}

void FileDownloader::onMetaData(QNetworkReply *reply)
{
    if (reply != m_reply || m_replyDone)
        return;
    NotifyScope scope(this);
    const int status = httpStatus(reply);
    if (!m_headersChecked && status != 0 && !isRedirecting(status)) {
        m_headersChecked = true;
        if (m_partialActive && !acceptResumeReply(reply))
            return;
    }
    // A resumed reply announced the whole file already.
    if (m_responseOffset == 0)
        parseContentSize();
    if (reply == m_reply)
        reply->setReadBufferSize(readBufferSizeFor());
}

// False when the reply does not continue the partial file and the download
// starts over instead.
bool FileDownloader::acceptResumeReply(QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    if (m_resumeOffset > 0 && status == 206) {
        qint64 first = 0, last = 0, total = 0;
        const QByteArray range = reply->rawHeader("Content-Range");
        if (parseContentRange(range, &first, &last, &total) && first == m_resumeOffset
            && last + 1 == total && (m_resumeTotal <= 0 || total == m_resumeTotal)) {
            m_responseOffset = first;
            m_bytesReceived = first;
            if (m_calcSpeed) {
                m_speedSamples.clear();
                m_speedSamples.emplace_back(QDateTime::currentDateTime(), m_bytesReceived);
            }
            qCDebug(nuvDownload) << "resuming at" << first << "of" << total;
            emit contentLengthChanged(qulonglong(total));
            return true;
        }
        qCWarning(nuvDownload).noquote()
            << "Content-Range" << range << "does not continue the partial file at" << m_resumeOffset
            << "; starting over";
        restartFromZero();
        return false;
    }
    if (m_resumeOffset > 0 && status == 416) {
        qCDebug(nuvDownload) << "range not satisfiable; starting over";
        restartFromZero();
        return false;
    }
    if (m_resumeOffset > 0 && status < 300) {
        // The whole body comes: the server changed the file or ignores Range.
        qCDebug(nuvDownload) << "status" << status << "to a range request; starting over";
        m_resumeOffset = 0;
        if (!m_partialFile->resize(0)) {
            fail(WriteFileError, tr("write file error"));
            return false;
        }
    }
    if (m_resumeEnabled && status == 200) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        writeResumeInfo(reply, length.isValid() ? length.toLongLong() : -1);
    }
    return true;
}

void FileDownloader::restartFromZero()
{
    // This reply reaches no outcome of its own: the new start replaces it.
    m_replyDone = true;
    m_stallTimer->stop();
    cancelScheduleTransfer();
    if (QNetworkReply *reply = m_reply)
        disconnect(reply, nullptr, this, nullptr);
    QFile::remove(resumeInfoPath(m_fileLocation));
    m_startOver = true;
    m_targetUrl = m_startUrl;
    const quint64 id = m_startId;
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (id == m_startId)
                startDownload(m_cacheLoadControl);
        },
        Qt::QueuedConnection);
}

void FileDownloader::endPartialFile(int code)
{
    if (!m_partialActive || !m_partialFile)
        return;
    m_partialActive = false;
    if (m_partialFile->isOpen())
        m_partialFile->close();
    const QString partial = m_partialFile->fileName();
    const QString info = resumeInfoPath(m_fileLocation);
    if (m_resumeEnabled && keepsPartialFile(code) && QFileInfo(partial).size() > 0
        && QFile::exists(info)) {
        qCDebug(nuvDownload) << "keeping" << partial << "to resume";
        return;
    }
    QFile::remove(partial);
    QFile::remove(info);
}

void FileDownloader::detachReply()
{
    QNetworkReply *old = m_reply;
    if (!old)
        return;
    m_reply = nullptr;
    m_drainQueued = false;
    disconnect(old, nullptr, this, nullptr);
    if (isAbortable(old))
        old->abort();
    old->deleteLater();
}

void FileDownloader::abortDownload()
{
    QNetworkReply *reply = m_reply;
    if (isAbortable(reply)) {
        reply->abort();
    } else if (reply && !m_replyDone && m_downloadLimit != 0 && reply->isFinished()
        && reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0) {
        // A paced body is still being read from a reply that has ended: the
        // download runs on for us, so it is cancelled like a running one.
        fail(QNetworkReply::OperationCanceledError,
            tr("Network error: %1").arg(int(QNetworkReply::OperationCanceledError)));
    }
}

void FileDownloader::retryDownload()
{
    ++m_retryCount;
    emit download(QNetworkRequest::PreferNetwork);
}

void FileDownloader::copeZeroByteFile(QNetworkReply *reply)
{
    NotifyScope scope(this);
    const int code = httpStatus(reply);
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    emit signalLogResponse(code, fromCache, reply->url(), reply->rawHeaderPairs());

    if (reply != m_reply || m_replyDone) {
        reply->deleteLater();
        return;
    }
    if (isRedirecting(code)) {
        copeRedirecting(reply);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        reply->deleteLater();
        return;
    }
    if (code == 0) {
        // Not an HTTP answer (a file: or data: URL): never a success, and no
        // read step will end it either.
        fail(NoHttpStatusError, tr("no http status"));
        return;
    }
    bool ok = false;
    const bool zeroLength = reply->hasRawHeader("Content-Length")
        && reply->rawHeader("Content-Length").trimmed().toLongLong(&ok) == 0 && ok;
    // An empty body without a length never arms the read step: end it here,
    // the same way as any other body.
    if (zeroLength || (!m_transferScheduled && !m_drainQueued && reply->bytesAvailable() == 0)) {
        onGetReply(reply);
        return;
    }
    // Nothing more is coming to batch up: the rest is read at once (a rate
    // limit goes on pacing it).
    if (m_downloadLimit == 0)
        queueDrain();
}

void FileDownloader::copeRedirecting(QNetworkReply *reply)
{
    const QUrl from = reply->url();
    const QUrl target
        = from.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    qCDebug(nuvDownload).noquote()
        << "redirecting from" << NuvLog::url(from) << "to" << NuvLog::url(target);
    const QString scheme = target.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    // A file: target would be opened locally; https down to http would send
    // the rest of the exchange in the clear.
    if (!web
        || (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))) {
        qCWarning(nuvDownload).noquote()
            << "redirect refused:" << NuvLog::url(from) << "to" << NuvLog::url(target);
        fail(RedirectRefusedError, tr("redirect refused"));
        return;
    }
    if (++m_redirectCount > maximumRedirects) {
        fail(TooManyRedirectsError, tr("too many redirects"));
        return;
    }
    m_targetUrl = target;
    m_followingRedirect = true;
    emit download(QNetworkRequest::PreferNetwork);
}

void FileDownloader::onGetReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_calcSpeed)
        stopSpeedTimer();
    m_stallTimer->stop();

    const int status = httpStatus(reply);
    qCDebug(nuvDownload).nospace()
        << "FileDownloader::onGetReply statusCode: " << status << ", from cache? "
        << reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (!isGoodStatus(reply)) {
        qCDebug(nuvDownload) << "error occurred, may aborted?";
        return;
    }
    if (isRedirecting(status))
        return;

    // Qt can end a cut-off body without an error (it resends the request on
    // a connection closed early, and may then report the short body as
    // complete): a body shorter than its announced length is a network error.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const qint64 got = m_bytesReceived - m_responseOffset;
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity")
        && got < announced.toLongLong()) {
        qCWarning(nuvDownload).noquote()
            << "body ended after" << got << "of" << announced.toLongLong() << "bytes";
        m_downloadedData.clear();
        m_replyDone = true;
        endPartialFile(QNetworkReply::RemoteHostClosedError);
        emitError(QNetworkReply::RemoteHostClosedError,
            tr("Network error: %1").arg(int(QNetworkReply::RemoteHostClosedError)));
        return;
    }

    m_replyDone = true;
    m_redirectCount = 0;
    qCDebug(nuvDownload) << "finished" << QDateTime::currentMSecsSinceEpoch();
    m_speedSamples.clear();

    const bool toFile = m_partialActive && m_partialFile;
    if (toFile) {
        const bool flushed = m_partialFile->flush();
        m_partialFile->close();
        if (!flushed || m_partialFile->error() != QFileDevice::NoError) {
            fail(WriteFileError, tr("write file error"));
            return;
        }
    }
    if (!checkChecksums())
        return;
    if (toFile && !moveIntoPlace())
        return;
    emitFinished();
}

// False when a checksum does not match (the outcome is then reported, or a
// retry scheduled).
bool FileDownloader::checkChecksums()
{
    if (m_fileMd5.isEmpty() && m_fileSha256.isEmpty())
        return true;
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    bool readable = true;
    if (m_fileLocation.isEmpty()) {
        if (!m_fileMd5.isEmpty())
            md5.addData(m_downloadedData);
        if (!m_fileSha256.isEmpty())
            sha256.addData(m_downloadedData);
    } else {
        // Still under its ".partial" name: it is checked before it is moved.
        QFile file(m_partialFile->fileName());
        readable = file.open(QIODevice::ReadOnly);
        QByteArray buffer(int(s_maxReadPiece), Qt::Uninitialized);
        for (qint64 n = 0; readable && (n = file.read(buffer.data(), buffer.size())) != 0;) {
            if (n < 0) {
                readable = false;
                break;
            }
            if (!m_fileMd5.isEmpty())
                md5.addData(buffer.constData(), int(n));
            if (!m_fileSha256.isEmpty())
                sha256.addData(buffer.constData(), int(n));
        }
    }
    const bool md5Ok = m_fileMd5.isEmpty() || md5.result().toHex() == m_fileMd5.toLower();
    const bool shaOk
        = m_fileSha256.isEmpty() || sha256.result().toHex() == m_fileSha256.trimmed().toLower();
    if (readable && md5Ok && shaOk)
        return true;
    if (m_retryCount < s_checksumRetryLimit) {
        QTimer::singleShot(0, this, &FileDownloader::retryDownload);
        return false;
    }
    qCWarning(nuvDownload).noquote()
        << "checksum mismatch:"
        << (m_fileLocation.isEmpty() ? QStringLiteral("(memory)") : m_fileLocation);
    m_retryCount = 0;
    m_downloadedData.clear();
    fail(ChecksumMismatchError, tr("checksum mismatch"));
    return false;
}

// Replaces the location by the partial file. The old file stays until then,
// and rename() replaces it in one step where the system allows; where it
// refuses an existing target, the old file is moved aside first and put back
// if the new one cannot take its place.
bool FileDownloader::moveIntoPlace()
{
    const QString partial = m_partialFile->fileName();
    bool moved = std::rename(QFile::encodeName(partial).constData(),
                     QFile::encodeName(m_fileLocation).constData())
        == 0;
    if (!moved && QFileInfo(m_fileLocation).isFile() && QFileInfo(partial).isFile()) {
        const QString aside = m_fileLocation + QLatin1String(".replaced");
        QFile::remove(aside);
        if (QFile::rename(m_fileLocation, aside)) {
            moved = QFile::rename(partial, m_fileLocation);
            if (moved)
                QFile::remove(aside);
            else
                QFile::rename(aside, m_fileLocation);
        }
    }
    if (!moved) {
        qCWarning(nuvDownload).noquote() << "cannot move" << partial << "to" << m_fileLocation;
        fail(RenameFileError, tr("rename file error"));
        return false;
    }
    m_partialActive = false;
    QFile::remove(resumeInfoPath(m_fileLocation));
    return true;
}

bool FileDownloader::storeChunk(QNetworkReply *reply, qint64 offset, qint64 n)
{
    if (m_fileLocation.isEmpty()) {
        const qint64 end = offset + n;
        const int oldSize = m_downloadedData.size();
        if (end > s_maxMemoryBody) {
            fail(MemoryError, tr("memory error"));
            return false;
        }
        try {
            if (end > oldSize)
                m_downloadedData.resize(int(end));
        } catch (const std::bad_alloc &) {
            fail(MemoryError, tr("memory error"));
            return false;
        }
        const qint64 got = qMax<qint64>(0, reply->read(m_downloadedData.data() + offset, n));
        m_bytesReceived += got;
        if (got < n && end > oldSize)
            m_downloadedData.resize(int(qMax<qint64>(oldSize, offset + got)));
        return true;
    }

    const bool writing = m_partialActive && m_partialFile && m_partialFile->isOpen();
    while (n > 0) {
        const qint64 piece = qMin(n, s_maxReadPiece);
        if (m_chunk.size() < piece)
            m_chunk.resize(int(piece));
        const qint64 got = reply->read(m_chunk.data(), piece);
        if (got <= 0)
            break;
        m_bytesReceived += got;
        n -= got;
        if (writing && m_partialFile->write(m_chunk.constData(), got) != got) {
            qCWarning(nuvDownload).noquote()
                << "cannot write" << m_partialFile->fileName() << m_partialFile->errorString();
            fail(WriteFileError, tr("write file error"));
            return false;
        }
    }
    return true;
}

void FileDownloader::onReadyRead(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    if (m_stallTimeout > 0 && !m_replyDone)
        m_stallTimer->start(m_stallTimeout);
    scheduleTransfer();
    if (m_downloadLimit == 0 && !reply->isFinished() && reply->bytesAvailable() >= s_drainThreshold)
        queueDrain();
}

// Runs the read step as soon as Qt has returned to the event loop, instead
// of at the next 50 ms tick.
void FileDownloader::queueDrain()
{
    if (m_drainQueued)
        return;
    m_drainQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_drainQueued)
                return;
            m_drainQueued = false;
            cancelScheduleTransfer();
            onGetPartialContent();
        },
        Qt::QueuedConnection);
}

void FileDownloader::onGetPartialContent()
{
    m_transferScheduled = false;
    QNetworkReply *reply = m_reply;
    if (!reply) {
        qCDebug(nuvDownload) << "FileDownloader::onGetPartialContent"
                             << "reply is null";
        return;
    }
    if (!isGoodStatus(reply)) {
        qCDebug(nuvDownload) << "maybe aborted?";
        return;
    }
    if (m_replyDone)
        return;
    if (isRedirecting(httpStatus(reply))) {
        copeRedirecting(reply);
        return;
    }

    const qint64 offset = m_bytesReceived;
    qint64 n = reply->bytesAvailable();
    if (m_downloadLimit != 0) {
        // Paced also once the reply has finished: its buffer may still hold
        // two seconds' worth, which must not pass at once.
        qint64 periodNs = 1000000000;
        if (m_limitClock.isValid())
            periodNs = qMin(periodNs, m_limitClock.nsecsElapsed());
        m_limitClock.restart();
        // The fraction of a byte not yet let through carries over, so that
        // a limit below a byte per step (or any limit, over many steps)
        // loses no time to rounding.
        const double due = double(m_downloadLimit) * double(periodNs) / 1e9 + m_limitCarry;
        m_limitCarry = 0;
        if (due < double(n)) {
            n = qint64(due);
            m_limitCarry = qMin(1.0, due - double(n));
        }
    }
    if (n > 0) {
        if (!storeChunk(reply, offset - m_responseOffset, n))
            return;
        if (m_stallTimeout > 0)
            m_stallTimer->start(m_stallTimeout);
    }

    if (reply->isFinished() && reply->bytesAvailable() == 0)
        onGetReply(reply);
    else
        scheduleTransfer();
}

void FileDownloader::onStallTimeout()
{
    QNetworkReply *reply = m_reply;
    if (!reply || m_replyDone)
        return;
    // Bytes waiting for a paced read are no stall of the link.
    if (reply->bytesAvailable() > 0) {
        m_stallTimer->start(m_stallTimeout);
        return;
    }
    qCWarning(nuvDownload).noquote()
        << "no data for" << m_stallTimeout << "ms:" << NuvLog::url(reply->url());
    fail(StallTimeoutError, tr("download stalled"));
}

void FileDownloader::copeError(QNetworkReply::NetworkError code)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = m_reply;
    if (m_replyDone && reply == m_reply)
        return;
    NotifyScope scope(this);
    if (reply && m_resumeOffset > 0 && httpStatus(reply) == 416) {
        restartFromZero();
        return;
    }
    if (m_calcSpeed)
        stopSpeedTimer();
    m_stallTimer->stop();
    m_replyDone = true;
    const QString text = tr("Network error: %1").arg(int(code));
    qCDebug(nuvDownload).noquote()
        << "FileDownloader::copeError" << (reply ? NuvLog::url(reply->url()) : QString()) << text;
    if (reply && m_resumeEnabled && keepsPartialFile(code) && isResumableBody(reply))
        saveBufferedBody(reply);
    endPartialFile(code);
    emitError(code, text);
}

// What the reply still holds came before the link broke: it is good, and
// kept for the next start. A failed write only keeps less.
void FileDownloader::saveBufferedBody(QNetworkReply *reply)
{
    if (!m_partialActive || !m_partialFile->isOpen())
        return;
    while (reply->bytesAvailable() > 0) {
        const QByteArray piece = reply->read(s_maxReadPiece);
        if (piece.isEmpty() || m_partialFile->write(piece) != piece.size())
            return;
        m_bytesReceived += piece.size();
    }
}

void FileDownloader::scheduleTransfer()
{
    if (!m_transferScheduled) {
        m_transferScheduled = true;
        m_transferTimer->start();
    }
}

void FileDownloader::cancelScheduleTransfer()
{
    if (m_transferTimer->isActive())
        m_transferTimer->stop();
    m_transferScheduled = false;
}

void FileDownloader::calcSpeed()
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_speedSamples.empty()) {
        const auto &first = m_speedSamples.front();
        emit downloadSpeed(m_bytesReceived - first.second, first.first.msecsTo(now));
    }
    if (!m_downloadedData.isEmpty())
        emit downloadProgress(m_bytesReceived, m_downloadedData.size());
    m_speedSamples.emplace_back(now, m_bytesReceived);
    if (m_speedSamples.size() > 5)
        m_speedSamples.erase(m_speedSamples.begin());
}

void FileDownloader::parseContentSize()
{
    if (!m_reply) {
        qCDebug(nuvDownload) << "FileDownloader::parseContentSize"
                             << "reply is null";
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A negative length is no length: Qt reads such a body to its end.
    if (!length.isValid() || length.toLongLong() < 0)
        return;
    const qint64 size = length.toLongLong();
    qCDebug(nuvDownload) << "file size:" << size;
    emit contentLengthChanged(qulonglong(size));

    if (size > 0 && m_fileLocation.isEmpty()) {
        qCDebug(nuvDownload) << "resize m_downloadedData from" << m_downloadedData.size() << "to"
                             << size;
        if (size > s_maxMemoryBody) {
            fail(MemoryError, tr("memory error"));
            return;
        }
        try {
            m_downloadedData.resize(int(size));
        } catch (const std::bad_alloc &) {
            fail(MemoryError, tr("memory error"));
        }
    }
}

void FileDownloader::stopSpeedTimer()
{
    if (m_speedTimer)
        m_speedTimer->stop();
}

void FileDownloader::fail(int code, const QString &text)
{
    m_replyDone = true;
    cancelScheduleTransfer();
    stopSpeedTimer();
    m_stallTimer->stop();
    if (QNetworkReply *reply = m_reply) {
        // Its own error (the abort below) is not this outcome.
        disconnect(reply, nullptr, this, nullptr);
        m_drainQueued = false;
        if (isAbortable(reply))
            reply->abort();
        reply->deleteLater();
    }
    endPartialFile(code);
    emitError(code, text);
}
