// SPDX-License-Identifier: MIT
//
// Implementation notes.
//
// A request is handled from a snapshot (HttpClientPrivateCache) taken when
// it starts, so that it can finish after its HttpClient is gone: the
// snapshot holds the callbacks and a guarded client pointer.
//
// Threads. The private object stays on the thread that constructed the
// client; a request runs on the thread that calls executeQuery (the
// client's own thread for the Async calls), and its reply, its deadline
// timer, an auto-created manager and the finish handling live there.
//
// Auto-created managers. Deleting a manager deletes the replies still
// running on it, and those never report. So a manager is released only by
// the last of its running requests to finish, and it is marked when its
// deletion is pending: a request started before the deletion has run (a
// retry from a callback, say) then gets a fresh manager.
//
// The steps live by job: HttpClient_request.cpp builds and sends,
// HttpClient_timeout.cpp gives a request its deadline, HttpClient_finish.cpp
// reads the body and runs the callbacks; this file holds the settings and
// the manager handling.
#include "HttpClient.h"

#include "GenerateSignPod.h"
#include "HttpClientPrivateCache.h"
#include "HttpClient_p.h"
#include "NuvNetworkAccessManager.h"
#include "nuvlogging_p.h"
#include "nuvutils.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <memory>

using namespace HttpClientShared;

// Marks an auto-created manager whose deferred deletion is pending, so that
// a request started before the deletion has run gets a fresh manager
// instead of one that will be deleted under it.
const char HttpClientShared::kReleasedProperty[] = "nuvHttpClientReleased";

// True when another request on @p manager is still running; the manager
// must then outlive the request that just finished.
bool HttpClientShared::hasOtherRunningReply(QNetworkAccessManager *manager, QNetworkReply *finished)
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
void HttpClientShared::releaseIfIdle(QNetworkAccessManager *manager)
{
    if (manager && !isThreadManager(manager) && manager->thread() == QThread::currentThread()
        && !manager->property(kReleasedProperty).toBool()
        && !hasOtherRunningReply(manager, nullptr)) {
        manager->setProperty(kReleasedProperty, true);
        manager->deleteLater();
    }
}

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
    // The thread's manager outlives the request.
    if (isThreadManager(c.m_manager))
        c.m_autoCreateManager = false;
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
    // A proxy is set on the manager itself: a client that asked for one
    // keeps managers of its own, so the thread's manager stays as it is.
    if (m_autoCreateManager && !m_useProxy && HttpClient::reuseConnections())
        return threadManager();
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

namespace {

// What a bound callback knows of its context: the pointer, cleared under
// the lock by the context's destroyed(), which a caller on another thread
// holds while it posts to the context, so the context cannot be gone
// half-way.
struct BoundContext {
    QMutex lock;
    QObject *context = nullptr;
    QMetaObject::Connection watch;
    // A context that outlives many requests does not collect connections.
    ~BoundContext() { QObject::disconnect(watch); }
};

HttpClientPrivate::Callback bindToContext(
    QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    if (!context || !callback)
        return callback;
    auto state = std::make_shared<BoundContext>();
    state->context = context;
    const std::weak_ptr<BoundContext> weak = state;
    state->watch = QObject::connect(
        context, &QObject::destroyed, context,
        [weak] {
            if (const auto s = weak.lock()) {
                QMutexLocker locker(&s->lock);
                s->context = nullptr;
            }
        },
        Qt::DirectConnection);
    return [state, callback](QSharedPointer<ResponsePod> response) {
        QMutexLocker locker(&state->lock);
        QObject *target = state->context;
        if (!target)
            return;
        if (target->thread() == QThread::currentThread()) {
            // Objects are destroyed on their own thread, so the context
            // stays while this runs, unless the callback itself deletes it.
            locker.unlock();
            callback(response);
            return;
        }
        // Posted events die with their receiver: a context destroyed before
        // delivery takes the call with it.
        QMetaObject::invokeMethod(
            target, [callback, response] { callback(response); }, Qt::QueuedConnection);
    };
}

} // namespace

HttpClient &HttpClient::success(
    QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    return success(bindToContext(context, std::move(callback)));
}

HttpClient &HttpClient::fail(
    QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    return fail(bindToContext(context, std::move(callback)));
}

HttpClient &HttpClient::complete(
    QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback)
{
    return complete(bindToContext(context, std::move(callback)));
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
