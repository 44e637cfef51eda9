// SPDX-License-Identifier: MIT
//
// FileDownloader reports success only for the server's whole, current file
// of one version, and touches nothing outside its target: the HTTP disk
// cache, range replies that do not continue the partial file, a hostile
// resume record, links and FIFOs beside the target, and two downloads of one
// location. Against the scripted test server on 127.0.0.1.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <HttpClient.h>
#include <NuvNetworkAccessManager.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDiskCache>

#include <algorithm>

#include <sys/stat.h>

using namespace NuvTest;

namespace {

// QLocale::c() keeps the day and month names English whatever the system locale is, and toUTC()
// comes first because GMT is literal text in the format. A local time formatted without it would
// be wrong by the zone's offset.
QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c()
        .toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// Whether the library's disk cache holds an entry for @p url.
bool cached(const QUrl &url)
{
    // A second QNetworkDiskCache on the library's directory reads what is on disk, independent of
    // the instance that wrote it. metaData() returns an invalid object for a URL without an entry,
    // so a missing entry reads as false.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(NuvNetworkAccessManager::getCacheDirectory());
    return cache.metaData(url).isValid();
}

// Builds a Content-Range value. The last position is inclusive, so callers pass size - 1:
// range(500000, 1048575, 1048576) gives "bytes 500000-1048575/1048576", which covers 548576 bytes.
QByteArray range(qint64 first, qint64 last, qint64 total)
{
    return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
        + QByteArray::number(total);
}

// WriteOnly truncates, so the file holds exactly these bytes, and closing it on return flushes
// them before the downloader looks. A failing QVERIFY or QCOMPARE here returns from this helper
// only: the failure is recorded, but the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

// The usual shape of a test: script a reply in m_server, attach a Watch to the downloader, start
// it by emitting download(), then check the outcome, the number of requests the server saw and the
// files on disk. The Watch must exist before the emit, and its counts add up over all downloads of
// the same object, so waitFor(2) means the second outcome in total.
class TestFileDownloaderIntegrity : public DownloaderTestBase {
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() around each data row too, so the rows of one table share
    // neither server state nor cache entries.
    void init()
    {
        startFixture();
        // Each test starts from an empty disk cache.
        QDir(NuvNetworkAccessManager::getCacheDirectory()).removeRecursively();
    }
    void cleanup() { stopFixture(); }

    // A file changed on the server is downloaded again, never served from
    // the cache as fresh by heuristic (Last-Modified a day ago).
    void changedFileIsFetchedAgain()
    {
        // With no Cache-Control or Expires, a cache may derive a lifetime from the age of the
        // file, commonly a tenth of it. One day gives about 2.4 hours, so the second download,
        // moments later, would count as a fresh hit.
        const QByteArray modified = httpDate(QDateTime::currentDateTimeUtc().addDays(-1));
        const QByteArray now = httpDate(QDateTime::currentDateTimeUtc());
        m_server.setReply("/release.json",
            HttpReply::ok(R"({"version":1})", "application/json")
                .withHeader("Date", now)
                .withHeader("Last-Modified", modified));
        const QString location = path(QStringLiteral("release.json"));
        FileDownloader d(m_server.url(QStringLiteral("/release.json")), location);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);

        // The new body has the same length and the same Last-Modified as the old one, so only the
        // bytes tell the two versions apart.
        const QByteArray v2 = R"({"version":2})";
        m_server.setReply("/release.json",
            HttpReply::ok(v2, "application/json").withHeader("Last-Modified", modified));
        // The checksum is set only now, since it fits version 2 alone. Were version 1 served from
        // the cache, the second outcome would be an error and finished would stay at 1.
        d.setExpectedSha256(sha256(v2));
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 2);
        // Two requests for two downloads show that neither was answered locally.
        QCOMPARE(m_server.requestCount(), 2);
        QCOMPARE(readFile(location), v2);
        QVERIFY(!cached(d.targetUrl()));
    }

    // An API request left the gzip form of a URL in the cache; a download of
    // the same URL gets the file itself from the server.
    void compressedEntryIsNotTheFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("FileDownloader into a file") << "file";
        QTest::newRow("FileDownloader into memory") << "memory";
        QTest::newRow("FileDownloader asking for PreferCache") << "prefer cache";
        QTest::newRow("HttpClient::download") << "client";
    }
    void compressedEntryIsNotTheFile()
    {
        QFETCH(QString, how);
        // Both forms stand for the same 1000 zero bytes, so a wrong result can only come from the
        // encoding or from the cache.
        const QByteArray plain(1000, '\0');
        // The reply depends on Accept-Encoding, so the API request stores the gzip form while a
        // request for identity gets the plain one. The max-age of one day keeps the stored entry
        // fresh for the whole test. The body is captured by value because the handler stays in the
        // server after this function's locals are gone.
        m_server.setHandler([plain](const HttpRequestRecord &r) -> std::optional<HttpReply> {
            HttpReply reply = r.header("Accept-Encoding").contains("gzip")
                ? HttpReply::gzipBomb(plain.size())
                : HttpReply::ok(plain, "application/octet-stream");
            return reply.withHeader("Cache-Control", "max-age=86400");
        });
        const QUrl url = m_server.url(QStringLiteral("/data.bin"));
        bool apiDone = false;
        HttpClient api(url.toString());
        api.complete([&](QSharedPointer<ResponsePod>) { apiDone = true; }).get();
        QVERIFY(spinUntil([&] { return apiDone; }, 5000));
        // Precondition of the test: without a stored entry the download would go to the server
        // anyway and the checks below would prove nothing.
        QVERIFY(cached(url));
        // The count is taken after the API request, so the check at the end sees only what the
        // download itself adds.
        const int before = m_server.requestCount();

        const QString location = path(QStringLiteral("data.bin"));
        if (how == QLatin1String("client")) {
            bool done = false;
            HttpClient client(url.toString());
            client.complete([&](QSharedPointer<ResponsePod>) { done = true; }).download(location);
            QVERIFY(spinUntil([&] { return done; }, 5000));
            QCOMPARE(readFile(location), plain);
        } else {
            FileDownloader d(url);
            // Without a file location the result stays in memory and is read through
            // downloadedData().
            if (how != QLatin1String("memory"))
                d.setFileLocation(location);
            Watch w(&d);
            // PreferCache would normally accept the fresh entry. This row must still reach the
            // server, because the entry was made for another Accept-Encoding.
            emit d.download(how == QLatin1String("prefer cache") ? QNetworkRequest::PreferCache
                                                                 : QNetworkRequest::PreferNetwork);
            QVERIFY(w.wait());
            QCOMPARE(w.finished.count(), 1);
            QCOMPARE(
                how == QLatin1String("memory") ? d.downloadedData() : readFile(location), plain);
        }
        // Exactly one more request, and one that asked for identity: the bytes are neither taken
        // from the cache nor a decoded gzip stream.
        QCOMPARE(m_server.requestCount(), before + 1);
        QCOMPARE(m_server.lastRequest().header("Accept-Encoding"), QByteArray("identity"));
    }

    // A download is not stored in the cache a second time; one that asks for
    // the cache is, and an entry that fails the checksum is removed.
    void checksumFailureRemovesEntry()
    {
        // The second pattern starts at another offset, so the versions have equal length and only
        // the checksum can tell them apart.
        const QByteArray v1 = patternData(0, 20000);
        const QByteArray v2 = patternData(5, 20000);
        m_server.setReply("/c.bin",
            HttpReply::ok(v1, "application/octet-stream")
                .withHeader("Cache-Control", "max-age=86400"));
        const QString location = path(QStringLiteral("c.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/c.bin")), location);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QVERIFY(!cached(d.targetUrl()));
        // The first download left no entry, so this one goes to the server as well, and its reply
        // is the one that gets stored.
        emit d.download(QNetworkRequest::PreferCache);
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 2);
        QVERIFY(cached(d.targetUrl()));

        // Changed on the server; the cache still holds v1.
        m_server.setReply("/c.bin", HttpReply::ok(v2, "application/octet-stream"));
        // Version 1 is still fresh in the cache under its max-age, so the next PreferCache
        // download is answered from there and fails against the checksum of version 2.
        d.setExpectedSha256(sha256(v2));
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download(QNetworkRequest::PreferCache);
        QVERIFY(w.waitFor(3));
        QCOMPARE(w.errorCode(), int(FileDownloader::ChecksumMismatchError));
        QCOMPARE(readFile(location), v1);
        // The same call as before now succeeds, which it can only do if the failed entry is gone;
        // otherwise version 1 would come back each time.
        emit d.download(QNetworkRequest::PreferCache);
        QVERIFY(w.waitFor(4));
        QCOMPARE(w.finished.count(), 3);
        QCOMPARE(readFile(location), v2);
        // Four downloads but three requests: the plain one, the PreferCache one that filled the
        // cache, and the last one. The download that failed its checksum was served from the
        // cache.
        QCOMPARE(m_server.requestCount(), 3);
    }

    // The second start of a broken download gets a range reply that must
    // not be appended; the previous file at the location stays on failure.
    void badRangeReplies_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("errorCode"); // -1: success with the new version
        QTest::newRow("206 of another version (server ignores If-Range)") << "other etag" << -1;
        QTest::newRow("206 of another Last-Modified") << "other date" << -1;
        QTest::newRow("206 without a validator") << "no validator" << -1;
        QTest::newRow("206 body longer than its range")
            << "long" << int(FileDownloader::PartialReplyError);
        // Qt reports a body cut short now as an error, now as complete (see
        // testhttpserver.h); the length check catches the second.
        QTest::newRow("206 body shorter than its range, connection closed")
            << "short" << int(QNetworkReply::RemoteHostClosedError);
    }
    void badRangeReplies()
    {
        QFETCH(QString, answer);
        QFETCH(int, errorCode);
        const qint64 size = 300000;
        // One row exercises Last-Modified as the validator and the others the ETag, so the header
        // name and both version values are chosen together.
        const bool byDate = answer == QLatin1String("other date");
        const QByteArray header = byDate ? "Last-Modified" : "ETag";
        const QByteArray v1 = byDate ? "Tue, 01 Dec 2026 10:00:00 GMT" : "\"v1\"";
        const QByteArray v2 = byDate ? "Wed, 02 Dec 2026 10:00:00 GMT" : "\"v2\"";
        const QString location = path(QStringLiteral("r.bin"));
        const QString partial = location + QStringLiteral(".partial");
        writeFile(location, "previous");
        const QByteArray newFile = patternData(7, size);
        // The first request gets version 1 and loses the connection after 100000 bytes, which
        // leaves a partial file. A later request for the whole file gets version 2; the answer to
        // a request with a Range is set further down.
        RangeScript script(m_server, "/r",
            HttpReply::generated(size).withHeader(header, v1).withDropAfter(100000),
            HttpReply::ok(newFile, "application/octet-stream").withHeader(header, v2));
        FileDownloader d(m_server.url(QStringLiteral("/r")), location);
        d.setResumeEnabled(true);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        QVERIFY(w.wait());
        // How much reached the disk before the drop is not fixed, so the size is measured and the
        // range replies are built from it. With 100000 bytes kept, the range is
        // 100000-299999/300000.
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY(kept > 0);

        HttpReply second;
        if (answer == QLatin1String("long")) {
            // The headers fit the kept part, but the body runs 5000 bytes past the announced
            // range: with 100000 kept, 205000 bytes for a range of 200000.
            second = HttpReply::status(206, patternData(kept, size - kept + 5000))
                         .withHeader(header, v1)
                         .withHeader("Content-Range", range(kept, size - 1, size));
        } else if (answer == QLatin1String("short")) {
            // Headers and body agree here, but the connection closes after 1000 bytes of the body.
            second = HttpReply::status(206, patternData(kept, size - kept))
                         .withHeader(header, v1)
                         .withHeader("Content-Range", range(kept, size - 1, size))
                         .withDropAfter(1000);
        } else {
            // The range itself is right and the total length would come out as 300000, yet the
            // bytes belong to version 2. Appending them would join the head of one version to the
            // tail of another, and only the validator, or its absence, reveals that.
            second = HttpReply::status(206, newFile.mid(int(kept)))
                         .withHeader("Content-Range", range(kept, size - 1, size));
            if (answer != QLatin1String("no validator"))
                second.withHeader(header, v2);
        }
        script.setRanged(second);
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.outcomes(), 2);
        // On success the second start makes two requests: one with a Range, whose reply is
        // rejected, then one for the whole file. Both belong to one download, so there are two
        // outcomes in total and the last request carries no Range.
        if (errorCode < 0) {
            QCOMPARE(w.finished.count(), 1);
            QVERIFY(readFile(location) == newFile);
            QVERIFY(!m_server.lastRequest().hasHeader("Range"));
        } else {
            QCOMPARE(w.error.count(), 2);
            const int code = w.error.last().at(0).toInt();
            // The short body may end in either error. If the length check caught it, the text is
            // compared instead of the code, since the table names only the network error.
            if (answer == QLatin1String("short") && code == FileDownloader::PartialReplyError)
                QCOMPARE(
                    w.error.last().at(1).toString(), QStringLiteral("unexpected partial reply"));
            else
                QCOMPARE(code, errorCode);
            // Two failed downloads have passed by now, and the file from before is untouched.
            QCOMPARE(readFile(location), QByteArray("previous"));
        }
    }

    // The checksums of a resumed download cover the part kept from before
    // as well as the rest.
    void resumedChecksums_data()
    {
        QTest::addColumn<bool>("sha");
        QTest::addColumn<bool>("damageKeptPart");
        QTest::newRow("md5 over both parts") << false << false;
        QTest::newRow("sha256 over both parts") << true << false;
        QTest::newRow("kept part damaged: md5 mismatch") << false << true;
        QTest::newRow("kept part damaged: sha256 mismatch") << true << true;
    }
    void resumedChecksums()
    {
        QFETCH(bool, sha);
        QFETCH(bool, damageKeptPart);
        const qint64 size = 300000;
        const QString location = path(QStringLiteral("k.bin"));
        const QString partial = location + QStringLiteral(".partial");
        RangeScript script(m_server, "/k",
            HttpReply::generated(size).withHeader("ETag", "\"v1\"").withDropAfter(100000),
            HttpReply::generated(size).withHeader("ETag", "\"v1\""));
        FileDownloader d(m_server.url(QStringLiteral("/k")), location);
        d.setResumeEnabled(true);
        if (sha)
            d.setExpectedSha256(sha256(patternData(0, size)));
        else
            d.setFileMd5(patternMd5(size));
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        QVERIFY(w.wait());
        const qint64 kept = QFileInfo(partial).size();
        // The damage below goes to offset 10, which must lie within the kept part.
        QVERIFY(kept > 10);
        if (damageKeptPart) {
            // ReadWrite keeps the other bytes, where WriteOnly would truncate. The length stays
            // the same, so the download still resumes and only a checksum over the kept part can
            // notice the change.
            QFile f(partial);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(10));
            QCOMPARE(f.write("X"), qint64(1));
        }
        script.setRanged(HttpReply::status(206, patternData(kept, size - kept))
                             .withHeader("ETag", "\"v1\"")
                             .withHeader("Content-Range", range(kept, size - 1, size)));
        emit d.download();
        QVERIFY(w.waitFor(2));
        // Without this check a silent restart from zero would also give the right checksum, and
        // the test would pass without any resume.
        const QList<HttpRequestRecord> asked = m_server.requests();
        QVERIFY(std::any_of(asked.begin(), asked.end(),
            [](const HttpRequestRecord &r) { return r.hasHeader("Range"); }));
        if (damageKeptPart) {
            QCOMPARE(w.error.last().at(0).toInt(), int(FileDownloader::ChecksumMismatchError));
            // The assembled file never reaches the location when its checksum fails.
            QVERIFY(!QFile::exists(location));
            return;
        }
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(fileMd5(location), patternMd5(size));
    }

    // A partial reply to a request for the whole file is an error.
    void partialReplyToWholeRequest_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::newRow("file") << true;
        QTest::newRow("memory") << false;
    }
    void partialReplyToWholeRequest()
    {
        QFETCH(bool, toFile);
        const qint64 total = 1048576;
        // The reply is consistent in itself, 548576 bytes from offset 500000 to the end, but
        // nobody asked for a range. Taken as the whole file it would lack its first 500000 bytes.
        m_server.setReply("/p",
            HttpReply::status(206, patternData(500000, total - 500000))
                .withHeader("Content-Range", range(500000, total - 1, total)));
        const QString location = path(QStringLiteral("p.bin"));
        // The file is written in the memory row too, where it shows that a download without a
        // location leaves the disk alone.
        writeFile(location, "previous");
        FileDownloader d(m_server.url(QStringLiteral("/p")));
        if (toFile)
            d.setFileLocation(location);
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::PartialReplyError));
        QCOMPARE(w.errorText(), QStringLiteral("unexpected partial reply"));
        QCOMPARE(readFile(location), QByteArray("previous"));
        QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
        QVERIFY(d.downloadedData().isEmpty());
    }

    // What comes from the resume record is input like any other: a record
    // that fails is void, and the download asks for the whole file.
    void hostileResumeRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("header line in the ETag") << "inject";
        QTest::newRow("NUL in the ETag") << "nul";
        QTest::newRow("an ETag of 10 KiB") << "long";
        QTest::newRow("total of 1e300") << "huge total";
        QTest::newRow("record is a FIFO") << "fifo";
        QTest::newRow("record is a link to a device") << "device";
    }
    void hostileResumeRecord()
    {
        QFETCH(QString, record);
        const QString location = path(QStringLiteral("h.bin"));
        const QString meta = location + QStringLiteral(".partial.meta");
        const QUrl url = m_server.url(QStringLiteral("/h"));
        // The first 1000 of 5000 correct bytes: with a valid record beside them this would be a
        // normal resume, so the record alone decides whether a Range is sent.
        writeFile(location + QStringLiteral(".partial"), patternData(0, 1000));
        // A complete, matching record comes first, and each row then spoils one thing, so a
        // rejection can be traced to that one field.
        QJsonObject info;
        info.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
        info.insert(QStringLiteral("etag"), QStringLiteral("\"v1\""));
        info.insert(QStringLiteral("lastModified"), QString());
        info.insert(QStringLiteral("total"), 5000.0);
        // Copied into If-Range as it stands, the line break would end that header and make
        // X-Injected a header of its own.
        if (record == QLatin1String("inject"))
            info.insert(QStringLiteral("etag"), QStringLiteral("\"v1\"\r\nX-Injected: yes"));
        else if (record == QLatin1String("nul"))
            info.insert(QStringLiteral("etag"), QStringLiteral("\"v1\"") + QChar(0));
        else if (record == QLatin1String("long"))
            info.insert(QStringLiteral("etag"), QString(10240, QLatin1Char('a')));
        else if (record == QLatin1String("huge total"))
            info.insert(QStringLiteral("total"), 1e300);
        // These two rows replace the record by something that is no regular file. Opening a FIFO
        // for reading normally blocks until a writer appears, and /dev/zero has no end, so a plain
        // read of the whole record would not return.
        if (record == QLatin1String("fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(meta).constData(), 0600), 0);
        else if (record == QLatin1String("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), meta));
        else
            writeFile(meta, QJsonDocument(info).toJson());
        m_server.setReply("/h", HttpReply::generated(5000).withHeader("ETag", "\"v1\""));
        FileDownloader d(url, location);
        d.setResumeEnabled(true);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(3000));
        QCOMPARE(w.finished.count(), 1);
        // A single request without a Range shows that the record was dropped before anything was
        // sent, not after a failed attempt to resume.
        QCOMPARE(m_server.requestCount(), 1);
        const HttpRequestRecord asked = m_server.request(0);
        QVERIFY(!asked.hasHeader("X-Injected"));
        QVERIFY(!asked.hasHeader("Range"));
        QVERIFY(!asked.hasHeader("If-Range"));
        QCOMPARE(fileMd5(location), patternMd5(5000));
    }

    // A local user who can write to the download folder puts links and
    // FIFOs where the downloader's own files go; nothing outside changes.
    void linksBesideTheTarget_data()
    {
        QTest::addColumn<QString>("trap");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<int>("errorCode"); // -1: success
        // The refused rows all trap the partial file, which the download cannot do without. The
        // record only serves a later resume, so a link in its place still lets the download
        // succeed.
        const int refused = int(FileDownloader::LocationNotFileError);
        QTest::newRow("partial file is a link outside") << "partial link" << false << refused;
        QTest::newRow("partial file is a link outside, resuming")
            << "partial link" << true << refused;
        QTest::newRow("partial file is a link to a device") << "partial device" << false << refused;
        QTest::newRow("partial file is a FIFO") << "partial fifo" << false << refused;
        QTest::newRow("record is a link outside") << "meta link" << true << -1;
    }
    void linksBesideTheTarget()
    {
        QFETCH(QString, trap);
        QFETCH(bool, resume);
        QFETCH(int, errorCode);
        const QString location = path(QStringLiteral("t.bin"));
        const QString partial = location + QStringLiteral(".partial");
        const QString meta = location + QStringLiteral(".partial.meta");
        const QString outside = path(QStringLiteral("outside.txt"));
        const QUrl url = m_server.url(QStringLiteral("/t"));
        // Known content in a file that the links point to; any write or truncation through a link
        // would show up in it.
        writeFile(outside, "precious");
        if (trap == QLatin1String("partial link"))
            QVERIFY(QFile::link(outside, partial));
        else if (trap == QLatin1String("partial device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), partial));
        else if (trap == QLatin1String("partial fifo"))
            QCOMPARE(mkfifo(QFile::encodeName(partial).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(outside, meta));
        // A matching record gives the downloader a reason to continue the partial file. Through
        // the link it appears to hold 8 of 5000 bytes, so a resume that followed the link would
        // append to the outside file.
        if (resume && trap == QLatin1String("partial link")) {
            QJsonObject info;
            info.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
            info.insert(QStringLiteral("etag"), QStringLiteral("\"v1\""));
            info.insert(QStringLiteral("total"), 5000.0);
            writeFile(meta, QJsonDocument(info).toJson());
        }
        m_server.setReply("/t", HttpReply::generated(5000).withHeader("ETag", "\"v1\""));
        FileDownloader d(url, location);
        d.setResumeEnabled(resume);
        d.setExpectedSha256(sha256(patternData(0, 5000)));
        Watch w(&d);
        LogCapture log("nuv.download", QtWarningMsg);
        emit d.download();
        QVERIFY(w.wait(3000));
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(readFile(outside), QByteArray("precious"));
        // Renaming a partial file that is itself a link would leave a link at the target, so the
        // location is checked in the failing rows as well.
        QVERIFY(!QFileInfo(location).isSymLink());
        if (errorCode >= 0) {
            QCOMPARE(w.errorCode(), errorCode);
            // The refusal comes before any network traffic.
            QCOMPARE(m_server.requestCount(), 0);
            QVERIFY(!QFile::exists(location));
            return;
        }
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(fileMd5(location), patternMd5(5000));
    }

    // Two downloads of one location: the second is refused while the first
    // runs, and the first ends with its own bytes.
    void twoDownloadsOfOneLocation()
    {
        // The stall holds the first download after 1000 bytes until releaseStalls(), which keeps
        // it running for as long as the second one needs to be refused.
        m_server.setReply("/one", HttpReply::generated(200000).withStall(1000));
        m_server.setReply(
            "/two", HttpReply::ok(patternData(3, 200000), "application/octet-stream"));
        const QString location = path(QStringLiteral("same.bin"));
        FileDownloader first(m_server.url(QStringLiteral("/one")), location);
        FileDownloader second(m_server.url(QStringLiteral("/two")), location);
        Watch w1(&first);
        Watch w2(&second);
        LogCapture log("nuv.download", QtWarningMsg);
        emit first.download();
        // Waits until the first 1000 bytes are on disk, so the partial file is certainly in use
        // when the second download starts. QTRY_COMPARE keeps the event loop running meanwhile,
        // without which nothing would arrive.
        QTRY_COMPARE(QFileInfo(location + QStringLiteral(".partial")).size(), qint64(1000));
        emit second.download();
        QVERIFY(w2.wait());
        QCOMPARE(w2.errorCode(), int(FileDownloader::PartialFileBusyError));
        QCOMPARE(w2.errorText(), QStringLiteral("partial file in use"));
        m_server.releaseStalls();
        QVERIFY(w1.wait());
        QCOMPARE(w1.finished.count(), 1);
        QCOMPARE(fileMd5(location), patternMd5(200000));
        // Only the first download reached the server; the second was refused without a request.
        QCOMPARE(m_server.requestCount(), 1);

        // Once the first is done, the location is free again.
        emit second.download();
        // The busy error was the first outcome of this object, so the success is its second. Its
        // bytes then replace the file that the first download left.
        QVERIFY(w2.waitFor(2));
        QCOMPARE(w2.finished.count(), 1);
        QVERIFY(readFile(location) == patternData(3, 200000));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below,
// after the class definition.
NUV_TEST_MAIN_CORE(TestFileDownloaderIntegrity)
#include "tst_filedownloader_integrity.moc"
