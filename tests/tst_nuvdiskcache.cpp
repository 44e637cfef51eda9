// SPDX-License-Identifier: MIT
//
// The manager's disk cache: the size the process believes a folder has
// against what a walk of the folder finds, across managers and threads;
// eviction at the (scaled-down) maximum; which replies are stored and
// which are served.
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <HttpClient.h>
#include <HttpClient_p.h>
#include <NuvNetworkAccessManager.h>
#include <NuvNetworkAccessManager_p.h>

#include <QDirIterator>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <memory>

using NuvTest::HttpReply;

namespace {

// Creating the manager is also a side effect that tests use: the first one on a folder starts the
// background measurement of its size. The path is copied out before the manager and its cache go
// away.
QString cacheFolder()
{
    NuvNetworkAccessManager manager;
    QString dir = qobject_cast<QNetworkDiskCache *>(manager.cache())->cacheDirectory();
    return dir;
}

// Stores @p count entries of @p bytes each under distinct URLs.
bool fill(NuvDiskCache &cache, const QString &prefix, int count, int bytes)
{
    const QByteArray body(bytes, 'c');
    for (int i = 0; i < count; ++i) {
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(prefix + QString::number(i)));
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        // QNetworkDiskCache::prepare() returns null for metadata that is not marked for saving.
        meta.setSaveToDisk(true);
        QIODevice *device = cache.prepare(meta);
        // The device belongs to the cache, so it is not deleted here, even when a write falls
        // short.
        if (!device || device->write(body) != body.size())
            return false;
        // The entry becomes part of the cache at this step; until then it is just a prepared
        // device. Inserting under a URL that is already stored replaces the old entry.
        cache.insert(device);
    }
    return true;
}

// Qt's disk cache stores an entry as a .d file and spreads entries over subfolders, so the walk
// has to be recursive.
int entryCount(const QString &folder)
{
    int n = 0;
    QDirIterator it(folder, { QStringLiteral("*.d") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

class TestNuvDiskCache : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;
    // Raised before use, so the first folder is for 101. recordedSizeMatchesTheWalk() builds its
    // path from the current value.
    quint64 m_uid = 100;

private slots:
    void init()
    {
        // A fresh folder (and size record) per test.
        NuvNetworkAccessManager::setCacheFolderForUid(++m_uid);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    void cleanup()
    {
        m_server.stop();
        // Lets a measurement that is still running finish before the next test switches folders.
        QThreadPool::globalInstance()->waitForDone();
        // The override is process-wide, so a lowered maximum would carry over into later tests.
        NuvDiskCache::setMaximumSizeOverride(0);
    }

    // A folder that already holds a few thousand entries when the process
    // first uses it is measured once, in the background; after that every
    // change through the library, on any thread, keeps the record exact.
    void recordedSizeMatchesTheWalk()
    {
        // Built by hand because cacheFolder() would create a manager and start measuring before
        // the folder is filled. The comparison with cacheFolder() below confirms that the path is
        // right.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + QStringLiteral("/") + QString::number(m_uid) + QStringLiteral("/");
        {
            // A plain Qt cache bypasses the size record, so its entries look like those left by an
            // earlier process.
            QNetworkDiskCache plain;
            plain.setCacheDirectory(folder);
            for (int i = 0; i < 3000; ++i) {
                QNetworkCacheMetaData meta;
                meta.setUrl(QUrl(QStringLiteral("http://old.invalid/%1").arg(i)));
                meta.setSaveToDisk(true);
                QIODevice *device = plain.prepare(meta);
                // Bodies run from 100 to 149 bytes, 124.5 on average, so 3000 of them hold 373,500
                // bytes. That is why the total is later expected to exceed 300000.
                device->write(QByteArray(100 + i % 50, 'o'));
                plain.insert(device);
            }
        }
        // -1 means that the folder has not been measured yet, as opposed to 0 for an empty one.
        QCOMPARE(NuvDiskCache::recordedSize(folder), qint64(-1));
        // This call creates the first manager on the folder, which starts the measurement that the
        // next line waits for.
        QCOMPARE(cacheFolder(), folder);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(NuvDiskCache::recordedSize(folder), NuvDiskCache::walkedSize(folder));
        QVERIFY(NuvDiskCache::recordedSize(folder) > 300000);

        // Several caches on several threads insert, replace, remove and
        // update entries.
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([folder, t] {
                // Each thread has its own cache object; what they share is the folder and its size
                // record, and that sharing is under test.
                NuvDiskCache cache;
                cache.setMaximumCacheSize(NuvNetworkAccessManager::getMaximumCacheSize());
                cache.setFolder(folder);
                const QString prefix = QStringLiteral("http://t%1.invalid/").arg(t);
                fill(cache, prefix, 200, 500 + t);
                // Uses the URLs 0 to 49 again, so the record has to drop the old size, 500 + t
                // bytes plus metadata, as it adds the new one.
                fill(cache, prefix, 50, 2000); // replaces 50 of them
                for (int i = 150; i < 200; ++i)
                    cache.remove(QUrl(prefix + QString::number(i)));
                // Each thread removes a different old entry, one that the record knows from the
                // measurement and not from an insert.
                cache.remove(QUrl(QStringLiteral("http://old.invalid/%1").arg(t)));
                QNetworkCacheMetaData meta = cache.metaData(QUrl(prefix + QStringLiteral("7")));
                // The longer header makes the stored entry grow although its body stays the same,
                // so a metadata update has to adjust the record too.
                meta.setRawHeaders({ { "X-Longer", QByteArray(300, 'h') } });
                cache.updateMetaData(meta);
            }));
            threads.back()->start();
        }
        // The two sizes can be compared only once the threads have ended; while they run, a walk
        // could see a half-made change.
        for (auto &t : threads)
            QVERIFY(t->wait(20000));
        QCOMPARE(NuvDiskCache::recordedSize(folder), NuvDiskCache::walkedSize(folder));

        NuvDiskCache last;
        last.setMaximumCacheSize(NuvNetworkAccessManager::getMaximumCacheSize());
        last.setFolder(folder);
        // This cache inserted nothing itself, so clearing has to cover entries made by others and
        // bring the record to exactly 0.
        last.clear();
        QCOMPARE(NuvDiskCache::recordedSize(folder), qint64(0));
        QCOMPARE(NuvDiskCache::walkedSize(folder), qint64(0));
    }

    // The maximum still holds: at the limit the oldest entries go.
    void maximumStillEvicts()
    {
        // Set before the first manager exists, so that no cache starts with the regular maximum.
        NuvDiskCache::setMaximumSizeOverride(100 * 1024);
        const QString folder = cacheFolder();
        QThreadPool::globalInstance()->waitForDone();
        NuvDiskCache cache;
        cache.setMaximumCacheSize(NuvDiskCache::effectiveMaximumSize());
        cache.setFolder(folder);
        // 400 bodies of 1000 bytes come to 400,000 bytes, nearly four times the maximum of
        // 102,400. At most 102 entries can remain, counting bodies alone.
        QVERIFY(fill(cache, QStringLiteral("http://evict.invalid/"), 400, 1000));
        const qint64 walked = NuvDiskCache::walkedSize(folder);
        QVERIFY2(walked <= 100 * 1024, qPrintable(QString::number(walked)));
        QVERIFY(entryCount(folder) < 400);
        QCOMPARE(NuvDiskCache::recordedSize(folder), walked);
        // The newest entry is still there.
        QVERIFY(cache.metaData(QUrl(QStringLiteral("http://evict.invalid/399"))).isValid());
    }

    // A cacheable body streamed without a length, larger than the whole
    // maximum: the folder is back within the maximum once it is stored.
    void streamedEntryStaysWithinTheMaximum()
    {
        // 200 * 1024 is 204,800 bytes, about a fifth of the 1,048,576-byte body.
        NuvDiskCache::setMaximumSizeOverride(200 * 1024);
        // Chunked encoding sends no Content-Length. With a length, Qt's cache could turn down an
        // oversized entry at the start; without one, the size shows only as the data arrives.
        m_server.setReply("/big",
            HttpReply::generated(1 << 20).withChunked(16384).withHeader(
                "Cache-Control", "max-age=600"));
        NuvNetworkAccessManager manager;
        const QString folder = qobject_cast<QNetworkDiskCache *>(manager.cache())->cacheDirectory();
        QThreadPool::globalInstance()->waitForDone();
        HttpClient client(m_server.url(QStringLiteral("/big")).toString());
        bool done = false;
        QByteArray received;
        client.manager(&manager).complete([&done](QSharedPointer<ResponsePod>) { done = true; });
        // Takes the body piece by piece through a callback. The lambdas hold references to locals,
        // which stay alive because the test waits for done.
        HttpClientPrivate::download(
            HttpClientPrivate::get(&client), [&received](const QByteArray &b) { received += b; });
        QTRY_VERIFY(done);
        // The caller gets the full body even though the cache can't keep it.
        QCOMPARE(received.size(), 1 << 20);
        const qint64 walked = NuvDiskCache::walkedSize(folder);
        QVERIFY2(walked <= 200 * 1024, qPrintable(QString::number(walked)));
        QCOMPARE(NuvDiskCache::recordedSize(folder), walked);
    }

    // A body the client refuses leaves nothing in the cache, not even a
    // partial entry.
    void refusedBodyLeavesNoEntry()
    {
        // The limit of 65,536 bytes is passed early in the 1 MiB body, when part of it may already
        // have been written to the cache.
        HttpClient::setMaximumBodySize(64 * 1024);
        m_server.setReply("/huge",
            HttpReply::generated(1 << 20).withChunked(16384).withHeader(
                "Cache-Control", "max-age=600"));
        NuvNetworkAccessManager manager;
        const QString folder = qobject_cast<QNetworkDiskCache *>(manager.cache())->cacheDirectory();
        HttpClient client(m_server.url(QStringLiteral("/huge")).toString());
        // Qt's error codes start at 0 for no error, so -1 can only mean that complete() has not
        // run yet.
        int error = -1;
        client.manager(&manager).complete(
            [&error](QSharedPointer<ResponsePod> r) { error = r->error; });
        client.get();
        QTRY_VERIFY(error >= 0);
        // The limit is static and would affect later tests. It is put back before the comparisons,
        // since a failed one leaves the function at once.
        HttpClient::setMaximumBodySize(16 << 20);
        QCOMPARE(error, int(QNetworkReply::UnknownContentError));
        // Polls, because the entry may be dropped only after the completion callback has run.
        QTRY_COMPARE(entryCount(folder), 0);
        // Looks for files of any name, which also catches leftovers without the .d suffix.
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(NuvDiskCache::recordedSize(folder), qint64(0));
    }

    // serverRequests tells the cases apart: 1 means the second request was answered from the
    // cache, 2 that it reached the server, either to revalidate or to fetch again.
    void storedAndServed_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("preferCache");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("serverRequests"); // after two requests
        QTest::newRow("max-age: stored, served")
            << HttpReply::ok("b").withHeader("Cache-Control", "max-age=600") << false << true << 1;
        QTest::newRow("Last-Modified: stored, revalidated")
            << HttpReply::ok("b").withHeader("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")
            << false << true << 2;
        QTest::newRow("ETag: stored, revalidated")
            << HttpReply::ok("b").withHeader("ETag", "\"v1\"") << false << true << 2;
        QTest::newRow("request prefers the cache: stored, served from the cache later")
            << HttpReply::json(R"({"data":1})") << true << true << 1;
        QTest::newRow("API reply without cache headers: not stored")
            << HttpReply::json(R"({"data":1})") << false << false << 2;
        // no-store wins over the max-age beside it.
        QTest::newRow("no-store: not stored")
            << HttpReply::ok("b").withHeader("Cache-Control", "no-store, max-age=600") << false
            << false << 2;
    }

    void storedAndServed()
    {
        QFETCH(HttpReply, reply);
        QFETCH(bool, preferCache);
        QFETCH(bool, stored);
        QFETCH(int, serverRequests);
        // A revalidation with a validator the server knows is a 304.
        m_server.setHandler(
            [reply](const NuvTest::HttpRequestRecord &r) -> std::optional<HttpReply> {
                // The presence of either header is enough; its value is not compared.
                if (r.hasHeader("If-None-Match") || r.hasHeader("If-Modified-Since"))
                    return HttpReply::status(304);
                return reply;
            });
        NuvNetworkAccessManager manager;
        const QString folder = qobject_cast<QNetworkDiskCache *>(manager.cache())->cacheDirectory();
        QByteArray bodies[2];
        for (int i = 0; i < 2; ++i) {
            QNetworkRequest request(m_server.url(QStringLiteral("/c")));
            // Qt 5.15 answers such an entry only to a request that insists
            // on the cache.
            if (preferCache)
                request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                    i == 0 ? QNetworkRequest::PreferCache : QNetworkRequest::AlwaysCache);
            // Declared inside the loop, so each reply is deleted before the next request and
            // before the manager.
            std::unique_ptr<QNetworkReply> r(manager.get(request));
            QTRY_VERIFY(r->isFinished());
            QCOMPARE(r->error(), QNetworkReply::NoError);
            bodies[i] = r->readAll();
            // Checked after the first round, so the count shows what the first reply alone left in
            // the cache.
            if (i == 0)
                QCOMPARE(entryCount(folder), stored ? 1 : 0);
        }
        // After a 304, which has no body of its own, Qt hands out the cached one, so the two
        // rounds must match in that case too.
        QCOMPARE(bodies[1], bodies[0]);
        QCOMPARE(m_server.requestCount(), serverRequests);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(NuvDiskCache::recordedSize(folder), NuvDiskCache::walkedSize(folder));
    }

    // A stored entry whose URL later answers without leave to be kept goes:
    // the next request must not be served the outdated body.
    void entryNoLongerAllowedIsRemoved()
    {
        int served = 0;
        m_server.setHandler([&served](const NuvTest::HttpRequestRecord &) {
            return ++served == 1 ? HttpReply::ok("old").withHeader("Cache-Control", "max-age=600")
                                 : HttpReply::json(R"({"data":"new"})");
        });
        NuvNetworkAccessManager manager;
        const QString folder = qobject_cast<QNetworkDiskCache *>(manager.cache())->cacheDirectory();
        const QNetworkRequest::CacheLoadControl loads[]
            = { QNetworkRequest::PreferNetwork, QNetworkRequest::AlwaysNetwork };
        for (const auto load : loads) {
            QNetworkRequest request(m_server.url(QStringLiteral("/c")));
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, load);
            std::unique_ptr<QNetworkReply> r(manager.get(request));
            QTRY_VERIFY(r->isFinished());
            QCOMPARE(r->error(), QNetworkReply::NoError);
            QCOMPARE(entryCount(folder), load == QNetworkRequest::PreferNetwork ? 1 : 0);
        }
        QNetworkRequest again(m_server.url(QStringLiteral("/c")));
        again.setAttribute(
            QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        std::unique_ptr<QNetworkReply> r(manager.get(again));
        QTRY_VERIFY(r->isFinished());
        QCOMPARE(r->readAll(), QByteArray(R"({"data":"new"})"));
        QCOMPARE(served, 3);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(NuvDiskCache::recordedSize(folder), NuvDiskCache::walkedSize(folder));
    }

    // The cache of a manager that ended idle serves the next manager of its
    // folder and thread, never two live managers, and never a manager of
    // another folder.
    void idleManagersCacheServesTheNext()
    {
        QPointer<QAbstractNetworkCache> first;
        {
            NuvNetworkAccessManager manager;
            first = manager.cache();
        }
        QVERIFY(first);
        NuvNetworkAccessManager second;
        QCOMPARE(second.cache(), first.data());
        NuvNetworkAccessManager third;
        QVERIFY(third.cache() != first.data());

        NuvNetworkAccessManager::setCacheFolderForUid(++m_uid);
        NuvNetworkAccessManager otherUser;
        QVERIFY(otherUser.cache() != first.data());
        QVERIFY(qobject_cast<QNetworkDiskCache *>(otherUser.cache())
                    ->cacheDirectory()
                    .endsWith(QLatin1Char('/') + QString::number(m_uid) + QLatin1Char('/')));
    }

    // A cache folder emptied while the program runs (by the user, say) is
    // laid out again for the next manager, so its replies are still stored.
    void removedFolderIsLaidOutAgain()
    {
        m_server.setReply("/kept", HttpReply::ok("b").withHeader("Cache-Control", "max-age=600"));
        const QString folder = cacheFolder(); // a manager that ends idle
        QVERIFY(QDir(folder).removeRecursively());
        NuvNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> r(
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/kept")))));
        QTRY_VERIFY(r->isFinished());
        QCOMPARE(r->error(), QNetworkReply::NoError);
        QCOMPARE(entryCount(folder), 1);
    }

    // A manager deleted while a reply still runs keeps its cache to itself.
    void busyManagersCacheIsNotPassedOn()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(2000));
        QPointer<QAbstractNetworkCache> busy;
        {
            NuvNetworkAccessManager manager;
            busy = manager.cache();
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/slow"))));
            QVERIFY(m_server.waitForRequests(1));
        }
        QVERIFY(busy.isNull());
    }
};

NUV_TEST_MAIN_CORE(TestNuvDiskCache)
#include "tst_nuvdiskcache.moc"
