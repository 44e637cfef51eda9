// SPDX-License-Identifier: MIT
//
// Implementation notes.
//
// A request is handled from a snapshot (HttpClientPrivateCache) taken when
// it starts, so that it can finish after its HttpClient is gone: the
// snapshot holds the callbacks and a guarded client pointer.
//
// Threads. The private object and its timeout timer stay on the thread that
// constructed the client; a request runs on the thread that calls
// executeQuery (the client's own thread for the Async calls), and its reply,
// an auto-created manager and the finish handling live there. The timer is
// therefore started by a queued call (and stopped by one when the reply
// lives on another thread), and a timeout reaches a reply on another thread through ReplyWatch,
// which knows under a lock whether the reply still exists.
//
// Auto-created managers. Deleting a manager deletes the replies still
// running on it, and those never report. So a manager is released only by
// the last of its running requests to finish, and it is marked when its
// deletion is pending: a request started before the deletion has run (a
// retry from a callback, say) then gets a fresh manager.
#include "HttpClient.h"

#include "GenerateSignPod.h"
#include "HttpClientPrivateCache.h"
#include "HttpClient_p.h"
#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"
#include "nuvutils.h"

#include <QAbstractNetworkCache>
#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <new>

namespace {

// What Qt may hold of a reply before the client has taken it.
constexpr qint64 kReadBufferSize = 1024 * 1024;

void abortIfRunning(QNetworkReply *reply, const QString &url, int timeoutInMs)
{
    if (!reply || !reply->isRunning())
        return;
    // Plain debug streaming: the URL is quoted, the pieces space-separated.
    qCInfo(nuvHttp) << "httpclient request timeout url:" << NuvLog::url(url)
                    << " timeoutInMs:" << timeoutInMs;
    reply->abort();
}

// The form text of the parameters, as sent in a POST or PUT body.
QByteArray formBody(const QUrlQuery &params)
{
    return params.toString(QUrl::FullyEncoded).toUtf8();
}

// Marks an auto-created manager whose deferred deletion is pending, so that
// a request started before the deletion has run gets a fresh manager
// instead of one that will be deleted under it.
const char kReleasedProperty[] = "nuvHttpClientReleased";

// True when another request on @p manager is still running; the manager
// must then outlive the request that just finished.
bool hasOtherRunningReply(QNetworkAccessManager *manager, QNetworkReply *finished)
{
    const auto replies
        = manager->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply *r : replies) {
        if (r != finished && r->isRunning())
            return true;
    }
    return false;
}

// Releases an auto-created manager that no request will release: none is
// running on it and it lives on this thread.
void releaseIfIdle(QNetworkAccessManager *manager)
{
    if (manager && manager->thread() == QThread::currentThread()
        && !manager->property(kReleasedProperty).toBool()
        && !hasOtherRunningReply(manager, nullptr)) {
        manager->setProperty(kReleasedProperty, true);
        manager->deleteLater();
    }
}

// The bytes a header value goes onto the wire as.
QByteArray headerBytes(const QVariant &value)
{
    return qstrcmp(value.typeName(), "QString") == 0 ? value.toString().toUtf8()
                                                     : value.toByteArray();
}

// A line break (or NUL) in a header would end the header, or the whole
// request, early: what follows would reach the server as headers or as a
// request of its own.
bool breaksTheLine(const QByteArray &bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

bool isContentType(const QString &name)
{
    return name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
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

} // namespace

// --- HttpClientPrivateCache ---

HttpClientPrivateCache::HttpClientPrivateCache() = default;
HttpClientPrivateCache::HttpClientPrivateCache(const HttpClientPrivateCache &other) = default;
HttpClientPrivateCache::HttpClientPrivateCache(HttpClientPrivateCache &&other) noexcept = default;
HttpClientPrivateCache &HttpClientPrivateCache::operator=(const HttpClientPrivateCache &other)
    = default;
HttpClientPrivateCache &HttpClientPrivateCache::operator=(
    HttpClientPrivateCache &&other) noexcept = default;
HttpClientPrivateCache::~HttpClientPrivateCache() = default;

// --- HttpClientPrivate ---

HttpClientPrivate::HttpClientPrivate(const QString &url, HttpClient *httpClient, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_httpClient(httpClient)
    , m_baseUrl(url)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
}

HttpClientPrivate::~HttpClientPrivate()
{
    // A manager created for a request that was never sent (an upload whose
    // file would not open, or getManager() and proxy() alone) has nobody
    // else to release it. One that still carries a request is released by
    // that request's finish; one on another thread by its owner.
    if (m_autoCreateManager)
        releaseIfIdle(m_manager);
    m_manager.clear();
    m_success = nullptr;
    m_fail = nullptr;
    m_complete = nullptr;
    if (m_timer)
        m_timer->stop();
}

HttpClientPrivateCache HttpClientPrivate::cache()
{
    HttpClientPrivateCache c;
    c.m_success = m_success;
    c.m_fail = m_fail;
    c.m_complete = m_complete;
    c.m_debug = m_debug;
    c.m_autoCreateManager = m_autoCreateManager;
    c.m_charset = m_charset;
    c.m_manager = getManager();
    c.m_httpClient = m_httpClient;
    if (!m_autoCreateManager && c.m_manager && c.m_manager->thread() != QThread::currentThread()) {
        // Qt refuses to create the reply, a child of the manager, on this
        // thread; the request gets a manager of its own here, released
        // after it like an auto-created one.
        if (!m_warnedForeignManager) {
            m_warnedForeignManager = true;
            qCWarning(nuvHttp).noquote()
                << "HttpClient: the supplied manager belongs to another thread; requests"
                   " started on this thread use a manager of their own";
        }
        c.m_manager = new NuvNetworkAccessManager(nullptr);
        if (m_useProxy)
            HttpClient::setProxy(c.m_manager, m_proxyHost, m_proxyPort);
        c.m_autoCreateManager = true;
        m_requestManagers.removeAll(QPointer<QNetworkAccessManager>());
        m_requestManagers << c.m_manager;
    }
    return c;
}

void HttpClientPrivate::releaseUnsent(const HttpClientPrivateCache &snapshot)
{
    // A manager made for this one request alone, which never carried it.
    if (snapshot.m_autoCreateManager && snapshot.m_manager && snapshot.m_manager != m_manager)
        releaseIfIdle(snapshot.m_manager);
}

QPointer<QNetworkAccessManager> HttpClientPrivate::getManager()
{
    if (m_autoCreateManager && m_manager && m_manager->thread() != QThread::currentThread()) {
        // A manager serves only the thread it lives on (proxy() or a plain
        // call made it there, an Async call runs here): this thread gets its
        // own, and the other is released on its thread once it is idle.
        QNetworkAccessManager *other = m_manager.data();
        QMetaObject::invokeMethod(
            other, [other] { releaseIfIdle(other); }, Qt::QueuedConnection);
        m_manager.clear();
    }
    if (m_autoCreateManager && (!m_manager || m_manager->property(kReleasedProperty).toBool())) {
        m_manager = new NuvNetworkAccessManager(nullptr);
        // A proxy asked for once holds for every manager of this client.
        if (m_useProxy)
            HttpClient::setProxy(m_manager, m_proxyHost, m_proxyPort);
    }
    return m_manager;
}

QString HttpClientPrivate::toString() const
{
    // Only ever logged: no user info of the URL.
    return QStringLiteral("url:%1,params:%2")
        .arg(NuvLog::url(m_url), m_params.toString(QUrl::PrettyDecoded));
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

    QNetworkRequest request(QUrl(d->m_url, QUrl::TolerantMode));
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
    const QSharedPointer<ReplyWatch> watch = armTimeout(d, reply);
    const QSharedPointer<HttpBodyReader> body = readBounded(reply, ownDecoding);

    if (d->m_uploadProgress) {
        const auto progress = d->m_uploadProgress;
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
            [progress](qint64 sent, qint64 total) { progress(quint64(sent), quint64(total)); });
    }

    QPointer<HttpClientPrivate> guard(d);
    QPointer<QTimer> timer(d->m_timer);
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [guard, timer, snapshot, reply, multiPart, watch, body] {
            if (watch)
                QObject::disconnect(watch->timeoutConnection);
            // Another request of this client may still count on the timer.
            const int stillTimed = guard
                ? (watch ? --guard->m_runningTimeouts : guard->m_runningTimeouts.load())
                : 0;
            if (guard && timer && stillTimed <= 0) {
                if (timer->thread() == QThread::currentThread())
                    timer->stop();
                else
                    QMetaObject::invokeMethod(timer.data(), "stop", Qt::QueuedConnection);
            }
            handleFinish(snapshot, reply, responseOf(reply, *body));
            // Captured only to keep the multipart body alive until its reply ends.
            Q_UNUSED(multiPart)
        },
        Qt::DirectConnection);
}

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
    // replies still running on it, which would then never report.
    if (cache.m_autoCreateManager && cache.m_manager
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
    QTextStream stream(reply);
    stream.setCodec(charset.toUtf8().constData());
    while (!stream.atEnd())
        text += stream.readLine();
    return text;
}

// --- HttpClient ---

std::atomic<int> HttpClient::count { 0 };

HttpClient::HttpClient(const QString &url, QObject *parent)
    : QObject(parent)
    , d(new HttpClientPrivate(url, this, nullptr))
    , m_id(count.fetch_add(1))
{
    // Needed by the queued sigTrigger; registering once is enough.
    static const int methodType
        = qRegisterMetaType<HttpClientRequestMethod>("HttpClientRequestMethod");
    Q_UNUSED(methodType)
    connect(this, &HttpClient::sigTrigger, this,
        [this](HttpClientRequestMethod method) { HttpClientPrivate::executeQuery(d, method); });
}

HttpClient::~HttpClient()
{
    if (d)
        d->deleteLater();
}

int HttpClient::getId() const
{
    return m_id;
}

QPointer<QNetworkAccessManager> HttpClient::getManager()
{
    return d ? d->getManager() : QPointer<QNetworkAccessManager>();
}

QHash<QString, QVariant> HttpClient::getHeaders() const
{
    return d->m_headers;
}

QString HttpClient::toString(bool detail) const
{
    QString text = QStringLiteral("id:%1,url:%2,method:%3")
                       .arg(QString::number(m_id), d->m_url, QString::number(int(d->m_method)));
    if (detail) {
        QStringList headers;
        for (auto it = d->m_headers.cbegin(); it != d->m_headers.cend(); ++it)
            headers << it.key() + QLatin1Char('=') + it.value().toString();
        text += QStringLiteral(",params:%1,headers:%2")
                    .arg(d->m_params.toString(QUrl::PrettyDecoded), headers.join(QLatin1Char(';')));
    }
    return text;
}

QByteArray HttpClient::headerName(QNetworkRequest::KnownHeaders header)
{
    switch (header) {
    case QNetworkRequest::ContentTypeHeader:
        return QByteArrayLiteral("Content-Type");
    case QNetworkRequest::ContentLengthHeader:
        return QByteArrayLiteral("Content-Length");
    case QNetworkRequest::LocationHeader:
        return QByteArrayLiteral("Location");
    case QNetworkRequest::LastModifiedHeader:
        return QByteArrayLiteral("Last-Modified");
    case QNetworkRequest::CookieHeader:
        return QByteArrayLiteral("Cookie");
    case QNetworkRequest::SetCookieHeader:
        return QByteArrayLiteral("Set-Cookie");
    case QNetworkRequest::ContentDispositionHeader:
        return QByteArrayLiteral("Content-Disposition");
    case QNetworkRequest::UserAgentHeader:
        return QByteArrayLiteral("User-Agent");
    case QNetworkRequest::ServerHeader:
        return QByteArrayLiteral("Server");
    case QNetworkRequest::IfModifiedSinceHeader:
        return QByteArrayLiteral("If-Modified-Since");
    case QNetworkRequest::ETagHeader:
        return QByteArrayLiteral("ETag");
    case QNetworkRequest::IfMatchHeader:
        return QByteArrayLiteral("If-Match");
    case QNetworkRequest::IfNoneMatchHeader:
        return QByteArrayLiteral("If-None-Match");
    }
    return QByteArray();
}

void HttpClient::setMaximumBodySize(qint64 bytes)
{
    HttpBodyReader::setDefaultLimit(bytes);
}

qint64 HttpClient::maximumBodySize()
{
    return HttpBodyReader::defaultLimit();
}

void HttpClient::setProxy(QNetworkAccessManager *manager, QString host, int port)
{
    if (!manager)
        return;
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port)));
}

HttpClient &HttpClient::url(QString url)
{
    d->m_baseUrl = url;
    d->m_url = std::move(url);
    return *this;
}

HttpClient &HttpClient::param(const QString &key, const QVariant &value)
{
    d->m_params.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
        QString::fromLatin1(QUrl::toPercentEncoding(value.toString())));
    return *this;
}

HttpClient &HttpClient::params(const QMap<QString, QVariant> &params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        param(it.key(), it.value());
    return *this;
}

HttpClient &HttpClient::json(const QString &json)
{
    d->m_json = json;
    d->m_isJson = true;
    return *this;
}

HttpClient &HttpClient::header(const QString &name, const QVariant &value)
{
    if (breaksTheLine(name.toUtf8()) || breaksTheLine(headerBytes(value))) {
        // The value may be a token: only the name is shown, its line
        // breaks written out.
        QString shown = name;
        shown.replace(QLatin1Char('\r'), QLatin1String("\\r"))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"))
            .replace(QChar(), QLatin1String("\\0"));
        qCWarning(nuvHttp).noquote()
            << "HttpClient::header: refused header" << shown
            << "(a line break in its name or value); the request goes without it";
        d->m_headers.remove(name);
        return *this;
    }
    if (isContentType(name)) {
        // Header names are case-insensitive on the wire: a stored type
        // under another spelling would be sent beside this one, and which
        // of the two wins would depend on hash order.
        d->m_contentTypeIsDefault = false;
        for (auto it = d->m_headers.begin(); it != d->m_headers.end();) {
            if (it.key() != name && isContentType(it.key()))
                it = d->m_headers.erase(it);
            else
                ++it;
        }
    }
    d->m_headers[name] = value;
    return *this;
}

HttpClient &HttpClient::header(QNetworkRequest::KnownHeaders header, const QVariant &value)
{
    return this->header(QString::fromUtf8(headerName(header)), value);
}

HttpClient &HttpClient::headers(QMap<QString, QVariant> headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        header(it.key(), it.value());
    return *this;
}

HttpClient &HttpClient::charset(const QString &charset)
{
    d->m_charset = charset;
    return *this;
}

HttpClient &HttpClient::timeout(int ms)
{
    d->m_useTimeout = true;
    d->m_timeoutInMs = ms;
    return *this;
}

HttpClient &HttpClient::proxy(QString host, int port)
{
    d->m_useProxy = true;
    d->m_proxyHost = host;
    d->m_proxyPort = port;
    setProxy(d->getManager(), host, port);
    return *this;
}

HttpClient &HttpClient::debug(bool on)
{
    d->m_debug = on;
    return *this;
}

HttpClient &HttpClient::uid(quint64 uid)
{
    d->m_uid = uid;
    return *this;
}

HttpClient &HttpClient::timeStamp(quint64 timeStamp)
{
    d->m_timeStamp = timeStamp;
    return *this;
}

HttpClient &HttpClient::setSign(QString sign)
{
    d->m_sign = std::move(sign);
    return *this;
}

HttpClient &HttpClient::manager(QPointer<QNetworkAccessManager> manager)
{
    // An own manager made before (by getManager() or proxy()) and not yet
    // used would otherwise be dropped without release.
    if (d->m_autoCreateManager && d->m_manager != manager)
        releaseIfIdle(d->m_manager);
    d->m_manager = manager;
    d->m_autoCreateManager = manager.isNull();
    return *this;
}

HttpClient &HttpClient::iodeviceData(QIODevice *device)
{
    d->m_ioDevice = device;
    return *this;
}

HttpClient &HttpClient::byteArrayeData(QSharedPointer<QByteArray> bytes)
{
    d->m_byteArray = std::move(bytes);
    return *this;
}

HttpClient &HttpClient::multiPart(
    QSharedPointer<QHttpMultiPart> multiPart, QSharedPointer<QMap<QString, HttpPartPod>> pods)
{
    d->m_isMultiPart = true;
    d->m_multiPart = std::move(multiPart);
    d->m_multiPartPods = std::move(pods);
    return *this;
}

HttpClient &HttpClient::success(std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    d->m_success = std::move(callback);
    return *this;
}

HttpClient &HttpClient::fail(std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    d->m_fail = std::move(callback);
    return *this;
}

HttpClient &HttpClient::complete(std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    d->m_complete = std::move(callback);
    return *this;
}

HttpClient &HttpClient::uploadProgress(std::function<void(quint64, quint64)> callback)
{
    d->m_uploadProgress = std::move(callback);
    return *this;
}

HttpClient &HttpClient::paramSign(quint64 uid, qint64 timeStamp)
{
    QMap<QString, QString> signed_;
    signed_.insert(QStringLiteral("UID"), QString::number(uid));
    signed_.insert(QStringLiteral("timeStamp"), QString::number(timeStamp));
    param(QStringLiteral("UID"), QString::number(uid));
    param(QStringLiteral("signKey"), getSignKey(signed_));
    return paramSourceVersion(timeStamp);
}

HttpClient &HttpClient::paramSignKey(quint64 uid, qint64 timeStamp)
{
    param(QStringLiteral("UID"), QString::number(uid));
    param(QStringLiteral("signKey"), getSignKey(uid, timeStamp));
    return paramSourceVersion(timeStamp);
}

HttpClient &HttpClient::paramSignKeyOnly(quint64 uid, qint64 timeStamp, QString uidKey)
{
    param(QStringLiteral("timestamp"), QString::number(timeStamp));
    param(uidKey, QString::number(uid));
    param(QStringLiteral("signKey"), getSignKey(uid, timeStamp));
    return *this;
}

HttpClient &HttpClient::paramSourceVersion(qint64 timeStamp)
{
    param(QStringLiteral("timeStamp"), QString::number(timeStamp));
    param(QStringLiteral("source"), NuvUtils::getSource());
    param(QStringLiteral("version"), QCoreApplication::applicationVersion());
    return *this;
}

void HttpClient::get()
{
    HttpClientPrivate::executeQuery(d, Get);
}

void HttpClient::post()
{
    HttpClientPrivate::executeQuery(d, Post);
}

void HttpClient::put()
{
    HttpClientPrivate::executeQuery(d, Put);
}

void HttpClient::remove()
{
    HttpClientPrivate::executeQuery(d, Delete);
}

void HttpClient::getAsync()
{
    emit sigTrigger(Get);
}

void HttpClient::postAsync()
{
    emit sigTrigger(Post);
}

void HttpClient::putAsync()
{
    emit sigTrigger(Put);
}

void HttpClient::removeAsync()
{
    emit sigTrigger(Delete);
}

void HttpClient::upload(const QString &path)
{
    HttpClientPrivate::upload(d, QStringList { path }, QByteArray());
}

void HttpClient::upload(const QStringList &paths)
{
    HttpClientPrivate::upload(d, paths, QByteArray());
}

void HttpClient::upload(const QByteArray &data)
{
    HttpClientPrivate::upload(d, QStringList(), data);
}

void HttpClient::download(const QString &savePath)
{
    HttpClientPrivate::download(d, savePath);
}
