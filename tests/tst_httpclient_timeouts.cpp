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

#include <memory>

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

    // A request that ends must not disarm the timeout of another one of the
    // same client still waiting on a silent server.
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

    // A client that polls (a new request whenever the last one is back)
    // must not push the deadline of an earlier request out: each request
    // keeps the one it started with.
    void pollingKeepsAnEarlierDeadline()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        m_server.setReply("/poll", HttpReply::ok("poll").withDelay(40));
        HttpClient client(url(QStringLiteral("/slow")));
        // The last poll may still be under way when the test ends, and its
        // callback outlives this frame: it holds the state, not references
        // to locals, and stops polling once the test is over.
        struct State {
            int slowError = -1;
            int polls = 0;
            bool over = false;
        };
        const auto state = std::make_shared<State>();
        const int maxPolls = 60; // about 2.5 s of polling, the deadline is 300 ms
        HttpClient *const poller = &client;
        client.timeout(300)
            .complete([state, poller, maxPolls](QSharedPointer<ResponsePod> r) {
                if (state->over)
                    return;
                if (r->url.path() == QLatin1String("/slow")) {
                    state->slowError = r->error;
                    return;
                }
                if (state->slowError < 0 && ++state->polls < maxPolls)
                    poller->get();
            })
            .get();
        client.url(url(QStringLiteral("/poll"))).get();
        const bool ended = NuvTest::waitUntil(
            [&] { return state->slowError >= 0 || state->polls >= maxPolls; }, 4000);
        state->over = true;
        QVERIFY(ended);
        QCOMPARE(state->slowError, int(QNetworkReply::OperationCanceledError));
        QVERIFY2(state->polls < maxPolls, "the slow request outlived its deadline");
    }

    // The deadline belongs to the request: it still ends a request whose
    // client is gone.
    void deadlineOutlivesTheClient()
    {
        m_server.setReply("/slow", HttpReply::ok("late").withDelay(20000));
        auto *client = new HttpClient(url(QStringLiteral("/slow")));
        Recorder rec;
        rec.callbacks(*client);
        client->timeout(200).get();
        QVERIFY(m_server.waitForRequests(1));
        delete client;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(NuvTest::waitUntil([&] { return rec.completes == 1; }, 3000));
        QCOMPARE(rec.events, QStringList({ QStringLiteral("fail"), QStringLiteral("complete") }));
        QCOMPARE(rec.responses.value(0)->error, int(QNetworkReply::OperationCanceledError));
    }

    // The reply finishes before its deadline is due; the deadline must then
    // leave it alone.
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
