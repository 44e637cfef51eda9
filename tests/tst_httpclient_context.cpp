// SPDX-License-Identifier: MIT
//
// HttpClient callbacks bound to a context object: skipped once the context
// is destroyed, run on the context's thread, in their order, and without
// collecting connections on a long-lived context.
#include "httpclient_testutil.h"
#include "nuvtestmain.h"
#include "quietperiod.h"
#include "testhttpserver.h"

#include <HttpClient.h>
#include <HttpClientThreadWrapper.h>

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QThread>

#include <atomic>

using NuvTest::HttpReply;

class TestHttpClientContext : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;

    QString url(const QString &path) const { return m_server.url(path).toString(); }

private slots:
    void init()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(
            HttpReply::json(R"({"error_info":{"errno":0,"error":""},"data":{}})"));
        m_server.setReply("/missing", HttpReply::status(404, "{}"));
    }

    void cleanup()
    {
        m_server.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void contextDestroyedFirst_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("success path") << "/ok";
        QTest::newRow("fail path") << "/missing";
    }

    // A widget closed while its request runs: none of its callbacks runs.
    void contextDestroyedFirst()
    {
        QFETCH(QString, path);
        m_server.setReply(path.toUtf8(),
            path == QLatin1String("/ok") ? HttpReply::ok("{}").withDelay(150)
                                         : HttpReply::status(404, "{}").withDelay(150));
        HttpClient client(url(path));
        auto *context = new QObject;
        QStringList ran;
        int completes = 0;
        connect(&client, &HttpClient::sigComplete, this, [&completes] { ++completes; });
        client.success(context, [&ran](QSharedPointer<ResponsePod>) { ran << "success"; })
            .fail(context, [&ran](QSharedPointer<ResponsePod>) { ran << "fail"; })
            .complete(context, [&ran](QSharedPointer<ResponsePod>) { ran << "complete"; })
            .get();
        QVERIFY(m_server.waitForRequests(1));
        delete context;
        QVERIFY(NuvTest::waitUntil([&] { return completes == 1; }));
        NuvTest::expectQuiet();
        QCOMPARE(ran, QStringList());
    }

    // With the context alive they run as the plain callbacks do.
    void contextAliveRunsInOrder()
    {
        QObject context;
        HttpClient client(url(QStringLiteral("/missing")));
        QStringList ran;
        client.success(&context, [&ran](QSharedPointer<ResponsePod>) { ran << "success"; })
            .fail(&context,
                [&ran](QSharedPointer<ResponsePod> r) {
                    ran << QStringLiteral("fail %1").arg(r->statusCode);
                })
            .complete(&context, [&ran](QSharedPointer<ResponsePod>) { ran << "complete"; })
            .get();
        QVERIFY(NuvTest::waitUntil([&] { return ran.size() == 2; }));
        QCOMPARE(ran, QStringList({ QStringLiteral("fail 404"), QStringLiteral("complete") }));
    }

    // A request on the wrapper's worker thread: a context on this thread
    // gets its callbacks here, in order; a plain callback stays on the
    // worker.
    void runsOnTheContextsThread()
    {
        auto *wrapper = HttpClientThreadWrapper::create(url(QStringLiteral("/ok")));
        QObject context;
        QList<QThread *> threads;
        QStringList ran;
        QThread *plainThread = nullptr;
        bool plainDone = false;
        wrapper->httpClient()
            .success(&context,
                [&](QSharedPointer<ResponsePod>) {
                    ran << "success";
                    threads << QThread::currentThread();
                })
            .complete(&context,
                [&](QSharedPointer<ResponsePod>) {
                    ran << "complete";
                    threads << QThread::currentThread();
                })
            .fail([&](QSharedPointer<ResponsePod>) {
                plainThread = QThread::currentThread();
                plainDone = true;
            });
        wrapper->httpClient().getAsync();
        QVERIFY(NuvTest::waitUntil([&] { return ran.size() == 2; }));
        QCOMPARE(ran, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(threads, QList<QThread *>({ QThread::currentThread(), QThread::currentThread() }));

        // The same client, a failing request: the plain fail callback runs on
        // the worker thread.
        wrapper->httpClient().url(url(QStringLiteral("/missing"))).getAsync();
        QVERIFY(NuvTest::waitUntil([&] { return plainDone; }));
        QVERIFY(plainThread != QThread::currentThread());
        QVERIFY(NuvTest::waitUntil([&] { return ran.size() == 3; }));
        delete wrapper;
    }

    // A context destroyed while a call to it is queued from the worker
    // thread never sees the call.
    void queuedCallDiesWithTheContext()
    {
        auto *wrapper = HttpClientThreadWrapper::create(url(QStringLiteral("/ok")));
        auto *context = new QObject;
        bool ran = false;
        std::atomic<bool> workerDone { false };
        wrapper->httpClient()
            .success(context, [&ran](QSharedPointer<ResponsePod>) { ran = true; })
            .complete([&workerDone](QSharedPointer<ResponsePod>) { workerDone = true; });
        wrapper->httpClient().getAsync();
        // This thread handles no event until the context is gone: the
        // worker has finished and posted the call by then.
        const QDeadlineTimer deadline(3000);
        while (!workerDone && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(workerDone);
        delete context;
        NuvTest::expectQuiet();
        QVERIFY(!ran);
        delete wrapper;
    }

    // A callback may destroy its own context; the complete callback bound
    // to it is then skipped.
    void callbackDeletesItsContext()
    {
        auto *context = new QObject;
        HttpClient client(url(QStringLiteral("/ok")));
        QStringList ran;
        int completes = 0;
        connect(&client, &HttpClient::sigComplete, this, [&completes] { ++completes; });
        client
            .success(context,
                [&ran, context](QSharedPointer<ResponsePod>) {
                    ran << "success";
                    delete context;
                })
            .complete(context, [&ran](QSharedPointer<ResponsePod>) { ran << "complete"; })
            .get();
        QVERIFY(NuvTest::waitUntil([&] { return completes == 1; }));
        QCOMPARE(ran, QStringList { QStringLiteral("success") });
    }

    // Binding callbacks to one long-lived context for request after request
    // leaves no connection behind on it.
    void longLivedContextCollectsNothing()
    {
        struct Context : QObject {
            int watchers() const { return receivers(SIGNAL(destroyed(QObject *))); }
        } context;
        for (int i = 0; i < 50; ++i) {
            HttpClient client(url(QStringLiteral("/ok")));
            bool done = false;
            client.complete(&context, [&done](QSharedPointer<ResponsePod>) { done = true; }).get();
            QVERIFY(NuvTest::waitUntil([&] { return done; }));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(context.watchers(), 0);
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientContext)
#include "tst_httpclient_context.moc"
