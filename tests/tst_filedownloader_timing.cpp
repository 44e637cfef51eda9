// SPDX-License-Identifier: MIT
//
// FileDownloader where time is the behaviour: the rate limit, the speed
// report period and the stall timeout, against the scripted test server on
// 127.0.0.1. Wide bands: the machine may be busy.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>

using namespace NuvTest;

class TestFileDownloaderTiming : public DownloaderTestBase {
    Q_OBJECT
private slots:
    void init() { startFixture(); }
    void cleanup() { stopFixture(); }

    // The pace holds to the end of the body (the last buffer included);
    // a negative limit means no limit. Wide bands: timing is the behaviour.
    void rateLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("seconds"); // 0: just completes
        QTest::newRow("200000 B/s, memory") << qint64(200000) << qint64(200000) << 1.0;
        QTest::newRow("10 B/s: below a byte per read step") << qint64(10) << qint64(10) << 1.0;
        QTest::newRow("negative means none") << qint64(-100) << qint64(3000000) << 0.0;
        QTest::newRow("largest limit")
            << std::numeric_limits<qint64>::max() << qint64(3000000) << 0.0;
    }
    void rateLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, size);
        QFETCH(double, seconds);
        m_server.setReply("/paced", HttpReply::generated(size));
        FileDownloader d(m_server.url(QStringLiteral("/paced")));
        d.setDownloadLimit(limit);
        // Reports of at least four bytes at 10 B/s keep the rates exact enough.
        NuvDownload::setSpeedReportPeriod(400);
        d.setCalcSpeed(true);
        Watch w(&d);
        QElapsedTimer clock;
        clock.start();
        emit d.download();
        QVERIFY(w.wait(20000));
        const double elapsed = clock.elapsed() / 1000.0;
        QCOMPARE(w.finished.count(), 1);
        QVERIFY(checkPattern(d.downloadedData()));
        QCOMPARE(d.downloadedData().size(), int(size));
        if (seconds > 0) {
            QVERIFY2(elapsed > seconds * 0.75 && elapsed < seconds * 1.25,
                qPrintable(QStringLiteral("took %1 s").arg(elapsed)));
            // Speed reports every period near the limit, then silence.
            QVERIFY(w.speed.count() >= 2);
            for (const QList<QVariant> &s : qAsConst(w.speed)) {
                const double rate = s.at(0).toDouble() * 1000.0 / s.at(1).toDouble();
                QVERIFY2(rate > limit * 0.6 && rate < limit * 1.4,
                    qPrintable(QStringLiteral("%1 B/s").arg(rate)));
            }
            const int reports = w.speed.count();
            waitPeriods(1.2);
            QCOMPARE(w.speed.count(), reports);
        }
    }

    // Silence ends a download; a paced read is no silence.
    void stallTimeout_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("nothing after the headers")
            << HttpReply::generated(100000).withStall(0) << qint64(0) << false << true;
        QTest::newRow("stopped mid-body")
            << HttpReply::generated(100000).withStall(30000) << qint64(0) << false << true;
        QTest::newRow("stopped mid-body, resuming on")
            << HttpReply::generated(100000).withHeader("ETag", "\"s\"").withStall(30000)
            << qint64(0) << true << true;
        QTest::newRow("rate-limited pauses longer than the timeout")
            << HttpReply::generated(3) << qint64(8) << false << false;
    }
    void stallTimeout()
    {
        QFETCH(HttpReply, reply);
        QFETCH(qint64, limit);
        QFETCH(bool, resume);
        QFETCH(bool, stalls);
        const int timeout = 100;
        m_server.setReply("/quiet", reply);
        const QString location = path(QStringLiteral("quiet.bin"));
        const QString partial = location + QStringLiteral(".partial");
        FileDownloader d(m_server.url(QStringLiteral("/quiet")), location);
        d.setStallTimeout(timeout);
        d.setDownloadLimit(limit);
        d.setResumeEnabled(resume);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        QElapsedTimer clock;
        clock.start();
        emit d.download();
        QVERIFY(w.wait(5000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(w.outcomes(), 1);
        m_server.releaseStalls();
        if (!stalls) {
            QCOMPARE(w.finished.count(), 1);
            // A byte every 125 ms: each pause is longer than the timeout.
            QVERIFY2(elapsed >= 300, qPrintable(QString::number(elapsed)));
            QCOMPARE(fileMd5(location), patternMd5(3));
            return;
        }
        QCOMPARE(w.errorCode(), int(FileDownloader::StallTimeoutError));
        QCOMPARE(w.errorText(), QStringLiteral("download stalled"));
        // Qt's timers may fire up to 5% early.
        QVERIFY2(elapsed >= timeout * 0.9 && elapsed < timeout + 1000,
            qPrintable(QString::number(elapsed)));
        QVERIFY(log.contains(QStringLiteral("no data for 100 ms:")));
        QVERIFY(!QFile::exists(location));
        if (resume)
            QCOMPARE(QFileInfo(partial).size(), qint64(30000));
        else
            QVERIFY(!QFile::exists(partial));
    }

    // The default never lets a download hang; 0 turns the timeout off.
    void stallTimeoutDefault()
    {
        FileDownloader d;
        QCOMPARE(d.stallTimeout(), 60000);
        d.setStallTimeout(0);
        m_server.setReply("/quiet", HttpReply::generated(100).withStall(10, 150));
        d.setTargetUrl(m_server.url(QStringLiteral("/quiet")));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(5000));
        QCOMPARE(w.finished.count(), 1);
    }
};

NUV_TEST_MAIN_CORE(TestFileDownloaderTiming)
#include "tst_filedownloader_timing.moc"
