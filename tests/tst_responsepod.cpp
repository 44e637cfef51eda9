// SPDX-License-Identifier: MIT
#include "nuvtestmain.h"

#include <ResponsePod.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes the heap holds for the program now.
qint64 allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer replaces malloc, so glibc's own statistics would not see the program's blocks.
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped directly and are counted in hblkhd, not in uordblks, so both are
    // needed for the total.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

// Tests ResponsePod in two ways. Most tests pass a body straight to the constructor; fromReply()
// gets a real QNetworkReply through fetch(), served by the local server that init() starts and
// cleanup() stops around each test function and data row.
class TestResponsePod : public QObject {
    Q_OBJECT

    // Answers every connection with one canned HTTP reply.
    QTcpServer m_server;
    // Set by fetch() before it sends the request and read by the server's handler when the request
    // arrives, both in the same thread.
    QByteArray m_reply;

    // Performs one GET against the local server and builds the record from the finished reply.
    // Returns null after 10 seconds without an answer, so callers must check the pointer first.
    QSharedPointer<ResponsePod> fetch(const QByteArray &status, const QByteArray &body)
    {
        // Content-Length is taken from the body's real size, and "Connection: close" matches the
        // server, which hangs up after one reply.
        m_reply = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // Local on purpose for the check in fromReply(): it is destroyed on return, so the
        // record's guarded pointer to it must then be null.
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/x?q=1").arg(m_server.serverPort()))));
        // The spy can be set up after get() because the reply finishes only once the event loop
        // runs, which happens in wait().
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!done.wait(10000))
            return {};
        // The record is built while reply and manager are still alive. The reply is deleted before
        // the record is used, so whatever the tests read from it must be the record's own copy.
        auto pod = QSharedPointer<ResponsePod>::create(reply);
        delete reply;
        return pod;
    }

private slots:
    void init()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, hence the loop.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A GET has no body, so the blank line after the headers ends the request.
                    // disconnectFromHost() still sends what was written before it closes.
                    if (s->readAll().contains("\r\n\r\n")) {
                        s->write(m_reply);
                        s->disconnectFromHost();
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which fetch() asks for through serverPort().
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    }
    void cleanup()
    {
        m_server.close();
        // init() connects again for the next test; without this the handlers would pile up on the
        // one server object.
        m_server.disconnect();
    }

    // The last column separates two cases that content.errNo reports alike as 0. pareseErrorNo()
    // gives -1 when the body holds no JSON object or an empty one, and 0 when there is an object
    // without a usable number in error_info.errno.
    void envelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("errNo");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("hasObject");
        QTest::addColumn<QString>("dataString");
        QTest::addColumn<double>("dataDouble");
        QTest::addColumn<bool>("dataBool");
        QTest::addColumn<int>("pareseErrorNo");
        QTest::newRow("object data")
            << QByteArray(R"({"error_info":{"errno":1003,"error":"bad"},"data":{"a":1}})") << 1003
            << "bad" << true << "" << 0.0 << false << 1003;
        QTest::newRow("string data")
            << QByteArray(R"({"data":"s"})") << 0 << "" << false << "s" << 0.0 << false << 0;
        QTest::newRow("number data")
            << QByteArray(R"({"data":2.5})") << 0 << "" << false << "" << 2.5 << false << 0;
        QTest::newRow("bool data")
            << QByteArray(R"({"data":true})") << 0 << "" << false << "" << 0.0 << true << 0;
        QTest::newRow("array data ignored")
            << QByteArray(R"({"data":[1,2]})") << 0 << "" << false << "" << 0.0 << false << 0;
        QTest::newRow("null data ignored")
            << QByteArray(R"({"data":null})") << 0 << "" << false << "" << 0.0 << false << 0;
        QTest::newRow("empty body") << QByteArray() << 0 << "" << false << "" << 0.0 << false << -1;
        QTest::newRow("not json") << QByteArray("<html>") << 0 << "" << false << "" << 0.0 << false
                                  << -1;
        QTest::newRow("top-level array")
            << QByteArray("[1]") << 0 << "" << false << "" << 0.0 << false << -1;
        QTest::newRow("empty object")
            << QByteArray("{}") << 0 << "" << false << "" << 0.0 << false << -1;
        QTest::newRow("error_info not object")
            << QByteArray(R"({"error_info":5})") << 0 << "" << false << "" << 0.0 << false << 0;
        // A number written as text is not converted: "12" counts as no number and gives 0.
        QTest::newRow("errno as text") << QByteArray(R"({"error_info":{"errno":"12"}})") << 0 << ""
                                       << false << "" << 0.0 << false << 0;
    }
    void envelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, errNo);
        QFETCH(QString, errorString);
        QFETCH(bool, hasObject);
        QFETCH(QString, dataString);
        QFETCH(double, dataDouble);
        QFETCH(bool, dataBool);
        QFETCH(int, pareseErrorNo);
        // The arguments after the error text and URL are the HTTP status, the network error, the
        // manager and the body.
        ResponsePod pod(QString(), QUrl(), 200, 0, nullptr, body);
        QCOMPARE(pod.content.errNo, errNo);
        QCOMPARE(pod.content.errorString, errorString);
        // content.data is set only for an object. Strings, numbers and booleans have their own
        // accessors, and those not concerned return an empty string, 0.0 or false.
        QCOMPARE(!pod.content.data.isNull(), hasObject);
        QCOMPARE(pod.getDataInStringFormat(), dataString);
        QCOMPARE(pod.getDataInDoubleFormat(), dataDouble);
        QCOMPARE(pod.getDataInBoolFormat(), dataBool);
        QCOMPARE(pod.pareseErrorNo(), pareseErrorNo);
        QCOMPARE(pod.getDataJsonObject().isEmpty(), !hasObject);
        if (hasObject)
            QCOMPARE(pod.content.getValueInData(QStringLiteral("a")), QVariant(1.0));
        // A missing name gives an invalid QVariant, also when there is no data object at all.
        QVERIFY(!pod.content.getValueInData(QStringLiteral("zz")).isValid());
    }

    // A record hands its body out as a public field: a copy given a new body
    // must answer from that body, and the original from its own.
    void replacedBodyIsParsedAnew()
    {
        ResponsePod a(QString(), QUrl(), 200, 0, nullptr,
            QByteArray(R"({"error_info":{"errno":4},"data":{"k":"v"}})"));
        ResponsePod b = a;
        // Assigned after the copy was made, so anything parsed earlier for the old body must not
        // be used for the answers below.
        b.body = QByteArray(R"({"error_info":{"errno":8}})");
        QCOMPARE(b.pareseErrorNo(), 8);
        QVERIFY(!b.getJsonObject().contains(QLatin1String("data")));
        QCOMPARE(a.pareseErrorNo(), 4);
        QCOMPARE(a.pareseErrorInfo().value(QLatin1String("errno")).toInt(), 4);
        // A cleared body answers like the "empty body" row of envelope_data(), not with the last
        // number read.
        b.body.clear();
        QCOMPARE(b.pareseErrorNo(), -1);
        // The type must be known to the meta-type system under its plain class name.
        QCOMPARE(
            QByteArray(QMetaType(qMetaTypeId<ResponsePod>()).name()), QByteArray("ResponsePod"));
    }

    // Of several members with one name the last counts, as Qt decides.
    void repeatedNames_data()
    {
        // The "compact" column is the parsed document written out again, with one member left per
        // name; it is empty when the body is refused as JSON. Compact output lists names in sorted
        // order, so "A" comes before "a".
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("errNo");
        QTest::addColumn<QString>("dataString");
        QTest::addColumn<QByteArray>("compact");
        QTest::newRow("object replaced by a number")
            << QByteArray(R"({"a":{"b":1},"a":1})") << 0 << QString() << QByteArray(R"({"a":1})");
        QTest::newRow("number replaced by an object")
            << QByteArray(R"({"a":1,"a":{"b":[2]}})") << 0 << QString()
            << QByteArray(R"({"a":{"b":[2]}})");
        QTest::newRow("three times, spaces around")
            << QByteArray(R"( { "a" : [1] , "b":2 ,"a":{} , "a" : 3 } )") << 0 << QString()
            << QByteArray(R"({"a":3,"b":2})");
        QTest::newRow("an escaped name is the same name")
            << QByteArray(R"({"data":{"x":1},"d\u0061ta":"s"})") << 0 << QStringLiteral("s")
            << QByteArray(R"({"data":"s"})");
        // Repeats occur on two levels: the second error_info wins, and within it the second errno,
        // which gives 4.
        QTest::newRow("nested inside a replaced member")
            << QByteArray(R"({"error_info":{"errno":1,"errno":{"x":{}},"errno":2},)"
                          R"("error_info":{"errno":3,"errno":4}})")
            << 4 << QString() << QByteArray(R"({"error_info":{"errno":4}})");
        QTest::newRow("names differing in case stay")
            << QByteArray(R"({"a":{},"A":1})") << 0 << QString() << QByteArray(R"({"A":1,"a":{}})");
        QTest::newRow("not JSON stays not JSON")
            << QByteArray(R"({"a":{},"a":1)") << 0 << QString() << QByteArray();
        // The repeats in "e" are valid, but {:} later on is not. Dropping replaced members must
        // not turn a broken body into a valid one.
        QTest::newRow("replaced, then not JSON")
            << QByteArray(R"({"e":{"n":{"x":[{}]},"n":5},"data":{"d":{:}}})") << 0 << QString()
            << QByteArray();
        // Qt 5.15 keeps an arbitrary one in an object of over 16 members.
        QTest::newRow("seventeen of one name, the last counts")
            << QByteArray(R"({"a":0,"a":1,"a":2,"a":3,"a":4,"a":5,"a":6,"a":7,"a":8,)"
                          R"("a":9,"a":10,"a":11,"a":12,"a":13,"a":14,"a":15,"a":16})")
            << 0 << QString() << QByteArray(R"({"a":16})");
        // Qt would read this one, but it leaks on it: refused.
        QTest::newRow("replaced member in Qt's lenient syntax is refused")
            << QByteArray(R"({"data":{"a":1.},"data":"s"})") << 0 << QString() << QByteArray();
    }
    void repeatedNames()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, errNo);
        QFETCH(QString, dataString);
        QFETCH(QByteArray, compact);
        const ResponsePod pod(QString(), QUrl(), 200, 0, nullptr, body);
        QCOMPARE(pod.content.errNo, errNo);
        QCOMPARE(pod.content.dataString, dataString);
        const QJsonDocument doc = pod.getJsonDocument();
        QCOMPARE(doc.isNull() ? QByteArray() : doc.toJson(QJsonDocument::Compact), compact);
        // The public body stays exactly as received, repeated members included.
        QCOMPARE(pod.body, body);
    }

    // Qt's parser leaks the object of a replaced member at every parse, and
    // every accessor used to parse the body again: a server could make the
    // client leak with each reply and each look at it.
    void accessorsDoNotLeak()
    {
        // Has a replaced member at three places: errno, "a" inside the first data, and data
        // itself. The last ones count, so errno is an object and data holds only "c".
        const QByteArray body(R"({"error_info":{"errno":7,"errno":{"x":[1]}},)"
                              R"("data":{"a":{"b":1},"a":2},"data":{"c":{"d":[3]}}})");
        const qint64 before = allocatedBytes();
        // Each record is destroyed at the end of its round, so what remains afterwards was left
        // behind by parsing. The loops make 2000 * 10 * 4 = 80000 accessor calls.
        for (int n = 0; n < 2000; ++n) {
            const ResponsePod pod(QString(), QUrl(), 200, 0, nullptr, body);
            for (int k = 0; k < 10; ++k) {
                QVERIFY(pod.getJsonObject().contains(QLatin1String("data")));
                QCOMPARE(pod.pareseErrorNo(), 0); // "errno" is an object
                QVERIFY(pod.pareseErrorInfo().contains(QLatin1String("errno")));
                QVERIFY(pod.getDataJsonObject().contains(QLatin1String("c")));
            }
        }
        const qint64 grown = allocatedBytes() - before;
        // The margin allows for one-time growth such as caches. Even 4 bytes lost per accessor
        // call would come to 320000, above the limit of 262144.
        QVERIFY2(grown < 256 * 1024, qPrintable(QString::number(grown)));
    }

    void texts()
    {
        QCOMPARE(ResponseContentPod(7, QStringLiteral("abc")).toString(),
            QStringLiteral("erroNo:7,errorString:abc,data:"));
        QNetworkAccessManager nam;
        ResponsePod pod(QStringLiteral("oops"), QUrl(QStringLiteral("http://h/a b")), 404, 203,
            &nam, QByteArray(R"({"error_info":{"errno":5,"error":"x"}})"));
        // toString() logs a message. ignoreMessage() must come before the call, and it also fails
        // the test if the message does not appear.
        QTest::ignoreMessage(
            QtInfoMsg, QRegularExpression(QStringLiteral("^responsePod QJsonDocument")));
        // The manager is shown as its address in hexadecimal without a prefix, and as 0 when there
        // is none. The spelling "erroNo" is part of the expected format.
        const QString expected
            = QStringLiteral("url:http://h/a b,errorString:oops,error:203,manager:%1,"
                             "statusCode:404,content:erroNo:5,errorString:x,data:")
                  .arg(QString::number(quintptr(&nam), 16));
        QCOMPARE(pod.toString(), expected);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^responsePod")));
        QVERIFY(ResponsePod().toString().contains(QLatin1String(",manager:0,")));

        // Percent signs in the URL or the texts are data, not placeholders.
        QCOMPARE(ResponseContentPod(7, QStringLiteral("x%2y%3")).toString(),
            QStringLiteral("erroNo:7,errorString:x%2y%3,data:"));
        // Chained arg() calls would fill a marker inside text inserted earlier: the "%1" of the
        // error text would take the next value. The expected string is therefore a plain literal
        // without arg().
        ResponsePod escaped(QStringLiteral("e%1"), QUrl(QStringLiteral("http://h/a%2Fb?q=1%2C2")),
            500, 299, nullptr, QByteArray(R"({"error_info":{"errno":5,"error":"%4"}})"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^responsePod")));
        QCOMPARE(escaped.toString(),
            QStringLiteral("url:http://h/a%2Fb?q=1%2C2,errorString:e%1,error:299,manager:0,"
                           "statusCode:500,content:erroNo:5,errorString:%4,data:"));
    }

    // Real replies: isOk follows the network error only, not the HTTP status or errno.
    void fromReply_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("errNo");
        // The service reports an error, but the transfer worked, so isOk() is true.
        QTest::newRow("200 with service error")
            << QByteArray("200 OK") << QByteArray(R"({"error_info":{"errno":9}})") << 200 << true
            << 9;
        // Qt reports a 404 as a network error, so isOk() is false, yet the body is still kept and
        // parsed. It has no error_info, hence errNo 0.
        QTest::newRow("404") << QByteArray("404 Not Found") << QByteArray(R"({"data":"n"})") << 404
                             << false << 0;
    }
    void fromReply()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        QFETCH(bool, ok);
        QFETCH(int, errNo);
        const auto pod = fetch(status, body);
        QVERIFY(pod);
        QCOMPARE(pod->statusCode, statusCode);
        QCOMPARE(pod->isOk(), ok);
        QCOMPARE(pod->body, body);
        QCOMPARE(pod->content.errNo, errNo);
        // The path alone, without the query that fetch() added.
        QCOMPARE(pod->url.path(), QStringLiteral("/x"));
        QVERIFY(pod->manager.isNull()); // the manager is gone, the guard knows
        // A failed reply must also carry a text that says why.
        if (!ok)
            QVERIFY(!pod->errorString.isEmpty());
    }
};

NUV_TEST_MAIN_CORE(TestResponsePod)
#include "tst_responsepod.moc"
