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
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

/**
 * Lets the timeout handler, which runs on the timer's thread, reach a reply
 * that lives on another thread without touching it after its deletion: the
 * reply's destroyed() clears the pointer under the same lock.
 */
struct ReplyWatch {
    QMutex lock;
    QNetworkReply *reply = nullptr;
    QMetaObject::Connection timeoutConnection;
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
    /// Forgets the manager (never deletes it), drops the callbacks, stops the
    /// timer.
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
    /// Starts the timeout for @p reply when the client asked for one; the
    /// watch is null otherwise.
    static QSharedPointer<ReplyWatch> armTimeout(HttpClientPrivate *d, QNetworkReply *reply);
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
    QPointer<QTimer> m_timer;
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
};
