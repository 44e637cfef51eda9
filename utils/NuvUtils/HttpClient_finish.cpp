// SPDX-License-Identifier: MIT
//
// Finishing a request: the body read as it arrives within its limit, the
// response record made from the reply, and the signals and callbacks in
// their order, after which the reply and an own manager are released.
#include "HttpClient.h"

#include "HttpClientPrivateCache.h"
#include "HttpClient_p.h"
#include "nuvlogging_p.h"

#include <QAbstractNetworkCache>
#include <QMetaObject>
#include <QTextCodec>
#include <QTextStream>

#include <new>

using namespace HttpClientShared;

namespace {

// What Qt may hold of a reply before the client has taken it.
constexpr qint64 kReadBufferSize = 1024 * 1024;

} // namespace

QSharedPointer<HttpBodyReader> HttpClientPrivate::readBounded(
    QNetworkReply *reply, bool ownDecoding)
{
    auto body = QSharedPointer<HttpBodyReader>::create();
    // Qt keeps what it has read from the socket until it is taken; the
    // reader drains it as it comes, so memory stays bounded.
    reply->setReadBufferSize(kReadBufferSize);
    auto drain = [reply, body, ownDecoding] {
        if (!reply->isOpen())
            return;
        if (!body->failed()) {
            if (reply->pos() == 0 && ownDecoding)
                body->setEncoding(reply->rawHeader("Content-Encoding"));
            if (body->feed(reply->readAll()))
                return;
            // Later: the finish path may delete the reply, and this runs
            // inside the reply's own notification.
            QMetaObject::invokeMethod(
                reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        }
        reply->readAll(); // refused: drop what still arrives
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, drain, Qt::DirectConnection);
    QObject::connect(reply, &QNetworkReply::finished, reply, drain, Qt::DirectConnection);
    return body;
}

QSharedPointer<ResponsePod> HttpClientPrivate::responseOf(
    QNetworkReply *reply, HttpBodyReader &body)
{
    const QPointer<QNetworkAccessManager> manager(reply->manager());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    try {
        if (body.failed() || (reply->error() == QNetworkReply::NoError && !body.finish())) {
            // The reply may have been stored whole before the refusal took
            // effect: a body that is refused is not kept either.
            if (manager && manager->cache())
                manager->cache()->remove(reply->url());
            return QSharedPointer<ResponsePod>::create(
                body.errorString(), reply->url(), status, body.errorCode(), manager, QByteArray());
        }
        return QSharedPointer<ResponsePod>::create(
            reply->errorString(), reply->url(), status, int(reply->error()), manager, body.body());
    } catch (const std::bad_alloc &) {
        // Parsing a large envelope may still exhaust memory.
        return QSharedPointer<ResponsePod>::create(HttpClient::tr("memory error"), reply->url(),
            status, int(QNetworkReply::UnknownContentError), manager, QByteArray());
    }
}

void HttpClientPrivate::handleFinish(
    HttpClientPrivateCache cache, QNetworkReply *reply, QSharedPointer<ResponsePod> response)
{
    // A callback may delete the manager, and with it the reply.
    const QPointer<QNetworkReply> replyGuard(reply);
    // A response that carries its own failure (a refused body, a file that
    // could not be written) fails even when the exchange itself went well.
    int error = reply ? int(reply->error()) : int(QNetworkReply::NoError);
    if (response && response->error != 0)
        error = response->error;
    if (error != QNetworkReply::NoError) {
        if (cache.m_debug)
            qCDebug(nuvHttp).noquote() << QStringLiteral("[finish] fail: %1").arg(QString());
        if (cache.m_httpClient)
            emit cache.m_httpClient->sigFailed(QString(), error);
        if (cache.m_fail)
            cache.m_fail(response);
    } else {
        if (cache.m_debug)
            qCDebug(nuvHttp).noquote() << QStringLiteral("[finish] success: %1").arg(QString());
        if (cache.m_httpClient)
            emit cache.m_httpClient->sigSuccesss(QString());
        if (cache.m_success)
            cache.m_success(response);
    }
    if (cache.m_httpClient)
        emit cache.m_httpClient->sigComplete();
    if (cache.m_complete)
        cache.m_complete(response);

    if (replyGuard)
        replyGuard->deleteLater();
    // Released with its last request: deleting a manager also deletes the
    // replies still running on it, which would then never report. A
    // thread's manager replaced after a user switch goes the same way.
    const bool ownManager = cache.m_autoCreateManager
        || (cache.m_manager && cache.m_manager->property(kRetiredProperty).toBool());
    if (ownManager && cache.m_manager
        && !hasOtherRunningReply(cache.m_manager, replyGuard.data())) {
        cache.m_manager->setProperty(kReleasedProperty, true);
        cache.m_manager->deleteLater();
    }
}

QString HttpClientPrivate::readReply(QNetworkReply *reply, const QString &charset)
{
    QString text;
    if (!reply)
        return text;
    // Decoded first, then split: QTextStream reads lines the same on every
    // Qt, but only Qt 5's takes a codec. An unknown name means the locale's.
    QTextCodec *codec = QTextCodec::codecForName(charset.toUtf8());
    if (!codec)
        codec = QTextCodec::codecForLocale();
    QString decoded = codec->toUnicode(reply->readAll());
    QTextStream stream(&decoded, QIODevice::ReadOnly);
    while (!stream.atEnd())
        text += stream.readLine();
    return text;
}

// --- HttpClient ---
