// SPDX-License-Identifier: MIT
#include "HttpClientThreadWrapper.h"

#include "HttpClient_p.h"

HttpClientThreadWrapper *HttpClientThreadWrapper::create(QString url)
{
    return new HttpClientThreadWrapper(std::move(url), nullptr);
}

HttpClientThreadWrapper::HttpClientThreadWrapper(QString url, QObject *parent)
    : QObject(parent)
    , m_client(url, nullptr)
    , m_thread(nullptr)
{
    // Only the client moves; its private object (no parent) stays on this
    // thread.
    m_client.moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    m_thread.setObjectName(QStringLiteral("HttpClientThread-%1").arg(m_client.getId()));
}

HttpClientThreadWrapper::~HttpClientThreadWrapper()
{
    m_thread.quit();
    m_thread.wait();
    // A manager the client created for a request that never finished lives
    // on the ended thread and nobody else will release it.
    if (HttpClientPrivate *d = HttpClientPrivate::get(&m_client)) {
        if (d->m_autoCreateManager && d->m_manager && d->m_manager->thread() == &m_thread)
            delete d->m_manager.data();
        // The same for the managers of single requests (made in place of a
        // supplied manager of another thread).
        for (const QPointer<QNetworkAccessManager> &m : qAsConst(d->m_requestManagers)) {
            if (m && m->thread() == &m_thread)
                delete m.data();
        }
        d->m_requestManagers.clear();
    }
}

HttpClient &HttpClientThreadWrapper::httpClient()
{
    return m_client;
}
