// SPDX-License-Identifier: MIT
//
// HttpClient::setReuseConnections against nginx over TLS: with the switch
// on, the requests of one thread share one connection through the thread's
// manager, each thread has its own, a thread that ends lets its manager go,
// and a user switch moves the next request to the new user's folder; with
// it off, every request opens a connection of its own.
#include "httpclient_testutil.h"
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "testcert.h"

#include <HttpClient.h>
#include <HttpClientThreadWrapper.h>
#include <NuvNetworkAccessManager.h>

#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QSet>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <vector>

using NuvTest::Recorder;

namespace {

// One GET on this thread, waited for; the response, null on a timeout.
QSharedPointer<ResponsePod> fetch(const QUrl &url)
{
    HttpClient client(url.toString());
    QSharedPointer<ResponsePod> response;
    bool done = false;
    client
        .complete([&](QSharedPointer<ResponsePod> r) {
            response = r;
            done = true;
        })
        .get();
    if (!NuvTest::waitUntil([&] { return done; }, 4000))
        return {};
    return response;
}

QString cacheFolderOf(QNetworkAccessManager *manager)
{
    auto *cache = manager ? qobject_cast<QNetworkDiskCache *>(manager->cache()) : nullptr;
    return cache ? QDir::cleanPath(cache->cacheDirectory()) : QString();
}

QString userFolder(quint64 uid)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QLatin1Char('/') + QString::number(uid));
}

} // namespace

class TestHttpClientReuse : public QObject {
    Q_OBJECT

    NuvTest::NginxServer m_nginx;

    QUrl jsonUrl() const { return m_nginx.url(NuvTest::NginxServer::jsonPath()); }

    // The connections of the JSON location's requests, once nginx has
    // logged @p count of them.
    QList<QByteArray> connections(int count)
    {
        const QByteArray uri = NuvTest::NginxServer::jsonPath().toLatin1();
        NuvTest::waitUntil(
            [&] { return m_nginx.connectionsOfRequests(uri).size() >= count; }, 3000);
        return m_nginx.connectionsOfRequests(uri);
    }

private slots:
    void initTestCase()
    {
        NUV_REQUIRE_NGINX();
        const NuvTest::TestCertificate &cert = NuvTest::TestCertificate::localhost();
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        // Trusted as a private CA is: the handshake passes without errors.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(config.caCertificates() << cert.certificate());
        QSslConfiguration::setDefaultConfiguration(config);
    }

    void init()
    {
        NuvTest::NginxServer::Options options;
        options.tls = true;
        QVERIFY2(m_nginx.start(options), qPrintable(m_nginx.errorString()));
        NuvNetworkAccessManager::setCacheFolderForUid(0);
    }

    void cleanup()
    {
        HttpClient::setReuseConnections(false);
        m_nginx.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void switchOffOpensAConnectionPerRequest()
    {
        QVERIFY(!HttpClient::reuseConnections());
        for (int i = 0; i < 3; ++i) {
            const QSharedPointer<ResponsePod> r = fetch(jsonUrl());
            QVERIFY(r);
            QCOMPARE(r->error, 0);
        }
        const QList<QByteArray> used = connections(3);
        QCOMPARE(used.size(), 3);
        QCOMPARE(QSet<QByteArray>(used.begin(), used.end()).size(), 3);
    }

    void requestsOfOneThreadShareOneConnection()
    {
        HttpClient::setReuseConnections(true);
        QPointer<QNetworkAccessManager> manager;
        for (int i = 0; i < 4; ++i) {
            HttpClient client(jsonUrl().toString());
            Recorder rec;
            rec.attach(client);
            client.get();
            QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }, 4000));
            // What a caller sees is what the default path gives it.
            QCOMPARE(rec.events,
                QStringList({ QStringLiteral("sigSuccesss"), QStringLiteral("success"),
                    QStringLiteral("sigComplete"), QStringLiteral("complete") }));
            QCOMPARE(rec.responses.value(0)->content.errNo, 0);
            if (i == 0)
                manager = rec.responses.value(0)->manager;
            QCOMPARE(rec.responses.value(0)->manager.data(), manager.data());
            QCOMPARE(client.getManager().data(), manager.data());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(manager);
        const QList<QByteArray> used = connections(4);
        QCOMPARE(used.size(), 4);
        QCOMPARE(QSet<QByteArray>(used.begin(), used.end()).size(), 1);

        // A failure takes the fail path as it does with a fresh manager.
        HttpClient missing(m_nginx.url(QStringLiteral("/missing")).toString());
        Recorder rec;
        rec.attach(missing);
        missing.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }, 4000));
        QCOMPARE(rec.events.first(), QStringLiteral("sigFailed"));
        QCOMPARE(rec.failCode, int(QNetworkReply::ContentNotFoundError));
    }

    // Four worker threads at once: every request succeeds, each thread on a
    // connection of its own, and each thread's manager is gone once the
    // thread has ended.
    void eachThreadHasItsOwnConnection()
    {
        HttpClient::setReuseConnections(true);
        constexpr int kThreads = 4;
        constexpr int kRequests = 3;
        struct Outcome {
            int succeeded = 0;
            QPointer<QNetworkAccessManager> manager;
        };
        std::vector<Outcome> outcomes(kThreads);
        std::vector<std::unique_ptr<QThread>> threads;
        const QUrl url = jsonUrl();
        for (int t = 0; t < kThreads; ++t) {
            Outcome *outcome = &outcomes[size_t(t)];
            threads.emplace_back(QThread::create([url, outcome] {
                for (int i = 0; i < kRequests; ++i) {
                    const QSharedPointer<ResponsePod> r = fetch(url);
                    if (r && r->error == 0)
                        ++outcome->succeeded;
                    if (r)
                        outcome->manager = r->manager;
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(4000));
        for (const Outcome &outcome : outcomes) {
            QCOMPARE(outcome.succeeded, kRequests);
            QVERIFY2(outcome.manager.isNull(), "a thread's manager outlived the thread");
        }
        const QList<QByteArray> used = connections(kThreads * kRequests);
        QCOMPARE(used.size(), kThreads * kRequests);
        QCOMPARE(QSet<QByteArray>(used.begin(), used.end()).size(), kThreads);
    }

    // The wrapper's worker thread ends with the wrapper, and its manager
    // with it.
    void wrapperThreadReleasesItsManager()
    {
        HttpClient::setReuseConnections(true);
        auto *wrapper = HttpClientThreadWrapper::create(jsonUrl().toString());
        QPointer<QNetworkAccessManager> manager;
        int completes = 0;
        wrapper->httpClient().complete([&](QSharedPointer<ResponsePod> r) {
            manager = r->manager;
            ++completes;
        });
        wrapper->httpClient().getAsync();
        QVERIFY(NuvTest::waitUntil([&] { return completes == 1; }, 4000));
        wrapper->httpClient().getAsync();
        QVERIFY(NuvTest::waitUntil([&] { return completes == 2; }, 4000));
        QVERIFY(manager);
        delete wrapper;
        QVERIFY(manager.isNull());
        const QList<QByteArray> used = connections(2);
        QCOMPARE(QSet<QByteArray>(used.begin(), used.end()).size(), 1);
    }

    // A request after the user changed uses the new user's folder, as a
    // fresh manager would; the old manager is let go.
    void userSwitchMovesToTheNewFolder()
    {
        HttpClient::setReuseConnections(true);
        NuvNetworkAccessManager::setCacheFolderForUid(71);
        const QSharedPointer<ResponsePod> first = fetch(jsonUrl());
        QVERIFY(first && first->error == 0);
        QPointer<QNetworkAccessManager> before = first->manager;
        QCOMPARE(cacheFolderOf(before), userFolder(71));

        NuvNetworkAccessManager::setCacheFolderForUid(72);
        const QSharedPointer<ResponsePod> second = fetch(jsonUrl());
        QVERIFY(second && second->error == 0);
        QCOMPARE(cacheFolderOf(second->manager), userFolder(72));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(before.isNull());
    }

    // A supplied manager is never replaced by the thread's.
    void suppliedManagerStays()
    {
        HttpClient::setReuseConnections(true);
        NuvNetworkAccessManager own;
        HttpClient client(jsonUrl().toString());
        Recorder rec;
        rec.callbacks(client);
        client.manager(&own).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }, 4000));
        QCOMPARE(rec.responses.value(0)->manager.data(), &own);
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientReuse)
#include "tst_httpclient_reuse.moc"
