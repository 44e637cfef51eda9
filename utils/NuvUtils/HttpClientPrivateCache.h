// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include "HttpClient.h"
#include "ResponsePod.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <functional>

/**
 * HttpClientPrivateCache: the snapshot of one request that the finish path
 * works from, so that a reply can be handled after its HttpClient (and the
 * client's private object) is gone.
 *
 * It holds copies of the callbacks, the debug and auto-creation flags, the
 * charset, the manager the request was sent on, and a guarded pointer to
 * the client, which becomes null when the client is destroyed; the finish
 * path then runs the callbacks but emits no signal.
 */
class NUVUTILS_EXPORT HttpClientPrivateCache {
public:
    using Callback = std::function<void(QSharedPointer<ResponsePod>)>;

    HttpClientPrivateCache();
    HttpClientPrivateCache(const HttpClientPrivateCache &other);
    HttpClientPrivateCache(HttpClientPrivateCache &&other) noexcept;
    HttpClientPrivateCache &operator=(const HttpClientPrivateCache &other);
    HttpClientPrivateCache &operator=(HttpClientPrivateCache &&other) noexcept;
    ~HttpClientPrivateCache();

    Callback m_success;
    Callback m_fail;
    Callback m_complete;
    bool m_debug = false;
    /// The manager was created for this request and is released after it.
    bool m_autoCreateManager = false;
    QString m_charset;
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<HttpClient> m_httpClient;
};
