// SPDX-License-Identifier: MIT
//
// Building and sending a request: the QNetworkRequest from the client's
// settings, the signed or plain body by method, and the reply's wiring to
// the timeout and the finish path.
#include "HttpClient.h"

#include "GenerateSignPod.h"
#include "HttpClientPrivateCache.h"
#include "HttpClient_p.h"
#include "nuvlogging_p.h"

#include <QMetaObject>
#include <QUrl>

using namespace HttpClientShared;

namespace {

// The form text of the parameters, as sent in a POST or PUT body.
QByteArray formBody(const QUrlQuery &params)
{
    return params.toString(QUrl::FullyEncoded).toUtf8();
}

// The caller's type, under any spelling of the name.
bool hasContentType(const QHash<QString, QVariant> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (isContentType(it.key()))
            return true;
    }
    return false;
}

const char kAcceptEncoding[] = "Accept-Encoding";

// Asks for @p encoding unless the caller chose one; true when it did.
// Setting the header turns Qt's own (unbounded) inflation off.
bool askForEncoding(QNetworkRequest &request, const QByteArray &encoding)
{
    if (request.hasRawHeader(kAcceptEncoding))
        return false;
    request.setRawHeader(kAcceptEncoding, encoding);
    return true;
}

// The URL of @p text. Clients are mostly made per request, for the same few
// endpoints over and over: the thread's last parse is kept (a QUrl is
// shared, so the copy costs nothing) instead of parsing the text again.
QUrl parsedUrl(const QString &text)
{
    thread_local bool parsed = false;
    thread_local QString lastText;
    thread_local QUrl lastUrl;
    if (!parsed || text != lastText) {
        lastUrl = QUrl(text, QUrl::TolerantMode);
        lastText = text;
        parsed = true;
    }
    return lastUrl;
}

} // namespace

// The bytes a header value goes onto the wire as.
QByteArray HttpClientShared::headerBytes(const QVariant &value)
{
    return qstrcmp(value.typeName(), "QString") == 0 ? value.toString().toUtf8()
                                                     : value.toByteArray();
}

// A line break (or NUL) in a header would end the header, or the whole
// request, early: what follows would reach the server as headers or as a
// request of its own.
bool HttpClientShared::breaksTheLine(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

bool HttpClientShared::isContentType(const QString &name)
{
    return name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
}

QNetworkRequest HttpClientPrivate::createRequest(
    HttpClientPrivate *d, HttpClientRequestMethod method)
{
    const bool isGet = method == Get;
    const bool isUpload = method == Upload;
    const bool formBody = !isGet && !isUpload && !d->m_isJson && !d->m_isMultiPart;
    const bool jsonBody = !isGet && !isUpload && d->m_isJson;

    // Built afresh from the caller's URL each time, so that executing the
    // client again does not append the query a second time.
    d->m_url = d->m_baseUrl;
    if (isGet && !d->m_params.isEmpty()) {
        // A URL that already carries a query gets the parameters after it.
        const QChar joint
            = d->m_url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        d->m_url += joint + d->m_params.toString(QUrl::FullyEncoded);
    }

    if (d->m_debug) {
        qCDebug(nuvHttp).noquote() << "[url]" << NuvLog::url(d->m_url);
        if (jsonBody) {
            qCDebug(nuvHttp).noquote() << "[param]" << d->m_json;
        } else if (formBody || isUpload) {
            QString text;
            const auto items = d->m_params.queryItems(QUrl::PrettyDecoded);
            for (const auto &item : items) {
                text += (text.isEmpty() ? QStringLiteral("[param] ") : QStringLiteral("       "))
                    + item.first + QLatin1Char('=') + item.second + QLatin1Char('\n');
            }
            if (!text.isEmpty())
                qCDebug(nuvHttp).noquote() << text;
        }
    }

    // A default type stored by an earlier request of another kind is
    // replaced; one the caller set always stays.
    const QString contentType = QStringLiteral("Content-Type");
    if (!hasContentType(d->m_headers) || d->m_contentTypeIsDefault) {
        if (formBody) {
            d->m_headers.insert(contentType, QStringLiteral("application/x-www-form-urlencoded"));
            d->m_contentTypeIsDefault = true;
        } else if (jsonBody) {
            d->m_headers.insert(contentType, QStringLiteral("application/json; charset=utf-8"));
            d->m_contentTypeIsDefault = true;
        }
    }
    // A multipart body brings its own type, with the boundary that the
    // server needs to split it.
    const bool multipartBody = isUpload || (method == Post && d->m_isMultiPart);

    QNetworkRequest request(parsedUrl(d->m_url));
    for (auto it = d->m_headers.cbegin(); it != d->m_headers.cend(); ++it) {
        if (multipartBody && isContentType(it.key()))
            continue;
        request.setRawHeader(it.key().toUtf8(), headerBytes(it.value()));
    }
    return request;
}

namespace {

// Signs a POST the way every POST of the client is signed; with a query,
// signing removes the reserved keys from it before the body is built.
void signPost(HttpClientPrivate *d, QNetworkRequest &request, QUrlQuery *query)
{
    HttpClient::generateSign(QSharedPointer<GenerateSignPod>::create(&request, query,
        QSharedPointer<QMap<QString, HttpPartPod>>(), QString::number(d->m_timeStamp), d->m_uid,
        nullptr, d->m_sign, false, QString(), QString(), Post));
}

} // namespace

QNetworkReply *HttpClientPrivate::send(HttpClientPrivate *d, QNetworkAccessManager *manager,
    QNetworkRequest &request, HttpClientRequestMethod method,
    QSharedPointer<QHttpMultiPart> *multiPart)
{
    switch (method) {
    case Get:
        return manager->get(request);
    case Post:
        if (d->m_isMultiPart) {
            signPost(d, request, nullptr);
            *multiPart = d->m_multiPart;
            return *multiPart ? manager->post(request, multiPart->data())
                              : manager->post(request, QByteArray());
        }
        if (d->m_ioDevice) {
            signPost(d, request, nullptr);
            return manager->post(request, d->m_ioDevice.data());
        }
        if (d->m_byteArray) {
            signPost(d, request, nullptr);
            return manager->post(request, *d->m_byteArray);
        }
        signPost(d, request, &d->m_params);
        return manager->post(request, d->m_isJson ? d->m_json.toUtf8() : formBody(d->m_params));
    case Put:
        if (d->m_ioDevice)
            return manager->put(request, d->m_ioDevice.data());
        return manager->put(request, d->m_isJson ? d->m_json.toUtf8() : formBody(d->m_params));
    case Delete:
        return manager->deleteResource(request);
    default:
        return nullptr;
    }
}

void HttpClientPrivate::executeQuery(HttpClientPrivate *d, HttpClientRequestMethod method)
{
    if (!d)
        return;
    d->m_method = method;
    const HttpClientPrivateCache snapshot = d->cache();
    if (!snapshot.m_manager) {
        qCInfo(nuvHttp).noquote() << " oops httpclient manager is null" << d->toString();
        return;
    }
    QNetworkRequest request = createRequest(d, method);
    const bool ownDecoding = askForEncoding(request, "gzip, deflate");
    // Kept alive until the reply has finished: Qt reads the multipart body
    // while sending, also after the client (which holds it) is gone.
    QSharedPointer<QHttpMultiPart> multiPart;
    QNetworkReply *reply = send(d, snapshot.m_manager.data(), request, method, &multiPart);
    if (!reply) {
        d->releaseUnsent(snapshot);
        return;
    }
    armTimeout(d, reply);
    const QSharedPointer<HttpBodyReader> body = readBounded(reply, ownDecoding);

    if (d->m_uploadProgress) {
        const auto progress = d->m_uploadProgress;
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
            [progress](qint64 sent, qint64 total) { progress(quint64(sent), quint64(total)); });
    }

    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [snapshot, reply, multiPart, body] {
            handleFinish(snapshot, reply, responseOf(reply, *body));
            // Captured only to keep the multipart body alive until its reply ends.
            Q_UNUSED(multiPart)
        },
        Qt::DirectConnection);
}
