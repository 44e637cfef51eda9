// SPDX-License-Identifier: MIT
//
// The worker behind HttpClient, shared by the request code and the
// transfers. Not installed.
#pragma once

#include "nuvutils_export.h"

#include "HttpClient.h"
#include "HttpClientPrivateCache.h"
#include "HttpClientRequestMethod.h"
#include "ResponsePod.h"

#include <QHash>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

/// Helpers that several steps of a request share.
namespace HttpClientShared {
/// Marks an auto-created manager whose deferred deletion is pending.
extern const char kReleasedProperty[];
bool hasOtherRunningReply(QNetworkAccessManager *manager, QNetworkReply *finished);
void releaseIfIdle(QNetworkAccessManager *manager);
QByteArray headerBytes(const QVariant &value);
bool breaksTheLine(const QByteArray &bytes);
bool isContentType(const QString &name);

/// Marks the long-lived manager of a thread (HttpClient::reuseConnections).
extern const char kThreadManagerProperty[];
/// Marks a thread's earlier manager, released after its last request.
extern const char kRetiredProperty[];
/// The current thread's long-lived manager, made on first use and again
/// when the cache folder a fresh manager would get has changed.
QNetworkAccessManager *threadManager();
bool isThreadManager(const QNetworkAccessManager *manager);
} // namespace HttpClientShared

/**
 * The body of one reply, read as it arrives and inflated when the server
 * compressed it, never longer than a limit. A body that would grow past
 * the limit, a compressed stream that is broken or cut short, and memory
 * exhaustion end the reading with an error; the bytes read so far are
 * dropped. The verdict does not depend on how the body is cut into pieces:
 * a body whose inflated bytes pass the limit before its stream breaks is
 * too large.
 */
class NUV_AUTOTEST_EXPORT HttpBodyReader {
public:
    explicit HttpBodyReader(qint64 limit = defaultLimit());
    ~HttpBodyReader();
    HttpBodyReader(const HttpBodyReader &) = delete;
    HttpBodyReader &operator=(const HttpBodyReader &) = delete;

    /// HttpClient::maximumBodySize().
    static qint64 defaultLimit();
    static void setDefaultLimit(qint64 bytes);

    /// The reply's Content-Encoding: "gzip", "x-gzip" and "deflate" are
    /// inflated, anything else is taken as it comes. Call before feed().
    void setEncoding(const QByteArray &contentEncoding);
    /// Adds raw bytes of the reply; false once the body is refused.
    bool feed(const QByteArray &raw);
    /// The reply has ended: false when a compressed body was incomplete.
    bool finish();
    bool failed() const { return m_failure != None; }
    /// A QNetworkReply::NetworkError for the failure, 0 without one.
    int errorCode() const;
    QString errorString() const;
    QByteArray body() const { return m_body; }

private:
    enum Mode { Identity, Gzip, Deflate };
    enum Failure { None, TooLarge, BadEncoding, OutOfMemory };
    struct Inflater;

    bool fail(Failure failure);
    bool append(const char *data, qint64 size);
    bool inflateBytes(const QByteArray &raw);

    qint64 m_limit;
    Mode m_mode = Identity;
    Failure m_failure = None;
    QByteArray m_body;
    QByteArray m_pending;
    std::unique_ptr<Inflater> m_inflater;
};

/**
 * Every setting of one HttpClient, and the static steps that build, send and
 * finish its requests. It has no QObject parent: it and its timer stay on
 * the thread that constructed the client, also when the client is moved to
 * a worker thread.
 */
class NUV_AUTOTEST_EXPORT HttpClientPrivate : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(QSharedPointer<ResponsePod>)>;

    HttpClientPrivate(const QString &url, HttpClient *httpClient, QObject *parent = nullptr);
    /// Forgets the manager (never deletes it), drops the callbacks.
    ~HttpClientPrivate() override;

    /// The private object of @p client (for the library's own tests).
    static HttpClientPrivate *get(HttpClient *client)
    {
        return client ? client->d.data() : nullptr;
    }

    /// The snapshot a request's finish path works from; may create the
    /// manager.
    HttpClientPrivateCache cache();
    /// Creates a NuvNetworkAccessManager (no parent, the recorded proxy
    /// applied) when auto-creation is on and none exists.
    QPointer<QNetworkAccessManager> getManager();

    static QNetworkRequest createRequest(HttpClientPrivate *d, HttpClientRequestMethod method);
    static void executeQuery(HttpClientPrivate *d, HttpClientRequestMethod method);
    /// Sends the built request by method (signing a POST first); null for a
    /// method that sends nothing. @p multiPart receives the body that must
    /// live as long as the reply.
    static QNetworkReply *send(HttpClientPrivate *d, QNetworkAccessManager *manager,
        QNetworkRequest &request, HttpClientRequestMethod method,
        QSharedPointer<QHttpMultiPart> *multiPart);
    /// Reads the body of @p reply as it arrives, within the limit; inflates
    /// it when @p ownDecoding (the client asked for compression itself).
    static QSharedPointer<HttpBodyReader> readBounded(QNetworkReply *reply, bool ownDecoding);
    /// The response record of a finished reply with its bounded body; a
    /// refused body makes it a failure of its own.
    static QSharedPointer<ResponsePod> responseOf(QNetworkReply *reply, HttpBodyReader &body);
    /// Releases a manager that cache() made for a request that was not sent.
    void releaseUnsent(const HttpClientPrivateCache &snapshot);
    /// Gives @p reply its own deadline when the client asked for a timeout:
    /// m_timeoutInMs from now, whatever later requests of the client do.
    static void armTimeout(HttpClientPrivate *d, QNetworkReply *reply);
    static void handleFinish(
        HttpClientPrivateCache cache, QNetworkReply *reply, QSharedPointer<ResponsePod> response);
    /// The whole reply as text in @p charset, lines joined without their
    /// terminators.
    static QString readReply(QNetworkReply *reply, const QString &charset);
    /// "url:%1,params:%2".
    QString toString() const;

    static void upload(HttpClientPrivate *d, const QStringList &paths, const QByteArray &data);
    /// GET into a file; see HttpClient::download().
    static void download(HttpClientPrivate *d, const QString &savePath);
    /// GET into @p sink, called with each piece as it arrives, on the
    /// manager's thread. Every callback receives a null response. Returns
    /// the reply, or null when no request could be sent (no manager).
    static QNetworkReply *download(
        HttpClientPrivate *d, std::function<void(const QByteArray &)> sink);
    /// The GET behind both downloads. @p sink returns false to stop (the
    /// reply is aborted); @p finish, when set, runs before the callbacks
    /// and may return a record that makes the download fail.
    static QNetworkReply *startDownload(HttpClientPrivate *d,
        std::function<bool(const QByteArray &)> sink,
        std::function<QSharedPointer<ResponsePod>(QNetworkReply *)> finish);

    /// The URL of the last request (the client's URL, with the query for a
    /// GET).
    QString m_url;
    QString m_json;
    QUrlQuery m_params;
    quint64 m_timeStamp = 0;
    quint64 m_uid = 0;
    QString m_sign;
    QSharedPointer<QHttpMultiPart> m_multiPart;
    QSharedPointer<QMap<QString, HttpPartPod>> m_multiPartPods;
    QString m_charset = QStringLiteral("UTF-8");
    QHash<QString, QVariant> m_headers;
    QPointer<QIODevice> m_ioDevice;
    QSharedPointer<QByteArray> m_byteArray;
    QPointer<QNetworkAccessManager> m_manager;
    HttpClientRequestMethod m_method = Get;
    bool m_isJson = false;
    bool m_isMultiPart = false;
    bool m_debug = false;
    bool m_autoCreateManager = true;
    HttpClient *m_httpClient = nullptr;
    bool m_useProxy = false;
    QString m_proxyHost;
    int m_proxyPort = 8888;
    bool m_useTimeout = false;
    int m_timeoutInMs = 15000;
    Callback m_success;
    Callback m_fail;
    Callback m_complete;
    std::function<void(quint64, quint64)> m_uploadProgress;

    /// The URL as the caller set it; every request's URL is built from it.
    QString m_baseUrl;
    /// The stored Content-Type is a default of this library, not the
    /// caller's: a request with another kind of body replaces it.
    bool m_contentTypeIsDefault = false;
    /// The warning about a supplied manager of another thread was given.
    bool m_warnedForeignManager = false;
    /// Managers made for single requests in place of such a manager; a
    /// worker thread that ends before they finish leaves them to its owner.
    QList<QPointer<QNetworkAccessManager>> m_requestManagers;
};
