// SPDX-License-Identifier: MIT
//
// HttpClient against the in-process test server: what arrives on the wire,
// the order of callbacks and signals, lifetimes of clients and managers,
// and parameter signing. Timeouts and compressed bodies have files of their
// own (tst_httpclient_timeouts.cpp, tst_httpclient_compressed.cpp).
#include "httpclient_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "quietperiod.h"
#include "testhttpserver.h"

#include <GenerateSignPod.h>
#include <HttpClient.h>
#include <HttpClientHelper.h>
#include <NuvNetworkAccessManager.h>
#include <nuvutils.h>

#include "HttpClient_p.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>

#include <memory>

using NuvTest::HttpReply;
using NuvTest::Recorder;

namespace {

// Handed to the client's signing in initTestCase() and appended again by the test that works out
// the expected signature by hand.
const QString kSecret = QStringLiteral("testsecret");

QByteArray md5Hex(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;

    QString url(const QString &path) const { return m_server.url(path).toString(); }

    // Keys are compared whole and still percent-encoded, so "timestamp" does not count as
    // "timeStamp" and a key inside a value is not found.
    static bool hasParam(const QByteArray &body, const QByteArray &key)
    {
        const QList<QByteArray> items = body.split('&');
        for (const QByteArray &item : items) {
            if (item.split('=').value(0) == key)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        HttpClientHelper::setGetAppSecretFunc([] { return kSecret; });
        QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1.0"));
    }

    // Runs before each data row too, so a row can read its first request as number 0.
    void init()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // A success envelope answers any path without a reply of its own, so tests about requests
        // need not set one up.
        m_server.setDefaultReply(
            HttpReply::json(R"({"error_info":{"errno":0,"error":""},"data":{}})"));
    }

    // Body limit and login function are static and would leak into the next test; resetting them
    // here works even when a test stopped at a failed check. The last line delivers pending
    // deleteLater() calls while the test is still the current one.
    void cleanup()
    {
        m_server.stop();
        HttpClient::setMaximumBodySize(16 << 20);
        HttpClientHelper::setGetIsLoginFunc(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The first client of the process, before it ever ran.
    void describesItself()
    {
        // Ids count up from 0 for the whole process, and Qt Test runs the slots in the order they
        // are declared. A client created in initTestCase(), init() or a slot placed above this one
        // would take id 0 and break the checks.
        HttpClient client(QStringLiteral("http://h/p"));
        QCOMPARE(client.getId(), 0);
        QCOMPARE(client.toString(false), QStringLiteral("id:0,url:http://h/p,method:0"));
        client.param(QStringLiteral("a"), 1).header(QStringLiteral("X-A"), QStringLiteral("v"));
        QCOMPARE(client.toString(true),
            QStringLiteral("id:0,url:http://h/p,method:0,params:a=1,headers:X-A=v"));
        HttpClient second(QStringLiteral("http://h/q"));
        QCOMPARE(second.getId(), 1);
        QCOMPARE(HttpClient::headerName(QNetworkRequest::IfNoneMatchHeader),
            QByteArray("If-None-Match"));
        // A number that is no known header must give an empty name.
        QCOMPARE(HttpClient::headerName(QNetworkRequest::KnownHeaders(99)), QByteArray());
    }

    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("isSigned");

        // Keys and values are percent-encoded and keep the order in which they were added: "x y&z"
        // becomes x%20y%26z and "k k" becomes k%20k. An unencoded '&' would split the value into
        // two parameters.
        const QByteArray form = "a=1&b=x%20y%26z&k%20k=%25";
        // In a raw string the escape stays six plain characters, so the test also shows that the
        // client passes JSON text on without rewriting it.
        const QByteArray json = R"({"j":"\u00e9"})";
        QTest::newRow("get puts the parameters in the query")
            << "get" << QByteArray("GET") << "/p?" + form << QByteArray() << QByteArray() << false;
        QTest::newRow("form post") << "post" << QByteArray("POST") << QByteArray("/p") << form
                                   << QByteArray("application/x-www-form-urlencoded") << true;
        QTest::newRow("json post") << "json" << QByteArray("POST") << QByteArray("/p") << json
                                   << QByteArray("application/json; charset=utf-8") << true;
        QTest::newRow("explicit content type wins over form")
            << "post-ct" << QByteArray("POST") << QByteArray("/p") << form
            << QByteArray("text/plain") << true;
        QTest::newRow("explicit content type wins over json")
            << "json-ct" << QByteArray("POST") << QByteArray("/p") << json
            << QByteArray("text/plain") << true;
        QTest::newRow("device body wins over bytes")
            << "device" << QByteArray("POST") << QByteArray("/p") << QByteArray("device bytes")
            << QByteArray("application/x-www-form-urlencoded") << true;
        // The explicit length 9 (3 + 1 + 5) keeps the NUL and what follows it; built from the bare
        // literal, the array would end after "raw".
        QTest::newRow("byte body")
            << "bytes" << QByteArray("POST") << QByteArray("/p") << QByteArray("raw\0bytes", 9)
            << QByteArray("application/x-www-form-urlencoded") << true;
        // Qt would crash on a null multipart object: sent without a body.
        QTest::newRow("null multipart body")
            << "nullmulti" << QByteArray("POST") << QByteArray("/p") << QByteArray() << QByteArray()
            << true;
        QTest::newRow("put form") << "put" << QByteArray("PUT") << QByteArray("/p") << form
                                  << QByteArray("application/x-www-form-urlencoded") << false;
        QTest::newRow("put json") << "put-json" << QByteArray("PUT") << QByteArray("/p") << json
                                  << QByteArray("application/json; charset=utf-8") << false;
        QTest::newRow("delete") << "delete" << QByteArray("DELETE") << QByteArray("/p")
                                << QByteArray() << QByteArray("application/x-www-form-urlencoded")
                                << false;
    }

    void requestOnTheWire()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, isSigned);

        HttpClient client(url(QStringLiteral("/p")));
        Recorder rec;
        rec.callbacks(client);
        // The prefix test covers both "json" and "json-ct"; "put-json" begins differently and
        // needs its own comparison.
        const bool jsonKind
            = kind.startsWith(QLatin1String("json")) || kind == QLatin1String("put-json");
        if (!jsonKind) {
            client.param(QStringLiteral("a"), 1)
                .param(QStringLiteral("b"), QStringLiteral("x y&z"))
                .param(QStringLiteral("k k"), QStringLiteral("%"));
        } else {
            // The expected body is also the input here, so the comparison below shows that it
            // arrived unchanged.
            client.json(QString::fromUtf8(body));
        }
        if (kind.endsWith(QLatin1String("-ct")))
            client.header(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        client.header(QStringLiteral("X-Text"), QStringLiteral("h\u00e9"))
            .header(QStringLiteral("X-Number"), 42);
        // The client is given only a pointer, so the buffer must stay open and alive until the
        // request completes; the wait further down sees to that.
        QBuffer device;
        device.setData("device bytes");
        device.open(QIODevice::ReadOnly);
        if (kind == QLatin1String("device"))
            client.iodeviceData(&device);
        // Set in addition to the device, so that this row has two bodies to choose from and shows
        // which one is sent.
        if (kind == QLatin1String("device"))
            client.byteArrayeData(QSharedPointer<QByteArray>::create("bytes not sent"));
        if (kind == QLatin1String("nullmulti"))
            client.multiPart({}, {});
        if (kind == QLatin1String("bytes"))
            client.byteArrayeData(QSharedPointer<QByteArray>::create(body));

        // Content type, extra headers and body are all set by now, because these calls start the
        // request.
        if (method == "GET")
            client.get();
        else if (method == "POST")
            client.post();
        else if (method == "PUT")
            client.put();
        else
            client.remove();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));

        QCOMPARE(m_server.requestCount(), 1);
        const NuvTest::HttpRequestRecord r = m_server.request(0);
        QCOMPARE(r.method, method);
        QCOMPARE(r.target, target);
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Type"), contentType);
        // The two bytes c3 a9 are the UTF-8 form of é; a Latin-1 conversion would have sent e9
        // alone.
        QCOMPARE(r.header("X-Text"), QByteArray("h\xc3\xa9"));
        QCOMPARE(r.header("X-Number"), QByteArray("42"));
        // Only the POST rows expect the signing headers; GET, PUT and DELETE must go out without
        // them.
        QCOMPARE(r.hasHeader("X-NUV-DEVICE-MAP"), isSigned);
        QCOMPARE(r.hasHeader("X-NUV-TS"), isSigned);
        QCOMPARE(
            rec.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
    }

    // Signing works on the parameters before the form body is built.
    void postIsSignedBeforeTheBodyIsBuilt()
    {
        HttpClientHelper::setGetIsLoginFunc([] { return true; });
        HttpClient client(url(QStringLiteral("/sign")));
        Recorder rec;
        rec.callbacks(client);
        // The client's own time stamp 123 and uid 77 deliberately differ from the parameters
        // timeStamp 999 and UID 5, so the checks show which of the two sources was used.
        client.timeStamp(123)
            .uid(77)
            .param(QStringLiteral("b"), 2)
            .param(QStringLiteral("a"), 1)
            .param(QStringLiteral("UID"), 5)
            .param(QStringLiteral("timestamp"), 7)
            .param(QStringLiteral("timeStamp"), 999)
            .param(QStringLiteral("key"), QStringLiteral("k"))
            .param(QStringLiteral("signKey"), QStringLiteral("s"))
            .param(QStringLiteral("source"), QStringLiteral("x"))
            .param(QStringLiteral("version"), QStringLiteral("y"))
            .post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));

        const NuvTest::HttpRequestRecord r = m_server.request(0);
        // The parameters timeStamp, key, signKey, source and version are gone from the body, while
        // "timestamp" in lower case stays. What remains keeps the order of the calls, b before a.
        QCOMPARE(r.body, QByteArray("b=2&a=1&UID=5&timestamp=7"));
        QCOMPARE(r.header("X-NUV-TS"), QByteArray("123"));
        // For signing the parameters are sorted by character code: UID before a and b, and
        // timeStamp before timestamp because 'S' sorts before 's'. The client's 123 takes the
        // place of the caller's 999, the secret follows as key, and the MD5 of the whole text is
        // the signature.
        QCOMPARE(r.header("X-NUV-SIGN"),
            md5Hex(QStringLiteral("UID=5&a=1&b=2&timeStamp=123&timestamp=7&key=") + kSecret));
        QCOMPARE(r.header("X-NUV-DEVICE-MAP"), NuvUtils::getDeviceMap().toUtf8());
        // The header carries the value given to uid(), not the UID parameter, which is 5.
        QCOMPARE(r.header("X-NUV-UID"), QByteArray("77"));
    }

    void outcomeOrder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errNo");

        QTest::newRow("success") << "/ok" << HttpReply::json(R"({"data":{"a":1}})") << true << 0
                                 << 200 << 0;
        QTest::newRow("service errno in a 200 reply is a success")
            << "/errno" << HttpReply::json(R"({"error_info":{"errno":1003,"error":"e"}})") << true
            << 0 << 200 << 1003;
        QTest::newRow("http error") << "/missing" << HttpReply::status(404, "{}") << false
                                    << int(QNetworkReply::ContentNotFoundError) << 404 << 0;
        // "refused" is a marker, not a path: outcomeOrder() then builds a target of its own and
        // ignores the default reply.
        QTest::newRow("network error") << "refused" << HttpReply() << false
                                       << int(QNetworkReply::ConnectionRefusedError) << 0 << 0;
    }

    void outcomeOrder()
    {
        QFETCH(QString, path);
        QFETCH(HttpReply, reply);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(int, errNo);

        QString target;
        if (path == QLatin1String("refused")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            target = QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort());
        } else {
            m_server.setReply(path.toUtf8(), reply);
            target = url(path);
        }
        HttpClient client(target);
        Recorder rec;
        rec.attach(client);
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        NuvTest::expectQuiet(); // nothing may follow the complete callback

        const QStringList expected = ok
            ? QStringList { QStringLiteral("sigSuccesss"), QStringLiteral("success"),
                  QStringLiteral("sigComplete"), QStringLiteral("complete") }
            : QStringList { QStringLiteral("sigFailed"), QStringLiteral("fail"),
                  QStringLiteral("sigComplete"), QStringLiteral("complete") };
        QCOMPARE(rec.events, expected);
        QCOMPARE(rec.failCode, ok ? -1 : code);
        QCOMPARE(rec.responses.size(), 1);
        const QSharedPointer<ResponsePod> r = rec.responses.first();
        QCOMPARE(r->error, code);
        QCOMPARE(r->statusCode, status);
        QCOMPARE(r->content.errNo, errNo);
        QCOMPARE(r->url, QUrl(target));
    }

    // The request outlives its client: callbacks run, signals do not.
    void clientDestroyedInFlight()
    {
        m_server.setReply("/slow", HttpReply::ok("done").withDelay(200));
        // Declared before the client and kept on the stack, because the callbacks write to it
        // after the client is gone.
        Recorder rec;
        auto *client = new HttpClient(url(QStringLiteral("/slow")));
        rec.attach(*client);
        client->timeout(10000).get();
        // Deleting the client earlier could hit a request that has not left yet; this wait makes
        // sure that it is under way.
        QVERIFY(m_server.waitForRequests(1));
        delete client;
        // Also carries out deletions that the client's destructor only scheduled, so nothing of it
        // is left by accident when the reply arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        // The recorder was attached to the signals as well, so their absence here is part of the
        // result.
        QCOMPARE(
            rec.events, QStringList({ QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(rec.responses.first()->body, QByteArray("done"));
    }

    void managerLifetime()
    {
        // Auto-created: one per request, each released after its request.
        HttpClient client(url(QStringLiteral("/m")));
        // A QPointer turns null when its object is deleted, which makes the release of each
        // manager visible.
        QList<QPointer<QNetworkAccessManager>> used;
        int completes = 0;
        client.success([&used](QSharedPointer<ResponsePod> r) { used << r->manager; })
            .complete([&completes](QSharedPointer<ResponsePod>) { ++completes; });
        for (int i = 0; i < 200; ++i) {
            client.get();
            QVERIFY(NuvTest::waitUntil([&] { return completes == i + 1; }));
        }
        // deleteLater() takes effect only when its event is delivered. Without this call the last
        // manager could still be alive when the pointers are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(used.size(), 200);
        for (const auto &m : qAsConst(used))
            QVERIFY(m.isNull());

        // Supplied: used, never deleted. An own manager made before and never
        // used is released when the caller supplies one.
        const QPointer<QNetworkAccessManager> unused = client.getManager();
        QNetworkAccessManager own;
        // Request number 201 is the first with a supplied manager. The unused one has to be gone
        // already, before this request completes.
        client.manager(&own).get();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(unused.isNull());
        QVERIFY(NuvTest::waitUntil([&] { return completes == 201; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The pointer is still set after the deferred deletions ran, which proves that the
        // caller's manager was left alive.
        QCOMPARE(used.last().data(), &own);

        // A caller may delete its manager, and so the reply, from a callback.
        auto *doomed = new QNetworkAccessManager;
        // This callback takes the place of the earlier one: the count goes from 201 to 202, not to
        // 203.
        client.manager(doomed).complete([&](QSharedPointer<ResponsePod>) {
            ++completes;
            delete doomed;
        });
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return completes == 202; }));
        // Deletions scheduled for a reply that died with its manager are delivered here. There is
        // nothing to compare; the test passes if this does no harm.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void noManager()
    {
        HttpClient client(url(QStringLiteral("/m")));
        Recorder rec;
        rec.attach(client);
        NuvTest::giveVanishedManager(client);
        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(
                QStringLiteral("^ oops httpclient manager is null url:http://\\S+/m,params:$")));
        client.get();
        NuvTest::expectQuiet();
        QVERIFY(rec.events.isEmpty());
        QCOMPARE(m_server.requestCount(), 0);

        client.manager(nullptr).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        QCOMPARE(m_server.requestCount(), 1);
    }

    // Two requests share the auto-created manager while both run; the first
    // to finish must not take the other down with the manager.
    void overlappingRequestsOnOneClient()
    {
        m_server.setReply("/fast", HttpReply::ok("fast"));
        m_server.setReply("/slow", HttpReply::ok("slow").withDelay(300));
        HttpClient client(url(QStringLiteral("/slow")));
        Recorder rec;
        rec.callbacks(client);
        // The slow request starts first and ends last, so it still needs the shared manager after
        // the fast one has completed.
        client.get();
        client.url(url(QStringLiteral("/fast"))).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }));
        // Each complete follows its own success directly; the two requests must not mix their
        // callbacks.
        QCOMPARE(rec.events,
            QStringList({ QStringLiteral("success"), QStringLiteral("complete"),
                QStringLiteral("success"), QStringLiteral("complete") }));
        QCOMPARE(rec.responses.at(0)->body, QByteArray("fast"));
        QCOMPARE(rec.responses.at(1)->body, QByteArray("slow"));
    }

    // A retry started from the complete callback runs while the finished
    // request's manager is being released; it must get a manager of its own.
    void requestFromTheCompleteCallback()
    {
        HttpClient client(url(QStringLiteral("/again")));
        int completes = 0;
        client.complete([&](QSharedPointer<ResponsePod>) {
            // Counting before comparing limits the retry to the first completion; otherwise each
            // request would start another.
            if (++completes == 1)
                client.get();
        });
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return completes == 2; }));
        client.get(); // before the deferred deletions of the second request ran
        QVERIFY(NuvTest::waitUntil([&] { return completes == 3; }));
        QCOMPARE(m_server.requestCount(), 3);
    }

    // Executing a GET again requests the same URL, not one with the query
    // appended twice.
    void repeatedGetKeepsItsUrl()
    {
        HttpClient client(url(QStringLiteral("/p")));
        Recorder rec;
        rec.callbacks(client);
        client.param(QStringLiteral("a"), 1).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }));
        QCOMPARE(m_server.request(0).target, QByteArray("/p?a=1"));
        QCOMPARE(m_server.request(1).target, QByteArray("/p?a=1"));
        // After a get() the client's own URL includes the query. That is why a second run has to
        // recognise parameters it has already added.
        QVERIFY2(client.toString().contains(
                     QStringLiteral(",url:") + url(QStringLiteral("/p?a=1")) + QStringLiteral(",")),
            qPrintable(client.toString()));
    }

    // Parameters join a query that the caller's URL already carries.
    void getAppendsToAnExistingQuery()
    {
        HttpClient client(url(QStringLiteral("/q?x=1")));
        Recorder rec;
        rec.callbacks(client);
        client.param(QStringLiteral("a"), 2).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        // The separator must be '&' here, because the URL has its '?' already.
        QCOMPARE(m_server.request(0).target, QByteArray("/q?x=1&a=2"));
    }

    // A proxy holds for the manager of every request, not only the first.
    void proxyHoldsForEveryOwnManager()
    {
        // Names under .invalid are reserved and do not resolve, so a success is possible only
        // through the proxy, which is the test server itself.
        HttpClient client(QStringLiteral("http://proxied.nuv.invalid/x"));
        Recorder rec;
        rec.callbacks(client);
        client.proxy(QStringLiteral("127.0.0.1"), m_server.port());
        // The second round gets a fresh manager, since the first one is released with its request.
        // A proxy set only on the first manager would be lost here.
        for (int i = 1; i <= 2; ++i) {
            client.get();
            QVERIFY(NuvTest::waitUntil([&] { return rec.completes == i; }));
        }
        QCOMPARE(m_server.requestCount(), 2);
        // A client sends the complete URL as target only when it talks to a proxy, so this form
        // proves the route.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(m_server.request(i).target, QByteArray("http://proxied.nuv.invalid/x"));
        QCOMPARE(rec.events.count(QStringLiteral("success")), 2);
    }

    void uploadProgressReachesTheTotal()
    {
        HttpClient client(url(QStringLiteral("/up")));
        Recorder rec;
        rec.callbacks(client);
        QList<QPair<quint64, quint64>> progress;
        client.byteArrayeData(QSharedPointer<QByteArray>::create(100000, 'x'))
            .uploadProgress(
                [&progress](quint64 sent, quint64 total) { progress << qMakePair(sent, total); })
            .post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        QVERIFY(!progress.isEmpty());
        // The full pair only has to occur somewhere in the list; the test does not demand that it
        // be the last report or the only one.
        QVERIFY(progress.contains(qMakePair(quint64(100000), quint64(100000))));
        QCOMPARE(m_server.request(0).body.size(), 100000);
    }

    void headerWithALineBreakIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("request smuggled in a value")
            << "X-Evil"
            << "v\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("header smuggled in a value") << "X-Evil"
                                                    << "v\r\nX-Smuggled: 1";
        QTest::newRow("bare line feed") << "X-Evil"
                                        << "v\nX-Smuggled: 1";
        QTest::newRow("line break in the name") << "X-Evil\r\nX-Smuggled"
                                                << "1";
        // QChar() is the character with code 0, inserted separately between the two letters.
        QTest::newRow("NUL in the value") << "X-Evil" << QStringLiteral("a") + QChar() + "b";
    }

    void headerWithALineBreakIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        NuvTest::LogCapture log("nuv.http", QtWarningMsg);
        HttpClient client(url(QStringLiteral("/h")));
        Recorder rec;
        rec.callbacks(client);
        // An earlier good value of that name goes too: the caller asked
        // for another one.
        client.header(name, QStringLiteral("good")).header(name, value).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        // A smuggled request would come in the same bytes as the first: once
        // the released manager has closed its connection, the server has
        // read them all.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(m_server.openConnectionCount(), 0);
        QCOMPARE(m_server.requestCount(), 1);
        const NuvTest::HttpRequestRecord r = m_server.request(0);
        QCOMPARE(r.target, QByteArray("/h"));
        QVERIFY(!r.hasHeader("X-Evil"));
        QVERIFY(!r.hasHeader("X-Smuggled"));
        QVERIFY(!client.getHeaders().contains(name));
        QVERIFY2(log.contains(QStringLiteral("refused header")), qPrintable(log.joined()));
    }

    // A default type stored by one request must not override another kind
    // of body; a type the caller set always wins.
    void contentTypeFollowsTheBody()
    {
        HttpClient client(url(QStringLiteral("/ct")));
        Recorder rec;
        rec.callbacks(client);
        // Leaves the default form type behind in the client, which the JSON request right after it
        // must not inherit.
        client.param(QStringLiteral("a"), 1).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        client.json(QStringLiteral("{}")).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }));
        // upload() starts the request itself, so no post() follows.
        client.upload(QByteArray("bytes"));
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 3; }));
        client.header(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/x-mine")).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 4; }));
        // The caller's text/x-mine is still set at this point. A multipart body nevertheless needs
        // its own type, because the server finds the parts by the boundary named there.
        client.upload(QByteArray("bytes"));
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 5; }));

        QCOMPARE(m_server.request(0).header("Content-Type"),
            QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(m_server.request(1).header("Content-Type"),
            QByteArray("application/json; charset=utf-8"));
        QCOMPARE(m_server.request(3).header("Content-Type"), QByteArray("text/x-mine"));
        // Requests 2 and 4 are the two uploads, one before and one after the caller set a type.
        for (int i : { 2, 4 }) {
            const NuvTest::HttpRequestRecord r = m_server.request(i);
            QVERIFY2(r.header("Content-Type").startsWith("multipart/form-data; boundary="),
                r.header("Content-Type").constData());
            QVERIFY(r.multipartValid);
            QCOMPARE(r.part("file")->data, QByteArray("bytes"));
        }
    }

    // Header names are case-insensitive: a caller's type in another
    // spelling is still the caller's, and still never reaches a multipart
    // body, whose boundary the server needs.
    void contentTypeInAnySpellingIsTheCallers()
    {
        HttpClient client(url(QStringLiteral("/ct")));
        Recorder rec;
        rec.callbacks(client);
        // Makes the client store its default type first, so that the caller's spelling below meets
        // an existing entry under another one.
        client.param(QStringLiteral("a"), 1).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        client.header(QStringLiteral("content-type"), QStringLiteral("text/x-mine")).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }));
        // A new JSON body must not bring the JSON default back over the caller's type.
        client.json(QStringLiteral("{}")).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 3; }));
        client.header(QStringLiteral("CONTENT-TYPE"), QStringLiteral("text/x-other")).post();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 4; }));
        client.upload(QByteArray("bytes"));
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 5; }));

        const QList<QByteArray> mine { "text/x-mine" };
        // All values of the header are compared as a list. Two entries that differ only in
        // spelling would both be sent, and a check of a single value could miss that.
        QCOMPARE(m_server.request(1).headerValues("Content-Type"), mine);
        QCOMPARE(m_server.request(2).headerValues("Content-Type"), mine);
        const QList<QByteArray> other { "text/x-other" };
        QCOMPARE(m_server.request(3).headerValues("Content-Type"), other);
        const NuvTest::HttpRequestRecord r = m_server.request(4);
        QVERIFY2(r.header("Content-Type").startsWith("multipart/form-data; boundary="),
            r.header("Content-Type").constData());
        QVERIFY(r.multipartValid);
        QCOMPARE(r.part("file")->data, QByteArray("bytes"));
    }

    // No log line, at any level, shows the user info of a URL.
    void logsCarryNoUserInfo()
    {
        NuvTest::LogCapture log("nuv", QtDebugMsg);
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        QUrl withSecret = m_server.url(QStringLiteral("/slow"));
        withSecret.setUserName(QStringLiteral("someone"));
        withSecret.setPassword(QStringLiteral("s3cretpass"));
        // QUrl::toString() keeps the password by default, so the client really receives the secret
        // that must not show up in the log.
        const QString target = withSecret.toString();
        {
            HttpClient client(target);
            Recorder rec;
            rec.callbacks(client);
            // This one request is meant to cause the debug output, the signing messages and the
            // timeout message.
            client.debug(true).timeout(50).param(QStringLiteral("a"), 1).post();
            QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
            client.get();
            QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }));
            // The next get() ends with the "manager is null" message and no complete callback, so
            // there is nothing to wait for after it.
            NuvTest::giveVanishedManager(client);
            client.get();
        }
        // These checks come first for a reason: the search for the secret would also pass on an
        // empty log, so each kind of message has to be present.
        QVERIFY2(log.contains(QStringLiteral("httpclient request timeout url:")),
            qPrintable(log.joined()));
        QVERIFY(log.contains(QStringLiteral("upgrade sign hit")));
        QVERIFY(log.contains(QStringLiteral("upgrade sign request:")));
        QVERIFY(log.contains(QStringLiteral("oops httpclient manager is null")));
        QVERIFY(log.contains(QStringLiteral("[url]")));
        // The user name is looked for as well as the password; hiding only the password would not
        // be enough.
        for (const QString &line : log.texts()) {
            QVERIFY2(!line.contains(QLatin1String("s3cretpass")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("someone")), qPrintable(line));
        }
    }

    void parameterSigning_data()
    {
        QTest::addColumn<QString>("setter");
        QTest::addColumn<bool>("isPost");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray key510 = HttpClient::getSignKey(5, 10).toUtf8();
        // Holds the two parameters that paramSign(5, 10) signs, so its key can be worked out
        // through the map overload of getSignKey().
        QMap<QString, QString> map;
        map.insert(QStringLiteral("UID"), QStringLiteral("5"));
        map.insert(QStringLiteral("timeStamp"), QStringLiteral("10"));
        const QByteArray mapKey = HttpClient::getSignKey(map).toUtf8();
        // The source is percent-encoded as it would be in a query; taken as plain text it could
        // differ from what the server receives.
        const QByteArray sourceVersion = "&timeStamp=10&source="
            + QUrl::toPercentEncoding(NuvUtils::getSource()) + "&version=3.2.1.0";

        QTest::newRow("paramSignKey on a get")
            << "signKey" << false << "UID=5&signKey=" + key510 + sourceVersion;
        // This setter uses "timestamp" in lower case and the uid name given by the caller, and
        // adds neither source nor version.
        QTest::newRow("paramSignKeyOnly on a get")
            << "signKeyOnly" << false << "timestamp=10&uid=5&signKey=" + key510;
        QTest::newRow("paramSign on a get")
            << "sign" << false << "UID=5&signKey=" + mapKey + sourceVersion;
        // mid(1) drops the leading '&', since these are the only parameters of the query.
        QTest::newRow("paramSourceVersion on a get")
            << "sourceVersion" << false << sourceVersion.mid(1);
        QTest::newRow("paramSignKey on a form post") << "signKey" << true << QByteArray("UID=5");
        // Lower-case "timestamp" is not among the reserved names, so it stays in the body where
        // "timeStamp" is removed.
        QTest::newRow("paramSignKeyOnly on a form post")
            << "signKeyOnly" << true << QByteArray("timestamp=10&uid=5");
        QTest::newRow("paramSign on a form post") << "sign" << true << QByteArray("UID=5");
        // Everything this setter adds is reserved, which leaves an empty form body.
        QTest::newRow("paramSourceVersion on a form post")
            << "sourceVersion" << true << QByteArray();
    }

    void parameterSigning()
    {
        QFETCH(QString, setter);
        QFETCH(bool, isPost);
        QFETCH(QByteArray, expected);

        HttpClient client(url(QStringLiteral("/ps")));
        Recorder rec;
        rec.callbacks(client);
        // Differs from the 10 given to the setters, so the X-NUV-TS check shows that the header
        // takes the client's time stamp and not the parameter.
        client.timeStamp(777);
        if (setter == QLatin1String("signKey"))
            client.paramSignKey(5, 10);
        else if (setter == QLatin1String("signKeyOnly"))
            client.paramSignKeyOnly(5, 10, QStringLiteral("uid"));
        else if (setter == QLatin1String("sign"))
            client.paramSign(5, 10);
        else
            client.paramSourceVersion(10);
        if (isPost)
            client.post();
        else
            client.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));

        const NuvTest::HttpRequestRecord r = m_server.request(0);
        if (isPost) {
            QCOMPARE(r.body, expected);
            QCOMPARE(r.header("X-NUV-TS"), QByteArray("777"));
            // The comparison above already fixes the body; this loop names the reserved parameter
            // that slipped through when a row's expectation is changed.
            for (const char *reserved : { "signKey", "source", "version", "timeStamp" })
                QVERIFY2(!hasParam(r.body, reserved), reserved);
        } else {
            QCOMPARE(r.query, expected);
        }
    }

    // The reply as text in the client's charset, its lines joined.
    void replyTextInCharset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("text");
        const QString sport = QString::fromUtf8("\xe9\x81\x8b\xe5\x8b\x95");
        QTest::newRow("UTF-8, LF and CRLF lines")
            << QByteArray("one\ntwo\r\n\xe9\x81\x8b\xe5\x8b\x95") << QStringLiteral("UTF-8")
            << QStringLiteral("onetwo") + sport;
        // The second byte of the first character is a backslash.
        QTest::newRow("GBK") << QByteArray("\xdf\x5c\x84\xd3\r\n\xd6\xd0\xce\xc4")
                             << QStringLiteral("GBK")
                             << sport + QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9\n") << QStringLiteral("ISO-8859-1")
                                 << QString::fromUtf8("caf\xc3\xa9");
    }

    void replyTextInCharset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, charset);
        QFETCH(QString, text);
        m_server.setReply("/text", HttpReply::ok(body, "text/plain"));
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/text")))));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(HttpClientPrivate::readReply(reply.get(), charset), text);
    }
};

NUV_TEST_MAIN_CORE(TestHttpClient)
#include "tst_httpclient.moc"
