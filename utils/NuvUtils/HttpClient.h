// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include "HttpClientRequestMethod.h"
#include "ResponsePod.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <functional>
#include <tuple>

class GenerateSignPod;
class HttpClientPrivate;
class QHttpMultiPart;
class QIODevice;

/**
 * HttpClient: a fluent client for the service's JSON API.
 *
 * Build one request with the chained setters, then start it with get(),
 * post(), put() or remove() (or their Async forms, which run the request on
 * the thread the client belongs to, see HttpClientThreadWrapper). The call
 * returns at once; the outcome arrives through the callbacks and signals, in
 * this order: sigFailed or sigSuccesss, the fail or success callback,
 * sigComplete, the complete callback. A request succeeds exactly when the
 * reply carries no network error; HTTP statuses that Qt reports as errors
 * fail, a service "errno" inside a 200 reply does not.
 *
 * Every POST is signed (generateSign()) before its body is built, so the
 * reserved parameter names never reach a form body. GET, PUT, DELETE,
 * uploads and downloads are not signed; uploads and downloads ignore the
 * timeout.
 *
 * Without manager() the client creates a NuvNetworkAccessManager for each
 * request and releases it when the last request on it has finished
 * (setReuseConnections() trades that for one kept manager per thread); a
 * supplied manager is never deleted. A client destroyed while a request is in
 * flight still has that request's callbacks run; its signals are no longer
 * emitted.
 *
 * Each GET's URL is the client's URL with the current parameters as its
 * query, so the same client can be executed again; toString() shows the URL
 * last requested.
 *
 * Reply bodies are bounded. The client asks for gzip or deflate itself
 * (unless the caller set an Accept-Encoding header, whose replies are taken
 * as they come) and inflates the reply as it arrives, never keeping more
 * than maximumBodySize() bytes (16 MiB by default). A body that would grow
 * beyond it fails the request with QNetworkReply::UnknownContentError and
 * the errorString "reply body larger than N bytes"; a compressed body that
 * is broken or cut short fails with QNetworkReply::ProtocolFailure and
 * "reply body could not be decompressed"; memory exhaustion fails with
 * UnknownContentError and "memory error". Such a response has an empty
 * body. The disk cache keeps the compressed form.
 *
 * Limits of Qt 5.15 that the client cannot mend:
 * - Qt's handling of the reply headers, on the manager's thread and before
 *   the client sees anything, grows faster than their number: a reply with
 *   100,000 headers blocks that thread (the GUI thread, for a manager made
 *   there) for over a minute, and timeout() cannot end it early, since its
 *   timer fires only once Qt returns. Run requests to servers you do not
 *   trust on a HttpClientThreadWrapper, so that only its thread waits.
 * - In a chunked reply, an invalid chunk size ends the body early without
 *   an error: the reply succeeds with a shortened body. A body of the
 *   service's JSON then fails to parse: check ResponsePod::pareseErrorNo()
 *   (-1 for a body that is no JSON object) before trusting the content. A
 *   compressed body cut short this way is caught (see above).
 */
class NUVUTILS_EXPORT HttpClient : public QObject {
    Q_OBJECT
public:
    // request builder, execution, transfers, parameter signing

    /// A client for @p url; takes the next id from count.
    explicit HttpClient(const QString &url = QString(), QObject *parent = nullptr);
    /// Hands the private object to deferred deletion; requests in flight
    /// still finish and run their callbacks.
    ~HttpClient() override;

    /// Number of clients constructed in this process; each client's id is
    /// the value it found. Incremented atomically.
    static std::atomic<int> count;

    int getId() const;
    /// The manager the next request uses; creates one when auto-creation is
    /// on and none exists (with setReuseConnections() on: the calling
    /// thread's kept manager, which the client never deletes). Null when
    /// auto-creation is off and the supplied manager is gone.
    QPointer<QNetworkAccessManager> getManager();
    QHash<QString, QVariant> getHeaders() const;
    /// "id:%1,url:%2,method:%3", with ",params:..,headers:n=v;.." when
    /// @p detail is set. The URL is the one last requested.
    QString toString(bool detail = false) const;
    /// The wire name of a known header ("Content-Type", ...); empty for any
    /// other value.
    static QByteArray headerName(QNetworkRequest::KnownHeaders header);

    /// Connection reuse for requests without a supplied manager, off by
    /// default. While on, such a request goes through one long-lived
    /// NuvNetworkAccessManager of the thread it runs on instead of a fresh
    /// one, so the TCP connection and TLS session are kept between
    /// requests (at 50 ms round trip a request then costs one round trip
    /// instead of three). The manager is made on the thread's first such
    /// request and deleted when the thread ends; it follows user switches
    /// as fresh managers do (a request after setCacheFolderForUid() or a
    /// cache clear uses the new folder). A client with proxy() keeps
    /// managers of its own. Process-wide, safe to call from any thread;
    /// applies to requests started afterwards.
    static void setReuseConnections(bool on);
    static bool reuseConnections();

    /// The largest reply body, after inflation, that a request accepts
    /// (16 MiB by default; at most 1 GiB). Downloads and uploads are not
    /// bounded by it: they stream. Thread-safe; applies to requests
    /// started afterwards.
    static void setMaximumBodySize(qint64 bytes);
    static qint64 maximumBodySize();

    HttpClient &url(QString url);
    /// Appends one parameter; key and value text are percent-encoded (every
    /// byte but A-Z a-z 0-9 - . _ ~). An earlier item with the same key stays.
    HttpClient &param(const QString &key, const QVariant &value);
    /// param() for every entry, in key order.
    HttpClient &params(const QMap<QString, QVariant> &params);
    /// The body of a POST or PUT; "application/json; charset=utf-8" unless
    /// the caller set a Content-Type header (a default stored by an earlier
    /// form POST of this client is replaced).
    HttpClient &json(const QString &json);
    /// Sets (replaces) a header. A QString value is sent as UTF-8, any other
    /// value as QVariant::toByteArray(). A name or value holding CR, LF or
    /// NUL is refused with a warning (category nuv.http): such a header
    /// could end the request early and smuggle another one onto the
    /// connection. The request then goes without that header, also without
    /// an earlier value of the same name. "Content-Type" is recognised in
    /// any letter case, and replaces a type stored under another spelling.
    HttpClient &header(const QString &name, const QVariant &value);
    HttpClient &header(QNetworkRequest::KnownHeaders header, const QVariant &value);
    HttpClient &headers(QMap<QString, QVariant> headers);
    /// Text codec name used by readReply(); "UTF-8" by default.
    HttpClient &charset(const QString &charset);
    /// Aborts a request still running after @p ms milliseconds; it then
    /// fails with QNetworkReply::OperationCanceledError. Off by default.
    /// The timer runs on the event loop: while Qt itself blocks that loop
    /// (a reply with a huge number of headers, see the class notes) it
    /// cannot fire. Each request has its own deadline, @p ms after it was
    /// sent: later requests of the client (a client that polls) do not move
    /// it, and it holds also when the client is destroyed before the reply.
    HttpClient &timeout(int ms);
    /// Sends through an HTTP proxy: configures the current manager at once
    /// and every manager the client creates for itself later.
    HttpClient &proxy(QString host, int port);
    /// Per-request trace at debug level (category nuv.http).
    HttpClient &debug(bool on);
    /// User id for the signing headers.
    HttpClient &uid(quint64 uid);
    /// Time stamp for the signing headers, in whatever unit the service uses.
    HttpClient &timeStamp(quint64 timeStamp);
    /// Signature kept when a POST has no parameters to sign.
    HttpClient &setSign(QString sign);
    /// Uses @p manager (never deleted here); null turns auto-creation on.
    /// A request started on another thread than the manager's (an Async
    /// call of a HttpClientThreadWrapper) cannot use it: it gets a manager
    /// of its own thread for that request, with one warning per client.
    /// Note: Qt sends a POST's headers and body in two writes, so POSTs made
    /// one after another over a shared manager's kept-alive connection each
    /// wait for the server's delayed ACK (about 20-40 ms; GETs do not). This
    /// holds for HTTPS too (measured: about 43 ms on half of the POSTs, some
    /// 45 POST/s, as in cleartext), since Qt 5.15 writes headers and body as
    /// two TLS records, and, less often, for HTTP/2 (10 to 16% of POSTs);
    /// Qt offers no public way to set TCP_NODELAY. A manager of the
    /// client's own, or a "Connection: close" header, opens a fresh
    /// connection per POST instead; concurrent POSTs spread over several
    /// connections.
    HttpClient &manager(QPointer<QNetworkAccessManager> manager);
    /// Body device of a POST or PUT; wins over every other body. Owned by
    /// the caller; it must stay open until the request has finished.
    HttpClient &iodeviceData(QIODevice *device);
    /// Body bytes of a POST (after a device, before JSON and form bodies).
    HttpClient &byteArrayeData(QSharedPointer<QByteArray> bytes);
    /// Multipart body of a POST; @p pods are kept for the caller only.
    HttpClient &multiPart(
        QSharedPointer<QHttpMultiPart> multiPart, QSharedPointer<QMap<QString, HttpPartPod>> pods);
    /// The callbacks run on the thread the request finishes on (the
    /// client's thread; the worker thread for HttpClientThreadWrapper),
    /// also after an object they capture is gone: prefer the forms with a
    /// context below for callbacks that touch widgets or other objects.
    HttpClient &success(std::function<void(QSharedPointer<ResponsePod>)> callback);
    HttpClient &fail(std::function<void(QSharedPointer<ResponsePod>)> callback);
    HttpClient &complete(std::function<void(QSharedPointer<ResponsePod>)> callback);
    /// As above, bound to @p context as QObject::connect() binds a functor:
    /// the callback runs on the context's thread (at once when the request
    /// finishes there, else queued to it, in the order success or fail,
    /// then complete) and is skipped once the context has been destroyed.
    /// A null context is the same as none.
    HttpClient &success(
        QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback);
    HttpClient &fail(QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback);
    HttpClient &complete(
        QObject *context, std::function<void(QSharedPointer<ResponsePod>)> callback);
    /// Called with (bytes sent, bytes total) while a signed or plain request
    /// uploads its body.
    HttpClient &uploadProgress(std::function<void(quint64, quint64)> callback);

    /// Adds "UID", "signKey" (digest of the map {UID, timeStamp} with the
    /// signing salt), then paramSourceVersion().
    HttpClient &paramSign(quint64 uid, qint64 timeStamp);
    /// Adds "UID", "signKey" (getSignKey(uid, timeStamp)), then
    /// paramSourceVersion().
    HttpClient &paramSignKey(quint64 uid, qint64 timeStamp);
    /// Adds "timestamp" (lower case), @p uidKey = uid and "signKey"
    /// (getSignKey(uid, timeStamp)).
    HttpClient &paramSignKeyOnly(quint64 uid, qint64 timeStamp, QString uidKey);
    /// Adds "timeStamp", "source" (NuvUtils::getSource()) and "version" (the
    /// application version). On a POST signing removes all three again.
    HttpClient &paramSourceVersion(qint64 timeStamp);

    void get();
    void post();
    void put();
    /// DELETE.
    void remove();
    /// The same requests, run on the thread this client belongs to (queued
    /// when called from another thread).
    void getAsync();
    void postAsync();
    void putAsync();
    void removeAsync();

    /// Multipart form upload of one file, as field "file". Not signed, no
    /// timeout; the callbacks receive a prepared record that carries no
    /// reply data. The body's own multipart Content-Type (with its
    /// boundary) is sent, never a Content-Type header of the client. In the
    /// quoted field and file names a double quote, CR and LF are sent as
    /// %22, %0D and %0A. A file that cannot be opened fails at once with
    /// errorString "file open error" (no complete callback, no signal).
    void upload(const QString &path);
    /// Several files as fields "files" (one file: "file"); empty paths are
    /// skipped; no path at all sends one empty part "file" named "no-name".
    void upload(const QStringList &paths);
    /// Bytes as the part "file" with the file name "no-name", after one text
    /// part per parameter.
    void upload(const QByteArray &data);
    /// GET into a file. The body is written beside the file and replaces it
    /// in one rename once the reply has succeeded, before the success
    /// callback runs; a failed download leaves whatever was there. The reply
    /// is asked for without compression and written as it arrives. A file
    /// that cannot be created, or a target that exists and is no regular
    /// file (a device, a folder) or is a link, fails at once with
    /// errorString "open file error" and sends nothing. A write error fails the
    /// download: the fail callback gets a record with errorString
    /// "write file error" (code QNetworkReply::UnknownContentError). Every
    /// other callback receives a null response.
    void download(const QString &savePath);

    // signing statics
    //
    // A digest is the MD5 of the text's UTF-8 bytes as 32 lower-case hex
    // digits. The signing salt is HttpClientHelper::signingSalt().

    /// Digest of "k1=v1&k2=v2...&key=<salt>", the entries in key order
    /// (case-sensitive: upper case before lower case).
    static QString getSignKey(QMap<QString, QString> params);
    /// Digest of "first=second" of each pair joined with "&", in the given
    /// order; nothing is sorted or appended.
    static QString getSignKey(QVector<QPair<QString, QString>> pairs);
    /// Digest of the time stamp, the uid and the salt written one after the
    /// other in decimal, without separators.
    static QString getSignKey(quint64 uid, qint64 timeStamp);
    /// The same value as getSignKey(uid, timeStamp).
    static QString getSafeKey(quint64 uid, qint64 timeStamp);
    /// getSignKey() of the pairs (key, value text) of @p params in key order,
    /// then of @p extra (may be null) in its order, leaving out every entry
    /// whose text is longer than 1024 UTF-8 bytes. Lists and maps have an
    /// empty text and are signed as empty values.
    static QString filterOutArrayAndLongStringCalcSignKey(
        QMap<QString, QVariant> &params, QVector<std::tuple<QString, QVariant>> *extra);
    /// Signs one job. The parameters come from the pod's multipart fields,
    /// else its query (whose reserved keys are removed first, one item per
    /// key), else its JSON object (which loses "key" and "timeStamp"); the
    /// pod's time stamp joins the first two and the app secret is appended
    /// as "key". With none of them the pod's preset sign is kept. When the
    /// pod has a request, sets "X-NUV-TS", "X-NUV-SIGN", "X-NUV-DEVICE-MAP"
    /// and, for a signed-in user with a non-zero uid, "X-NUV-UID", in this
    /// order. A header whose text holds CR, LF or NUL (a preset sign or
    /// device map of the caller's) is left out, with a warning, since it
    /// would split the request's header. Returns the signature; a null pod
    /// gives an empty text. Thread-safe.
    static QString generateSign(QSharedPointer<GenerateSignPod> pod);

signals:
    void sigComplete();
    /// @p msg is always empty; @p code is the reply's network error.
    void sigFailed(const QString &msg, int code);
    /// @p msg is always empty.
    void sigSuccesss(const QString &msg);
    /// Carries an Async call to the client's thread.
    void sigTrigger(HttpClientRequestMethod method);

private:
    friend class HttpClientPrivate;

    static void setProxy(QNetworkAccessManager *manager, QString host, int port);

    QPointer<HttpClientPrivate> d;
    int m_id = 0;
};
