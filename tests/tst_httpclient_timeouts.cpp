// SPDX-License-Identifier: MIT
//
// HttpClient timeouts against the in-process test server: a stalled reply
// is aborted, each request keeps its own deadline, a finished reply is left
// alone.
#include "httpclient_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "quietperiod.h"
#include "testhttpserver.h"

#include <HttpClient.h>

#include <QNetworkReply>
#include <QRegularExpression>

using NuvTest::HttpReply;
using NuvTest::Recorder;

class TestHttpClientTimeouts : public QObject {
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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void timeoutAbortsAStalledReply()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        HttpClient client(url(QStringLiteral("/slow")));
        Recorder rec;
        rec.attach(client);
        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(QStringLiteral(
                "^httpclient request timeout url: \"http://\\S+/slow\"  timeoutInMs: 100$")));
        client.timeout(100).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        NuvTest::expectQuiet();
        QCOMPARE(rec.events,
            QStringList({ QStringLiteral("sigFailed"), QStringLiteral("fail"),
                QStringLiteral("sigComplete"), QStringLiteral("complete") }));
        QCOMPARE(rec.failCode, int(QNetworkReply::OperationCanceledError));
    }

    // The timer is the client's: a request that ends must not disarm the
    // timeout of another one still waiting on a silent server.
    void timeoutOutlivesAnotherRequestOfTheClient()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        m_server.setReply("/quick", HttpReply::ok("soon").withDelay(30));
        HttpClient client(url(QStringLiteral("/slow")));
        Recorder rec;
        rec.attach(client);
        NuvTest::LogCapture log("nuv.http", QtInfoMsg);
        client.timeout(300).get();
        client.url(url(QStringLiteral("/quick"))).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 2; }, 4000));
        QCOMPARE(rec.responses.value(0)->body, QByteArray("soon"));
        QCOMPARE(rec.failCode, int(QNetworkReply::OperationCanceledError));
        QCOMPARE(log.count(QStringLiteral("httpclient request timeout url:")), 1);
        QVERIFY(log.contains(QStringLiteral("/slow")));
    }

    // The reply finishes before the queued timer start is handled; the later
    // timeout must leave it alone.
    void timeoutLeavesAFinishedReplyAlone()
    {
        NuvTest::LogCapture log("nuv.http", QtDebugMsg);
        HttpClient client(QStringLiteral("nuvnosuchscheme://h/x"));
        Recorder rec;
        rec.attach(client);
        client.timeout(1).get();
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }));
        NuvTest::expectQuiet(); // the 1 ms timer is due by then
        QCOMPARE(rec.events,
            QStringList({ QStringLiteral("sigFailed"), QStringLiteral("fail"),
                QStringLiteral("sigComplete"), QStringLiteral("complete") }));
        QCOMPARE(rec.failCode, int(QNetworkReply::ProtocolUnknownError));
        QVERIFY2(!log.contains(QStringLiteral("timeout")), qPrintable(log.joined()));
    }
};

NUV_TEST_MAIN_CORE(TestHttpClientTimeouts)
#include "tst_httpclient_timeouts.moc"
