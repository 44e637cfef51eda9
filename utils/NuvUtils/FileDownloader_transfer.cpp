// SPDX-License-Identifier: MIT
//
// FileDownloader: the read step that moves the body out of the reply, its
// pacing under a rate limit, the speed reports, and the watchdogs (stall
// timeout, low-speed limit) that end a download the server keeps waiting.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include "nuvlogging_p.h"

#include <QDateTime>
#include <QTimer>

using NuvDownload::httpStatus;
using NuvDownload::isGoodStatus;
using NuvDownload::isRedirecting;

namespace {

constexpr qint64 s_progressIntervalMs = 100;

} // namespace

void FileDownloader::onReadyRead(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    // The stall timer itself is not re-armed for every piece of data: that
    // costs more than the piece when data comes fast.
    d->m_lastData.start();
    // A redirect is followed from the read step, outside the notification
    // of the reply it leaves behind.
    if (m_downloadLimit == 0 && !d->m_replyDone && !isRedirecting(httpStatus(reply))) {
        // Read as the data arrives: the reply's buffer is bounded, and Qt's
        // network thread refills it only once we make room.
        NuvDownload::NotifyScope scope(d->m_notifyDepth);
        cancelScheduleTransfer();
        onGetPartialContent();
        return;
    }
    scheduleTransfer();
}

// Runs the read step as soon as Qt has returned to the event loop, instead
// of at the next 50 ms tick.
void FileDownloader::queueDrain()
{
    if (d->m_drainQueued)
        return;
    d->m_drainQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!d->m_drainQueued)
                return;
            d->m_drainQueued = false;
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
    if (d->m_replyDone)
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
        const double due = double(m_downloadLimit) * double(periodNs) / 1e9 + d->m_limitCarry;
        d->m_limitCarry = 0;
        if (due < double(n)) {
            n = qint64(due);
            d->m_limitCarry = qMin(1.0, due - double(n));
        }
    }
    if (n > 0) {
        if (!storeChunk(reply, offset - d->m_responseOffset, n))
            return;
        d->m_lastData.start();
        if (!m_fileLocation.isEmpty())
            reportFileProgress();
    }

    if (reply->isFinished() && reply->bytesAvailable() == 0)
        onGetReply(reply);
    else if (m_downloadLimit != 0 || reply->isFinished() || reply->bytesAvailable() > 0)
        scheduleTransfer();
    // Otherwise the next readyRead (or the reply's end) brings the next read.
}

void FileDownloader::onStallTimeout()
{
    QNetworkReply *reply = m_reply;
    if (!reply || d->m_replyDone)
        return;
    // Bytes waiting for a paced read are no stall of the link.
    if (reply->bytesAvailable() > 0)
        d->m_lastData.start();
    const qint64 quiet = d->m_lastData.isValid() ? d->m_lastData.elapsed() : d->m_stallTimeout;
    if (quiet < d->m_stallTimeout) {
        d->m_stallTimer->start(int(d->m_stallTimeout - quiet));
        return;
    }
    qCWarning(nuvDownload).noquote()
        << "no data for" << d->m_stallTimeout << "ms:" << NuvLog::url(reply->url());
    fail(StallTimeoutError, tr("download stalled"));
}

void FileDownloader::onLowSpeedCheck()
{
    QNetworkReply *reply = m_reply;
    if (!reply || d->m_replyDone) {
        d->m_lowSpeedTimer->stop();
        return;
    }
    // What arrived, read or still waiting in the reply's buffer.
    const qint64 seen = m_bytesReceived + reply->bytesAvailable();
    qint64 limit = d->m_lowSpeedLimit;
    if (m_downloadLimit > 0)
        limit = qMin(limit, m_downloadLimit / 2);
    const qint64 got = seen - d->m_lowSpeedMark;
    d->m_lowSpeedMark = seen;
    if (got >= limit * d->m_lowSpeedTime)
        return;
    qCWarning(nuvDownload).noquote() << "below" << limit << "bytes per second for"
                                     << d->m_lowSpeedTime << "s:" << NuvLog::url(reply->url());
    fail(LowSpeedError, tr("download too slow"));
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

// At most every s_progressInterval, so that a fast download does not flood
// the receiver; the final figures come with the outcome.
void FileDownloader::reportFileProgress()
{
    if (d->m_progressClock.isValid() && d->m_progressClock.elapsed() < s_progressIntervalMs)
        return;
    d->m_progressClock.start();
    emit downloadProgress(m_bytesReceived, d->m_progressTotal);
}
