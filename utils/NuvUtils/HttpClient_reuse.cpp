// SPDX-License-Identifier: MIT
//
// Implementation notes.
//
// With the switch on, a request without a supplied manager goes through the
// one NuvNetworkAccessManager of its thread, so Qt keeps its connections
// (and TLS sessions) between requests. The manager is made on the thread's
// first such request and deleted when the thread ends: QThreadStorage
// deletes its data on the ending thread, after that thread's event loop;
// the application's own thread, whose storage outlives the application
// object, lets it go from a post routine of QCoreApplication instead.
//
// The cache folder of a manager is fixed when it is made. Before each
// request the folder a fresh manager would get now is asked for (which
// also performs a pending clear, as a fresh manager would); when it differs
// (another user signed in, or a clear), the thread gets a new manager and
// the old one is released after its last running request.
#include "HttpClient.h"

#include "HttpClient_p.h"
#include "NuvNetworkAccessManager.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>
#include <QThreadStorage>

#include <atomic>

using namespace HttpClientShared;

const char HttpClientShared::kThreadManagerProperty[] = "nuvHttpClientThreadManager";
const char HttpClientShared::kRetiredProperty[] = "nuvHttpClientRetired";

namespace {

std::atomic<bool> s_reuseConnections { false };

struct ThreadManager {
    QPointer<QNetworkAccessManager> manager;
    QString folder;
    /// Earlier managers of this thread still carrying requests.
    QList<QPointer<QNetworkAccessManager>> retired;

    ~ThreadManager()
    {
        delete manager.data();
        for (const QPointer<QNetworkAccessManager> &m : qAsConst(retired))
            delete m.data();
    }
};

// Never destroyed: a thread may end after the statics of the process.
QThreadStorage<ThreadManager *> &threadManagers()
{
    static auto *storage = new QThreadStorage<ThreadManager *>;
    return *storage;
}

void releaseApplicationThreadManager()
{
    if (threadManagers().hasLocalData())
        threadManagers().setLocalData(nullptr); // deletes the holder
}

void retire(ThreadManager &holder)
{
    QNetworkAccessManager *old = holder.manager.data();
    holder.manager.clear();
    if (!old)
        return;
    if (hasOtherRunningReply(old, nullptr)) {
        old->setProperty(kRetiredProperty, true);
        holder.retired.removeAll(QPointer<QNetworkAccessManager>());
        holder.retired << old;
    } else {
        old->deleteLater();
    }
}

} // namespace

void HttpClient::setReuseConnections(bool on)
{
    s_reuseConnections = on;
}

bool HttpClient::reuseConnections()
{
    return s_reuseConnections;
}

QNetworkAccessManager *HttpClientShared::threadManager()
{
    QThreadStorage<ThreadManager *> &storage = threadManagers();
    if (!storage.hasLocalData()) {
        storage.setLocalData(new ThreadManager);
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            qAddPostRoutine(releaseApplicationThreadManager);
    }
    ThreadManager &holder = *storage.localData();
    const QString folder = NuvNetworkAccessManager::getCacheDirectory();
    if (holder.manager && holder.folder != folder)
        retire(holder);
    if (!holder.manager) {
        holder.manager = new NuvNetworkAccessManager(nullptr);
        holder.manager->setProperty(kThreadManagerProperty, true);
        holder.folder = folder;
    }
    return holder.manager.data();
}

bool HttpClientShared::isThreadManager(const QNetworkAccessManager *manager)
{
    return manager && manager->property(kThreadManagerProperty).toBool();
}
