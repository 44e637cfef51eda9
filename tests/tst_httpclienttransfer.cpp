// SPDX-License-Identifier: MIT
//
// HttpClient uploads and downloads, and the worker thread of
// HttpClientThreadWrapper, against the in-process test server.
#include "httpclient_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "quietperiod.h"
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

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

using NuvTest::HttpReply;
using NuvTest::waitUntil;

namespace {

// What the callbacks saw, from whichever thread they ran on.
struct Seen {
    // Callbacks may run on a worker thread while the test thread polls, so add() and
    // completeCount() both take this lock. The tests read the lists directly, without it, once the
    // awaited callbacks are counted or no further one is expected.
    QMutex lock;
    QStringList events;
    QStringList threads;
    // Grows in step with events and threads, so one index describes one callback in all three
    // lists. An entry can be null: the download callbacks are handed a null response on success.
    QList<QSharedPointer<ResponsePod>> responses;
    int completes = 0;

    // The lists and the counter change under one lock. A waiter that sees the new count through
    // completeCount() therefore also finds the entries that belong to it.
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
    // The callbacks capture a bare this pointer, so this object has to stay alive for as long as a
    // callback of the client can still run.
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
    // The named const copy keeps the range-for from detaching the list. The match below is
    // unanchored, so a caller that wants the whole line compared has to put ^ and $ into its
    // pattern.
    const QStringList texts = log.texts();
    for (const QString &text : texts) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and
// asyncCallsRunOnTheWorkerThread() depends on that: it expects client id 0, so no slot before it
// may create an HttpClient. The server is started and stopped around each test and each data row,
// while the temporary folder is shared by the whole run.
class TestHttpClientTransfer : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;
    // Lives as long as the test object and is not emptied by cleanup(), so files of earlier tests
    // are still there. A check for leftovers therefore filters by its own file name, as with
    // "none.bin*", instead of expecting an empty folder.
    QTemporaryDir m_dir;

    QString url(const QString &path) const { return m_server.url(path).toString(); }
    // Returns the path, or an empty string if the file could not be written, which callers check
    // before going on. WriteOnly truncates, so a name used by an earlier row or test starts
    // afresh. The QFile closes on return, so the bytes are on disk before the path is used.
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

    // Runs before every test and every data row. The tests count requests from 0, as in
    // request(0), and so rely on the restarted server having an empty record.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // Answers the paths without a reply of their own, such as /async, /upload and /fast.
        // downloadWithoutAManager() hashes this very body, so the two have to change together.
        m_server.setDefaultReply(HttpReply::json(R"({"data":"server body"})"));
    }

    void cleanup()
    {
        m_server.stop();
        // Objects released with deleteLater() go only when their DeferredDelete event is
        // delivered, and no event loop is sure to run between two tests. Sending the events here
        // keeps objects of one test out of the next.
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
        // The client's id is also the number in its thread's name, so id 0 gives
        // "HttpClientThread-0". The second wrapper below is checked against its own getId()
        // instead of a fixed number.
        const QString name = QStringLiteral("HttpClientThread-0");
        QCOMPARE(client.thread()->objectName(), name);

        Seen seen;
        seen.attach(client);
        QString signalThread;
        // The direct connection runs the lambda on whichever thread emits the signal. The client
        // lives on the worker, so a queued or automatic connection would deliver it there in any
        // case, and the name check below would pass even for a signal emitted elsewhere.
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
        // The client object still lives on the worker, yet get() is called here and its callbacks
        // must run here too. The name given to this thread just above is what tells the two apart
        // in seen.threads.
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
        // Names under .invalid are reserved and do not resolve, so the request can reach the test
        // server only through the proxy set below.
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(QStringLiteral("http://proxied.nuv.invalid/x")));
        HttpClient &client = wrapper->httpClient();
        // Both counters are written on the worker and read on this thread, hence the atomics.
        QAtomicInt onItsThread = 0;
        QAtomicInt completes = 0;
        client.proxy(QStringLiteral("127.0.0.1"), m_server.port())
            .success([&onItsThread](QSharedPointer<ResponsePod> r) {
                if (r->manager && r->manager->thread() == QThread::currentThread())
                    onItsThread.ref();
            })
            .complete([&completes](QSharedPointer<ResponsePod>) { completes.ref(); });
        // A QPointer turns null when its object is destroyed, which is how the wait at the end
        // notices that the manager proxy() made on this thread is gone.
        const QPointer<QNetworkAccessManager> first = client.getManager();
        client.getAsync();
        QVERIFY(waitUntil([&] { return completes.loadAcquire() == 1; }));
        QCOMPARE(onItsThread.loadAcquire(), 1);
        // A client sends a proxy the absolute URL in the request line, where a direct request
        // would carry just "/x". This shows that the worker's own manager took over the proxy
        // setting.
        QCOMPARE(m_server.request(0).target, QByteArray("http://proxied.nuv.invalid/x"));
        // The first manager belongs to this thread, so its deferred deletion has to be delivered
        // here. The condition does so at each poll, because the deletion may be asked for only
        // after the first look.
        QVERIFY(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        }));
    }

    // The timer stays on the constructing thread, the reply lives on the
    // worker: the abort crosses threads.
    void asyncTimeoutAbortsOnTheWorker()
    {
        // The reply is due after 20 s and the timeout after 100 ms, so a completion seen in this
        // test comes from the abort and not from the server.
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(url(QStringLiteral("/slow"))));
        Seen seen;
        seen.attach(wrapper->httpClient());
        int code = -1;
        // Direct again, so code is written on the worker as the signal is emitted. That happens
        // before the complete callback is counted, so the plain int can be read once
        // completeCount() has returned 1.
        connect(
            &wrapper->httpClient(), &HttpClient::sigFailed, &wrapper->httpClient(),
            [&code](const QString &, int c) { code = c; }, Qt::DirectConnection);
        // Has to be registered before the request starts. QtTest also fails the test if the
        // announced message does not appear, so this line checks the log output as well as
        // silencing it.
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
        // Makes sure the request is really in flight: the server has it, but holds the reply back
        // for 300 ms, so the wrapper is deleted in between.
        QVERIFY(m_server.waitForRequests(1));
        delete wrapper;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The worker's manager went with it, and with it the connection:
        // the reply the server sends later has nobody to reach.
        QTRY_COMPARE(m_server.openConnectionCount(), 0);
        // Gives a callback that was wrongly left queued the chance to run and be recorded before
        // the list is checked for being empty.
        NuvTest::expectQuiet();
        QVERIFY(seen.events.isEmpty());
    }

    // Each row lists the expected parts in three parallel lists, so names, fileNames and bodies
    // must have the same length. An empty file name marks a text part, and "A" and "B" stand for
    // the paths of the two files that uploadParts() writes.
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
        // The length 9 is needed because the data holds a zero byte: 3 + 1 + 5 bytes. Built from
        // the bare literal, the array would end at the zero and hold just "raw".
        QTest::newRow("bytes after the text parts")
            << "bytes" << QByteArrayList { "p", "file" } << QByteArrayList { "", "no-name" }
            << QByteArrayList { "v 1%25", QByteArray("raw\0bytes", 9) };
        QTest::newRow("one path is field file")
            << "one" << QByteArrayList { "p", "file" } << QByteArrayList { "", "A" }
            << QByteArrayList { "v 1%25", "first file" };
        QTest::newRow("two paths are fields files")
            << "two" << QByteArrayList { "p", "files", "files" } << QByteArrayList { "", "A", "B" }
            << QByteArrayList { "v 1%25", "first file", "second file" };
        // The list has two entries and one is empty, so a single file part goes out. Its field is
        // still "files", unlike the row above that passes one path as a plain string and gets
        // "file".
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
        // An ordinary POST does carry X-NUV-TS, as asyncCallsRunOnTheWorkerThread() checks; an
        // upload is expected to have neither header.
        QVERIFY(!r.hasHeader("X-NUV-SIGN") && !r.hasHeader("X-NUV-TS"));
        QVERIFY(r.multipartValid);
        // QCOMPARE leaves the function on a mismatch, so the at(i) calls in the loop stay within
        // the parts received.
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
        // The underscore is needed because signals is a macro in Qt's headers.
        int signals_ = 0;
        connect(&client, &HttpClient::sigComplete, this, [&signals_] { ++signals_; });
        connect(&client, &HttpClient::sigFailed, this, [&signals_] { ++signals_; });
        // The first file can be opened and the second cannot, which must call off the whole upload
        // and not just drop one part.
        client.debug(true).upload(QStringList { a, missing });
        QVERIFY2(logHas(log,
                     QRegularExpression(QStringLiteral("^open file failed\\[.+\\]: ")
                         + QRegularExpression::escape(missing) + QLatin1Char('$'))),
            qPrintable(log.joined()));
        // Checked without any waiting, so the fail callback has to run inside upload() itself.
        // Neither the complete callback nor a signal follows, unlike a request that fails after it
        // was sent.
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("file open error"));
        NuvTest::expectQuiet();
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(signals_, 0);
    }

    void downloadIntoAFile()
    {
        // The odd 17 bytes keep the size from being a multiple of the 65536-byte chunk: 48 full
        // chunks and a short last one. Losing the tail would show in both the size and the
        // checksum.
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
                // The size is read from disk inside the callback. Bytes still sitting in a write
                // buffer would make it too small, so this holds only if the file is complete
                // before the callback runs.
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
        // The count carries on from the first download, so 2 means one more call. A callback
        // wrapped a second time would bring it to 3, which the check after the quiet period would
        // catch.
        QVERIFY(waitUntil([&] { return seen.completeCount() == 2; }));
        NuvTest::expectQuiet();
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
        // Changes the client's URL while the download is waiting for its reply. The download must
        // keep the URL it started with, or the file would hold the default JSON and not the
        // generated pattern.
        client.url(url(QStringLiteral("/fast"))).get();
        QVERIFY(waitUntil([&] { return seen.completeCount() == 2; }));
        QCOMPARE(seen.events,
            QStringList({ QStringLiteral("success"), QStringLiteral("complete"),
                QStringLiteral("success"), QStringLiteral("complete") }));
        // The GET delivers a response record and a download a null one, so a non-null first entry
        // proves which of the two finished first.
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
        // As with a failed upload, the callback runs before download() returns, and no complete
        // callback follows.
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("open file error"));
        NuvTest::expectQuiet();
        QCOMPARE(m_server.requestCount(), 0);

        // A fail callback may replace itself while it runs.
        QString text;
        // Built at run time so that the text is owned by the callback's captures. A QStringLiteral
        // has static data and would stay readable even if the callback were destroyed while
        // running, which would hide the very error looked for here.
        const QString kept = QString::number(1234567);
        client.debug(false).fail([&client, &text, kept](QSharedPointer<ResponsePod> r) {
            // Drops the stored callback while it is executing. The next line still reads its
            // captures, so the client has to keep the running callback alive until it returns.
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
        NuvTest::expectQuiet();
        // Not even the fail callback runs in this case, so a caller gets no notice through its
        // callbacks.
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
        // The abandoned download counted nothing, so the first complete seen here belongs to this
        // one.
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        NuvTest::expectQuiet();
        QCOMPARE(
            seen.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(NuvTest::fileMd5(path),
            QCryptographicHash::hash(R"({"data":"server body"})", QCryptographicHash::Md5).toHex());
    }

    // A failed download leaves the file that was there; a successful one
    // replaces it whole.
    void downloadKeepsTheOldFileUntilSuccess_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::newRow("http error keeps the file") << HttpReply::status(500, "oops") << false;
        // The server breaks off after 5000 of 100000 bytes. Those bytes have arrived, but must not
        // end up in the target.
        QTest::newRow("body cut short keeps the file")
            << HttpReply::generated(100000).withDropAfter(5000) << false;
        QTest::newRow("success replaces the file") << HttpReply::generated(70000) << true;
    }

    void downloadKeepsTheOldFileUntilSuccess()
    {
        QFETCH(HttpReply, reply);
        QFETCH(bool, ok);
        m_server.setReply("/new", reply);
        // Written anew for each row, so the result of one row does not affect the next.
        const QString path = file(QStringLiteral("kept.bin"), "the good old file");
        QVERIFY(!path.isEmpty());
        HttpClient client(url(QStringLiteral("/new")));
        Seen seen;
        seen.attach(client);
        QByteArray seenInSuccess;
        // Reads the target from inside the success callback: the new content has to be in place by
        // then, and not just by the time complete runs.
        client.success([&](QSharedPointer<ResponsePod> r) {
            seenInSuccess = NuvTest::fileMd5(path);
            seen.add(QStringLiteral("success"), r);
        });
        client.download(path);
        // Nothing is touched before the reply has come.
        QCOMPARE(NuvTest::fileMd5(path),
            QCryptographicHash::hash("the good old file", QCryptographicHash::Md5).toHex());
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(seen.events.first(), ok ? QStringLiteral("success") : QStringLiteral("fail"));
        if (ok) {
            QCOMPARE(seenInSuccess, NuvTest::patternMd5(70000));
            QCOMPARE(NuvTest::fileMd5(path), NuvTest::patternMd5(70000));
        } else {
            QCOMPARE(NuvTest::fileMd5(path),
                QCryptographicHash::hash("the good old file", QCryptographicHash::Md5).toHex());
        }
        // The pattern also covers hidden files and names that merely begin with the target's, so a
        // partial file left beside it under such a name would show up.
        QCOMPARE(
            QDir(m_dir.path())
                .entryList(QStringList { QStringLiteral("kept.bin*") }, QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("kept.bin") });
    }

    // A device or a folder at the location is refused before anything is
    // sent or written (as root a device node would otherwise be replaced).
    void downloadRefusesWhatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("device") << QStringLiteral("/dev/null");
        QTest::newRow("folder") << QStringLiteral("<dir>");
    }

    void downloadRefusesWhatIsNoRegularFile()
    {
        QFETCH(QString, target);
        // The row holds a marker because the folder is made only here. mkpath() also succeeds if
        // the folder exists already.
        if (target == QLatin1String("<dir>")) {
            target = m_dir.filePath(QStringLiteral("a-folder"));
            QVERIFY(QDir().mkpath(target));
        }
        const QFileInfo before(target);
        HttpClient client(url(QStringLiteral("/blob")));
        Seen seen;
        seen.attach(client);
        client.download(target);
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("open file error"));
        NuvTest::expectQuiet();
        QCOMPARE(m_server.requestCount(), 0);
        const QFileInfo after(target);
        // If the download had replaced the device or the folder, there would be a regular file
        // here now.
        QVERIFY(after.exists() && !after.isFile());
        QCOMPARE(after.isDir(), before.isDir());
    }

#ifdef Q_OS_LINUX
    // A link at the location (a local user who can write the download
    // folder) is refused: the file would be written through it, over
    // whatever it points to, outside the folder.
    void downloadRefusesALinkAtTheTarget_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file elsewhere") << false;
        // QFileInfo::exists() follows links and reports false for this one, so a check for an
        // existing file alone would let it through. The link itself has to be noticed.
        QTest::newRow("link to nothing yet") << true;
    }

    void downloadRefusesALinkAtTheTarget()
    {
        QFETCH(bool, dangling);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(QStringLiteral("outside.txt"));
        if (!dangling) {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("outside");
        }
        // Each row uses its own name because the folder is kept between rows and symlink() fails
        // if the name is taken.
        const QString target = m_dir.filePath(
            dangling ? QStringLiteral("dangling.bin") : QStringLiteral("linked.bin"));
        // symlink(2), not QFile::link, which wants the file to exist.
        QCOMPARE(::symlink(
                     QFile::encodeName(outside).constData(), QFile::encodeName(target).constData()),
            0);
        HttpClient client(url(QStringLiteral("/blob")));
        Seen seen;
        seen.attach(client);
        client.download(target);
        QCOMPARE(seen.events, QStringList { QStringLiteral("fail") });
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("open file error"));
        NuvTest::expectQuiet();
        QCOMPARE(m_server.requestCount(), 0);
        // The link must still be a link, not a file put in its place, and what it points to must
        // be unchanged: still missing in one row, still "outside" in the other.
        QVERIFY(QFileInfo(target).isSymLink());
        if (dangling) {
            QVERIFY(!QFileInfo::exists(outside));
        } else {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("outside"));
        }
    }

    // A write that fails (here: past the process's file size limit, which
    // holds for root too) fails the download instead of a "success".
    void downloadWriteErrorFails()
    {
        m_server.setReply("/big", HttpReply::generated(4 << 20).withChunked(65536));
        const QString path = m_dir.filePath(QStringLiteral("limited.bin"));
        rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored the write fails with an error instead, so this has to come before the limit is
        // lowered.
        const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit drops, to 262144 bytes against a body of 4 MiB. The hard limit stays
        // as it was, so the old value can be restored without special rights.
        small.rlim_cur = 256 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        HttpClient client(url(QStringLiteral("/big")));
        Seen seen;
        seen.attach(client);
        int code = -1;
        connect(
            &client, &HttpClient::sigFailed, this, [&code](const QString &, int c) { code = c; });
        client.download(path);
        // The result is kept and checked later: QVERIFY returns from the function on failure,
        // which would leave the lowered limit and the ignored signal in force for the tests that
        // follow.
        const bool done = waitUntil([&] { return seen.completeCount() == 1; });
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldSignal);
        QVERIFY(done);
        QCOMPARE(seen.events, QStringList({ QStringLiteral("fail"), QStringLiteral("complete") }));
        QCOMPARE(seen.responses.first()->errorString, QStringLiteral("write file error"));
        // The transfer itself went well, so the code for the local write error has to be supplied
        // by the client.
        QCOMPARE(code, int(QNetworkReply::UnknownContentError));
        QVERIFY(!QFileInfo::exists(path));
    }
#endif

    // Quotes and line breaks of a path or a parameter name would end the
    // quoted name, or the part's header, early.
    void uploadNamesAreEscaped()
    {
        const QString path = file(QStringLiteral("q\"uo\nte.txt"), "quoted");
        QVERIFY(!path.isEmpty());
        HttpClient client(url(QStringLiteral("/upload")));
        Seen seen;
        seen.attach(client);
        client.param(QStringLiteral("k\"\r\nX-Evil: 1"), QStringLiteral("v"));
        client.upload(path);
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        const NuvTest::HttpRequestRecord r = m_server.request(0);
        QVERIFY(r.multipartValid);
        QCOMPARE(r.parts.size(), 2);
        // The quote, the line break and the colon are escaped while the space stays. The server
        // must therefore see one long field name and no extra header in that part.
        QCOMPARE(r.parts.at(0).name, QByteArray("k%22%0D%0AX-Evil%3A 1"));
        QVERIFY(r.parts.at(0).header("X-Evil").isEmpty());
        // In a file name just the quote and the line break are expected to change: a name ending
        // in q"uo, a line break and te.txt arrives as q%22uo%0Ate.txt, with the folders before it
        // as they are.
        QCOMPARE(r.parts.at(1).filename, path.toUtf8().replace("\"", "%22").replace("\n", "%0A"));
        QCOMPARE(r.parts.at(1).data, QByteArray("quoted"));
    }

    // A wrapped client given a manager of the main thread: its Async calls
    // run on the worker, which cannot use that manager.
    void asyncWithAMainThreadManager()
    {
        std::unique_ptr<HttpClientThreadWrapper> wrapper(
            HttpClientThreadWrapper::create(url(QStringLiteral("/async"))));
        HttpClient &client = wrapper->httpClient();
        QNetworkAccessManager mainManager;
        NuvTest::LogCapture log("nuv.http", QtWarningMsg);
        QAtomicInt onWorker = 0;
        QAtomicInt completes = 0;
        client.manager(&mainManager)
            .success([&](QSharedPointer<ResponsePod> r) {
                // Counts a request only if its manager exists, is not the supplied one and lives
                // on the thread that runs the callback.
                if (r->manager && r->manager != &mainManager
                    && r->manager->thread() == QThread::currentThread())
                    onWorker.ref();
            })
            .complete([&completes](QSharedPointer<ResponsePod>) { completes.ref(); });
        client.getAsync();
        QVERIFY(waitUntil([&] { return completes.loadAcquire() == 1; }));
        client.getAsync();
        QVERIFY(waitUntil([&] { return completes.loadAcquire() == 2; }));
        QCOMPARE(onWorker.loadAcquire(), 2);
        // Two requests had to pass over the supplied manager, but the warning is expected once,
        // not per request.
        QCOMPARE(log.count(QStringLiteral("belongs to another thread")), 1);
        // The plain call on the manager's own thread still uses it.
        QPointer<QNetworkAccessManager> used;
        client.success([&used](QSharedPointer<ResponsePod> r) { used = r->manager; });
        client.get();
        QVERIFY(waitUntil([&] { return completes.loadAcquire() == 3; }));
        QCOMPARE(used.data(), &mainManager);

        // A request in flight when the wrapper goes: its manager goes too
        // (the sanitizer build reports a leak otherwise).
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(300));
        client.url(url(QStringLiteral("/slow"))).getAsync();
        // The fourth request is the slow one, after two asynchronous calls and one plain one.
        QVERIFY(m_server.waitForRequests(4));
        // The wrapper was declared first and would be destroyed last, after mainManager and the
        // counters that the callbacks refer to. Resetting it here ends the worker while they still
        // exist.
        wrapper.reset();
    }

    void downloadIntoACallback_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("ok");
        // 500000 bytes in chunks of 8192 make 61 full chunks and a last one of 288 bytes, so the
        // callback has to cope with pieces and a short end.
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
        // Goes to the private class directly because the bytes are handed to a function and not
        // written to a file. The function may be called many times, so it appends; the caller's
        // own callbacks still report the outcome.
        QVERIFY(HttpClientPrivate::download(
            HttpClientPrivate::get(&client), [&](const QByteArray &bytes) { received += bytes; }));
        QVERIFY(waitUntil([&] { return seen.completeCount() == 1; }));
        QCOMPARE(m_server.request(0).target, QByteArray("/piece?q=1"));
        QCOMPARE(seen.events.first(), ok ? QStringLiteral("success") : QStringLiteral("fail"));
        // The response is null in the failing row too. That differs from a download refused before
        // sending, where the fail callback can read an errorString.
        QVERIFY(seen.responses.first().isNull());
        if (ok) {
            QCOMPARE(received.size(), 500000);
            QVERIFY(NuvTest::checkPattern(received));
        }
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientTransfer)
#include "tst_httpclienttransfer.moc"
