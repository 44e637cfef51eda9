// SPDX-License-Identifier: MIT
//
// TestHttpServer: a scripted HTTP/1.1 (and HTTPS) server on 127.0.0.1 for
// tests that drive a real QNetworkAccessManager.
//
// Usage:
//
//     NuvTest::TestHttpServer m_server;              // member of the test class
//     void init() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }
//     void cleanup() { m_server.stop(); }           // also forgets replies and records
//
//     m_server.setReply("/api/x", NuvTest::HttpReply::json(R"({"code":0})"));
//     m_server.enqueueReply("/seq", NuvTest::HttpReply::status(500));   // first /seq
//     m_server.enqueueReply("/seq", NuvTest::HttpReply::ok("second"));  // second /seq
//     m_server.setReply("/big", NuvTest::HttpReply::generated(64 << 20).withChunked(16384));
//     m_server.setReply("/cut", NuvTest::HttpReply::generated(100000).withDropAfter(5000));
//     m_server.addRedirectChain({"/r1", "/r2", "/r3"}, 302, NuvTest::HttpReply::ok("end"));
//
//     QNetworkReply *reply = manager.get(QNetworkRequest(m_server.url("/api/x")));
//     QVERIFY(m_server.waitForRequests(1));          // spins the caller's event loop
//     const NuvTest::HttpRequestRecord r = m_server.request(0);
//     QCOMPARE(r.header("X-NUV-TS"), QByteArray("..."));
//
// The server runs on its own thread, so it answers while the test thread
// blocks or spins a local event loop. start(), startTls() and stop() belong
// to the thread that owns the object; every other public method may be
// called from any thread. The handler runs on the server thread and may call
// the scripting and record methods, but not closeConnections() or stop().
//
// Replies are chosen, in this order, by the handler (if set and it returns a
// reply), the reply queue for the request's method and target, the queue for
// the target and any method, the fixed reply for method and target, the
// fixed reply for the target, then the default reply (404 unless set).
// "Target" is tried first as the full request target ("/p?a=1") and then as
// the path alone ("/p").
//
// Body content of generated replies is a deterministic pattern (see
// NuvTest::patternData): large bodies are produced slice by slice while they
// are sent and never held in memory, and the client's bytes can be checked
// with NuvTest::patternMd5 or NuvTest::checkPattern.
//
// Redirects: Qt 5.15's automatic redirect following (RedirectPolicyAttribute
// other than ManualRedirectPolicy) now and then sends a redirected request
// twice on a keep-alive connection (seen in this server's records, most
// often in redirect loops); following by hand never did. Count distinct
// paths, not requests, when Qt follows the redirects.
//
// Cut-off bodies: with Content-Length, a close or reset before the end
// gives QNetworkReply::RemoteHostClosedError. A chunked body cut short
// (withChunked().withDropAfter()) is reported by Qt 5.15 as a success, with
// the truncated body, in about one run in ten (measured here, graceful close
// and reset alike); tests of that case must not expect an error every time.
//
// NUV_TESTSERVER_TRACE=1 in the environment logs what each connection
// receives and the head of every reply (qDebug).
//
// HTTPS: startTls() with a NuvTest::TestCertificate (testcert.h). The
// certificate is self-signed, so a client reports
// QSslError::SelfSignedCertificate; see testcert.h for which errors arise.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace NuvTest {

class TestCertificate;

/// Header list in order, names as sent (original case).
using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

/// One part of a multipart/form-data request body.
struct HttpFormPart {
    QByteArray name; ///< the name parameter of Content-Disposition
    QByteArray filename; ///< the filename parameter; empty when absent
    bool hasFilename = false;
    QByteArray contentType; ///< the part's Content-Type; empty when absent
    HttpHeaderList headers; ///< all headers of the part, in order
    QByteArray data; ///< the part's bytes, exactly as sent

    /// First header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
};

/// What the server received for one request.
struct HttpRequestRecord {
    int index = -1; ///< order of arrival over all connections, from 0
    int connectionId = -1; ///< accepted connection, from 0 (equal ids: keep-alive reuse)
    int indexOnConnection = -1; ///< requests before this one on the same connection
    bool tls = false; ///< arrived over the TLS server
    qint64 receivedMs = -1; ///< when the request was complete, in ms since start()
    QByteArray method; ///< "GET", "POST", ...
    QByteArray target; ///< the request target as sent ("/p?a=1")
    QByteArray path; ///< the target up to '?'
    QByteArray query; ///< the target after '?' (percent-encoded, as sent)
    QByteArray version; ///< "HTTP/1.1"
    HttpHeaderList headers; ///< in order, names in original case
    QByteArray body; ///< decoded body (chunked bodies are reassembled)
    qint64 bodySize = 0; ///< bytes of body received (more than body holds when capped)
    bool chunked = false; ///< the body came with Transfer-Encoding: chunked
    /// Parts of a multipart/form-data body; multipartValid tells whether the
    /// body parsed completely (boundary found, closing delimiter present).
    QList<HttpFormPart> parts;
    bool multipartValid = false;

    /// First header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    /// Every value of that header name, in order.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    /// The part of that name (first one); nullptr when absent.
    const HttpFormPart *part(const QByteArray &name) const;
};

/// A scripted answer. Build with the static makers and the fluent with...()
/// modifiers, e.g. HttpReply::ok("x").withHeader("ETag", "\"1\"").withDelay(200).
struct HttpReply {
    int statusCode = 200;
    QByteArray reason; ///< empty: the standard reason phrase
    HttpHeaderList headers; ///< sent as given, after the status line
    QByteArray body;
    /// >= 0: the body is the pattern of that many bytes (body is ignored).
    qint64 generatedSize = -1;
    /// Chunked transfer encoding, chunks of chunkSize bytes.
    bool chunked = false;
    int chunkSize = 4096;
    /// No Content-Length and no chunking: the body ends when the server
    /// closes the connection.
    bool closeDelimited = false;
    /// Close the connection after this reply (adds "Connection: close").
    bool closeAfter = false;
    /// Wait this long before sending anything.
    int delayMs = 0;
    /// Send stallAfter body bytes, then pause for stallMs (-1: until
    /// releaseStalls() or stop()), then send the rest.
    qint64 stallAfter = -1;
    int stallMs = -1;
    /// Send dropAfter body bytes, then close the connection.
    qint64 dropAfter = -1;
    /// Reset the connection (RST) instead of closing it gracefully on drop.
    bool dropWithReset = false;
    /// > 0: pace the body at about this many bytes per second.
    qint64 bytesPerSecond = 0;
    /// Non-empty: send exactly these bytes instead of a built reply, then
    /// close the connection (for malformed answers).
    QByteArray raw;

    static HttpReply ok(
        const QByteArray &body = QByteArray(), const QByteArray &contentType = "text/plain");
    static HttpReply json(const QByteArray &body);
    static HttpReply status(int code, const QByteArray &body = QByteArray());
    /// A redirect (301, 302, 303, 307, 308 or any code) with that Location
    /// and a short text body, as real servers send.
    static HttpReply redirect(int code, const QByteArray &location);
    /// A body of size pattern bytes (see patternData), application/octet-stream.
    static HttpReply generated(qint64 size);
    static HttpReply rawBytes(const QByteArray &bytes);
    /// A gzip body ("Content-Encoding: gzip") that inflates to @p inflatedSize
    /// zero bytes, about a thousandth of that on the wire: a decompression
    /// bomb, built in a few milliseconds whatever its inflated size.
    static HttpReply gzipBomb(qint64 inflatedSize);

    HttpReply &withHeader(const QByteArray &name, const QByteArray &value);
    HttpReply &withReason(const QByteArray &text);
    HttpReply &withChunked(int chunkBytes = 4096);
    HttpReply &withoutContentLength();
    HttpReply &withClose();
    HttpReply &withDelay(int ms);
    HttpReply &withStall(qint64 afterBytes, int ms = -1);
    HttpReply &withDropAfter(qint64 afterBytes, bool reset = false);
    HttpReply &withRate(qint64 bytesPerSecond);

    /// Size of the body to send.
    qint64 bodySize() const { return generatedSize >= 0 ? generatedSize : body.size(); }
};

class TestHttpServerPrivate;

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    /// Runs on the server thread for each request; return a reply to answer
    /// with it, or std::nullopt to fall through to the scripted replies.
    using Handler = std::function<std::optional<HttpReply>(const HttpRequestRecord &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override; ///< stops the server

    /// Listens on 127.0.0.1, a free port. False (and errorString()) on failure.
    bool start();
    /// The same over TLS with that certificate and key.
    bool startTls(const TestCertificate &certificate);
    /// Closes every connection, stops the thread, and forgets replies,
    /// handler and records. Safe to call twice.
    void stop();
    bool isRunning() const;
    bool isTls() const;
    QString errorString() const;

    quint16 port() const;
    /// "http://127.0.0.1:<port>" (or https) followed by path ("/a?b=1").
    QUrl url(const QString &path = QStringLiteral("/")) const;
    /// The same as bytes, for Location headers.
    QByteArray urlBytes(const QByteArray &path) const;

    // --- scripting ---
    void setReply(const QByteArray &target, const HttpReply &reply);
    void setReply(const QByteArray &method, const QByteArray &target, const HttpReply &reply);
    /// Queued replies are used once each, in order, before the fixed reply.
    void enqueueReply(const QByteArray &target, const HttpReply &reply);
    void enqueueReply(const QByteArray &method, const QByteArray &target, const HttpReply &reply);
    void setDefaultReply(const HttpReply &reply);
    void setHandler(Handler handler);
    /// paths[0] -> paths[1] -> ... -> last path, each a redirect with status
    /// code and an absolute Location; the last path answers finalReply.
    void addRedirectChain(const QList<QByteArray> &paths, int code, const HttpReply &finalReply);
    /// from -> to -> from -> ... forever.
    void addRedirectLoop(const QByteArray &from, const QByteArray &to, int code = 302);
    /// Forgets replies, queues and handler (records stay).
    void clearReplies();
    /// Lets every indefinitely stalled reply go on.
    void releaseStalls();
    /// Closes every open connection now.
    void closeConnections();

    // --- records ---
    QList<HttpRequestRecord> requests() const;
    int requestCount() const;
    /// Record i (0-based); a default record when there is none.
    HttpRequestRecord request(int i) const;
    HttpRequestRecord lastRequest() const;
    /// Waits until at least count requests arrived, spinning the calling
    /// thread's event loop. False on timeout.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    void clearRequests();
    /// Keeps at most bytes of each request body in its record (bodySize
    /// still counts all); for large uploads. -1 (the default): no cap.
    /// Multipart parts are parsed from what is kept.
    void setMaxRecordedBodySize(qint64 bytes);
    /// Connections accepted since start().
    int connectionCount() const;
    /// Connections open now.
    int openConnectionCount() const;

signals:
    /// Emitted (queued, on this object's thread) for each recorded request.
    void requestReceived(int index);

private:
    std::unique_ptr<TestHttpServerPrivate> d;
};

// --- deterministic content ---

/// size bytes of the pattern starting at offset: the same offset always gives
/// the same byte, and no short period repeats, so shifted, repeated or lost
/// slices are detected.
QByteArray patternData(qint64 offset, qint64 size);
/// Hex MD5 of the first size pattern bytes (computed in slices).
QByteArray patternMd5(qint64 size);
/// True when data equals the pattern from offset.
bool checkPattern(const QByteArray &data, qint64 offset = 0);
/// Writes the first size pattern bytes to path; returns their hex MD5, or an
/// empty array when the file cannot be written.
QByteArray writePatternFile(const QString &path, qint64 size);
/// Hex MD5 of a file, empty when it cannot be read.
QByteArray fileMd5(const QString &path);

} // namespace NuvTest

// Usable as columns of QtTest data tables.
Q_DECLARE_METATYPE(NuvTest::HttpReply)
Q_DECLARE_METATYPE(NuvTest::HttpRequestRecord)
