// SPDX-License-Identifier: MIT
//
// Implementation notes
//
// Outcome: every reply ends in exactly one of finished() or error(). A reply
// that has reached its outcome is marked done (d->m_replyDone), so the read
// step, the manager's finished notification and a queued drain cannot complete or
// fail it a second time. A reply left behind by a new start (a restart, or a
// redirect taken before the redirect's own body ended) is detached: its
// signals no longer reach us and it is aborted. An outcome found inside one
// of Qt's reply notifications is emitted once Qt has left it (deliver()):
// a receiver that deletes the downloader would otherwise delete the reply
// under Qt's feet.
//
// Memory and speed: without a rate limit the reply's read buffer is bounded
// (s_unlimitedReadBuffer) right after get(); Qt's network thread fills it
// and waits for room, so every readyRead drains it at once instead of
// waiting for the 50 ms step, which would cap the throughput at the buffer
// size per 50 ms.
// With a limit the buffer holds two seconds' worth and the reads are paced
// until the buffer is drained, also after the reply has finished: otherwise
// the last two seconds of a download would pass unlimited. The body is asked
// for without compression: Qt inflates a compressed body whole, in memory,
// before we see a byte of it, which no read buffer bounds.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"

#include <QAbstractNetworkCache>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <limits>
#include <new>

using NuvDownload::httpStatus;
using NuvDownload::isGoodStatus;
using NuvDownload::isRedirecting;
using NuvDownload::s_maxMemoryBody;
using NuvDownload::s_unlimitedReadBuffer;

namespace {

std::atomic<int> s_speedReportPeriod { 1000 };

// A reply that has reported its error is over even before its finished
// notification arrives; aborting it again only upsets Qt.
bool isAbortable(const QNetworkReply *reply)
{
    return reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError;
}

} // namespace

bool NuvDownload::isGoodStatus(const QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    return status != 0 && status < 400 && reply->error() == QNetworkReply::NoError;
}

bool NuvDownload::isRedirecting(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307;
}

int NuvDownload::httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void NuvDownload::setSpeedReportPeriod(int ms)
{
    s_speedReportPeriod = ms < 1 ? 1000 : ms;
}

int NuvDownload::speedReportPeriod()
{
    return s_speedReportPeriod;
}

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FileDownloaderPrivate>())
{
    init();
}

FileDownloader::FileDownloader(const QUrl &url, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FileDownloaderPrivate>())
{
    init();
    m_targetUrl = url;
}

FileDownloader::FileDownloader(const QUrl &url, const QString &fileLocation, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FileDownloaderPrivate>())
{
    init();
    m_targetUrl = url;
    setFileLocation(fileLocation);
}

FileDownloader::~FileDownloader()
{
    qCDebug(nuvDownload).noquote() << "FileDownloader::~FileDownloader" << NuvLog::url(m_targetUrl);
    // The abort's error() is emitted at once: there is no later.
    d->m_destroying = true;
    abortDownload();
    if (d->m_partialActive)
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
    d->m_stallTimer = new QTimer(this);
    d->m_stallTimer->setSingleShot(true);
    d->m_lowSpeedTimer = new QTimer(this);

    connect(m_manager, &QNetworkAccessManager::finished, this, &FileDownloader::copeZeroByteFile);
    connect(m_manager, &NuvNetworkAccessManager::signalSslErrors, this,
        &FileDownloader::signalUnexpectedSslError);
    connect(this, &FileDownloader::download, this, &FileDownloader::startDownload);
    connect(this, &FileDownloader::abort, this, &FileDownloader::abortDownload);
    connect(m_transferTimer, &QTimer::timeout, this, &FileDownloader::onGetPartialContent);
    connect(d->m_stallTimer, &QTimer::timeout, this, &FileDownloader::onStallTimeout);
    connect(d->m_lowSpeedTimer, &QTimer::timeout, this, &FileDownloader::onLowSpeedCheck);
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
    if (m_reply && !d->m_replyDone) {
        qCWarning(nuvDownload).noquote()
            << "setFileLocation refused while a download runs:" << path;
        return;
    }
    m_fileLocation = path;
    d->m_partialActive = false;
    m_partialFile = std::make_shared<QFile>(path + QLatin1String(".partial"));
}

QString FileDownloader::fileLocation() const
{
    return m_fileLocation;
}

namespace {

bool isHexDigest(const QByteArray &hex, int digits)
{
    if (hex.size() != digits)
        return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

void FileDownloader::setFileMd5(QByteArray md5)
{
    const QByteArray hex = md5.trimmed();
    d->m_md5Invalid = !hex.isEmpty() && !isHexDigest(hex, 32);
    if (d->m_md5Invalid)
        qCWarning(nuvDownload) << "setFileMd5 refused: not 32 hexadecimal digits";
    m_fileMd5 = d->m_md5Invalid ? QByteArray() : hex;
}

void FileDownloader::setExpectedSha256(const QByteArray &hex)
{
    const QByteArray digest = hex.trimmed();
    d->m_sha256Invalid = !digest.isEmpty() && !isHexDigest(digest, 64);
    if (d->m_sha256Invalid)
        qCWarning(nuvDownload) << "setExpectedSha256 refused: not 64 hexadecimal digits";
    d->m_fileSha256 = d->m_sha256Invalid ? QByteArray() : digest;
}

void FileDownloader::setMaximumBodySize(qint64 bytes)
{
    d->m_maximumBodySize = bytes < 1 ? defaultMaximumBodySize : qMin(bytes, s_maxMemoryBody);
}

qint64 FileDownloader::maximumBodySize() const
{
    return d->m_maximumBodySize;
}

void FileDownloader::setLowSpeedLimit(qint64 bytesPerSecond, int seconds)
{
    const bool on = bytesPerSecond > 0 && seconds > 0;
    d->m_lowSpeedLimit = on ? bytesPerSecond : 0;
    d->m_lowSpeedTime = on ? qMin(seconds, 24 * 3600) : 0;
    if (!on)
        d->m_lowSpeedTimer->stop();
}

void FileDownloader::setStallTimeout(int ms)
{
    d->m_stallTimeout = qMax(0, ms);
    if (d->m_stallTimeout == 0) {
        d->m_stallTimer->stop();
    } else if (m_reply && !d->m_replyDone) {
        d->m_lastData.start();
        d->m_stallTimer->start(d->m_stallTimeout);
    }
}

int FileDownloader::stallTimeout() const
{
    return d->m_stallTimeout;
}

void FileDownloader::setResumeEnabled(bool on)
{
    d->m_resumeEnabled = on;
}

bool FileDownloader::isResumeEnabled() const
{
    return d->m_resumeEnabled;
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
    if (d->m_notifyDepth == 0 || d->m_destroying) {
        emission();
        return;
    }
    // Delivered even after a new start: the download it ends was started.
    QMetaObject::invokeMethod(this, std::move(emission), Qt::QueuedConnection);
}

void FileDownloader::emitError(int code, const QString &text)
{
    m_errorString = text;
    deliver([this, code, text] { emit error(code, text); });
}

void FileDownloader::emitFinished()
{
    const qint64 received = m_bytesReceived;
    // A file's final figures always come; its size is the total now.
    const bool toFile = !m_fileLocation.isEmpty();
    const qint64 total = toFile ? received : m_downloadedData.size();
    deliver([this, received, total, toFile] {
        if (toFile || total > 0)
            emit downloadProgress(received, total);
        emit finished();
    });
}

void FileDownloader::startDownload(QNetworkRequest::CacheLoadControl cacheLoadControl)
{
    ++d->m_startId;
    const bool redirect = d->m_followingRedirect;
    d->m_followingRedirect = false;
    if (!redirect) {
        d->m_redirectCount = 0;
        d->m_startUrl = m_targetUrl;
        d->m_cacheLoadControl = cacheLoadControl;
    }
    detachReply();
    stopWatchdogs();
    if (d->m_md5Invalid || d->m_sha256Invalid) {
        stopSpeedTimer();
        d->m_replyDone = true;
        emitError(InvalidChecksumError, tr("invalid checksum"));
        return;
    }

    if (!m_fileLocation.isEmpty() && m_partialFile) {
        // A redirect keeps the decision of the start it follows.
        if (!redirect)
            prepareResume();
        if (!openPartialFile())
            return;
    } else {
        d->m_resumeOffset = 0;
    }

    cancelScheduleTransfer();
    m_downloadedData.clear();
    m_bytesReceived = 0;
    d->m_responseOffset = 0;
    d->m_responseEnd = -1;
    d->m_progressTotal = -1;
    d->m_progressClock.invalidate();
    d->m_headersChecked = false;
    if (!beginHashes()) {
        // The kept part cannot be read back: the whole body is asked for.
        d->m_resumeOffset = 0;
        if (!m_partialFile->resize(0) || !beginHashes()) {
            fail(WriteFileError, tr("write file error"));
            return;
        }
    }
    sendRequest(buildRequest());
}

QNetworkRequest FileDownloader::buildRequest() const
{
    // Redirects and restarts keep what the start asked for.
    const QNetworkRequest::CacheLoadControl cacheLoadControl = d->m_cacheLoadControl;
    // The file is its own copy: the cache is used only when asked for.
    const bool useCache = cacheLoadControl == QNetworkRequest::PreferCache
        || cacheLoadControl == QNetworkRequest::AlwaysCache;
    QNetworkRequest request(m_targetUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
        useCache ? cacheLoadControl : QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, useCache);
    // Redirects are followed here, one counted request at a time.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt 6 offers HTTP/2 over TLS by default, Qt 5 does not: a download
    // speaks HTTP/1.1 on both, so its read buffer (the bound on its memory),
    // resumes and errors behave the same whichever Qt the library is built on.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (cacheLoadControl == QNetworkRequest::AlwaysNetwork)
        request.setRawHeader("NUV-Cache-Control", "no-cache");
    // Asked for by us, the encoding is not inflated by Qt (see the notes).
    request.setRawHeader("Accept-Encoding", "identity");
    if (d->m_resumeOffset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(d->m_resumeOffset) + '-');
        request.setRawHeader("If-Range", d->m_resumeValidator);
        // A part of a body is never answered from the cache.
        request.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    }
    return request;
}

void FileDownloader::sendRequest(const QNetworkRequest &request)
{
    d->m_replyDone = false;
    d->m_drainQueued = false;
    // Pacing counts from the request, so the first read is not a free second's worth.
    m_limitClock.start();
    d->m_limitCarry = 0;
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    // Set before any data arrives: Qt applies it only to data not yet buffered.
    reply->setReadBufferSize(readBufferSizeFor());
    d->m_lastData.start();
    if (d->m_stallTimeout > 0)
        d->m_stallTimer->start(d->m_stallTimeout);
    d->m_lowSpeedMark = 0;
    if (d->m_lowSpeedLimit > 0)
        d->m_lowSpeedTimer->start(d->m_lowSpeedTime * 1000);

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

void FileDownloader::onMetaData(QNetworkReply *reply)
{
    if (reply != m_reply || d->m_replyDone)
        return;
    NuvDownload::NotifyScope scope(d->m_notifyDepth);
    const int status = httpStatus(reply);
    if (!d->m_headersChecked && status != 0 && !isRedirecting(status)) {
        d->m_headersChecked = true;
        if (!checkHeaders(reply))
            return;
    }
    // A resumed reply announced the whole file already.
    if (d->m_responseOffset == 0)
        parseContentSize();
    if (reply == m_reply)
        reply->setReadBufferSize(readBufferSizeFor());
}

// False when the reply is not used: the download failed or starts over.
bool FileDownloader::checkHeaders(QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool identity = encoding.isEmpty() || encoding == "identity";
    if (!identity && reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) {
        // Stored for a request that asked for compression: not this file.
        qCDebug(nuvDownload) << "cache entry is" << encoding << "; asking the server";
        forgetCacheEntry();
        restartFromZero();
        return false;
    }
    if (httpStatus(reply) == 206 && d->m_resumeOffset == 0) {
        qCWarning(nuvDownload).noquote()
            << "206 to a request for the whole body:" << NuvLog::url(reply->url());
        fail(PartialReplyError, tr("unexpected partial reply"));
        return false;
    }
    return !d->m_partialActive || acceptResumeReply(reply);
}

void FileDownloader::forgetCacheEntry()
{
    if (QAbstractNetworkCache *cache = m_manager->cache())
        cache->remove(m_targetUrl);
}

void FileDownloader::stopWatchdogs()
{
    d->m_stallTimer->stop();
    d->m_lowSpeedTimer->stop();
}

void FileDownloader::failTooLarge()
{
    m_downloadedData.clear();
    fail(BodyTooLargeError, tr("reply body larger than %1 bytes").arg(d->m_maximumBodySize));
}

void FileDownloader::detachReply()
{
    QNetworkReply *old = m_reply;
    if (!old)
        return;
    m_reply = nullptr;
    d->m_drainQueued = false;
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
    } else if (reply && !d->m_replyDone && m_downloadLimit != 0 && reply->isFinished()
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
    NuvDownload::NotifyScope scope(d->m_notifyDepth);
    const int code = httpStatus(reply);
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    emit signalLogResponse(code, fromCache, reply->url(), reply->rawHeaderPairs());

    if (reply != m_reply || d->m_replyDone) {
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
    if (zeroLength || (!m_transferScheduled && !d->m_drainQueued && reply->bytesAvailable() == 0)) {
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
    if (++d->m_redirectCount > maximumRedirects) {
        fail(TooManyRedirectsError, tr("too many redirects"));
        return;
    }
    m_targetUrl = target;
    d->m_followingRedirect = true;
    emit download(QNetworkRequest::PreferNetwork);
}

void FileDownloader::onGetReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (m_calcSpeed)
        stopSpeedTimer();
    stopWatchdogs();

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
    const qint64 got = m_bytesReceived - d->m_responseOffset;
    if (d->m_responseEnd >= 0 && m_bytesReceived != d->m_responseEnd) {
        qCWarning(nuvDownload).noquote()
            << "range body ended at" << m_bytesReceived << "instead of" << d->m_responseEnd;
        fail(PartialReplyError, tr("unexpected partial reply"));
        return;
    }
    if (!(encoding.isEmpty() || encoding == "identity"))
        forgetCacheEntry();
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity")
        && got < announced.toLongLong()) {
        qCWarning(nuvDownload).noquote()
            << "body ended after" << got << "of" << announced.toLongLong() << "bytes";
        m_downloadedData.clear();
        d->m_replyDone = true;
        endPartialFile(QNetworkReply::RemoteHostClosedError);
        emitError(QNetworkReply::RemoteHostClosedError,
            tr("Network error: %1").arg(int(QNetworkReply::RemoteHostClosedError)));
        return;
    }

    d->m_replyDone = true;
    d->m_redirectCount = 0;
    qCDebug(nuvDownload) << "finished" << QDateTime::currentMSecsSinceEpoch();
    m_speedSamples.clear();

    const bool toFile = d->m_partialActive && m_partialFile;
    if (toFile) {
        // Kept open (and locked) until it is in place.
        if (!m_partialFile->flush() || m_partialFile->error() != QFileDevice::NoError) {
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

void FileDownloader::copeError(QNetworkReply::NetworkError code)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = m_reply;
    if (d->m_replyDone && reply == m_reply)
        return;
    NuvDownload::NotifyScope scope(d->m_notifyDepth);
    if (reply && d->m_resumeOffset > 0 && httpStatus(reply) == 416) {
        restartFromZero();
        return;
    }
    if (m_calcSpeed)
        stopSpeedTimer();
    stopWatchdogs();
    d->m_replyDone = true;
    const QString text = tr("Network error: %1").arg(int(code));
    qCDebug(nuvDownload).noquote()
        << "FileDownloader::copeError" << (reply ? NuvLog::url(reply->url()) : QString()) << text;
    if (reply && d->m_resumeEnabled && NuvDownload::keepsPartialFile(code)
        && NuvDownload::isResumableBody(reply))
        saveBufferedBody(reply);
    endPartialFile(code);
    emitError(code, text);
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
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        d->m_progressTotal = size;

    if (size > 0 && m_fileLocation.isEmpty()) {
        qCDebug(nuvDownload) << "resize m_downloadedData from" << m_downloadedData.size() << "to"
                             << size;
        if (size > s_maxMemoryBody) {
            fail(MemoryError, tr("memory error"));
            return;
        }
        if (size > d->m_maximumBodySize) {
            failTooLarge();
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
    d->m_replyDone = true;
    cancelScheduleTransfer();
    stopSpeedTimer();
    stopWatchdogs();
    if (QNetworkReply *reply = m_reply) {
        // Its own error (the abort below) is not this outcome.
        disconnect(reply, nullptr, this, nullptr);
        d->m_drainQueued = false;
        if (isAbortable(reply))
            reply->abort();
        reply->deleteLater();
    }
    endPartialFile(code);
    emitError(code, text);
}
