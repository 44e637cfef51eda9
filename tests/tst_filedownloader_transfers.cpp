// SPDX-License-Identifier: MIT
//
// FileDownloader over real time and real transfers: the one-second speed
// report period, and nginx on 127.0.0.1 for 64 MiB bodies and resuming
// against real Range, If-Range and ETag handling.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <NuvNetworkAccessManager.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace NuvTest;

class TestFileDownloaderTransfers : public DownloaderTestBase {
    Q_OBJECT
private:
    NginxServer m_nginx;

    // Starts nginx once for every row that needs it.
    bool ensureNginx()
    {
        if (m_nginx.isRunning())
            return true;
        if (!m_nginx.start()) {
            qWarning().noquote() << m_nginx.errorString();
            return false;
        }
        // createFile() hands back the digest of what it wrote, which nginxResume() uses as the
        // expected MD5, so an empty result counts as failure here.
        return !m_nginx.createFile(QStringLiteral("big.bin"), 64 << 20).isEmpty();
    }
    // The MD5 of big.bin, computed once.
    static QByteArray bigMd5()
    {
        static const QByteArray md5 = patternMd5(64 << 20);
        return md5;
    }

private slots:
    void init() { startFixture(); }
    void cleanup() { stopFixture(); }
    void cleanupTestCase() { m_nginx.stop(); }

    // The speed is reported once a second, over the time since the request.
    // A one-second coarse timer may fire up to 5% early, and the clocks
    // of the test and of the downloader start a little apart.
    void speedReportPeriodIsOneSecond()
    {
        NuvDownload::setSpeedReportPeriod(1000);
        // The stall pins the byte count: after 30000 of 100000 bytes nothing more comes, so the
        // report a second later must say exactly 30000. An unbroken body could be over before the
        // first report.
        m_server.setReply("/slow", HttpReply::generated(100000).withStall(30000));
        FileDownloader d(m_server.url(QStringLiteral("/slow")), path(QStringLiteral("slow.bin")));
        d.setCalcSpeed(true);
        Watch w(&d);
        QElapsedTimer clock;
        clock.start();
        emit d.download();
        QVERIFY(w.speed.wait(3000));
        const qint64 first = clock.elapsed();
        QVERIFY2(first >= 900 && first < 1500, qPrintable(QString::number(first)));
        // The second argument is the time covered in milliseconds, the first the bytes received in
        // it.
        const qint64 window = w.speed.first().at(1).toLongLong();
        QVERIFY2(window >= 900 && window < 1500, qPrintable(QString::number(window)));
        QCOMPARE(w.speed.first().at(0).toLongLong(), qint64(30000));
        emit d.abort();
        // The abort must have its outcome before the stall is released, or the remaining 70000
        // bytes could still arrive first.
        QVERIFY(w.wait());
        m_server.releaseStalls();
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
        // Leaves an empty file, so the size check after a successful download also proves that it
        // was replaced.
        if (existing)
            QVERIFY(QFile(location).open(QIODevice::WriteOnly));
        // Hashing 64 MiB takes time, so it is done before the download starts and its 30 s wait
        // runs.
        const QByteArray md5 = bigMd5();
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

    // A download cut off at about half continues where it stopped, with only
    // the rest transferred; a file changed on the server in between is
    // fetched anew, whole.
    void nginxResume_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("changed");
        QTest::newRow("64 MiB cut at about half, resumed") << "big.bin" << false;
        QTest::newRow("file changed between the starts: new ETag") << "changing.bin" << true;
    }
    void nginxResume()
    {
        NUV_REQUIRE_NGINX();
        QVERIFY(ensureNginx());
        QFETCH(QString, file);
        QFETCH(bool, changed);
        const qint64 size = changed ? (16 << 20) : (64 << 20);
        if (changed)
            QVERIFY(!m_nginx.createFile(file, size).isEmpty());
        const QString location = path(QStringLiteral("resumed.bin"));
        const QString partial = location + QStringLiteral(".partial");
        FileDownloader d(m_nginx.url(QLatin1Char('/') + file), location);
        d.setResumeEnabled(true);
        Watch w(&d);
        emit d.download(QNetworkRequest::AlwaysNetwork);
        // An early outcome ends the wait too, so a failed download doesn't spin for the full 20 s.
        // Half is 33554432 bytes for big.bin.
        QVERIFY(spinUntil(
            [&] { return QFileInfo(partial).size() >= size / 2 || w.outcomes() > 0; }, 20000));
        emit d.abort();
        QVERIFY(w.wait());
        QCOMPARE(w.errorCode(), int(QNetworkReply::OperationCanceledError));
        // Measured only after the abort is reported, as the partial file may grow until then. It
        // must stay below the full size, so that something is left to resume.
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY2(kept >= size / 2 && kept < size, qPrintable(QString::number(kept)));
        QVERIFY(checkPattern(readFile(partial).left(1 << 20)));

        qint64 newSize = size;
        QByteArray md5 = changed ? patternMd5(size) : bigMd5();
        if (changed) {
            // nginx builds its ETag from modification time and length, so the extra 4096 bytes
            // change it even if both writes fall within one second.
            newSize = size + 4096;
            md5 = m_nginx.createFile(file, newSize);
            QVERIFY(!md5.isEmpty());
        }
        d.setFileMd5(md5);
        emit d.download(QNetworkRequest::AlwaysNetwork);
        // Outcomes add up over both downloads: the abort was the first, this is the second.
        QVERIFY(w.waitFor(2, 30000));
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(QFileInfo(location).size(), newSize);
        QCOMPARE(fileMd5(location), md5);
        QVERIFY(!QFile::exists(partial));
        // Both rows ask for the range; the status and the bytes sent tell them apart. With
        // 40000000 bytes kept, big.bin must log 206 and 27108864, while the changed file must log
        // 200 and its whole 16781312.
        const QByteArray asked = "range=\"bytes=" + QByteArray::number(kept) + "-\"";
        const QByteArray expected = changed
            ? "GET /" + file.toLatin1() + " 200 " + QByteArray::number(newSize) + ' ' + asked
            : "GET /" + file.toLatin1() + " 206 " + QByteArray::number(size - kept) + ' ' + asked;
        // Retried, since nginx may write the log line after the client already has the whole body.
        QTRY_VERIFY2(m_nginx.accessLog().contains(expected), m_nginx.accessLog().constData());
    }

    // A server that offers HTTP/2 over TLS is still spoken to in HTTP/1.1,
    // as Qt 5 always did; the body names the protocol nginx saw.
    void tlsServerOfferingHttp2GetsHttp11()
    {
        NUV_REQUIRE_NGINX();
        NginxServer h2;
        NginxServer::Options options;
        options.tls = true;
        options.http2 = true;
        options.extraServerConfig = "location = /protocol { return 200 $server_protocol; }";
        QVERIFY2(h2.start(options), qPrintable(h2.errorString()));
        NuvNetworkAccessManager::setToleratedSslErrors({ int(QSslError::SelfSignedCertificate) });
        FileDownloader d(h2.url(QStringLiteral("/protocol")));
        Watch w(&d);
        emit d.download(QNetworkRequest::AlwaysNetwork);
        const bool ended = w.wait(5000);
        NuvNetworkAccessManager::setToleratedSslErrors({});
        QVERIFY(ended);
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(d.downloadedData(), QByteArray("HTTP/1.1"));
    }
};

NUV_TEST_MAIN_CORE(TestFileDownloaderTransfers)
#include "tst_filedownloader_transfers.moc"
