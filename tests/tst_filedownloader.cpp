// SPDX-License-Identifier: MIT
//
// FileDownloader against the scripted test server on 127.0.0.1: bodies of
// every shape, redirects, checksums, hostile replies and faults. The file
// handling is in tst_filedownloader_files, real-time pacing and real
// transfers in tst_filedownloader_transfers.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testcert.h"
#include "testhttpserver.h"

#include <NuvNetworkAccessManager.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace NuvTest;

// Apart from noHttpStatus(), which reads a local file, each test scripts a reply on m_server,
// builds a FileDownloader for its URL, attaches a Watch and then triggers download(). The Watch
// records the signals, so the checks after wait() can tell one outcome from two and compare status
// codes, lengths and progress. Attach it before download(): signals sent earlier would go
// uncounted.
class TestFileDownloader : public DownloaderTestBase {
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() around every data row, not once per function, so a row
    // that restarts m_server with TLS or leaves replies scripted is followed by stopFixture() and
    // a new startFixture().
    void init() { startFixture(); }
    void cleanup() { stopFixture(); }

    // Bodies of every framing, into memory and into a file; HTTP failures.
    void bodies_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<int>("errorCode"); // -1: success
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasLength");

        const QByteArray pattern = patternData(0, 300000);
        for (bool toFile : { false, true }) {
            const char *where = toFile ? "file" : "memory";
            // A lambda with a deduced return type would return QTestData by value, so this one
            // returns the address of the row that newRow() created and the callers dereference it.
            // The memory or file suffix keeps the tags distinct between the two passes of the
            // loop.
            auto row = [&](const char *name) {
                return &QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(where))));
            };
            *row("with length") << HttpReply::generated(300000) << toFile << -1 << pattern << true;
            *row("chunked") << HttpReply::generated(300000).withChunked(7000) << toFile << -1
                            << pattern << false;
            *row("ends with the connection") << HttpReply::generated(300000).withoutContentLength()
                                             << toFile << -1 << pattern << false;
            *row("negative length is no length")
                << HttpReply::ok("abc").withHeader("Content-Length", "-5").withClose() << toFile
                << -1 << QByteArray("abc") << false;
            *row("308 is not followed, its body is kept")
                << HttpReply::redirect(308, "/elsewhere").withHeader("X-A", "1") << toFile << -1
                << QByteArray() << true;
            *row("404") << HttpReply::status(404, "missing") << toFile
                        << int(QNetworkReply::ContentNotFoundError) << QByteArray() << true;
            *row("500") << HttpReply::status(500, "oops") << toFile
                        << int(QNetworkReply::InternalServerError) << QByteArray() << true;
            *row("body cut mid-way")
                << HttpReply::generated(300000).withDropAfter(100000) << toFile
                << int(QNetworkReply::RemoteHostClosedError) << QByteArray() << true;
        }
    }
    void bodies()
    {
        QFETCH(HttpReply, reply);
        QFETCH(bool, toFile);
        QFETCH(int, errorCode);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasLength);
        m_server.setReply("/f", reply);

        FileDownloader d(m_server.url(QStringLiteral("/f")));
        const QString location = path(QStringLiteral("out.bin"));
        if (toFile)
            d.setFileLocation(location);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        // Qt itself sends the request once more, on a new connection, when it
        // sees the server close the connection before it has read the reply
        // (seen on loaded machines); the downloader never repeats it.
        QVERIFY2(m_server.requestCount() >= 1 && m_server.requestCount() <= 2,
            qPrintable(QString::number(m_server.requestCount())));

        // Failure rows hold the QNetworkReply error code and stop in this branch. A 404 gives
        // ContentNotFoundError, which is 203, so the text must read "Network error: 203", both in
        // the signal and in errorString().
        if (errorCode >= 0) {
            QCOMPARE(w.errorCode(), errorCode);
            QCOMPARE(w.errorText(), QStringLiteral("Network error: %1").arg(errorCode));
            QCOMPARE(d.errorString(), w.errorText());
            QVERIFY(!QFile::exists(location));
            // Not even an empty partial file stays behind.
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
            return;
        }
        // The row leaves this body empty because HttpReply::redirect() makes up its own, so the
        // expected value is taken from the reply itself. Unlike 301, 302, 303 and 307 in
        // redirects(), a 308 ends as a success whose status code and body are handed on.
        if (reply.statusCode == 308)
            body = reply.body;
        QCOMPARE(w.codes, QList<int> { reply.statusCode });
        // The length signal comes once if the server announced a usable length, and not at all for
        // chunked bodies, bodies ended by the connection, or a Content-Length of -5.
        QCOMPARE(w.length.count(), hasLength ? 1 : 0);
        if (hasLength)
            QCOMPARE(w.length.first().at(0).toULongLong(), qulonglong(body.size()));
        if (toFile) {
            QVERIFY(readFile(location) == body);
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
            QVERIFY(d.downloadedData().isEmpty());
            // File downloads end their progress with the file's size twice.
            QVERIFY(!w.progress.isEmpty());
            QCOMPARE(w.progress.last().at(0).toLongLong(), qint64(body.size()));
            QCOMPARE(w.progress.last().at(1).toLongLong(), qint64(body.size()));
        } else {
            QVERIFY(d.downloadedData() == body);
            // The total is the announced length, or the bytes so far without one.
            if (!body.isEmpty()) {
                QCOMPARE(w.progress.last().at(0).toLongLong(), qint64(body.size()));
                QCOMPARE(w.progress.last().at(1).toLongLong(), qint64(body.size()));
            }
        }
    }

    // An empty body ends like any other: the file in place, one finished(),
    // and the speed timer stopped.
    void emptyBody_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("toFile");
        // The three framings end an empty body differently: a length of 0 is known from the
        // headers, a chunked body needs its final chunk, and the last one needs the connection to
        // close. Each must reach finished() though no body byte arrives.
        QTest::newRow("content-length 0, file") << HttpReply::ok() << true;
        QTest::newRow("content-length 0, memory") << HttpReply::ok() << false;
        QTest::newRow("empty chunked body, file") << HttpReply::ok().withChunked() << true;
        QTest::newRow("empty chunked body, memory") << HttpReply::ok().withChunked() << false;
        QTest::newRow("empty body ending with the connection, file")
            << HttpReply::ok().withoutContentLength() << true;
    }
    void emptyBody()
    {
        QFETCH(HttpReply, reply);
        QFETCH(bool, toFile);
        m_server.setReply("/empty", reply);
        const QString location = path(QStringLiteral("empty.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/empty")));
        if (toFile)
            d.setFileLocation(location);
        // Long enough that the empty body ends before the first report.
        NuvDownload::setSpeedReportPeriod(100);
        d.setCalcSpeed(true);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(5000));
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.error.count(), 0);
        if (toFile) {
            QVERIFY(QFileInfo(location).isFile());
            QCOMPARE(QFileInfo(location).size(), 0);
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
        }
        // One and a half periods give a timer that still runs time to fire at least once, so a
        // count of 0 shows that it was stopped. The second check of finished catches a late
        // duplicate.
        waitPeriods(1.5);
        QCOMPARE(w.speed.count(), 0);
        QCOMPARE(w.finished.count(), 1);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("code");
        for (int code : { 301, 302, 303, 307 })
            QTest::newRow(qPrintable(QString::number(code))) << code;
    }
    void redirects()
    {
        QFETCH(int, code);
        // Four paths make three hops: /a, /b and /c answer with the code, /end with 200 and the
        // body. That gives four requests and the codes { code, code, code, 200 }, so the status of
        // every hop is reported, not just the last.
        m_server.addRedirectChain({ "/a", "/b", "/c", "/end" }, code, HttpReply::ok("the end"));
        FileDownloader d(m_server.url(QStringLiteral("/a")));
        Watch w(&d);
        LogCapture log("nuv.download", QtDebugMsg);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.error.count(), 0);
        QCOMPARE(d.downloadedData(), QByteArray("the end"));
        QCOMPARE(w.codes, (QList<int> { code, code, code, 200 }));
        QCOMPARE(d.targetUrl(), m_server.url(QStringLiteral("/end")));
        QCOMPARE(m_server.requestCount(), 4);
        QVERIFY2(log.contains(QStringLiteral("redirecting from ")
                     + m_server.url(QStringLiteral("/c")).toString() + QStringLiteral(" to ")),
            qPrintable(log.joined()));
    }

    // A loop stops after ten redirects in a row; a new start counts afresh.
    void redirectLoop()
    {
        m_server.addRedirectLoop("/x", "/y");
        FileDownloader d(m_server.url(QStringLiteral("/x")));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::TooManyRedirectsError));
        QCOMPARE(w.errorText(), QStringLiteral("too many redirects"));
        // The first request plus one for each redirect followed: with a maximum of ten that is 11,
        // and the redirect in the eleventh reply is the one not followed.
        QCOMPARE(m_server.requestCount(), FileDownloader::maximumRedirects + 1);

        // Ten hops are still fine.
        m_server.clearReplies();
        QList<QByteArray> paths;
        // The <= makes one path more than there are hops: /hop0 to /hop10 are 11 paths joined by
        // ten redirects, exactly the maximum. A start that kept the count from the loop above
        // would fail here.
        for (int i = 0; i <= FileDownloader::maximumRedirects; ++i)
            paths << "/hop" + QByteArray::number(i);
        m_server.addRedirectChain(paths, 302, HttpReply::ok("ok"));
        d.setTargetUrl(m_server.url(QStringLiteral("/hop0")));
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(d.downloadedData(), QByteArray("ok"));
    }

    // A length that no byte array can hold is refused up front.
    void memoryError()
    {
        // 3000000000 is above 2^31 - 1 = 2147483647, while just three bytes are sent, so the error
        // has to come from the announced length and not from the amount received. No file location
        // is set, so the body would have to be held in memory.
        m_server.setReply("/huge", HttpReply::ok("abc").withHeader("Content-Length", "3000000000"));
        FileDownloader d(m_server.url(QStringLiteral("/huge")));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::MemoryError));
        QCOMPARE(w.errorText(), QStringLiteral("memory error"));
        QVERIFY(!d.isRunning());
    }

    // The downloader's trace names its URLs but never their user info, at
    // any level.
    void errorTraceHidesPassword()
    {
        QUrl url = m_server.url(QStringLiteral("/secret"));
        url.setUserName(QStringLiteral("someuser"));
        url.setPassword(QStringLiteral("hunter2pass"));
        QUrl target = m_server.url(QStringLiteral("/gone"));
        // The redirect target carries the same user info, and toEncoded() puts it into the
        // Location header, so both URLs of the trace hold the password.
        target.setUserInfo(url.userInfo());
        m_server.setReply("/secret", HttpReply::redirect(302, target.toEncoded()));
        m_server.setReply("/gone", HttpReply::status(404));
        LogCapture log("nuv.download", QtDebugMsg);
        {
            // The inner scope ends the downloader and its Watch while the log is still captured,
            // so messages from their destruction are checked too.
            FileDownloader d(url);
            Watch w(&d);
            emit d.download();
            QVERIFY(w.wait());
            QCOMPARE(w.errorCode(), int(QNetworkReply::ContentNotFoundError));
        }
        QVERIFY2(
            log.contains(QStringLiteral("FileDownloader::copeError ")
                + target.toString(QUrl::RemoveUserInfo) + QStringLiteral(" Network error: 203")),
            qPrintable(log.joined()));
        // Without proof that the redirect was traced, the absence checks below would also pass on
        // a log that did not mention it.
        QVERIFY(log.contains(QStringLiteral("redirecting from")));
        QVERIFY2(!log.contains(QStringLiteral("hunter2pass")), qPrintable(log.joined()));
        QVERIFY2(!log.contains(QStringLiteral("someuser")), qPrintable(log.joined()));
    }

    // A reply without an HTTP status is never a success, and does not hang.
    void noHttpStatus()
    {
        const QString source = path(QStringLiteral("local.txt"));
        QVERIFY(!writePatternFile(source, 1000).isEmpty());
        // Qt's network access reads file URLs without any HTTP exchange, so the reply has data but
        // no status attribute. The file holds 1000 bytes, so the error is not due to an empty
        // body.
        FileDownloader d(QUrl::fromLocalFile(source));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(5000));
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::NoHttpStatusError));
    }

    // A compressed reply is stored as sent, never inflated: memory stays
    // bounded whatever the compression ratio.
    void gzipBomb_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::newRow("3 GiB of zeros into a file") << true;
        QTest::newRow("3 GiB of zeros into memory") << false;
    }
    void gzipBomb()
    {
        QFETCH(bool, toFile);
        const HttpReply bomb = HttpReply::gzipBomb(qint64(3) << 30);
        m_server.setReply("/bomb", bomb);
        const QString location = path(QStringLiteral("bomb.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/bomb")));
        if (toFile)
            d.setFileLocation(location);
        Watch w(&d);
        // A peak can only grow, so it is read once the compressed body already exists in this
        // process: the difference taken later leaves that body out.
        const qint64 peakBefore = peakResidentBytes();
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        // Setting Accept-Encoding by hand also turns off Qt's automatic decompression, so the gzip
        // data that the server sends anyway arrives as it is and equals bomb.body.
        QCOMPARE(m_server.request(0).header("Accept-Encoding"), QByteArray("identity"));
        QVERIFY((toFile ? readFile(location) : d.downloadedData()) == bomb.body);
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer's quarantine holds freed memory back; elsewhere the
        // peak is what the download itself needed.
        const qint64 grown = peakResidentBytes() - peakBefore;
        QVERIFY2(
            grown < (64 << 20), qPrintable(QStringLiteral("peak grew by %1 bytes").arg(grown)));
#else
        Q_UNUSED(peakBefore)
#endif
    }

    // Redirects go to http or https only, and never from https down to http.
    void refusedRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("to a local file") << QByteArray("file:///etc/passwd");
        // "fifo" here and "http" below are keys, not addresses: the test replaces them with a
        // pipe's file URL and the plain server's URL, which are known only at run time.
        QTest::newRow("to a named pipe") << QByteArray("fifo");
        QTest::newRow("to ftp") << QByteArray("ftp://127.0.0.1/x");
        QTest::newRow("to a data URL") << QByteArray("data:text/plain,hello");
        QTest::newRow("from https to http") << QByteArray("http");
    }
    void refusedRedirects()
    {
        QFETCH(QByteArray, location);
        TestHttpServer plain;
        if (location == "fifo") {
            // Opening it would block the thread until a writer comes: forever.
            const QString fifo = path(QStringLiteral("pipe"));
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            location = QUrl::fromLocalFile(fifo).toEncoded();
        } else if (location == "http") {
            QVERIFY(plain.start());
            plain.setReply("/x", HttpReply::ok("in the clear"));
            location = plain.urlBytes("/x");
            m_server.stop();
            QVERIFY2(m_server.startTls(TestCertificate::localhost()),
                qPrintable(m_server.errorString()));
            // The certificate is self-signed: without this tolerance the handshake would fail, as
            // in unexpectedTlsError(), and the redirect would not be seen at all.
            NuvNetworkAccessManager::setToleratedSslErrors(
                { int(QSslError::SelfSignedCertificate) });
        }
        m_server.setReply("/r", HttpReply::redirect(302, location));
        const QString target = path(QStringLiteral("r.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/r")), target);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        // The result is stored, not verified at once: a failing QVERIFY returns from the function,
        // and the tolerated errors, set through a static function, would then stay in force for
        // later tests such as unexpectedTlsError().
        const bool ended = w.wait(5000);
        NuvNetworkAccessManager::setToleratedSslErrors({});
        QVERIFY(ended);
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::RedirectRefusedError));
        QCOMPARE(w.errorText(), QStringLiteral("redirect refused"));
        QVERIFY(log.contains(QStringLiteral("redirect refused:"), QtWarningMsg));
        QCOMPARE(plain.requestCount(), 0);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + QStringLiteral(".partial")));
    }

    // With no tolerated errors set, a self-signed certificate stops the download in the handshake.
    // The ssl signal brings the list of error codes once, and a single error with
    // SslHandshakeFailedError still follows, so the download ends like any other failure.
    void unexpectedTlsError()
    {
        m_server.stop();
        const TestCertificate &cert = TestCertificate::localhost();
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        QVERIFY2(m_server.startTls(cert), qPrintable(m_server.errorString()));
        m_server.setReply("/tls", HttpReply::ok("secret"));
        FileDownloader d(m_server.url(QStringLiteral("/tls")));
        Watch w(&d);
        // ignoreMessage() does more than silence the warning: QtTest fails the test if the message
        // does not arrive. It has to be set before the download starts.
        QTest::ignoreMessage(QtWarningMsg, "contains unexpected ssl errors");
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.ssl.count(), 1);
        QCOMPARE(w.ssl.first().at(0).value<QList<int>>(),
            QList<int> { int(QSslError::SelfSignedCertificate) });
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY(d.downloadedData().isEmpty());
    }
};

NUV_TEST_MAIN_CORE(TestFileDownloader)
#include "tst_filedownloader.moc"
