// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include "HttpClient.h"

#include <QObject>
#include <QString>
#include <QThread>

/**
 * HttpClientThreadWrapper: one HttpClient that runs its Async requests on a
 * thread of its own, named "HttpClientThread-<client id>".
 *
 *     HttpClientThreadWrapper *w = HttpClientThreadWrapper::create(url);
 *     w->httpClient().param(...).success(...).postAsync();
 *     ...
 *     delete w; // stops the thread
 *
 * Requests started with getAsync(), postAsync(), putAsync() or removeAsync()
 * run on the worker thread: the manager the client creates lives there, and
 * the callbacks and the client's signals are issued there. The plain calls
 * still run on the calling thread. Deleting the wrapper ends the worker's
 * event loop first and waits for it: callbacks of requests still in flight
 * never run.
 */
class NUVUTILS_EXPORT HttpClientThreadWrapper : public QObject {
    Q_OBJECT
public:
    /// A new wrapper without parent; the caller owns it.
    static HttpClientThreadWrapper *create(QString url);
    ~HttpClientThreadWrapper() override;

    HttpClient &httpClient();

private:
    HttpClientThreadWrapper(QString url, QObject *parent);

    HttpClient m_client;
    QThread m_thread;
};
