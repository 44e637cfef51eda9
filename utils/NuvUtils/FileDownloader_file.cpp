// SPDX-License-Identifier: MIT
//
// FileDownloader: the file a download writes. The partial file it opens and
// ends, the bytes it stores (in memory or in that file), the checksums it is
// held to, and the move that puts it in place.
//
// Implementation notes
//
// Files are checked against the expected checksums while still under the
// ".partial" name and then replace the location in one rename, so a bad or
// unfinished download never takes the place of the final file, nor removes
// a good one that was there.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <new>

namespace {

// Checksum retries before a mismatch is reported.
constexpr int s_checksumRetryLimit = 0;

} // namespace

bool FileDownloader::openPartialFile()
{
    if (m_partialFile->isOpen())
        m_partialFile->close();
    d->m_partialActive = false;
    qCDebug(nuvDownload) << "save to:" << m_fileLocation;
    const QFileInfo target(m_fileLocation);
    if (target.exists() && !target.isFile()) {
        // Renaming over it would replace a device or a folder by a file.
        qCWarning(nuvDownload).noquote() << "not a regular file:" << m_fileLocation;
        failAtStart(LocationNotFileError, tr("location is not a regular file"));
        return false;
    }
    // Unbuffered: the chunks are large already, a second copy buys nothing.
    // Readable: the checksums read it back through the same handle.
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
    mode |= d->m_resumeOffset > 0 ? QIODevice::Append : QIODevice::Truncate;
    // Never through a link or into a FIFO, and never beside another writer.
    switch (NuvPlatform::openRegularFile(
        m_partialFile.get(), NuvDownload::partialPath(m_fileLocation), mode, true)) {
    case NuvPlatform::RegularOpen::Opened:
        d->m_partialActive = true;
        return true;
    case NuvPlatform::RegularOpen::NotRegular:
        qCWarning(nuvDownload).noquote()
            << "not a regular file:" << NuvDownload::partialPath(m_fileLocation);
        failAtStart(LocationNotFileError, tr("partial file is not a regular file"));
        return false;
    case NuvPlatform::RegularOpen::Busy:
        qCWarning(nuvDownload).noquote()
            << "in use by another download:" << NuvDownload::partialPath(m_fileLocation);
        failAtStart(PartialFileBusyError, tr("partial file in use"));
        return false;
    case NuvPlatform::RegularOpen::Failed:
        break;
    }
    failAtStart(OpenFileError, QStringLiteral("open file %1 error!").arg(m_fileLocation));
    return false;
}

void FileDownloader::failAtStart(int code, const QString &text)
{
    // The download this start replaced may have left it running.
    stopSpeedTimer();
    d->m_replyDone = true;
    emitError(code, text);
}

void FileDownloader::endPartialFile(int code)
{
    if (!d->m_partialActive || !m_partialFile)
        return;
    d->m_partialActive = false;
    const QString partial = NuvDownload::partialPath(m_fileLocation);
    const QString info = NuvDownload::resumeInfoPath(m_fileLocation);
    const bool keep = d->m_resumeEnabled && NuvDownload::keepsPartialFile(code)
        && m_partialFile->isOpen() && m_partialFile->size() > 0 && QFile::exists(info);
    // Removed while still locked where the system allows: once closed, the
    // name may belong to the next download.
    const QFileInfo named(partial);
    const bool ours = m_partialFile->isOpen() ? NuvPlatform::isOpenFileAt(*m_partialFile, partial)
                                              : named.isFile() && !named.isSymLink();
    if (!keep && ours && NuvPlatform::canRenameOpenFile())
        QFile::remove(partial);
    if (m_partialFile->isOpen())
        m_partialFile->close();
    if (keep) {
        qCDebug(nuvDownload) << "keeping" << partial << "to resume";
        return;
    }
    if (ours && !NuvPlatform::canRenameOpenFile())
        QFile::remove(partial);
    QFile::remove(info);
}

// False when a checksum does not match (the outcome is then reported, or a
// retry scheduled).
bool FileDownloader::checkChecksums()
{
    if (m_fileMd5.isEmpty() && d->m_fileSha256.isEmpty())
        return true;
    if (checksumsMatch())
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
    // A cache entry that gave these bytes must not give them again.
    forgetCacheEntry();
    fail(ChecksumMismatchError, tr("checksum mismatch"));
    return false;
}

// rename() replaces the target in one step where the system allows; where it
// refuses an existing target, that is moved aside first and put back if the
// new file cannot take its place.
bool NuvDownload::replaceFile(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    const QFileInfo target(to);
    if (!(target.isFile() || target.isSymLink()) || !QFileInfo(from).isFile())
        return false;
    const QString aside = to + QLatin1String(".replaced");
    QFile::remove(aside);
    if (!QFile::rename(to, aside))
        return false;
    if (QFile::rename(from, to)) {
        QFile::remove(aside);
        return true;
    }
    QFile::rename(aside, to);
    return false;
}

// Replaces the location by the partial file; the old file stays until then.
bool FileDownloader::moveIntoPlace()
{
    const QString partial = NuvDownload::partialPath(m_fileLocation);
    // Whatever else the name holds now (a link put there) never takes the
    // location's place.
    if (!NuvPlatform::isOpenFileAt(*m_partialFile, partial)) {
        qCWarning(nuvDownload).noquote()
            << "cannot move" << partial << "to" << m_fileLocation << ": it was replaced";
        fail(RenameFileError, tr("rename file error"));
        return false;
    }
    if (!NuvPlatform::canRenameOpenFile())
        m_partialFile->close();
    if (!NuvDownload::replaceFile(partial, m_fileLocation)) {
        qCWarning(nuvDownload).noquote() << "cannot move" << partial << "to" << m_fileLocation;
        fail(RenameFileError, tr("rename file error"));
        return false;
    }
    d->m_partialActive = false;
    // Closed only now: the lock covers the move.
    m_partialFile->close();
    QFile::remove(NuvDownload::resumeInfoPath(m_fileLocation));
    return true;
}

bool FileDownloader::storeChunk(QNetworkReply *reply, qint64 offset, qint64 n)
{
    if (m_fileLocation.isEmpty()) {
        const qint64 end = offset + n;
        const int oldSize = m_downloadedData.size();
        if (end > d->m_maximumBodySize) {
            failTooLarge();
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
        hashChunk(m_downloadedData.constData() + offset, got);
        if (got < n && end > oldSize)
            m_downloadedData.resize(int(qMax<qint64>(oldSize, offset + got)));
        return true;
    }

    const bool writing = d->m_partialActive && m_partialFile && m_partialFile->isOpen();
    if (d->m_responseEnd >= 0 && m_bytesReceived + n > d->m_responseEnd) {
        qCWarning(nuvDownload) << "range body goes on past" << d->m_responseEnd;
        fail(PartialReplyError, tr("unexpected partial reply"));
        return false;
    }
    while (n > 0) {
        const qint64 piece = qMin(n, NuvDownload::s_maxReadPiece);
        // A piece the hashing thread takes is its own; otherwise one buffer
        // serves every read.
        if (d->m_hashPipeline || d->m_chunk.size() < piece)
            d->m_chunk = QByteArray(int(piece), Qt::Uninitialized);
        const qint64 got = reply->read(d->m_chunk.data(), piece);
        if (got <= 0)
            break;
        m_bytesReceived += got;
        n -= got;
        if (writing && m_partialFile->write(d->m_chunk.constData(), got) != got) {
            qCWarning(nuvDownload).noquote()
                << "cannot write" << NuvDownload::partialPath(m_fileLocation)
                << m_partialFile->errorString();
            fail(WriteFileError, tr("write file error"));
            return false;
        }
        if (d->m_hashPipeline)
            d->m_hashPipeline->add(got == piece ? d->m_chunk : d->m_chunk.left(int(got)));
        else
            hashChunk(d->m_chunk.constData(), got);
    }
    return true;
}
