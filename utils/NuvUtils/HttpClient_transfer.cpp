// SPDX-License-Identifier: MIT
//
// Uploads and downloads. They share the snapshot, manager handling and
// finish path of ordinary requests, but are never signed and never timed
// out, and their callbacks receive a prepared record (upload) or a null
// response (download) instead of one read from the reply.
#include "HttpClient_p.h"

#include "nuvlogging_p.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkReply>

namespace {

QSharedPointer<ResponsePod> preparedRecord()
{
    return QSharedPointer<ResponsePod>::create(
        QString(), QUrl(), 0, 0, QPointer<QNetworkAccessManager>(), QByteArray());
}

QHttpPart textPart(const QString &name, const QByteArray &body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"").arg(name));
    part.setBody(body);
    return part;
}

QHttpPart filePart(const QString &name, const QString &fileName)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, fileName));
    return part;
}

} // namespace

void HttpClientPrivate::upload(
    HttpClientPrivate *d, const QStringList &paths, const QByteArray &data)
{
    if (!d)
        return;
    const HttpClientPrivateCache snapshot = d->cache();
    const QSharedPointer<ResponsePod> record = preparedRecord();
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);

    const auto items = d->m_params.queryItems(QUrl::PrettyDecoded);
    for (const auto &item : items)
        multiPart->append(textPart(item.first, item.second.toUtf8()));

    if (paths.isEmpty()) {
        QHttpPart part = filePart(QStringLiteral("file"), QStringLiteral("no-name"));
        part.setBody(data);
        multiPart->append(part);
    } else {
        const QString field = paths.size() == 1 ? QStringLiteral("file") : QStringLiteral("files");
        for (const QString &path : paths) {
            if (path.isEmpty())
                continue;
            auto *file = new QFile(path, multiPart);
            if (!file->open(QIODevice::ReadOnly)) {
                const QString message
                    = QStringLiteral("open file failed[%2]: %1").arg(path, file->errorString());
                if (snapshot.m_debug)
                    qCDebug(nuvHttp).noquote() << message;
                if (snapshot.m_fail) {
                    record->errorString = QStringLiteral("file open error");
                    snapshot.m_fail(record);
                }
                multiPart->deleteLater();
                return;
            }
            QHttpPart part = filePart(field, file->fileName());
            part.setBodyDevice(file);
            multiPart->append(part);
        }
    }

    if (!snapshot.m_manager) {
        qCInfo(nuvHttp).noquote() << " oops httpclient manager is null" << d->toString();
        multiPart->deleteLater();
        return;
    }

    const QNetworkRequest request = createRequest(d, Upload);
    QNetworkReply *reply = snapshot.m_manager->post(request, multiPart);
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [snapshot, reply, multiPart, record] {
            multiPart->deleteLater();
            handleFinish(snapshot, reply, record);
        },
        Qt::DirectConnection);
}

void HttpClientPrivate::download(HttpClientPrivate *d, const QString &savePath)
{
    if (!d)
        return;
    auto *file = new QFile(savePath);
    const QSharedPointer<ResponsePod> record = preparedRecord();
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file->close();
        file->deleteLater();
        if (d->m_debug)
            qCDebug(nuvHttp).noquote()
                << QStringLiteral("[erro] open file error: %1").arg(savePath);
        // Called through a copy: the callback may replace itself.
        if (const Callback fail = d->m_fail) {
            record->errorString = QStringLiteral("open file error");
            fail(record);
        }
        return;
    }

    // The file is complete once the reply has finished: it is flushed and
    // closed before the caller's complete callback runs. The wrapper stays
    // installed; once its file is gone it only forwards. Another request of
    // this client that completes first passes through it too, and must not
    // close the file under the running download.
    const QPointer<QFile> guard(file);
    const auto own = QSharedPointer<QPointer<QNetworkReply>>::create();
    const Callback previous = d->m_complete;
    d->m_complete = [guard, own, previous](QSharedPointer<ResponsePod> response) {
        if (guard && !(*own && (*own)->isRunning())) {
            guard->flush();
            guard->close();
            guard->deleteLater();
        }
        if (previous)
            previous(response);
    };
    *own = download(d, [guard](const QByteArray &bytes) {
        if (guard)
            guard->write(bytes);
    });
    if (!*own) {
        // Nothing will ever complete this download: do not keep the file
        // open for the life of the process.
        d->m_complete = previous;
        file->close();
        file->deleteLater();
    }
}

QNetworkReply *HttpClientPrivate::download(
    HttpClientPrivate *d, std::function<void(const QByteArray &)> sink)
{
    if (!d)
        return nullptr;
    const HttpClientPrivateCache snapshot = d->cache();
    if (!snapshot.m_manager) {
        qCInfo(nuvHttp).noquote() << " oops httpclient manager is null" << d->toString();
        return nullptr;
    }
    const QNetworkRequest request = createRequest(d, Get);
    QNetworkReply *reply = snapshot.m_manager->get(request);
    QObject::connect(
        reply, &QIODevice::readyRead, reply, [reply, sink] { sink(reply->readAll()); },
        Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [snapshot, reply, sink] {
            // Whatever arrived with the end of the reply belongs to the body too.
            if (reply->bytesAvailable() > 0)
                sink(reply->readAll());
            handleFinish(snapshot, reply, QSharedPointer<ResponsePod>());
        },
        Qt::DirectConnection);
    return reply;
}
