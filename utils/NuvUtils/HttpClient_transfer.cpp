// SPDX-License-Identifier: MIT
//
// Uploads and downloads. They share the snapshot, manager handling and
// finish path of ordinary requests, but are never signed and never timed
// out, and their callbacks receive a prepared record (upload) or a null
// response (download) instead of one read from the reply.
#include "HttpClient_p.h"

#include "nuvlogging_p.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

QSharedPointer<ResponsePod> preparedRecord()
{
    return QSharedPointer<ResponsePod>::create(
        QString(), QUrl(), 0, 0, QPointer<QNetworkAccessManager>(), QByteArray());
}

// A quoted name of a form part: a double quote would end it early and a
// line break would end the part's header, so both are escaped as browsers
// escape them (%22, %0D, %0A).
QString quotedName(QString text)
{
    text.replace(QLatin1Char('"'), QLatin1String("%22"))
        .replace(QLatin1Char('\r'), QLatin1String("%0D"))
        .replace(QLatin1Char('\n'), QLatin1String("%0A"));
    return text;
}

QHttpPart textPart(const QString &name, const QByteArray &body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"").arg(quotedName(name)));
    part.setBody(body);
    return part;
}

QHttpPart filePart(const QString &name, const QString &fileName)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
            .arg(quotedName(name), quotedName(fileName)));
    return part;
}

// What Qt may hold of a reply before it is taken.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// A transfer reads its reply as it is: a compressed reply inflated by Qt
// would be held whole in memory.
void askForIdentity(QNetworkRequest &request)
{
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "identity");
}

// The failure record of a download whose file could not be written.
QSharedPointer<ResponsePod> writeFailure()
{
    return QSharedPointer<ResponsePod>::create(QStringLiteral("write file error"), QUrl(), 0,
        int(QNetworkReply::UnknownContentError), QPointer<QNetworkAccessManager>(), QByteArray());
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
                d->releaseUnsent(snapshot);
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

    QNetworkRequest request = createRequest(d, Upload);
    askForIdentity(request);
    QNetworkReply *reply = snapshot.m_manager->post(request, multiPart);
    // Nobody reads the reply of an upload: drop its body as it arrives.
    reply->setReadBufferSize(kReadBufferSize);
    QObject::connect(
        reply, &QIODevice::readyRead, reply, [reply] { reply->readAll(); }, Qt::DirectConnection);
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
    // Written beside the target and renamed over it only once complete:
    // the file at the target stays until a download replaces it. Anything
    // there but a regular file (a device, a folder) is refused, and so is
    // a link, dangling or not: QSaveFile would write through it to the file
    // it names, outside the folder the caller chose.
    const QFileInfo target(savePath);
    auto file = QSharedPointer<QSaveFile>::create(savePath);
    if (target.isSymLink() || (target.exists() && !target.isFile())
        || !file->open(QIODevice::WriteOnly)) {
        if (d->m_debug)
            qCDebug(nuvHttp).noquote()
                << QStringLiteral("[erro] open file error: %1").arg(savePath);
        // Called through a copy: the callback may replace itself.
        if (const Callback fail = d->m_fail) {
            const QSharedPointer<ResponsePod> record = preparedRecord();
            record->errorString = QStringLiteral("open file error");
            fail(record);
        }
        return;
    }
    const auto failed = QSharedPointer<bool>::create(false);
    const auto sink = [file, failed](const QByteArray &bytes) {
        *failed = *failed || file->write(bytes) != bytes.size();
        return !*failed;
    };
    // Before the callbacks: the file is in place, or the download fails.
    const auto finish = [file, failed](QNetworkReply *reply) -> QSharedPointer<ResponsePod> {
        if (*failed || (reply->error() == QNetworkReply::NoError && !file->commit()))
            return writeFailure();
        file->cancelWriting();
        return QSharedPointer<ResponsePod>();
    };
    startDownload(d, sink, finish);
}

QNetworkReply *HttpClientPrivate::download(
    HttpClientPrivate *d, std::function<void(const QByteArray &)> sink)
{
    return startDownload(
        d,
        [sink](const QByteArray &bytes) {
            sink(bytes);
            return true;
        },
        nullptr);
}

QNetworkReply *HttpClientPrivate::startDownload(HttpClientPrivate *d,
    std::function<bool(const QByteArray &)> sink,
    std::function<QSharedPointer<ResponsePod>(QNetworkReply *)> finish)
{
    if (!d)
        return nullptr;
    const HttpClientPrivateCache snapshot = d->cache();
    if (!snapshot.m_manager) {
        qCInfo(nuvHttp).noquote() << " oops httpclient manager is null" << d->toString();
        return nullptr;
    }
    QNetworkRequest request = createRequest(d, Get);
    askForIdentity(request);
    // The file is its own copy: never served from the disk cache (where an
    // API request may have left the compressed form) nor stored there twice.
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = snapshot.m_manager->get(request);
    reply->setReadBufferSize(kReadBufferSize);
    const auto refused = QSharedPointer<bool>::create(false);
    const auto take = [reply, sink, refused] {
        if (!reply->isOpen() || reply->bytesAvailable() <= 0)
            return;
        const QByteArray bytes = reply->readAll();
        if (*refused || sink(bytes))
            return;
        *refused = true;
        // Later: the finish path may delete the reply, and this runs inside
        // the reply's own notification.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take, Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [snapshot, reply, take, finish] {
            // Whatever arrived with the end of the reply belongs to the body too.
            take();
            handleFinish(snapshot, reply, finish ? finish(reply) : QSharedPointer<ResponsePod>());
        },
        Qt::DirectConnection);
    return reply;
}
