// SPDX-License-Identifier: MIT
//
// nuvtool request and fetch as a person runs them against a real server:
// --repeat and --reuse on nginx, counted by the connections nginx saw, and
// the error lines of fetch.
#include "nginxserver.h"
#include "nuvtestmain.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs nuvtool request and fetch as child processes against a local nginx and checks status,
// output and messages. init() starts the server before each test row and cleanup() stops it after.
// runTool() may block while it waits, because the server is a process of its own and needs no
// event loop here. For the repeat tests the proof comes from the server's side: nginx tells which
// connection each request came in on.
struct ToolRun {
    // -1 means the tool did not start or did not finish in time, -2 that it crashed, so both
    // differ from a status the tool returns.
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList &args)
{
    ToolRun run;
    QProcess tool;
    tool.start(QStringLiteral(NUVTOOL_PATH), args);
    // Also false when the program could not be started; the text set below then stands in for its
    // standard error.
    if (!tool.waitForFinished(4000)) {
        tool.kill();
        tool.waitForFinished();
        run.err = QStringLiteral("nuvtool did not finish");
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

} // namespace

class TestNuvtoolRequest : public QObject {
    Q_OBJECT

    NuvTest::NginxServer m_nginx;

    QString jsonUrl() const { return m_nginx.url(NuvTest::NginxServer::jsonPath()).toString(); }

private slots:
    void init()
    {
        NUV_REQUIRE_NGINX();
        QVERIFY2(m_nginx.start(), qPrintable(m_nginx.errorString()));
    }

    void cleanup() { m_nginx.stop(); }

    void repeat_data()
    {
        QTest::addColumn<bool>("reuse");
        QTest::addColumn<int>("connections");
        // Three requests in both rows: without --reuse each opens its own connection, with it they
        // share one.
        QTest::newRow("a connection per request") << false << 3;
        QTest::newRow("--reuse keeps one connection") << true << 1;
    }

    void repeat()
    {
        QFETCH(bool, reuse);
        QFETCH(int, connections);
        QStringList args { QStringLiteral("request"), QStringLiteral("GET"), jsonUrl(),
            QStringLiteral("--repeat"), QStringLiteral("3") };
        if (reuse)
            args << QStringLiteral("--reuse");
        const ToolRun run = runTool(args);
        // QVERIFY2 is used in place of QCOMPARE so that a failure prints what the tool said.
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The "+" belongs to the space before it: one or more spaces of padding, then 3. The
        // median must have two decimals.
        QVERIFY2(run.out.contains(QRegularExpression(
                     QStringLiteral("requests: +3 of 3, median \\d+\\.\\d\\d ms per request"))),
            qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("status:        200")), qPrintable(run.out));
        const QByteArray uri = NuvTest::NginxServer::jsonPath().toLatin1();
        // The tool may have exited before nginx has recorded its last request, so the count is
        // polled for up to 3 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_nginx.connectionsOfRequests(uri).size(), 3, 3000);
        const QList<QByteArray> used = m_nginx.connectionsOfRequests(uri);
        // The list has one entry per request, and the set leaves the distinct connections: a, a, a
        // gives 1 and a, b, c gives 3.
        QCOMPARE(QSet<QByteArray>(used.begin(), used.end()).size(), connections);
    }

    // The first failure ends the series; its record is what is printed.
    void repeatStopsAtTheFirstFailure()
    {
        // The first request already gets a 404, so the tool must report 1 of 5 and leave the other
        // four unsent.
        const ToolRun run = runTool({ QStringLiteral("request"), QStringLiteral("GET"),
            m_nginx.url(QStringLiteral("/missing")).toString(), QStringLiteral("--repeat"),
            QStringLiteral("5") });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(QStringLiteral("requests:      1 of 5")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("status:        404")), qPrintable(run.out));
    }

    void repeatRefusesBadCounts_data()
    {
        QTest::addColumn<QString>("count");
        QTest::newRow("zero") << "0";
        QTest::newRow("not a number") << "many";
        QTest::newRow("negative") << "-3";
    }

    void repeatRefusesBadCounts()
    {
        QFETCH(QString, count);
        const ToolRun run = runTool({ QStringLiteral("request"), QStringLiteral("GET"), jsonUrl(),
            QStringLiteral("--repeat"), count });
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("--repeat")), qPrintable(run.err));
        // The count is checked before the network is touched: nginx must not have seen a single
        // request.
        QCOMPARE(m_nginx.connectionsOfRequests().size(), 0);
    }

    // fetch says what went wrong as curl and wget do, then the library's
    // code.
    void fetchFailures_data()
    {
        // "<closed port>" as target and "<out>" in the expected text are marks; the test fills in
        // values that exist only at run time.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("expected");
        QTest::newRow("HTTP error") << "/missing"
                                    << "x.bin"
                                    << "nuvtool fetch: HTTP 404 Not Found (code 203)\n";
        QTest::newRow("connection refused") << "<closed port>"
                                            << "x.bin"
                                            << "nuvtool fetch: Connection refused (code 1)\n";
        QTest::newRow("missing folder")
            << NuvTest::NginxServer::jsonPath() << "no/such/folder/x.bin"
            << "nuvtool fetch: open file error: <out>: No such file or directory\n";
    }

    void fetchFailures()
    {
        QFETCH(QString, target);
        QFETCH(QString, out);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(out);
        QString url;
        if (target == QLatin1String("<closed port>")) {
            // The server holds the port just long enough to learn its number. It is closed at the
            // end of this block, before the tool runs, so the connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            url = QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort());
        } else {
            url = m_nginx.url(target).toString();
        }
        const ToolRun run
            = runTool({ QStringLiteral("fetch"), url, QStringLiteral("--out"), path });
        QCOMPARE(run.exitCode, 1);
        // The whole of standard error must match, so an extra line fails the row too. The
        // replacement works on a copy, as replace() changes the string it is called on.
        QCOMPARE(run.err, QString(expected).replace(QStringLiteral("<out>"), path));
        // A failed fetch must not leave an empty or partial file under the requested name.
        QVERIFY(!QFileInfo::exists(path));
    }
};

NUV_TEST_MAIN_CORE(TestNuvtoolRequest)
#include "tst_nuvtool_request.moc"
