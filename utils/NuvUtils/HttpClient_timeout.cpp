// SPDX-License-Identifier: MIT
//
// The timeout of a request: a timer of the client's thread aborts the reply
// on the reply's own thread, and the reply's finish stops it again.
#include "HttpClient.h"

#include "HttpClient_p.h"
#include "nuvlogging_p.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {

void abortIfRunning(QNetworkReply *reply, const QString &url, int timeoutInMs)
{
    if (!reply || !reply->isRunning())
        return;
    // Plain debug streaming: the URL is quoted, the pieces space-separated.
    qCInfo(nuvHttp) << "httpclient request timeout url:" << NuvLog::url(url)
                    << " timeoutInMs:" << timeoutInMs;
    reply->abort();
}

} // namespace

QSharedPointer<ReplyWatch> HttpClientPrivate::armTimeout(HttpClientPrivate *d, QNetworkReply *reply)
{
    if (!d->m_useTimeout || !d->m_timer)
        return {};
    QTimer *timer = d->m_timer.data();
    const int ms = d->m_timeoutInMs;
    const QString url = d->m_url;
    auto watch = QSharedPointer<ReplyWatch>::create();
    watch->reply = reply;
    QObject::connect(
        reply, &QObject::destroyed, reply,
        [watch] {
            QMutexLocker locker(&watch->lock);
            watch->reply = nullptr;
        },
        Qt::DirectConnection);
    if (timer->thread() == QThread::currentThread())
        timer->setInterval(ms);
    watch->timeoutConnection = QObject::connect(timer, &QTimer::timeout, timer, [watch, url, ms] {
        QMutexLocker locker(&watch->lock);
        QNetworkReply *r = watch->reply;
        if (!r)
            return;
        if (r->thread() == QThread::currentThread()) {
            locker.unlock();
            abortIfRunning(r, url, ms);
            return;
        }
        // Posted while the lock keeps the reply alive; a reply deleted
        // before the call is delivered takes the call with it.
        QMetaObject::invokeMethod(
            r,
            [watch, url, ms] {
                QNetworkReply *target = nullptr;
                {
                    QMutexLocker inner(&watch->lock);
                    target = watch->reply;
                }
                abortIfRunning(target, url, ms);
            },
            Qt::QueuedConnection);
    });
    ++d->m_runningTimeouts;
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection, Q_ARG(int, ms));
    return watch;
}

void HttpClientPrivate::disarmTimeout(const QPointer<HttpClientPrivate> &guard,
    const QPointer<QTimer> &timer, const QSharedPointer<ReplyWatch> &watch)
{
    if (watch)
        QObject::disconnect(watch->timeoutConnection);
    // Another request of this client may still count on the timer.
    const int stillTimed
        = guard ? (watch ? --guard->m_runningTimeouts : guard->m_runningTimeouts.load()) : 0;
    if (guard && timer && stillTimed <= 0) {
        if (timer->thread() == QThread::currentThread())
            timer->stop();
        else
            QMetaObject::invokeMethod(timer.data(), "stop", Qt::QueuedConnection);
    }
}
