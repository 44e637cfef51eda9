// SPDX-License-Identifier: MIT
//
// HttpClient uploads and downloads, and the worker thread of
// HttpClientThreadWrapper, against the in-process test server.
#include "httpclient_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <HttpClient.h>
#include <HttpClientThreadWrapper.h>
#include <HttpClient_p.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

using NuvTest::HttpReply;
using NuvTest::waitUntil;

namespace {

// What the callbacks saw, from whichever thread they ran on.
struct Seen {
    QMutex lock;
    QStringList events;
    QStringList threads;
    QList<QSharedPointer<ResponsePod>> responses;
    int completes = 0;

    void add(const QString &event, const QSharedPointer<ResponsePod> &response = {})
    {
        QMutexLocker locker(&lock);
        events << event;
        threads << QThread::currentThread()->objectName();
        responses << response;
        if (event == QLatin1String("complete"))
            ++completes;
    }
    int completeCount()
    {
        QMutexLocker locker(&lock);
        return completes;
    }
    void attach(HttpClient &client)
    {
        client.success([this](QSharedPointer<ResponsePod> r) { add(QStringLiteral("success"), r); })
            .fail([this](QSharedPointer<ResponsePod> r) { add(QStringLiteral("fail"), r); })
            .complete(
                [this](QSharedPointer<ResponsePod> r) { add(QStringLiteral("complete"), r); });
    }
};

// True when one captured line matches @p pattern.
bool logHas(const NuvTest::LogCapture &log, const QRegularExpression &pattern)
{
    const QStringList texts = log.texts();
    for (const QString &text : texts) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

class TestHttpClientTransfer : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;
    QTemporaryDir m_dir;

    QString url(const QString &path) const { return m_server.url(path).toString(); }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1.0")); }

    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(HttpReply::json(R"({"data":"server body"})"));
    }

    void cleanup()
    {
        m_server.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // First in this file: the first wrapper's client is the process's first
    // client.
    void asyncCallsRunOnTheWorkerThread()
    {
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(url(QStringLiteral("/async"))));
        HttpClient &client = wrapper->httpClient();
        QCOMPARE(client.getId(), 0);
        const QString name = QStringLiteral("HttpClientThread-0");
        QCOMPARE(client.thread()->objectName(), name);

        Seen seen;
        seen.attach(client);
        QString signalThread;
        connect(
            &client, &HttpClient::sigComplete, &client,
            [&signalThread] { signalThread = QThread::currentThread()->objectName(); },
            Qt::DirectConnection);
        client.param(QStringLiteral("a"), 1).postAsync();
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(
            seen.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(seen.threads, QStringList({ name, name }));
        QCOMPARE(signalThread, name);
        QCOMPARE(m_server.request(0).body, QByteArray("a=1"));
        QVERIFY(m_server.request(0).hasHeader("X-NUV-TS"));

        // The plain calls stay on the calling thread.
        QThread::currentThread()->setObjectName(QStringLiteral("test-main"));
        client.get();
        QVERIFY(waitUntil([&] { return seen.completeCount() == 2; }));
        QCOMPARE(seen.threads.last(), QStringLiteral("test-main"));

        // A second wrapper gets the next id.
        std::unique_ptr<HttpClientThreadWrapper> second(
            HttpClientThreadWrapper::create(url(QStringLiteral("/async"))));
        QCOMPARE(second->httpClient().thread()->objectName(),
            QStringLiteral("HttpClientThread-%1").arg(second->httpClient().getId()));
    }

    // proxy() makes a manager on the calling thread; the worker's requests
    // must not use it there, but one of their own with the same proxy.
    void asyncAfterProxyUsesAManagerOfTheWorker()
    {
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(QStringLiteral("http://proxied.nuv.invalid/x")));
        HttpClient &client = wrapper->httpClient();
        QAtomicInt onItsThread = 0;
        QAtomicInt completes = 0;
        client.proxy(QStringLiteral("127.0.0.1"), m_server.port())
            .success([&onItsThread](QSharedPointer<ResponsePod> r) {
                if (r->manager && r->manager->thread() == QThread::currentThread())
                    onItsThread.ref();
            })
            .complete([&completes](QSharedPointer<ResponsePod>) { completes.ref(); });
        const QPointer<QNetworkAccessManager> first = client.getManager();
        client.getAsync();
        QVERIFY(waitUntil([&] { return completes.loadAcquire() == 1; }));
        QCOMPARE(onItsThread.loadAcquire(), 1);
        QCOMPARE(m_server.request(0).target, QByteArray("http://proxied.nuv.invalid/x"));
        QVERIFY(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        }));
    }

    // The timer stays on the constructing thread, the reply lives on the
    // worker: the abort crosses threads.
    void asyncTimeoutAbortsOnTheWorker()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(url(QStringLiteral("/slow"))));
        Seen seen;
        seen.attach(wrapper->httpClient());
        int code = -1;
        connect(
            &wrapper->httpClient(), &HttpClient::sigFailed, &wrapper->httpClient(),
            [&code](const QString &, int c) { code = c; }, Qt::DirectConnection);
        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("^httpclient request timeout url:")));
        wrapper->httpClient().timeout(100).getAsync();
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(seen.events, QStringList({ QStringLiteral("fail"), QStringLiteral("complete") }));
        QCOMPARE(code, int(QNetworkReply::OperationCanceledError));
    }

    // Deleting the wrapper ends the worker first: no callback of the
    // request in flight runs, and nothing is left behind.
    void wrapperDestroyedInFlight()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(300));
        Seen seen;
        auto *wrapper = HttpClientThreadWrapper::create(url(QStringLiteral("/slow")));
        seen.attach(wrapper->httpClient());
        wrapper->httpClient().getAsync();
        QVERIFY(m_server.waitForRequests(1));
        delete wrapper;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(400);
        QVERIFY(seen.events.isEmpty());
    }

    void uploadParts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QByteArrayList>("fileNames");
        QTest::addColumn<QByteArrayList>("bodies");

        // Text parts carry the parameters in their PrettyDecoded form, in
        // which a percent sign stays escaped.
        QTest::newRow("no paths: one empty part")
            << "none" << QByteArrayList { "p", "file" } << QByteArrayList { "", "no-name" }
            << QByteArrayList { "v 1%25", "" };
        QTest::newRow("bytes after the text parts")
            << "bytes" << QByteArrayList { "p", "file" } << QByteArrayList { "", "no-name" }
            << QByteArrayList { "v 1%25", QByteArray("raw\0bytes", 9) };
        QTest::newRow("one path is field file")
            << "one" << QByteArrayList { "p", "file" } << QByteArrayList { "", "A" }
            << QByteArrayList { "v 1%25", "first file" };
        QTest::newRow("two paths are fields files")
            << "two" << QByteArrayList { "p", "files", "files" } << QByteArrayList { "", "A", "B" }
            << QByteArrayList { "v 1%25", "first file", "second file" };
        QTest::newRow("empty path skipped")
            << "empty" << QByteArrayList { "p", "files" } << QByteArrayList { "", "A" }
            << QByteArrayList { "v 1%25", "first file" };
    }

    void uploadParts()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArrayList, names);
        QFETCH(QByteArrayList, fileNames);
        QFETCH(QByteArrayList, bodies);

        const QString a = file(QStringLiteral("a.txt"), "first file");
        const QString b = file(QStringLiteral("b.txt"), "second file");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        // The file name sent is the path as passed.
        for (QByteArray &n : fileNames) {
            if (n == "A")
                n = a.toUtf8();
            else if (n == "B")
                n = b.toUtf8();
        }

        HttpClient client(url(QStringLiteral("/upload")));
        Seen seen;
        seen.attach(client);
        client.param(QStringLiteral("p"), QStringLiteral("v 1%"));
        if (kind == QLatin1String("none"))
            client.upload(QStringList());
        else if (kind == QLatin1String("bytes"))
            client.upload(QByteArray("raw\0bytes", 9));
        else if (kind == QLatin1String("one"))
            client.upload(a);
        else if (kind == QLatin1String("two"))
            client.upload(QStringList { a, b });
        else
            client.upload(QStringList { QString(), a });
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));

        const NuvTest::HttpRequestRecord r = m_server.request(0);
        QCOMPARE(r.method, QByteArray("POST"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        QVERIFY(!r.hasHeader("X-NUV-SIGN") && !r.hasHeader("X-NUV-TS"));
        QVERIFY(r.multipartValid);
        QCOMPARE(r.parts.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(r.parts.at(i).name, names.at(i));
            QCOMPARE(r.parts.at(i).filename, fileNames.at(i));
            QCOMPARE(r.parts.at(i).data, bodies.at(i));
        }
        // The callbacks get the prepared record, not the reply.
        QCOMPARE(
            seen.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(seen.responses.first()->body, QByteArray());
        QCOMPARE(seen.responses.first()->statusCode, 0);
    }

    void uploadOfAMissingFileSendsNothing()
    {
        NuvTest::LogCapture log("nuv.http", QtDebugMsg);
        const QString a = file(QStringLiteral("a.txt"), "first file");
        const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
        HttpClient client(url(QStringLiteral("/upload")));
        Seen seen;
        seen.attach(client);
        int signals_ = 0;
        connect(&client, &HttpClient::sigComplete, this, [&signals_] { ++signals_; });
        connect(&client, &HttpClient::sigFailed, this, [&signals_] { ++signals_; });
        client.debug(true).upload(QStringList { a, missing });
        QVERIFY2(logHas(log,
                     QRegularExpression(QStringLiteral("^open file failed\\[.+\\]: ")
                         + QRegularExpression::escape(missing) + QLatin1Char('$'))),
            qPrintable(log.joined()));
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("file open error"));
        QTest::qWait(100);
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(signals_, 0);
    }

    void downloadIntoAFile()
    {
        const qint64 size = 3 * 1024 * 1024 + 17;
        m_server.setReply("/blob", HttpReply::generated(size).withChunked(65536));
        const QString path = m_dir.filePath(QStringLiteral("blob.bin"));
        HttpClient client(url(QStringLiteral("/blob")));
        Seen seen;
        bool closedInComplete = false;
        QByteArray md5InComplete;
        client
            .success([&](QSharedPointer<ResponsePod> r) { seen.add(QStringLiteral("success"), r); })
            .complete([&](QSharedPointer<ResponsePod> r) {
                seen.add(QStringLiteral("complete"), r);
                closedInComplete = QFileInfo(path).size() == size;
                md5InComplete = NuvTest::fileMd5(path);
            });
        client.download(path);
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(
            seen.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QVERIFY(seen.responses.at(0).isNull());
        QVERIFY(seen.responses.at(1).isNull());
        QVERIFY(closedInComplete);
        QCOMPARE(md5InComplete, NuvTest::patternMd5(size));

        // A second download on the same client reaches the caller's
        // complete callback once more, not twice.
        client.download(m_dir.filePath(QStringLiteral("again.bin")));
        QVERIFY(waitUntil([&] { return seen.completeCount() == 2; }));
        QTest::qWait(50);
        QCOMPARE(seen.completeCount(), 2);
        QCOMPARE(NuvTest::fileMd5(m_dir.filePath(QStringLiteral("again.bin"))),
            NuvTest::patternMd5(size));
    }

    // Another request of the client that completes first must not close
    // the file under the running download.
    void downloadOutlivesAnotherRequest()
    {
        const qint64 size = 200000;
        m_server.setReply("/late", HttpReply::generated(size).withDelay(300));
        const QString path = m_dir.filePath(QStringLiteral("late.bin"));
        HttpClient client(url(QStringLiteral("/late")));
        Seen seen;
        seen.attach(client);
        client.download(path);
        client.url(url(QStringLiteral("/fast"))).get();
        QVERIFY(waitUntil([&] { return seen.completeCount() == 2; }));
        QCOMPARE(seen.events,
            QStringList({ QStringLiteral("success"), QStringLiteral("complete"),
                QStringLiteral("success"), QStringLiteral("complete") }));
        QVERIFY(!seen.responses.first().isNull()); // the GET finished first
        QCOMPARE(NuvTest::fileMd5(path), NuvTest::patternMd5(size));
    }

    void downloadIntoAMissingFolderFailsAtOnce()
    {
        NuvTest::LogCapture log("nuv.http", QtDebugMsg);
        const QString path = m_dir.filePath(QStringLiteral("no/such/folder/x.bin"));
        HttpClient client(url(QStringLiteral("/blob")));
        Seen seen;
        seen.attach(client);
        client.debug(true).download(path);
        QVERIFY2(log.texts().contains(QStringLiteral("[erro] open file error: ") + path),
            qPrintable(log.joined()));
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("open file error"));
        QTest::qWait(100);
        QCOMPARE(m_server.requestCount(), 0);

        // A fail callback may replace itself while it runs.
        QString text;
        const QString kept = QString::number(1234567);
        client.debug(false).fail([&client, &text, kept](QSharedPointer<ResponsePod> r) {
            client.fail(nullptr);
            text = kept + r->errorString;
        });
        client.download(path);
        QCOMPARE(text, QStringLiteral("1234567open file error"));
    }

    // Without a manager nothing is sent and the file is not kept open.
    void downloadWithoutAManager()
    {
        const QString path = m_dir.filePath(QStringLiteral("none.bin"));
        HttpClient client(url(QStringLiteral("/blob")));
        Seen seen;
        seen.attach(client);
        NuvTest::giveVanishedManager(client);
        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(QStringLiteral("^ oops httpclient manager is null url:")));
        client.download(path);
        QTest::qWait(50);
        QVERIFY(seen.events.isEmpty());
        QCOMPARE(m_server.requestCount(), 0);
        // The target is not touched before a download has succeeded, and
        // nothing of the abandoned one is left beside it.
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(
            QDir(m_dir.path())
                .entryList(QStringList { QStringLiteral("none.bin*") }, QDir::Files | QDir::Hidden),
            QStringList());

        // The next download completes once, through one file wrapper only.
        client.manager(nullptr).download(path);
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QTest::qWait(50);
        QCOMPARE(
            seen.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(NuvTest::fileMd5(path),
            QCryptographicHash::hash(R"({"data":"server body"})", QCryptographicHash::Md5).toHex());
    }

    void downloadIntoACallback_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("success") << HttpReply::generated(500000).withChunked(8192) << true;
        QTest::newRow("http error") << HttpReply::status(500, "oops") << false;
    }

    void downloadIntoACallback()
    {
        QFETCH(HttpReply, reply);
        QFETCH(bool, ok);
        m_server.setReply("/piece", reply);
        HttpClient client(url(QStringLiteral("/piece")));
        Seen seen;
        seen.attach(client);
        QByteArray received;
        client.param(QStringLiteral("q"), 1);
        QVERIFY(HttpClientPrivate::download(
            HttpClientPrivate::get(&client), [&](const QByteArray &bytes) { received += bytes; }));
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(m_server.request(0).target, QByteArray("/piece?q=1"));
        QCOMPARE(seen.events.first(), ok ? QStringLiteral("success") : QStringLiteral("fail"));
        QVERIFY(seen.responses.first().isNull());
        if (ok) {
            QCOMPARE(received.size(), 500000);
            QVERIFY(NuvTest::checkPattern(received));
        }
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientTransfer)
#include "tst_httpclienttransfer.moc"
