// SPDX-License-Identifier: MIT
//
// Compressed reply bodies: inflated by the client itself within the body
// bound, bombs and broken streams refused, cached entries inflated again.
#include "httpclient_testutil.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <HttpClient.h>
#include <NuvNetworkAccessManager.h>

#include "HttpClient_p.h"

#include <QNetworkReply>

#include <QFile>

#include <zlib.h>

using NuvTest::HttpReply;
using NuvTest::Recorder;

namespace {

// @p data compressed as gzip (windowBits 31), zlib (15) or raw deflate (-15).
QByteArray compressed(const QByteArray &data, int windowBits)
{
    z_stream z {};
    // The zeroed z_stream leaves the allocator fields null, so zlib uses its own. If the set-up
    // fails, the result is an empty array, not an error.
    if (deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound() gives the worst-case output size for these settings, so the single Z_FINISH
    // call below can end the stream without a loop. It has to be asked after deflateInit2(), since
    // the size of the wrapper depends on windowBits.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the worst-case buffer to the bytes really written; leftover zeros would otherwise
    // follow the stream as trailing data.
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// Only labels the reply: @p body must already be in the form that @p encoding names, which also
// lets a row send a body that does not match its label.
HttpReply encoded(const QByteArray &body, const QByteArray &encoding)
{
    return HttpReply::ok(body, "application/json").withHeader("Content-Encoding", encoding);
}

} // namespace

// Most tests register a reply on the local server, run an HttpClient against it and wait for
// completion before they look at the result. verdictIgnoresThePieces() goes below that and feeds
// HttpBodyReader directly, as only there can the test choose where the body is cut. Qt Test runs
// init() and cleanup() around each data row too, so rows share neither a running server nor a
// changed body limit.
class TestHttpClientCompressed : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;

    QString url(const QString &path) const { return m_server.url(path).toString(); }

private slots:
    void init()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(
            HttpReply::json(R"({"error_info":{"errno":0,"error":""},"data":{}})"));
    }

    void cleanup()
    {
        m_server.stop();
        // The limit is static and outlives a client, so the 1000 bytes set by
        // maximumBodySizeIsTheBound() would leak into later tests. Restoring it here works even
        // when a failed check leaves the test early.
        HttpClient::setMaximumBodySize(16 << 20);
        // Runs pending deleteLater() calls now, so that objects of one test do not live on into
        // the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void compressedReplies_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<int>("error"); // 0: success with the envelope below
        QTest::addColumn<QString>("errorText");

        const QByteArray json = R"({"error_info":{"errno":7,"error":"e"},"data":"x"})";
        const QByteArray gz = compressed(json, 31);
        // A JSON envelope of 64 MiB in 64 KiB of gzip, kept as a data file.
        QFile bombFile(QStringLiteral(NUV_TEST_DATA_DIR "/gzip-bomb-64MiB-json.gz"));
        QVERIFY(bombFile.open(QIODevice::ReadOnly));
        const QByteArray bomb = bombFile.readAll();
        const int tooLarge = QNetworkReply::UnknownContentError;
        const int broken = QNetworkReply::ProtocolFailure;
        const QString large = QStringLiteral("reply body larger than");
        const QString undecodable = QStringLiteral("reply body could not be decompressed");
        QTest::newRow("gzip inflated") << encoded(gz, "gzip") << 0 << QString();
        QTest::newRow("x-gzip inflated") << encoded(gz, "x-gzip") << 0 << QString();
        QTest::newRow("deflate with zlib header inflated")
            << encoded(compressed(json, 15), "deflate") << 0 << QString();
        QTest::newRow("raw deflate inflated")
            << encoded(compressed(json, -15), "deflate") << 0 << QString();
        // A gzip stream may consist of several members. The first 20 bytes end inside the "errno"
        // key, so a decoder that stopped after the first member would be left with broken JSON.
        QTest::newRow("two gzip members joined")
            << encoded(compressed(json.left(20), 31) + compressed(json.mid(20), 31), "gzip") << 0
            << QString();
        QTest::newRow("chunked gzip inflated")
            << encoded(gz, "gzip").withChunked(7) << 0 << QString();
        QTest::newRow("refused: gzip bomb of 64 MiB") << encoded(bomb, "gzip") << tooLarge << large;
        // 17 MiB against the 16 MiB that cleanup() sets: the bound holds for bodies without any
        // encoding as well.
        QTest::newRow("refused: plain body over the limit")
            << HttpReply::generated(17 << 20) << tooLarge << large;
        QTest::newRow("refused: broken gzip")
            << encoded("\x1f\x8b\x08\x00garbagegarbage", "gzip") << broken << undecodable;
        // The gzip trailer (checksum and length) takes 8 bytes, so cutting 9 also removes the last
        // byte of the deflate data.
        QTest::newRow("refused: gzip cut short")
            << encoded(gz.left(gz.size() - 9), "gzip") << broken << undecodable;
    }

    // Servers label even an empty body with its encoding (a 204, an empty
    // list): no byte of it is compressed data, so there is nothing broken.
    void emptyCompressedBodySucceeds_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::newRow("gzip, empty 200") << encoded(QByteArray(), "gzip");
        QTest::newRow("deflate, empty 200") << encoded(QByteArray(), "deflate");
        QTest::newRow("gzip, empty chunked 200") << encoded(QByteArray(), "gzip").withChunked(7);
        QTest::newRow("gzip, 204") << HttpReply::status(204).withHeader("Content-Encoding", "gzip");
    }

    void emptyCompressedBodySucceeds()
    {
        QFETCH(HttpReply, reply);
        m_server.setReply("/empty", reply);
        HttpClient client(url(QStringLiteral("/empty")));
        Recorder rec;
        rec.attach(client);
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        QCOMPARE(rec.events.first(), QStringLiteral("sigSuccesss"));
        const QSharedPointer<ResponsePod> r = rec.responses.value(0);
        QVERIFY(r);
        QCOMPARE(r->error, 0);
        QVERIFY(r->body.isEmpty());
    }

    // The client inflates compressed replies itself, within a bound: a
    // small reply must not grow into gigabytes in memory.
    void compressedReplies()
    {
        QFETCH(HttpReply, reply);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        m_server.setReply("/z", reply);
        HttpClient client(url(QStringLiteral("/z")));
        Recorder rec;
        rec.attach(client);
        client.get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        QCOMPARE(m_server.request(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
        const QSharedPointer<ResponsePod> r = rec.responses.value(0);
        QVERIFY(r);
        QCOMPARE(r->error, error);
        if (error == 0) {
            QCOMPARE(rec.events.first(), QStringLiteral("sigSuccesss"));
            // The server's default reply has errno 0, so a 7 can only come from the inflated and
            // parsed envelope of this row.
            QCOMPARE(r->content.errNo, 7);
            QCOMPARE(r->getDataInStringFormat(), QStringLiteral("x"));
        } else {
            QCOMPARE(rec.events.first(), QStringLiteral("sigFailed"));
            QCOMPARE(rec.failCode, error);
            QVERIFY2(r->errorString.startsWith(errorText), qPrintable(r->errorString));
            // A refused body is dropped whole: the part inflated before the refusal must not reach
            // the caller.
            QVERIFY(r->body.isEmpty());
        }
    }

    // A cached compressed reply is kept compressed and inflated, within the
    // bound, each time it is served again.
    void compressedReplyFromTheCache()
    {
        const QByteArray json = R"({"data":"cached"})";
        m_server.setReply("/zc",
            encoded(compressed(json, 31), "gzip").withHeader("Cache-Control", "max-age=600"));
        // Declared outside the loop because both clients must share one manager, and with it the
        // cache that the first request fills.
        NuvNetworkAccessManager manager;
        for (int i = 1; i <= 2; ++i) {
            HttpClient client(url(QStringLiteral("/zc")));
            Recorder rec;
            rec.callbacks(client);
            client.manager(&manager).get();
            QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
            QCOMPARE(rec.responses.value(0)->body, json);
        }
        // Two replies but one request: the second round was served from the cache, and its body
        // still compared equal to the plain JSON.
        QCOMPARE(m_server.requestCount(), 1);
    }

    // A caller that asks for an encoding itself gets the body as it came.
    void callersOwnAcceptEncodingIsKept()
    {
        const QByteArray gz = compressed(R"({"data":1})", 31);
        m_server.setReply("/own", encoded(gz, "gzip"));
        HttpClient client(url(QStringLiteral("/own")));
        Recorder rec;
        rec.callbacks(client);
        client.header(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        QCOMPARE(m_server.request(0).header("Accept-Encoding"), QByteArray("gzip"));
        QCOMPARE(rec.responses.value(0)->body, gz);
    }

    // The bound is inclusive: a body of exactly 1000 bytes passes, and 1001 bytes are refused.
    void maximumBodySizeIsTheBound()
    {
        m_server.setReply("/exact", HttpReply::generated(1000));
        m_server.setReply("/over", HttpReply::generated(1001));
        HttpClient::setMaximumBodySize(1000);
        QList<int> errors;
        for (const char *path : { "/exact", "/over" }) {
            HttpClient client(url(QString::fromLatin1(path)));
            bool done = false;
            client.complete([&](QSharedPointer<ResponsePod> r) {
                errors << r->error;
                done = true;
            });
            client.get();
            // Waiting inside the loop keeps the errors in the order of the paths, which the
            // comparison below relies on.
            QVERIFY(NuvTest::waitUntil([&] { return done; }));
        }
        QCOMPARE(errors, (QList<int> { 0, int(QNetworkReply::UnknownContentError) }));
    }

    // The reader's verdict on a body must not depend on how the network
    // cut it into pieces.
    void verdictIgnoresThePieces_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");

        // Raw deflate: a stored block of 1,000 bytes, then a block of the
        // invalid type 3, which inflate() meets in the same call.
        QByteArray stored("\x00\xe8\x03\x17\xfc", 5);
        // The five bytes before the payload are a block header: 00 for "stored, not final", the
        // length e8 03 (0x03e8 = 1000, low byte first) and its complement 17 fc. The explicit size
        // of 5 is needed because the data starts with a NUL.
        stored += QByteArray(1000, 'x');
        // 0x07 is binary 111: the final-block bit plus the block type 3.
        const QByteArray overAndCorrupt = stored + '\x07';
        const QByteArray corrupt
            = QByteArray("\x00\x0a\x00\xf5\xff", 5) + QByteArray(10, 'y') + '\x07';
        const int tooLarge = QNetworkReply::UnknownContentError;
        const int broken = QNetworkReply::ProtocolFailure;
        // The 1000 stored bytes pass the reader's limit of 512 before the bad block comes, so "too
        // large" must win even when both arrive in one piece.
        QTest::newRow("over the limit and corrupt: too large")
            << QByteArray("deflate") << overAndCorrupt << tooLarge;
        QTest::newRow("corrupt within the limit") << QByteArray("deflate") << corrupt << broken;
        // The limit counts inflated bytes: the compressed form of 1000 equal bytes is far below
        // 512.
        QTest::newRow("over the limit, whole stream")
            << QByteArray("gzip") << compressed(QByteArray(1000, 'z'), 31) << tooLarge;
        // 15 bytes are the 10-byte gzip header and 5 more, too few for the 8-byte trailer. Nothing
        // in them is invalid, so the fault shows only once finish() says that no more will come.
        QTest::newRow("cut short within the limit")
            << QByteArray("gzip") << compressed(QByteArray(100, 'z'), 31).left(15) << broken;
        QTest::newRow("plain, over the limit") << QByteArray() << QByteArray(1000, 'p') << tooLarge;
    }

    void verdictIgnoresThePieces()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        // The whole body at once, then byte by byte, then two sizes that cut at odd places. With
        // 500, a plain body of 1000 bytes stays under the limit in the first piece and crosses it
        // in the second.
        for (const int piece : { int(body.size()), 1, 7, 500 }) {
            HttpBodyReader reader(512);
            reader.setEncoding(encoding);
            bool ok = true;
            // Feeding stops at the first refusal; mid() shortens the last piece when the size does
            // not divide evenly.
            for (int at = 0; ok && at < body.size(); at += piece)
                ok = reader.feed(body.mid(at, piece));
            // finish() is asked only if every piece was accepted, so the error code checked below
            // comes from the first step that failed.
            ok = ok && reader.finish();
            QVERIFY(!ok);
            QVERIFY2(reader.errorCode() == error,
                qPrintable(
                    QStringLiteral("pieces of %1: %2").arg(piece).arg(reader.errorString())));
            // Holds even where earlier pieces had been accepted: the refusal discards what was
            // collected.
            QVERIFY(reader.body().isEmpty());
        }
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientCompressed)
#include "tst_httpclient_compressed.moc"
