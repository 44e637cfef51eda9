// SPDX-License-Identifier: MIT
//
// The test servers themselves, driven by a real QNetworkAccessManager: if
// these fail, every network test of the library is suspect.
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "quietperiod.h"
#include "testcert.h"
#include "testhttpserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslError>
#include <QTcpSocket>

// Lets the list type travel through QTest's data table as a QVariant, which addColumn() and QFETCH
// in the TLS test rely on. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<QSslError::SslError>)

using namespace NuvTest;

namespace {

// A plain copy of what a reply gave, so that a test can look at it after the reply object is gone.
// status stays 0 when no HTTP answer came, as after a refused handshake.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray location;
    // In ascending enum order, not in order of arrival, because finish() sorts it.
    QList<QSslError::SslError> sslErrors;
};

// Waits for the reply, collecting its body and TLS errors; ignoreSsl lists
// the codes to let pass.
Fetched finish(QNetworkReply *reply, const QList<QSslError::SslError> &ignoreSsl = {})
{
    Fetched f;
    // Ignoring errors only counts while this signal is being handled, so the decision is made
    // inside the slot. Without a call to ignoreSslErrors() the handshake fails.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError> &errors) {
        bool all = true;
        for (const QSslError &e : errors) {
            f.sslErrors.append(e.error());
            all = all && ignoreSsl.contains(e.error());
        }
        // One code outside the list refuses the connection: with only SelfSignedCertificate
        // listed, a certificate that also gives HostNameMismatch is turned down.
        if (all && !ignoreSsl.isEmpty())
            reply->ignoreSslErrors();
    });
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [&] { f.body.append(reply->readAll()); });
    // The spy is in place before the check of isFinished(). A reply that has already finished will
    // not signal again, so waiting for it would use up the full 15 seconds.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(15000);
    // Takes what no readyRead announced to the slot above, such as bytes buffered before finish()
    // was called.
    f.body.append(reply->readAll());
    f.error = reply->error();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Empty when the answer has no such header; redirects() takes that as the end of the chain.
    f.location = reply->rawHeader("Location");
    std::sort(f.sslErrors.begin(), f.sslErrors.end());
    // The caller must not touch the reply after this call; everything a test needs has been copied
    // into the result.
    reply->deleteLater();
    return f;
}

} // namespace

// QTest calls init() and cleanup() around each test and, for tests with a data table, around each
// row. Tests therefore count their requests from 0 and set up every reply they need themselves.
class TestServerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void getAndPostAreRecorded();
    void multipartBodyIsParsed();
    void chunkedAndPipelinedRequests();
    void stallHoldsUntilReleased();
    void replyShapes_data();
    void replyShapes();
    void faults_data();
    void faults();
    void queuedRepliesAndHandler();
    void redirects_data();
    void redirects();
    void tls_data();
    void tls();
    void nginxServesFiles_data();
    void nginxServesFiles();
    void nginxReportsBadConfiguration();
    void nginxLogsRanges();
    void gzipBombInflatesToItsSize();

private:
    TestHttpServer m_server;
    // Made anew for each row, so no kept-alive connection of an earlier row is reused. Null
    // between rows.
    QNetworkAccessManager *m_manager = nullptr;
};

void TestServerTest::init()
{
    // A failure here returns before a manager exists; cleanup() copes with that, as deleting null
    // does nothing.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    m_manager = new QNetworkAccessManager(this);
    // Each hop of a redirect is fetched by hand (Qt 6 would follow them).
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void TestServerTest::cleanup()
{
    // Goes before the server stops: replies left over by a test that returned at a failed check
    // are children of the manager and end with it.
    delete m_manager;
    // If the next init() fails early, cleanup() would otherwise delete the same manager twice.
    m_manager = nullptr;
    m_server.stop();
}

void TestServerTest::getAndPostAreRecorded()
{
    // Both replies share one path, so the server has to choose by method as well.
    m_server.setReply("GET", "/api/item", HttpReply::json(R"({"code":0})"));
    m_server.setReply("POST", "/api/item", HttpReply::status(201, "made"));

    // The query holds an encoded space to show that target and query are recorded as sent, with
    // %20 not decoded.
    QNetworkRequest get(m_server.url(QStringLiteral("/api/item?a=1&b=%20")));
    get.setRawHeader("X-NUV-TS", "1700000000");
    get.setRawHeader("x-lower-Case", "v");
    const Fetched g = finish(m_manager->get(get));
    QCOMPARE(g.error, QNetworkReply::NoError);
    QCOMPARE(g.body, QByteArray(R"({"code":0})"));

    QNetworkRequest post(m_server.url(QStringLiteral("/api/item")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    const Fetched p = finish(m_manager->post(post, QByteArray("k=v&x=%26")));
    QCOMPARE(p.status, 201);
    QCOMPARE(p.body, QByteArray("made"));

    QCOMPARE(m_server.requestCount(), 2);
    const HttpRequestRecord r0 = m_server.request(0);
    QCOMPARE(r0.method, QByteArray("GET"));
    QCOMPARE(r0.target, QByteArray("/api/item?a=1&b=%20"));
    QCOMPARE(r0.path, QByteArray("/api/item"));
    QCOMPARE(r0.query, QByteArray("a=1&b=%20"));
    // Sent as X-NUV-TS and looked up in lower case: header() must ignore case.
    QCOMPARE(r0.header("x-nuv-ts"), QByteArray("1700000000"));
    bool originalCase = false;
    // A lookup through header() could not show the spelling, so the recorded list is searched for
    // the exact name.
    for (const auto &h : r0.headers)
        originalCase = originalCase || h.first == "x-lower-Case";
    QVERIFY(originalCase);
    const HttpRequestRecord r1 = m_server.request(1);
    QCOMPARE(r1.method, QByteArray("POST"));
    QCOMPARE(r1.body, QByteArray("k=v&x=%26"));
    QCOMPARE(r1.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Keep-alive: the second request reused the first connection.
    QCOMPARE(r1.connectionId, r0.connectionId);
    // Positions on a connection count from 0, so the second request has index 1.
    QCOMPARE(r1.indexOnConnection, 1);
}

void TestServerTest::multipartBodyIsParsed()
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart text;
    text.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"title\"");
    // The text holds a line break and two dashes, much like a delimiter. A parser that split at
    // any "--" line, not at the full boundary, would cut this part short.
    text.setBody("hello\r\n--not a boundary");
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
        "form-data; name=\"file\"; filename=\"a b.bin\"");
    file.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    const QByteArray data = patternData(0, 70000);
    file.setBody(data);
    multi->append(text);
    multi->append(file);
    QNetworkReply *reply
        = m_manager->post(QNetworkRequest(m_server.url(QStringLiteral("/up"))), multi);
    // The manager reads the parts while it uploads, so they must live as long as the reply; as its
    // child they are deleted with it.
    multi->setParent(reply);
    // Setting this after post() is early enough, because the upload is fed from this thread's
    // event loop, which first runs in finish().
    m_server.setReply("/up", HttpReply::ok("ok"));
    QCOMPARE(finish(reply).error, QNetworkReply::NoError);

    const HttpRequestRecord r = m_server.lastRequest();
    QVERIFY(r.multipartValid);
    QCOMPARE(r.parts.size(), 2);
    QCOMPARE(r.parts.at(0).name, QByteArray("title"));
    QCOMPARE(r.parts.at(0).data, QByteArray("hello\r\n--not a boundary"));
    QVERIFY(!r.parts.at(0).hasFilename);
    // part() gives a pointer, so a missing part has to end the test here, before the lines below
    // dereference it.
    QVERIFY(r.part("file"));
    QCOMPARE(r.part("file")->filename, QByteArray("a b.bin"));
    QCOMPARE(r.part("file")->contentType, QByteArray("application/octet-stream"));
    QVERIFY(r.part("file")->data == data);
}

void TestServerTest::chunkedAndPipelinedRequests()
{
    m_server.setReply("/up", HttpReply::ok("got it"));
    m_server.setReply("/next", HttpReply::ok("next").withChunked(2));
    // The limit cuts only the stored copy. The upload is "hello" and ", world", 5 + 7 = 12 bytes:
    // body keeps the first 8, "hello, w", while bodySize still says 12.
    m_server.setMaxRecordedBodySize(8);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    // A chunked upload and a second request written at once behind it.
    socket.write("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n"
                 "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray in;
    QDeadlineTimer deadline(5000);
    // Only the second reply is chunked, so its closing chunk marks the end of both. At the
    // deadline the loop gives up and the checks below print what did arrive.
    while (!in.endsWith("0\r\n\r\n") && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(100))
            in += socket.readAll();
    }
    QVERIFY2(in.startsWith("HTTP/1.1 200 OK\r\n"), in.constData());
    // The second status line follows the first body with nothing between them: replies come in
    // request order and the Content-Length is exact.
    QVERIFY2(in.contains("\r\n\r\ngot itHTTP/1.1 200 OK\r\n"), in.constData());
    // "next" in chunks of 2 is "ne", "xt" and the empty closing chunk.
    QVERIFY2(in.endsWith("\r\n\r\n2\r\nne\r\n2\r\nxt\r\n0\r\n\r\n"), in.constData());
    QCOMPARE(m_server.requestCount(), 2);
    QVERIFY(m_server.request(0).chunked);
    QCOMPARE(m_server.request(0).body, QByteArray("hello, w"));
    QCOMPARE(m_server.request(0).bodySize, 12);
    QCOMPARE(m_server.request(1).path, QByteArray("/next"));
    QCOMPARE(m_server.request(1).connectionId, m_server.request(0).connectionId);
}

void TestServerTest::stallHoldsUntilReleased()
{
    // No duration is given, so the stall lasts until releaseStalls(), unlike the 200 ms one in
    // replyShapes_data().
    m_server.setReply("/s", HttpReply::generated(10000).withStall(1000));
    QNetworkReply *reply = m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/s"))));
    // Qt chokes downloadProgress; readyRead shows what has arrived.
    QTRY_COMPARE(reply->bytesAvailable(), qint64(1000));
    NuvTest::expectQuiet();
    QVERIFY(!reply->isFinished());
    // Reaching 1000 once would also happen in passing without a stall; the count has to stay
    // there.
    QCOMPARE(reply->bytesAvailable(), qint64(1000));
    // Must come before finish(), which would otherwise wait for an end that cannot come. Nothing
    // has been read yet, so finish() still collects all 10000 bytes, the first 1000 included.
    m_server.releaseStalls();
    const Fetched f = finish(reply);
    QCOMPARE(f.error, QNetworkReply::NoError);
    QCOMPARE(f.body.size(), 10000);
    QVERIFY(checkPattern(f.body));
}

void TestServerTest::replyShapes_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("minMs"); // lower bound only: the server cannot be faster

    const QByteArray text = "0123456789abcdef";
    QTest::newRow("content-length") << HttpReply::ok(text) << text << 0;
    QTest::newRow("chunked 5-byte chunks") << HttpReply::ok(text).withChunked(5) << text << 0;
    // Here only the closing of the connection tells the client that the body is complete.
    QTest::newRow("close-delimited") << HttpReply::ok(text).withoutContentLength() << text << 0;
    QTest::newRow("empty chunked") << HttpReply::ok().withChunked() << QByteArray() << 0;
    // 3 MiB is 3145728 bytes: 31 full chunks and a last one of 45728.
    QTest::newRow("generated 3 MiB chunked")
        << HttpReply::generated(3 << 20).withChunked(100000) << patternData(0, 3 << 20) << 0;
    // Stops after 1000 bytes, halfway through the first chunk of 2000, and goes on by itself after
    // 200 ms.
    QTest::newRow("stall mid-chunk for 200 ms")
        << HttpReply::generated(5000).withChunked(2000).withStall(1000, 200) << patternData(0, 5000)
        << 180;
    QTest::newRow("delayed 100 ms") << HttpReply::ok(text).withDelay(100) << text << 90;
    // 40000 bytes at 200000 a second take 200 ms; the bound of 140 leaves room for uneven pacing.
    QTest::newRow("rate 200 kB/s")
        << HttpReply::generated(40000).withRate(200000) << patternData(0, 40000) << 140;
}

void TestServerTest::replyShapes()
{
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, expected);
    QFETCH(int, minMs);
    m_server.setReply("/r", reply);
    QElapsedTimer clock;
    clock.start();
    const Fetched f = finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/r")))));
    QCOMPARE(f.error, QNetworkReply::NoError);
    QCOMPARE(f.body.size(), expected.size());
    QVERIFY(f.body == expected);
    QVERIFY2(clock.elapsed() >= minMs, qPrintable(QString::number(clock.elapsed())));
}

void TestServerTest::faults_data()
{
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("received");

    // A chunked body cut short is left out: Qt 5.15 reports some of those
    // as complete (see testhttpserver.h).
    QTest::newRow("close after 1000 of 10000 bytes") << HttpReply::generated(10000).withDropAfter(
        1000) << QNetworkReply::RemoteHostClosedError << 1000;
    // A reset may discard what the client had not read yet, and the error
    // Qt names for it depends on when the reset lands: any error, at most
    // the bytes sent (given as a negative count).
    QTest::newRow("reset after 500 of 10000 bytes")
        << HttpReply::generated(10000).withDropAfter(500, true)
        << QNetworkReply::UnknownNetworkError << -500;
    // The header promises 10 bytes and 3 follow, so the client must report an error yet keep the
    // 3.
    QTest::newRow("raw reply shorter than its Content-Length")
        << HttpReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
        << QNetworkReply::RemoteHostClosedError << 3;
    // An HTTP error status is an error to Qt too, but the 4 bytes of the body are still delivered.
    QTest::newRow("500 with body")
        << HttpReply::status(500, "boom") << QNetworkReply::InternalServerError << 4;
}

void TestServerTest::faults()
{
    QFETCH(HttpReply, reply);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, received);
    m_server.setReply("/f", reply);
    const Fetched f = finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/f")))));
    if (received < 0) {
        QVERIFY2(f.error != QNetworkReply::NoError, "a reset body reported as complete");
        // For -500 this allows 0 to 500 bytes. The error column is not compared in this branch.
        QVERIFY(f.body.size() <= -received);
    } else {
        QCOMPARE(f.error, error);
        QCOMPARE(f.body.size(), received);
    }
    // Only generated bodies follow the pattern, and a cut one must still be a correct beginning of
    // it.
    if (reply.generatedSize >= 0)
        QVERIFY(checkPattern(f.body));
}

void TestServerTest::queuedRepliesAndHandler()
{
    m_server.enqueueReply("/seq", HttpReply::status(503));
    m_server.enqueueReply("/seq", HttpReply::ok("second"));
    // Set before the first request, yet used last: queued replies are taken first, in order, and
    // then this one answers every time.
    m_server.setReply("/seq", HttpReply::ok("fixed"));
    QCOMPARE(
        finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/seq"))))).status, 503);
    QCOMPARE(finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/seq"))))).body,
        QByteArray("second"));
    QCOMPARE(finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/seq"))))).body,
        QByteArray("fixed"));

    // A handler sees the request and may answer or fall through.
    m_server.setHandler([](const HttpRequestRecord &r) -> std::optional<HttpReply> {
        if (r.header("If-None-Match") == "\"v1\"")
            return HttpReply::status(304);
        // The handler stays installed for the rest of the test; requests without the matching
        // header come through here and get their usual answer.
        return std::nullopt;
    });
    QNetworkRequest cond(m_server.url(QStringLiteral("/seq")));
    cond.setRawHeader("If-None-Match", "\"v1\"");
    QCOMPARE(finish(m_manager->get(cond)).status, 304);
    QCOMPARE(finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/seq"))))).body,
        QByteArray("fixed"));

    // The default answer for unknown paths.
    QCOMPARE(
        finish(m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/nope"))))).status, 404);

    // waitForRequests spins this thread's loop while the request goes out.
    QNetworkReply *pending = m_manager->get(QNetworkRequest(m_server.url(QStringLiteral("/seq"))));
    // The number is a total since the start: three for the queue, the 304, one plain request, the
    // 404 and this one make 7.
    QVERIFY(m_server.waitForRequests(7));
    QCOMPARE(finish(pending).body, QByteArray("fixed"));
}

void TestServerTest::redirects_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("loop");
    QTest::newRow("302 chain") << 302 << false;
    QTest::newRow("301 chain") << 301 << false;
    QTest::newRow("307 chain") << 307 << false;
    QTest::newRow("308 chain") << 308 << false;
    QTest::newRow("302 loop") << 302 << true;
}

void TestServerTest::redirects()
{
    QFETCH(int, code);
    QFETCH(bool, loop);
    if (loop)
        m_server.addRedirectLoop("/a", "/b", code);
    else
        m_server.addRedirectChain({ "/a", "/b", "/c" }, code, HttpReply::ok("end"));
    // Followed by hand, as the downloader does.
    QUrl url = m_server.url(QStringLiteral("/a"));
    QList<int> statuses;
    Fetched f;
    // The limit ends the loop case, which always has a next Location. A chain leaves at the third
    // hop, whose 200 has none.
    for (int hop = 0; hop < 6; ++hop) {
        f = finish(m_manager->get(QNetworkRequest(url)));
        statuses.append(f.status);
        if (f.location.isEmpty())
            break;
        // Not resolved against the current URL, so the server has to send absolute locations.
        url = QUrl(QString::fromLatin1(f.location));
    }
    QStringList paths;
    for (const HttpRequestRecord &r : m_server.requests())
        paths.append(QString::fromLatin1(r.path));
    if (loop) {
        QCOMPARE(statuses, QList<int>({ code, code, code, code, code, code }));
        QCOMPARE(paths.join(QLatin1Char(' ')), QStringLiteral("/a /b /a /b /a /b"));
    } else {
        QCOMPARE(statuses, QList<int>({ code, code, 200 }));
        QCOMPARE(f.body, QByteArray("end"));
        QCOMPARE(paths.join(QLatin1Char(' ')), QStringLiteral("/a /b /c"));
    }
}

void TestServerTest::tls_data()
{
    QTest::addColumn<bool>("matchingName");
    QTest::addColumn<QList<QSslError::SslError>>("expected");
    QTest::newRow("certificate for 127.0.0.1")
        << true << QList<QSslError::SslError> { QSslError::SelfSignedCertificate };
    // Must be listed in ascending enum order to match the sorted list from finish().
    QTest::newRow("certificate for another name")
        << false
        << QList<QSslError::SslError> { QSslError::SelfSignedCertificate,
               QSslError::HostNameMismatch };
}

void TestServerTest::tls()
{
    QFETCH(bool, matchingName);
    QFETCH(QList<QSslError::SslError>, expected);
    const TestCertificate &cert
        = matchingName ? TestCertificate::localhost() : TestCertificate::otherHost();
    QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
    // init() has already started the server without TLS, so the URL is asked for only after this
    // call, when its scheme is https.
    QVERIFY2(m_server.startTls(cert), qPrintable(m_server.errorString()));
    QCOMPARE(m_server.url().scheme(), QStringLiteral("https"));
    m_server.setReply("/big", HttpReply::generated(1 << 20).withChunked(50000));

    // Refused: the handshake fails with the expected errors.
    const QUrl url = m_server.url(QStringLiteral("/big"));
    const Fetched refused = finish(m_manager->get(QNetworkRequest(url)));
    QCOMPARE(refused.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(refused.sslErrors, expected);
    // The client gave up during the handshake, so no HTTP request may have been recorded.
    QCOMPARE(m_server.requestCount(), 0);

    // Accepted: the errors ignored, the body arrives intact over TLS.
    m_manager->clearConnectionCache();
    // The expected errors serve as the ignore list too, so any further error would make this fetch
    // fail.
    const Fetched accepted = finish(m_manager->get(QNetworkRequest(url)), expected);
    QCOMPARE(accepted.error, QNetworkReply::NoError);
    QCOMPARE(accepted.sslErrors, expected);
    QCOMPARE(accepted.body.size(), 1 << 20);
    QVERIFY(checkPattern(accepted.body));
    QVERIFY(m_server.lastRequest().tls);
}

void TestServerTest::nginxServesFiles_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestServerTest::nginxServesFiles()
{
    QFETCH(bool, tls);
    NUV_REQUIRE_NGINX();
    NginxServer nginx;
    NginxServer::Options options;
    options.tls = tls;
    QVERIFY2(nginx.start(options), qPrintable(nginx.errorString()));
    // The extra 17 bytes keep the size from being a multiple of a round block size.
    const qint64 size = 3 * 1024 * 1024 + 17;
    const QByteArray md5 = nginx.createFile(QStringLiteral("files/a.bin"), size);
    QCOMPARE(md5, patternMd5(size));
    // A path that leads out of the served directory is refused; an empty checksum is the sign of
    // failure.
    QVERIFY(nginx.createFile(QStringLiteral("../outside.bin"), 10).isEmpty());

    const QList<QSslError::SslError> expected { QSslError::SelfSignedCertificate };
    const Fetched file = finish(
        m_manager->get(QNetworkRequest(nginx.url(QStringLiteral("/files/a.bin")))), expected);
    QCOMPARE(file.error, QNetworkReply::NoError);
    QCOMPARE(file.body.size(), size);
    QCOMPARE(QCryptographicHash::hash(file.body, QCryptographicHash::Md5).toHex(), md5);
    // Over plain HTTP the ignore list has no effect and no errors appear. Later fetches may reuse
    // this connection without a handshake, so their TLS errors are not compared.
    QCOMPARE(file.sslErrors, tls ? expected : QList<QSslError::SslError>());

    const Fetched json
        = finish(m_manager->get(QNetworkRequest(nginx.url(NginxServer::jsonPath()))), expected);
    QCOMPARE(json.body, NginxServer::jsonBody());

    const Fetched missing
        = finish(m_manager->get(QNetworkRequest(nginx.url(QStringLiteral("/nope")))), expected);
    QCOMPARE(missing.status, 404);

    nginx.stop();
    QVERIFY(!nginx.isRunning());
}

void TestServerTest::nginxReportsBadConfiguration()
{
    NUV_REQUIRE_NGINX();
    NginxServer nginx;
    NginxServer::Options options;
    options.extraServerConfig = "no_such_directive on;";
    QVERIFY(!nginx.start(options));
    // It is not enough that the start fails: the message must name the bad directive, so that a
    // broken test configuration can be found.
    QVERIFY2(nginx.errorString().contains(QLatin1String("no_such_directive")),
        qPrintable(nginx.errorString()));
    QVERIFY(!nginx.isRunning());
}

// The access log shows what a range request asked for and what was sent.
void TestServerTest::nginxLogsRanges()
{
    NUV_REQUIRE_NGINX();
    NginxServer nginx;
    QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
    QVERIFY(!nginx.createFile(QStringLiteral("r.bin"), 1000).isEmpty());
    QNetworkRequest request(nginx.url(QStringLiteral("/r.bin")));
    request.setRawHeader("Range", "bytes=600-");
    const Fetched part = finish(m_manager->get(request));
    QCOMPARE(part.status, 206);
    // The second argument is where the body starts in the file. From byte 600 of 1000 to the end
    // leaves the 400 bytes checked next.
    QVERIFY(checkPattern(part.body, 600));
    QCOMPARE(part.body.size(), 400);
    // nginx writes its log line after sending the reply, so the client can be done first; hence
    // the retry.
    QTRY_VERIFY(nginx.accessLog().contains("GET /r.bin 206 400 range=\"bytes=600-\""));
}

// A gzip decoder gets back exactly the zeros the bomb stands for.
void TestServerTest::gzipBombInflatesToItsSize()
{
    const qint64 size = (10 << 20) + 12345;
    const HttpReply bomb = HttpReply::gzipBomb(size);
    // The size is 10498105 bytes, so the compressed body must stay below 104981.
    QVERIFY2(bomb.body.size() < size / 100, qPrintable(QString::number(bomb.body.size())));
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), { QStringLiteral("-dc") });
    QVERIFY(gunzip.waitForStarted());
    gunzip.write(bomb.body);
    // gzip ends only when its input does; the channel closes once the buffered data has been
    // written.
    gunzip.closeWriteChannel();
    // Waiting also reads the output into QProcess's buffer, so gzip does not block on a full pipe.
    QVERIFY(gunzip.waitForFinished(5000));
    QCOMPARE(gunzip.exitCode(), 0);
    const QByteArray out = gunzip.readAllStandardOutput();
    // Has to hold before the count of zeros means anything: empty output would pass that check
    // with 0 of 0.
    QCOMPARE(qint64(out.size()), size);
    QCOMPARE(out.count('\0'), out.size());
}

NUV_TEST_MAIN_CORE(TestServerTest)

#include "tst_testserver.moc"
