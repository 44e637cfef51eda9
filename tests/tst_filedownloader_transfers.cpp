// SPDX-License-Identifier: MIT
//
// FileDownloader where time is the behaviour (the rate limit, the speed
// report period, the stall timeout) and real transfers from nginx on
// 127.0.0.1 (64 MiB bodies, resuming with real Range and ETag handling).
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>

using namespace NuvTest;

class TestFileDownloaderTransfers : public QObject {
    Q_OBJECT
private:
    TestHttpServer m_server;
    NginxServer m_nginx;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Starts nginx once for every row that needs it.
    bool ensureNginx()
    {
        if (m_nginx.isRunning())
            return true;
        if (!m_nginx.start()) {
            qWarning().noquote() << m_nginx.errorString();
            return false;
        }
        return !m_nginx.createFile(QStringLiteral("big.bin"), 64 << 20).isEmpty();
    }

private slots:
    void init()
    {
        NuvDownload::setSpeedReportPeriod(50);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        m_server.stop();
        m_dir.reset();
    }
    void cleanupTestCase() { m_nginx.stop(); }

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
            waitPeriods(1.5);
            QCOMPARE(w.speed.count(), reports);
        }
    }

    // Real transfers from nginx.
    void nginx_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<bool>("existing");
        QTest::newRow("64 MiB into a file") << "/big.bin" << true << false;
        QTest::newRow("64 MiB into memory") << "/big.bin" << false << false;
        QTest::newRow("file at the location before") << "/big.bin" << true << true;
        QTest::newRow("404") << "/missing.bin" << true << true;
    }
    void nginx()
    {
        NUV_REQUIRE_NGINX();
        QVERIFY(ensureNginx());
        QFETCH(QString, target);
        QFETCH(bool, toFile);
        QFETCH(bool, existing);
        const QString location = path(QStringLiteral("big.bin"));
        if (existing)
            QVERIFY(QFile(location).open(QIODevice::WriteOnly));
        const QByteArray md5 = patternMd5(64 << 20);
        FileDownloader d(m_nginx.url(target));
        if (toFile)
            d.setFileLocation(location);
        d.setFileMd5(md5);
        Watch w(&d);
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QVERIFY(w.wait(30000));
        QCOMPARE(w.outcomes(), 1);
        if (target == QLatin1String("/missing.bin")) {
            QCOMPARE(w.errorCode(), int(QNetworkReply::ContentNotFoundError));
            // What was there before stays.
            QVERIFY(QFileInfo(location).isFile());
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
            return;
        }
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.length.first().at(0).toULongLong(), qulonglong(64 << 20));
        if (toFile) {
            QCOMPARE(QFileInfo(location).size(), qint64(64 << 20));
            QCOMPARE(fileMd5(location), md5);
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
        } else {
            QCOMPARE(d.downloadedData().size(), 64 << 20);
            QVERIFY(checkPattern(d.downloadedData()));
        }
    }
};

NUV_TEST_MAIN_CORE(TestFileDownloaderTransfers)
#include "tst_filedownloader_transfers.moc"
