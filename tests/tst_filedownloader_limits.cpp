// SPDX-License-Identifier: MIT
//
// FileDownloader's bounds, reports and its one outcome per start: the
// in-memory body bound, the low-speed limit, expected checksums that are no
// checksums, the progress of file downloads, and an abort followed at once
// by a new start. Against the scripted test server
// on 127.0.0.1.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <QElapsedTimer>

using namespace NuvTest;

// Runs a downloader against scripted HTTP replies and checks how each start ends. Qt Test calls a
// data function first, then its test once per row, with the fixture started and stopped around
// every run. A test scripts a reply, attaches a Watch before emitting download(), then waits for
// the outcomes that the Watch counts. Those counts run on over several starts of one downloader,
// so a second start is awaited with waitFor(2) and not with wait().
class TestFileDownloaderLimits : public DownloaderTestBase {
    Q_OBJECT
private slots:
    // Runs before every data row, so checks such as a request count of 0 don't depend on the rows
    // before.
    void init() { startFixture(); }
    void cleanup() { stopFixture(); }

    // An in-memory body stops at its bound, announced or not.
    void memoryBound_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("requestedWhole");
        // The body is 1 GiB against a bound of 1 MiB, and no length warns of it: only counting the
        // bytes as they come can stop this one.
        QTest::newRow("endless body without a length")
            << HttpReply::generated(qint64(1) << 30).withoutContentLength() << false;
        QTest::newRow("chunked body")
            << HttpReply::generated(qint64(1) << 30).withChunked(65536) << false;
        // 3 << 20 is 3145728 bytes against a bound of 1048576, and here the length header already
        // says so.
        QTest::newRow("announced length over the bound") << HttpReply::generated(3 << 20) << true;
    }
    void memoryBound()
    {
        QFETCH(HttpReply, reply);
        m_server.setReply("/big", reply);
        FileDownloader d(m_server.url(QStringLiteral("/big")));
        d.setMaximumBodySize(1 << 20);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(4000));
        // Checked apart from the error code, because a second error or a finished() after the
        // first would otherwise go unnoticed.
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::BodyTooLargeError));
        QCOMPARE(w.errorText(), QStringLiteral("reply body larger than 1048576 bytes"));
        // The bytes received before the bound was hit must not be left to pass for a body.
        QVERIFY(d.downloadedData().isEmpty());

        // The bound is the body's, not the download's: a body of exactly
        // that size is whole.
        m_server.setReply("/fits", HttpReply::generated(1 << 20).withoutContentLength());
        // The same downloader is used again, so this also shows that the error and the byte count
        // of the first run don't carry over.
        d.setTargetUrl(m_server.url(QStringLiteral("/fits")));
        emit d.download();
        // Two outcomes in total: the error from above and this finish.
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
        QVERIFY(checkPattern(d.downloadedData()));
        QCOMPARE(d.downloadedData().size(), 1 << 20);
    }

    void memoryBoundDefault()
    {
        FileDownloader d;
        QCOMPARE(d.maximumBodySize(), qint64(256) << 20);
        // Zero selects the default bound; it means neither "no limit" nor "no body".
        d.setMaximumBodySize(0);
        QCOMPARE(d.maximumBodySize(), FileDownloader::defaultMaximumBodySize);
    }

    // A trickle is stopped by the low-speed limit; the stall timeout alone
    // never sees a gap.
    void lowSpeedLimit_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<qint64>("rateLimit");
        QTest::addColumn<bool>("stopped");
        // At 2000 B/s the 100000 bytes would take 50 s, while data keeps trickling in all the
        // time.
        QTest::newRow("2 KB/s against 20 KB/s") << qint64(2000) << qint64(0) << true;
        QTest::newRow("fast enough") << qint64(0) << qint64(0) << false;
        QTest::newRow("own rate limit below it is not too slow")
            << qint64(0) << qint64(30000) << false;
    }
    void lowSpeedLimit()
    {
        QFETCH(qint64, rate);
        QFETCH(qint64, rateLimit);
        QFETCH(bool, stopped);
        // The smaller body keeps the rate-limited row well inside the 4 s wait: 40000 bytes at
        // 30000 B/s take about 1.3 s, where 100000 would take 3.3 s.
        HttpReply reply = HttpReply::generated(rateLimit ? 40000 : 100000);
        if (rate)
            reply.withRate(rate);
        m_server.setReply("/t", reply);
        FileDownloader d(m_server.url(QStringLiteral("/t")), path(QStringLiteral("t.bin")));
        d.setLowSpeedLimit(20000, 1);
        d.setDownloadLimit(rateLimit);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        QElapsedTimer clock;
        clock.start();
        emit d.download();
        QVERIFY(w.wait(4000));
        QCOMPARE(w.outcomes(), 1);
        if (!stopped) {
            QCOMPARE(w.finished.count(), 1);
            return;
        }
        QCOMPARE(w.errorCode(), int(FileDownloader::LowSpeedError));
        QCOMPARE(w.errorText(), QStringLiteral("download too slow"));
        // Far below the 50 s the whole body needs, so it was the limit that ended the download and
        // not the end of the data.
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFile::exists(path(QStringLiteral("t.bin.partial"))));
    }

    // A checksum text that is none is refused at once, before any request.
    void invalidChecksum_data()
    {
        QTest::addColumn<QByteArray>("md5");
        QTest::addColumn<QByteArray>("sha");
        // A SHA-256 is written as 64 hex digits and an MD5 as 32. The rows miss this by length (6,
        // 33, or an MD5 in the SHA-256 field) or by a digit outside 0-f.
        QTest::newRow("sha256 too short") << QByteArray() << QByteArray("abc123");
        QTest::newRow("sha256 with a non-hex digit") << QByteArray() << QByteArray(64, 'g');
        QTest::newRow("sha256 given as md5") << QByteArray() << patternMd5(10);
        QTest::newRow("md5 too long") << QByteArray(33, 'a') << QByteArray();
    }
    void invalidChecksum()
    {
        QFETCH(QByteArray, md5);
        QFETCH(QByteArray, sha);
        m_server.setReply("/c", HttpReply::generated(10));
        FileDownloader d(m_server.url(QStringLiteral("/c")), path(QStringLiteral("c.bin")));
        LogCapture log("nuv.download", QtWarningMsg);
        d.setFileMd5(md5);
        d.setExpectedSha256(sha);
        // Both setters ran but only one value was bad, so exactly one warning also proves that an
        // empty checksum is accepted as "none".
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().text.contains(QStringLiteral("refused")));
        Watch w(&d);
        emit d.download();
        // The setter only logs; the refusal becomes an outcome when the download is started.
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::InvalidChecksumError));
        QCOMPARE(m_server.requestCount(), 0);

        // A valid checksum (or none) lifts the refusal.
        d.setFileMd5(patternMd5(10));
        // Both fields are set again, so whichever one the row had spoiled is replaced. The MD5 is
        // that of the 10 bytes served, so the download can pass its check.
        d.setExpectedSha256(QByteArray());
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
    }

    // File downloads report their progress: at most every 100 ms while the
    // body comes, then once with the final figures before finished().
    void fileProgress_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("with a length") << false;
        QTest::newRow("chunked: total unknown") << true;
    }
    void fileProgress()
    {
        QFETCH(bool, chunked);
        const qint64 size = 120000;
        // 120000 bytes at 300000 B/s take about 0.4 s, which leaves room for several reports 100
        // ms apart.
        HttpReply reply = HttpReply::generated(size).withRate(300000);
        if (chunked)
            reply.withChunked(4096);
        m_server.setReply("/p", reply);
        FileDownloader d(m_server.url(QStringLiteral("/p")), path(QStringLiteral("p.bin")));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        QList<QPair<qint64, qint64>> figures;
        bool finalBeforeFinished = false;
        connect(&d, &FileDownloader::downloadProgress, this, [&](qint64 got, qint64 total) {
            at << clock.elapsed();
            figures << qMakePair(got, total);
        });
        // The order has to be recorded inside the slot: once the wait is over, a final report sent
        // after finished() would look the same.
        connect(&d, &FileDownloader::finished, this, [&] {
            finalBeforeFinished = !figures.isEmpty() && figures.last() == qMakePair(size, size);
        });
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        // With three reports the loop below sees two interim ones, so the gap between them is
        // compared at least once.
        QVERIFY2(figures.size() >= 3, qPrintable(QString::number(figures.size())));
        QCOMPARE(figures.last(), qMakePair(size, size));
        // Stops before the last report, which follows other rules: it may come less than 100 ms
        // after the one before, and it gives the real total even for a chunked body, where the
        // interim total is -1.
        for (int i = 0; i + 1 < figures.size(); ++i) {
            QCOMPARE(figures.at(i).second, chunked ? qint64(-1) : size);
            QVERIFY(figures.at(i).first > 0 && figures.at(i).first <= size);
            if (i > 0) {
                QVERIFY(figures.at(i).first >= figures.at(i - 1).first);
                // 99 and not 100, because the clock reads whole milliseconds and a gap may seem 1
                // ms short.
                QVERIFY2(at.at(i) - at.at(i - 1) >= 99,
                    qPrintable(QStringLiteral("%1 ms apart").arg(at.at(i) - at.at(i - 1))));
            }
        }
        QVERIFY(finalBeforeFinished);
    }

    // A resumed download counts from where it resumed, against the whole.
    void resumedProgress()
    {
        const qint64 size = 300000;
        RangeScript script(m_server, "/r",
            HttpReply::generated(size).withHeader("ETag", "\"v1\"").withDropAfter(100000),
            HttpReply::generated(size).withHeader("ETag", "\"v1\""));
        const QString location = path(QStringLiteral("r.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/r")), location);
        d.setResumeEnabled(true);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        QVERIFY(w.wait());
        // How much reached the disk before the connection dropped isn't fixed, so it is measured,
        // and the ranged reply is built from it only now.
        const qint64 kept = QFileInfo(location + QStringLiteral(".partial")).size();
        QVERIFY(kept > 0);
        // Drops the first attempt's reports, so that first() below belongs to the resumed one.
        w.progress.clear();
        // If 100000 bytes were kept, the body is the other 200000 and the header reads "bytes
        // 100000-299999/300000"; the last position is inclusive, hence size - 1. The ETag matches
        // the first reply's, marking the same version of the resource.
        script.setRanged(
            HttpReply::status(206, patternData(kept, size - kept))
                .withHeader("ETag", "\"v1\"")
                .withHeader("Content-Range",
                    "bytes " + QByteArray::number(kept) + '-' + QByteArray::number(size - 1) + '/'
                        + QByteArray::number(size))
                .withRate(400000));
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
        QVERIFY(w.progress.size() >= 2);
        // Counting only the newly received bytes would start again near zero and fail here.
        QVERIFY(w.progress.first().at(0).toLongLong() > kept);
        QCOMPARE(w.progress.first().at(1).toLongLong(), size);
        QCOMPARE(w.progress.last().at(0).toLongLong(), size);
        // The digest covers the kept part and the resumed part together, so a gap or an overlap at
        // the joint would show.
        QCOMPARE(fileMd5(location), patternMd5(size));
    }

    // Every started download ends with exactly one outcome, also an aborted
    // one followed at once by the next start.
    void abortThenDownload_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::newRow("file") << true;
        QTest::newRow("memory") << false;
    }
    void abortThenDownload()
    {
        QFETCH(bool, toFile);
        // The queued reply answers the first request and stalls after 1000 bytes, so that download
        // can't finish by itself before the abort; the second request gets "next".
        m_server.enqueueReply("/a", HttpReply::generated(100000).withStall(1000));
        m_server.setReply("/a", HttpReply::ok("next"));
        FileDownloader d(m_server.url(QStringLiteral("/a")));
        if (toFile)
            d.setFileLocation(path(QStringLiteral("a.txt")));
        Watch w(&d);
        emit d.download();
        QVERIFY(m_server.waitForRequests(1));
        // Waits until a length has been reported, so the abort hits a transfer that is under way
        // and not one still connecting.
        QTRY_VERIFY(w.length.count() > 0);
        // The test doesn't return to the event loop between abort and start, so the old download's
        // ending must neither be lost nor be counted for the new one.
        emit d.abort();
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.error.count(), 1);
        QCOMPARE(w.errorCode(), int(QNetworkReply::OperationCanceledError));
        QCOMPARE(w.finished.count(), 1);
        m_server.releaseStalls();
    }
};

NUV_TEST_MAIN_CORE(TestFileDownloaderLimits)
#include "tst_filedownloader_limits.moc"
