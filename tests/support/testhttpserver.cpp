// SPDX-License-Identifier: MIT
//
// Implementation notes: the listening socket and every connection live on
// one worker thread. The scripts and the records sit in one ServerState
// guarded by a mutex; the worker copies what it needs under the lock and
// never calls test code (the handler) while holding it.
#include "testhttpserver_p.h"

#include "testcert.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace NuvTest {

// State shared between the owner's thread and the worker. Only the contents of state are used
// under its mutex; the other fields are written by launch(), shutdown(), startTls() and stop()
// without it, which is why those calls belong to the owning thread. A non-null thread means the
// server is running, and listener is set and cleared together with it.
class TestHttpServerPrivate {
public:
    ServerState state;
    QThread *thread = nullptr;
    ServerListener *listener = nullptr;
    quint16 port = 0;
    bool tls = false;
    QString error;

    bool launch(TestHttpServer *owner);
    void shutdown(QThread *home);
};

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
    , d(new TestHttpServerPrivate)
{
}

TestHttpServer::~TestHttpServer()
{
    // The worker uses d->state through a pointer, so it has to be finished before d is destroyed.
    stop();
}

// Starts the worker and listens from there, so the socket belongs to the thread that will serve
// it. Expects no running server, since thread and listener are simply overwritten; both callers
// run stop() first.
bool TestHttpServerPrivate::launch(TestHttpServer *owner)
{
    error.clear();
    state.clock.start();
    thread = new QThread;
    thread->setObjectName(QStringLiteral("TestHttpServer"));
    listener = new ServerListener(&state, owner);
    listener->moveToThread(thread);
    thread->start();
    bool ok = false;
    QString why;
    ServerListener *l = listener;
    // The blocking call returns only after the lambda has run, which keeps the references to ok
    // and why valid and makes the port readable right after.
    QMetaObject::invokeMethod(
        l, [l, &ok, &why] { ok = l->listenLocal(&why); }, Qt::BlockingQueuedConnection);
    if (ok) {
        port = l->serverPort();
        return true;
    }
    shutdown(owner->thread());
    error = QStringLiteral("cannot listen on 127.0.0.1: ") + why;
    return false;
}

// Does nothing but reset the port when no thread exists, so repeated calls are harmless. Must not
// run on the worker thread, where the blocking call would wait for itself.
void TestHttpServerPrivate::shutdown(QThread *home)
{
    if (thread) {
        ServerListener *l = listener;
        // Needs the worker's event loop, so it comes before quit().
        QMetaObject::invokeMethod(
            l, [l, home] { l->shutdown(home); }, Qt::BlockingQueuedConnection);
        thread->quit();
        // Once wait() returns, no code runs on the worker any more, and the listener can be
        // deleted from this thread.
        thread->wait();
        delete listener;
        delete thread;
        listener = nullptr;
        thread = nullptr;
    }
    port = 0;
}

bool TestHttpServer::start()
{
    // stop() also forgets replies, handler and the recorded body cap, so script the server after
    // start(), not before.
    stop();
    return d->launch(this);
}

bool TestHttpServer::startTls(const TestCertificate &certificate)
{
    stop();
    if (!certificate.isValid()) {
        d->error = QStringLiteral("no TLS certificate: ") + certificate.errorString();
        return false;
    }
    {
        // Filled in before launch() creates the listener, so the TLS settings are in place for the
        // first connection.
        QMutexLocker lock(&d->state.mutex);
        d->state.tls = true;
        d->state.certificate = certificate.certificate();
        d->state.key = certificate.key();
    }
    d->tls = true;
    if (d->launch(this))
        return true;
    const QString error = d->error;
    stop();
    d->error = error;
    return false;
}

void TestHttpServer::stop()
{
    // Joins the worker before the mutex is taken: the worker locks the same mutex, and holding it
    // here while waiting for the worker could deadlock. The error text is left alone, so
    // errorString() still explains a failed start.
    d->shutdown(thread());
    d->tls = false;
    QMutexLocker lock(&d->state.mutex);
    d->state.resetScripts();
    d->state.records.clear();
    d->state.connections = 0;
    d->state.maxRecordedBody = -1;
    d->state.tls = false;
    d->state.certificate = QSslCertificate();
    d->state.key = QSslKey();
}

bool TestHttpServer::isRunning() const
{
    return d->thread != nullptr;
}

bool TestHttpServer::isTls() const
{
    return d->tls;
}

QString TestHttpServer::errorString() const
{
    return d->error;
}

quint16 TestHttpServer::port() const
{
    return d->port;
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QString::fromLatin1(urlBytes(path.toUtf8())));
}

QByteArray TestHttpServer::urlBytes(const QByteArray &path) const
{
    QByteArray p = path;
    if (!p.startsWith('/'))
        p.prepend('/');
    return (d->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + QByteArray::number(d->port) + p;
}

void TestHttpServer::setReply(const QByteArray &target, const HttpReply &reply)
{
    // An empty method is the key for any method.
    setReply(QByteArray(), target, reply);
}

void TestHttpServer::setReply(
    const QByteArray &method, const QByteArray &target, const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.fixed.insert(ReplyKey { method, target }, reply);
}

void TestHttpServer::enqueueReply(const QByteArray &target, const HttpReply &reply)
{
    enqueueReply(QByteArray(), target, reply);
}

void TestHttpServer::enqueueReply(
    const QByteArray &method, const QByteArray &target, const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.queued[ReplyKey { method, target }].append(reply);
}

void TestHttpServer::setDefaultReply(const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.defaultReply = reply;
}

void TestHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&d->state.mutex);
    // The handler is called on the worker thread, so whatever it captures must stay alive until
    // stop() and tolerate use from there.
    d->state.handler = std::move(handler);
}

void TestHttpServer::addRedirectChain(
    const QList<QByteArray> &paths, int code, const HttpReply &finalReply)
{
    // For /r1, /r2, /r3 this scripts /r1 to /r2 and /r2 to /r3, and the line after the loop gives
    // /r3 the final reply. A single path gets only the final reply, an empty list nothing. Each
    // setReply() locks separately, so a request arriving meanwhile can meet a partly built chain.
    for (int i = 0; i + 1 < paths.size(); ++i)
        setReply(paths.at(i), HttpReply::redirect(code, urlBytes(paths.at(i + 1))));
    if (!paths.isEmpty())
        setReply(paths.last(), finalReply);
}

void TestHttpServer::addRedirectLoop(const QByteArray &from, const QByteArray &to, int code)
{
    setReply(from, HttpReply::redirect(code, urlBytes(to)));
    setReply(to, HttpReply::redirect(code, urlBytes(from)));
}

void TestHttpServer::clearReplies()
{
    QMutexLocker lock(&d->state.mutex);
    d->state.resetScripts();
}

void TestHttpServer::releaseStalls()
{
    if (!d->listener)
        return;
    ServerListener *listener = d->listener;
    // Only queued, so this returns before the stalled replies go on.
    QMetaObject::invokeMethod(
        listener, [listener] { listener->releaseStalls(); }, Qt::QueuedConnection);
}

void TestHttpServer::closeConnections()
{
    if (!d->listener)
        return;
    ServerListener *listener = d->listener;
    // A blocking queued call to the current thread would deadlock, so on the worker the listener
    // is called directly. From other threads the call returns once the listener has done the work.
    if (QThread::currentThread() == d->thread)
        listener->closeConnections();
    else
        QMetaObject::invokeMethod(
            listener, [listener] { listener->closeConnections(); }, Qt::BlockingQueuedConnection);
}

QList<HttpRequestRecord> TestHttpServer::requests() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records;
}

int TestHttpServer::requestCount() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records.size();
}

HttpRequestRecord TestHttpServer::request(int i) const
{
    QMutexLocker lock(&d->state.mutex);
    // value() returns a default record for an index out of range, recognisable by its index of -1.
    return d->state.records.value(i);
}

HttpRequestRecord TestHttpServer::lastRequest() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records.isEmpty() ? HttpRequestRecord() : d->state.records.last();
}

// Alternates a short wait for the worker with a turn of the caller's event loop. Counts the
// records held now, so requests dropped by clearRequests() do not count. The count is checked
// before the deadline, so a timeout of 0 still succeeds when enough requests are there; -1 never
// expires.
bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            QMutexLocker lock(&d->state.mutex);
            if (d->state.records.size() >= count)
                return true;
            if (deadline.hasExpired())
                return false;
            // Releases the mutex while sleeping so the worker can add a record. The 2 ms limit
            // keeps the caller's events moving when nothing arrives. The lock's scope ends before
            // events are processed, because a slot run there may call methods that take the same
            // mutex.
            d->state.arrived.wait(&d->state.mutex, 2);
            if (d->state.records.size() >= count)
                return true;
        }
        // The client usually runs on this thread and needs its event loop
        // to send the request at all.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents() does not carry out deleteLater() requests, so they are delivered
        // explicitly here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void TestHttpServer::setMaxRecordedBodySize(qint64 bytes)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.maxRecordedBody = bytes;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&d->state.mutex);
    d->state.records.clear();
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker lock(&d->state.mutex);
    // Unlike requestCount(), not affected by clearRequests(); stop() sets it back to 0.
    return d->state.connections;
}

int TestHttpServer::openConnectionCount() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.openConnections;
}

} // namespace NuvTest
