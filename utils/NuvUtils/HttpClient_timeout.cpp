// SPDX-License-Identifier: MIT
//
// The timeout of a request: each request has a deadline of its own, counted
// from its start, which aborts the reply when it is still running then.
#include "HttpClient.h"

#include "HttpClient_p.h"
#include "nuvlogging_p.h"

#include <QTimer>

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

void HttpClientPrivate::armTimeout(HttpClientPrivate *d, QNetworkReply *reply)
{
    if (!d->m_useTimeout)
        return;
    const int ms = d->m_timeoutInMs;
    const QString url = d->m_url;
    // A child of the reply: it lives on the reply's thread, goes with the
    // reply, and no later request of the client can move it.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(
        deadline, &QTimer::timeout, reply, [reply, url, ms] { abortIfRunning(reply, url, ms); });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(ms);
}
