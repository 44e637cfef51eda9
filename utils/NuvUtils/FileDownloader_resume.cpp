// SPDX-License-Identifier: MIT
//
// FileDownloader: resuming a file download. The partial file, its record
// ("<location>.partial.meta"), the range reply that continues it, and the
// start over when it does not.
//
// Implementation notes
//
// Resuming: "<location>.partial.meta" holds what the partial file was
// downloaded from (URL, validator, total). A start that finds both asks for
// the rest with Range and If-Range; only a 206 whose Content-Range continues
// the partial file exactly is appended, anything else starts over, so a file
// is never spliced from two versions.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTimer>

using NuvDownload::httpStatus;
using NuvDownload::resumeInfoPath;

namespace {

// The resume record is a few hundred bytes; anything far larger is not ours.
constexpr qint64 s_maxResumeInfo = 64 * 1024;

// Exact integers in a JSON number go up to 2^53.
constexpr double s_maxRecordedTotal = 9007199254740992.0;

// What may go into the If-Range header: a sane length, Latin-1 and no
// control characters (a CR or LF would start a header line of its own).
bool isHeaderValue(const QString &value)
{
    if (value.isEmpty() || value.size() > 512)
        return false;
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() > 0xff)
            return false;
    }
    return true;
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

bool NuvDownload::keepsPartialFile(int code)
{
    return code == FileDownloader::StallTimeoutError
        || (code > QNetworkReply::NoError && code < QNetworkReply::ProxyConnectionRefusedError);
}

bool NuvDownload::isResumableBody(const QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    return status == 200 || status == 206;
}

QString NuvDownload::partialPath(const QString &location)
{
    return location + QLatin1String(".partial");
}

QString NuvDownload::resumeInfoPath(const QString &location)
{
    return location + QLatin1String(".partial.meta");
}

void FileDownloader::prepareResume()
{
    d->m_resumeOffset = 0;
    d->m_resumeValidator.clear();
    d->m_resumeTotal = -1;
    const bool startOver = d->m_startOver;
    d->m_startOver = false;
    if (!d->m_resumeEnabled || startOver)
        return;
    const QFileInfo partial(NuvDownload::partialPath(m_fileLocation));
    // Read as any other input: a link, a FIFO or a huge file is no record.
    QByteArray bytes;
    if (!partial.isFile() || partial.size() <= 0
        || !NuvPlatform::readRegularFile(resumeInfoPath(m_fileLocation), s_maxResumeInfo, &bytes))
        return;
    const QJsonObject info = QJsonDocument::fromJson(bytes).object();
    if (info.value(QLatin1String("url")).toString() != resumeUrl(d->m_startUrl))
        return;
    const QString etag = info.value(QLatin1String("etag")).toString();
    const QString validator
        = etag.isEmpty() ? info.value(QLatin1String("lastModified")).toString() : etag;
    const double total = info.value(QLatin1String("total")).toDouble(-1);
    // A partial file as long as the whole may be complete but unverified,
    // or not ours: only a new download can tell.
    if (!isHeaderValue(validator) || !(total >= -1 && total <= s_maxRecordedTotal)
        || (total > 0 && partial.size() >= qint64(total)))
        return;
    d->m_resumeOffset = partial.size();
    d->m_resumeValidator = validator.toLatin1();
    d->m_resumeByEtag = !etag.isEmpty();
    d->m_resumeTotal = qint64(total);
    qCDebug(nuvDownload) << "resume from" << d->m_resumeOffset << "of" << total;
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
    info.insert(QLatin1String("url"), resumeUrl(d->m_startUrl));
    info.insert(QLatin1String("etag"), QString::fromLatin1(etag));
    info.insert(QLatin1String("lastModified"), QString::fromLatin1(lastModified));
    info.insert(QLatin1String("total"), double(total));
    // Written beside it and renamed over the name: a link there is replaced,
    // never followed (QSaveFile would write to the link's target).
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    const QByteArray bytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()
        || !NuvDownload::replaceFile(file.fileName(), path)) {
        qCWarning(nuvDownload).noquote() << "cannot write" << path << file.errorString();
        return;
    }
    file.setAutoRemove(false);
}

// False when the reply does not continue the partial file and the download
// starts over instead.
bool FileDownloader::acceptResumeReply(QNetworkReply *reply)
{
    const int status = httpStatus(reply);
    if (d->m_resumeOffset > 0 && status == 206) {
        qint64 first = 0, last = 0, total = 0;
        const QByteArray range = reply->rawHeader("Content-Range");
        if (!checkResumeValidator(reply)) {
            qCWarning(nuvDownload).noquote()
                << "the 206 is of another version than the partial file; starting over";
            restartFromZero();
            return false;
        }
        if (parseContentRange(range, &first, &last, &total) && first == d->m_resumeOffset
            && last + 1 == total && (d->m_resumeTotal <= 0 || total == d->m_resumeTotal)) {
            d->m_responseOffset = first;
            d->m_responseEnd = total;
            m_bytesReceived = first;
            if (m_calcSpeed) {
                m_speedSamples.clear();
                m_speedSamples.emplace_back(QDateTime::currentDateTime(), m_bytesReceived);
            }
            qCDebug(nuvDownload) << "resuming at" << first << "of" << total;
            d->m_progressTotal = total;
            emit contentLengthChanged(qulonglong(total));
            return true;
        }
        qCWarning(nuvDownload).noquote()
            << "Content-Range" << range << "does not continue the partial file at"
            << d->m_resumeOffset << "; starting over";
        restartFromZero();
        return false;
    }
    if (d->m_resumeOffset > 0 && status == 416) {
        qCDebug(nuvDownload) << "range not satisfiable; starting over";
        restartFromZero();
        return false;
    }
    if (d->m_resumeOffset > 0 && status < 300) {
        // The whole body comes: the server changed the file or ignores Range.
        qCDebug(nuvDownload) << "status" << status << "to a range request; starting over";
        d->m_resumeOffset = 0;
        if (!m_partialFile->resize(0) || !beginHashes()) {
            fail(WriteFileError, tr("write file error"));
            return false;
        }
    }
    if (d->m_resumeEnabled && status == 200) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        writeResumeInfo(reply, length.isValid() ? length.toLongLong() : -1);
    }
    return true;
}

void FileDownloader::restartFromZero()
{
    // This reply reaches no outcome of its own: the new start replaces it.
    d->m_replyDone = true;
    stopWatchdogs();
    cancelScheduleTransfer();
    if (QNetworkReply *reply = m_reply)
        disconnect(reply, nullptr, this, nullptr);
    if (!m_fileLocation.isEmpty())
        QFile::remove(resumeInfoPath(m_fileLocation));
    d->m_startOver = true;
    m_targetUrl = d->m_startUrl;
    const quint64 id = d->m_startId;
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (id == d->m_startId)
                startDownload(d->m_cacheLoadControl);
        },
        Qt::QueuedConnection);
}

// What the reply still holds came before the link broke: it is good, and
// kept for the next start. A failed write only keeps less.
void FileDownloader::saveBufferedBody(QNetworkReply *reply)
{
    if (!d->m_partialActive || !m_partialFile->isOpen())
        return;
    while (reply->bytesAvailable() > 0) {
        const QByteArray piece = reply->read(NuvDownload::s_maxReadPiece);
        if (piece.isEmpty() || m_partialFile->write(piece) != piece.size())
            return;
        m_bytesReceived += piece.size();
    }
}

// Ranges combine only with the same version of the file: the 206 carries the
// record's validator (a strong ETag compared byte for byte, or the same
// Last-Modified date).
bool FileDownloader::checkResumeValidator(QNetworkReply *reply) const
{
    const QByteArray got = reply->rawHeader(d->m_resumeByEtag ? "ETag" : "Last-Modified").trimmed();
    return !got.isEmpty() && !got.startsWith("W/") && got == d->m_resumeValidator;
}
