// SPDX-License-Identifier: MIT
//
// Implementation notes
//
// Outcome: every reply ends in exactly one of finished() or error(). A reply
// that has reached its outcome is marked done (m_replyDone), so the read step,
// the manager's finished notification and a queued drain cannot complete or
// fail it a second time. A reply left behind by a new start (a restart, or a
// redirect taken before the redirect's own body ended) is detached: its
// signals no longer reach us and it is aborted.
//
// Memory and speed: without a rate limit the reply's read buffer is bounded
// (s_unlimitedReadBuffer) right after get(); Qt fills it from the socket
// without our help, so a buffer half full is drained at once (queued, never
// inside the reply's own readyRead emission) instead of waiting for the 50 ms
// step, which would cap the throughput at the buffer size per 50 ms.
// With a limit the buffer holds two seconds' worth and the reads are paced
// until the buffer is drained, also after the reply has finished: otherwise
// the last two seconds of a download would pass unlimited.
//
// Files are checked against the expected MD5 while still under the ".partial"
// name, so a bad download never takes the place of the final file.

#include "FileDownloader.h"

#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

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

} // namespace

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
    qCDebug(nuvDownload) << "FileDownloader::~FileDownloader" << m_targetUrl;
    abortDownload();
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

    connect(m_manager, &QNetworkAccessManager::finished, this, &FileDownloader::copeZeroByteFile);
    connect(m_manager, &NuvNetworkAccessManager::signalSslErrors, this,
        &FileDownloader::signalUnexpectedSslError);
    connect(this, &FileDownloader::download, this, &FileDownloader::startDownload);
    connect(this, &FileDownloader::abort, this, &FileDownloader::abortDownload);
    connect(m_transferTimer, &QTimer::timeout, this, &FileDownloader::onGetPartialContent);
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
    m_fileLocation = path;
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
    m_speedTimer->setInterval(1000);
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

void FileDownloader::startDownload(QNetworkRequest::CacheLoadControl cacheLoadControl)
{
    if (!m_followingRedirect)
        m_redirectCount = 0;
    m_followingRedirect = false;
    detachReply();

    if (!m_fileLocation.isEmpty() && m_partialFile) {
        if (m_partialFile->isOpen())
            m_partialFile->close();
        qCDebug(nuvDownload) << "save to:" << m_fileLocation;
        if (QFile::exists(m_fileLocation)) {
            qCDebug(nuvDownload) << "remove old file first";
            QFile::remove(m_fileLocation);
        }
        // Unbuffered: the chunks are large already, a second copy buys nothing.
        if (!m_partialFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            // The download this start replaced may have left it running.
            stopSpeedTimer();
            m_errorString = QStringLiteral("open file %1 error!").arg(m_fileLocation);
            emit error(OpenFileError, m_errorString);
            return;
        }
    }

    cancelScheduleTransfer();
    m_downloadedData.clear();
    m_bytesReceived = 0;

    QNetworkRequest request(m_targetUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cacheLoadControl);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    // Redirects are followed here, one counted request at a time.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (cacheLoadControl == QNetworkRequest::AlwaysNetwork)
        request.setRawHeader("NUV-Cache-Control", "no-cache");

    m_replyDone = false;
    m_drainQueued = false;
    // Pacing counts from the request, so the first read is not a free second's worth.
    m_limitClock.start();
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    // Set before any data arrives: Qt applies it only to data not yet buffered.
    reply->setReadBufferSize(readBufferSizeFor());

    if (m_calcSpeed) {
        m_speedSamples.clear();
        m_speedSamples.emplace_back(QDateTime::currentDateTime(), m_bytesReceived);
        qCDebug(nuvDownload) << "request sent" << QDateTime::currentMSecsSinceEpoch();
        if (m_speedTimer && !m_speedTimer->isActive())
            m_speedTimer->start();
    }

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        parseContentSize();
        if (reply == m_reply)
            reply->setReadBufferSize(readBufferSizeFor());
    });
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::scheduleTransfer);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (m_downloadLimit != 0 || m_drainQueued || reply != m_reply || reply->isFinished()
            || reply->bytesAvailable() < s_drainThreshold)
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
    });
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::copeError);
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
    const int code = httpStatus(reply);
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    emit signalLogResponse(code, fromCache, reply->url(), reply->rawHeaderPairs());

    if (reply != m_reply) {
        reply->deleteLater();
        return;
    }
    if (m_replyDone) {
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
    if (zeroLength || (!m_transferScheduled && !m_drainQueued && reply->bytesAvailable() == 0))
        onGetReply(reply);
}

void FileDownloader::copeRedirecting(QNetworkReply *reply)
{
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    qCDebug(nuvDownload) << "redirecting from" << reply->url() << "to" << target;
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
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity")
        && m_bytesReceived < announced.toLongLong()) {
        qCWarning(nuvDownload).noquote()
            << "body ended after" << m_bytesReceived << "of" << announced.toLongLong() << "bytes";
        if (m_partialFile && m_partialFile->isOpen()) {
            m_partialFile->close();
            QFile::remove(m_partialFile->fileName());
        }
        m_downloadedData.clear();
        m_replyDone = true;
        m_errorString = tr("Network error: %1").arg(int(QNetworkReply::RemoteHostClosedError));
        emit error(QNetworkReply::RemoteHostClosedError, m_errorString);
        return;
    }

    m_replyDone = true;
    m_redirectCount = 0;
    qCDebug(nuvDownload) << "finished" << QDateTime::currentMSecsSinceEpoch();
    m_speedSamples.clear();

    const bool toFile = m_partialFile && m_partialFile->isOpen();
    if (toFile) {
        const bool flushed = m_partialFile->flush();
        m_partialFile->close();
        if (!flushed || m_partialFile->error() != QFileDevice::NoError) {
            QFile::remove(m_partialFile->fileName());
            fail(WriteFileError, tr("write file error"));
            return;
        }
    }

    if (!m_fileMd5.isEmpty() && getDataMd5() != m_fileMd5.toLower()) {
        if (m_retryCount < s_checksumRetryLimit) {
            QTimer::singleShot(0, this, &FileDownloader::retryDownload);
            return;
        }
        qCWarning(nuvDownload).noquote()
            << "checksum mismatch:" << (toFile ? m_fileLocation : QStringLiteral("(memory)"));
        m_retryCount = 0;
        m_downloadedData.clear();
        if (toFile)
            QFile::remove(m_partialFile->fileName());
        fail(ChecksumMismatchError, tr("checksum mismatch"));
        return;
    }

    if (toFile && !QFile::rename(m_partialFile->fileName(), m_fileLocation)) {
        qCWarning(nuvDownload).noquote()
            << "cannot move" << m_partialFile->fileName() << "to" << m_fileLocation;
        QFile::remove(m_partialFile->fileName());
        fail(RenameFileError, tr("rename file error"));
        return;
    }

    if (!m_downloadedData.isEmpty())
        emit downloadProgress(m_bytesReceived, m_downloadedData.size());
    emit finished();
}

QByteArray FileDownloader::getDataMd5() const
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (m_fileLocation.isEmpty()) {
        hash.addData(m_downloadedData);
    } else {
        // Still under its ".partial" name: it is checked before it is moved.
        QFile file(m_partialFile ? m_partialFile->fileName() : m_fileLocation);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return QByteArray();
    }
    return hash.result().toHex();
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

    const bool writing = m_partialFile && m_partialFile->isOpen();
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
            m_partialFile->close();
            QFile::remove(m_partialFile->fileName());
            fail(WriteFileError, tr("write file error"));
            return false;
        }
    }
    return true;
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
        const double due = double(m_downloadLimit) * double(periodNs) / 1e9;
        // A limit below one byte per step lets the time add up until a byte
        // is due; restarting the clock every step would never let one through.
        if (due >= 1.0 || !m_limitClock.isValid())
            m_limitClock.restart();
        if (due < double(n))
            n = qint64(due);
    }
    if (n > 0 && !storeChunk(reply, offset, n))
        return;

    if (reply->isFinished() && reply->bytesAvailable() == 0)
        onGetReply(reply);
    else
        scheduleTransfer();
}

void FileDownloader::copeError(QNetworkReply::NetworkError code)
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = m_reply;
    if (m_calcSpeed)
        stopSpeedTimer();
    m_replyDone = true;
    m_errorString = tr("Network error: %1").arg(int(code));
    qCDebug(nuvDownload).noquote()
        << "FileDownloader::copeError"
        << (reply ? reply->url().toString(QUrl::RemovePassword) : QString()) << m_errorString;
    emit error(code, m_errorString);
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
    if (QNetworkReply *reply = m_reply) {
        // Its own error (the abort below) is not this outcome.
        disconnect(reply, nullptr, this, nullptr);
        m_drainQueued = false;
        if (isAbortable(reply))
            reply->abort();
        reply->deleteLater();
    }
    m_errorString = text;
    emit error(code, text);
}
