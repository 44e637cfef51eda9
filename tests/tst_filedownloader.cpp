// SPDX-License-Identifier: MIT
//
// FileDownloader against real servers on 127.0.0.1: the scripted test server
// for replies and faults, nginx for real transfers.
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "testcert.h"
#include "testhttpserver.h"

#include <FileDownloader.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <limits>

#include <unistd.h>

using namespace NuvTest;

namespace {

// Every outcome and report of one downloader.
struct Watch {
    explicit Watch(FileDownloader *d)
        : finished(d, &FileDownloader::finished)
        , error(d, &FileDownloader::error)
        , length(d, &FileDownloader::contentLengthChanged)
        , progress(d, &FileDownloader::downloadProgress)
        , speed(d, &FileDownloader::downloadSpeed)
        , ssl(d, &FileDownloader::signalUnexpectedSslError)
    {
        QObject::connect(
            d, &FileDownloader::signalLogResponse, d, [this](int code, bool, const QUrl &url) {
                codes << code;
                urls << url;
            });
    }
    // Waits for an outcome, then a little longer so that a second one shows.
    bool wait(int ms = 20000)
    {
        const bool got = QTest::qWaitFor([this] { return outcomes() > 0; }, ms);
        QTest::qWait(100);
        return got;
    }
    int outcomes() const { return finished.count() + error.count(); }
    int errorCode() const { return error.isEmpty() ? -1 : error.first().at(0).toInt(); }
    QString errorText() const
    {
        return error.isEmpty() ? QString() : error.first().at(1).toString();
    }

    QSignalSpy finished, error, length, progress, speed, ssl;
    QList<int> codes;
    QList<QUrl> urls;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects the debug lines of the downloader while it lives.
class DebugLog {
public:
    DebugLog()
    {
        s_lines.clear();
        s_previousFilter = QLoggingCategory::installFilter(&filter);
        s_previousHandler = qInstallMessageHandler(&handler);
    }
    ~DebugLog()
    {
        qInstallMessageHandler(s_previousHandler);
        QLoggingCategory::installFilter(s_previousFilter);
    }
    bool contains(const QString &a, const QString &b) const
    {
        for (const QString &line : qAsConst(s_lines)) {
            if (line.contains(a) && line.contains(b))
                return true;
        }
        return false;
    }

private:
    static void filter(QLoggingCategory *category)
    {
        if (s_previousFilter)
            s_previousFilter(category);
        if (qstrcmp(category->categoryName(), "nuv.download") == 0)
            category->setEnabled(QtDebugMsg, true);
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (qstrcmp(context.category, "nuv.download") == 0)
            s_lines << msg;
        else if (s_previousHandler)
            s_previousHandler(type, context, msg);
    }
    static inline QStringList s_lines;
    static inline QLoggingCategory::CategoryFilter s_previousFilter = nullptr;
    static inline QtMessageHandler s_previousHandler = nullptr;
};

} // namespace

class TestFileDownloader : public QObject {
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

        if (errorCode >= 0) {
            QCOMPARE(w.errorCode(), errorCode);
            QCOMPARE(w.errorText(), QStringLiteral("Network error: %1").arg(errorCode));
            QCOMPARE(d.errorString(), w.errorText());
            QVERIFY(!QFile::exists(location));
            return;
        }
        if (reply.statusCode == 308)
            body = reply.body;
        QCOMPARE(w.codes, QList<int> { reply.statusCode });
        QCOMPARE(w.length.count(), hasLength ? 1 : 0);
        if (hasLength)
            QCOMPARE(w.length.first().at(0).toULongLong(), qulonglong(body.size()));
        if (toFile) {
            QVERIFY(readFile(location) == body);
            QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
            QVERIFY(d.downloadedData().isEmpty());
            QVERIFY(w.progress.isEmpty());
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
        QTest::qWait(1200);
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
        m_server.addRedirectChain({ "/a", "/b", "/c", "/end" }, code, HttpReply::ok("the end"));
        FileDownloader d(m_server.url(QStringLiteral("/a")));
        Watch w(&d);
        DebugLog log;
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.error.count(), 0);
        QCOMPARE(d.downloadedData(), QByteArray("the end"));
        QCOMPARE(w.codes, (QList<int> { code, code, code, 200 }));
        QCOMPARE(d.targetUrl(), m_server.url(QStringLiteral("/end")));
        QCOMPARE(m_server.requestCount(), 4);
        QVERIFY(log.contains(QStringLiteral("redirecting from"), QStringLiteral("/c\") to")));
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
        QCOMPARE(m_server.requestCount(), FileDownloader::maximumRedirects + 1);

        // Ten hops are still fine.
        m_server.clearReplies();
        QList<QByteArray> paths;
        for (int i = 0; i <= FileDownloader::maximumRedirects; ++i)
            paths << "/hop" + QByteArray::number(i);
        m_server.addRedirectChain(paths, 302, HttpReply::ok("ok"));
        d.setTargetUrl(m_server.url(QStringLiteral("/hop0")));
        emit d.download();
        QVERIFY(QTest::qWaitFor([&] { return w.outcomes() == 2; }, 10000));
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(d.downloadedData(), QByteArray("ok"));
    }

    void checksum_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QByteArray>("md5");
        QTest::addColumn<bool>("matches");
        const QByteArray good = patternMd5(200000);
        for (bool toFile : { false, true }) {
            const QString where = QLatin1String(toFile ? ", file" : ", memory");
            QTest::newRow(qPrintable(QStringLiteral("lower case") + where))
                << toFile << good << true;
            QTest::newRow(qPrintable(QStringLiteral("upper case") + where))
                << toFile << good.toUpper() << true;
            QByteArray bad = good;
            bad[0] = bad[0] == '0' ? '1' : '0';
            QTest::newRow(qPrintable(QStringLiteral("mismatch") + where)) << toFile << bad << false;
        }
    }
    void checksum()
    {
        QFETCH(bool, toFile);
        QFETCH(QByteArray, md5);
        QFETCH(bool, matches);
        m_server.setReply("/sum", HttpReply::generated(200000));
        const QString location = path(QStringLiteral("sum.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/sum")));
        if (toFile)
            d.setFileLocation(location);
        d.setFileMd5(md5);
        Watch w(&d);
        if (!matches)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^checksum mismatch: ")));
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        if (matches) {
            QCOMPARE(w.finished.count(), 1);
            if (toFile)
                QCOMPARE(fileMd5(location), md5.toLower());
            else
                QVERIFY(checkPattern(d.downloadedData()));
            return;
        }
        QCOMPARE(w.errorCode(), int(FileDownloader::ChecksumMismatchError));
        QCOMPARE(w.errorText(), QStringLiteral("checksum mismatch"));
        QVERIFY(!QFile::exists(location));
        QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
        QVERIFY(d.downloadedData().isEmpty());

        // The expected checksum still applies to the next start.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^checksum mismatch: ")));
        emit d.download();
        QVERIFY(QTest::qWaitFor([&] { return w.outcomes() == 2; }, 10000));
        QCOMPARE(w.error.count(), 2);
        QVERIFY(!QFile::exists(location));
    }

    // Faults of the local file system, real for root too.
    void fileFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("partial file on a full disk")
            << "full" << int(FileDownloader::WriteFileError) << "write file error";
        QTest::newRow("directory at the location")
            << "directory" << int(FileDownloader::RenameFileError) << "rename file error";
        QTest::newRow("partial file removed mid-way")
            << "removed" << int(FileDownloader::RenameFileError) << "rename file error";
        QTest::newRow("folder missing")
            << "nofolder" << int(FileDownloader::OpenFileError) << "open file %1 error!";
    }
    void fileFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        QString location = path(QStringLiteral("target.bin"));
        const QString partial = location + QStringLiteral(".partial");
        HttpReply reply = HttpReply::generated(400000);
        if (fault == QLatin1String("full")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), partial));
        } else if (fault == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(location + QStringLiteral("/keep")));
        } else if (fault == QLatin1String("removed")) {
            reply.withStall(100000);
        } else {
            location = path(QStringLiteral("no/such/folder/target.bin"));
            errorText = errorText.arg(location);
        }
        m_server.setReply("/file", reply);
        FileDownloader d(m_server.url(QStringLiteral("/file")), location);
        Watch w(&d);
        if (errorCode == FileDownloader::WriteFileError)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
        if (errorCode == FileDownloader::RenameFileError)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot move ")));
        emit d.download();
        if (fault == QLatin1String("removed")) {
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), qint64(100000), 10000);
            QVERIFY(QFile::remove(partial));
            m_server.releaseStalls();
        }
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), errorCode);
        QCOMPARE(w.errorText(), errorText);
        QCOMPARE(m_server.requestCount(), fault == QLatin1String("nofolder") ? 0 : 1);
        if (fault == QLatin1String("directory"))
            QVERIFY(QFileInfo(location + QStringLiteral("/keep")).isDir());
        else
            QVERIFY(!QFile::exists(location));
        QVERIFY(!QFileInfo(partial).exists() && !QFileInfo(partial).isSymLink());
    }

    // A length that no byte array can hold is refused up front.
    void memoryError()
    {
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

    // Aborted while the body still comes, or while a paced body is still
    // read from a reply that has already ended.
    void abortStalled_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::newRow("stalled mid-way") << qint64(0);
        QTest::newRow("paced, reply already ended") << qint64(200000);
    }
    void abortStalled()
    {
        QFETCH(qint64, limit);
        HttpReply reply = HttpReply::generated(limit ? 800000 : 500000);
        if (!limit)
            reply.withStall(50000);
        m_server.setReply("/stall", reply);
        const QString location = path(QStringLiteral("stall.bin"));
        const QString partial = location + QStringLiteral(".partial");
        FileDownloader d(m_server.url(QStringLiteral("/stall")), location);
        d.setDownloadLimit(limit);
        Watch w(&d);
        emit d.download();
        if (limit) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 0 && !d.isRunning(), 10000);
            QCOMPARE(w.outcomes(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), qint64(50000), 10000);
            QVERIFY(d.isRunning());
        }
        emit d.abort();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(QNetworkReply::OperationCanceledError));
        QCOMPARE(w.errorText(), QStringLiteral("Network error: 5"));
        QVERIFY(!QFile::exists(location));
        QVERIFY(!d.isRunning());
    }

    // The trace of a failed download names the URL but never its password.
    void errorTraceHidesPassword()
    {
        m_server.setReply("/secret", HttpReply::status(404));
        QUrl url = m_server.url(QStringLiteral("/secret"));
        url.setUserName(QStringLiteral("user"));
        url.setPassword(QStringLiteral("hunter2pass"));
        DebugLog log;
        {
            FileDownloader d(url);
            Watch w(&d);
            emit d.download();
            QVERIFY(w.wait());
            QCOMPARE(w.errorCode(), int(QNetworkReply::ContentNotFoundError));
        }
        QVERIFY(log.contains(QStringLiteral("FileDownloader::copeError"),
            url.toString(QUrl::RemovePassword) + QStringLiteral(" Network error: 203")));
        QVERIFY(!log.contains(QStringLiteral("hunter2pass"), QString()));
    }

    // A reply without an HTTP status is never a success, and does not hang.
    void noHttpStatus()
    {
        const QString source = path(QStringLiteral("local.txt"));
        QVERIFY(!writePatternFile(source, 1000).isEmpty());
        FileDownloader d(QUrl::fromLocalFile(source));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait(5000));
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::NoHttpStatusError));
    }

    // The pace holds to the end of the body (the last buffer included);
    // a negative limit means no limit. Wide bands: timing is the behaviour.
    void rateLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("seconds"); // 0: just completes
        QTest::newRow("200000 B/s, memory") << qint64(200000) << qint64(600000) << 3.0;
        QTest::newRow("10 B/s: below a byte per read step") << qint64(10) << qint64(30) << 3.0;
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
            // Speed reports once a second near the limit, then silence.
            QVERIFY(w.speed.count() >= 2);
            for (const QList<QVariant> &s : qAsConst(w.speed)) {
                const double rate = s.at(0).toDouble() * 1000.0 / s.at(1).toDouble();
                QVERIFY2(rate > limit * 0.6 && rate < limit * 1.4,
                    qPrintable(QStringLiteral("%1 B/s").arg(rate)));
            }
            const int reports = w.speed.count();
            QTest::qWait(1200);
            QCOMPARE(w.speed.count(), reports);
        }
    }

    // Started again after a success and after a failure, each start begins
    // from an empty body.
    void restart()
    {
        m_server.enqueueReply("/again", HttpReply::ok("first body, longer"));
        m_server.enqueueReply("/again", HttpReply::status(503));
        m_server.enqueueReply("/again", HttpReply::ok("second"));
        const QString location = path(QStringLiteral("again.txt"));
        FileDownloader d(m_server.url(QStringLiteral("/again")), location);
        Watch w(&d);
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QVERIFY(w.wait());
        QCOMPARE(readFile(location), QByteArray("first body, longer"));
        QCOMPARE(m_server.request(0).header("NUV-Cache-Control"), QByteArray("no-cache"));
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QVERIFY(QTest::qWaitFor([&] { return w.outcomes() == 2; }, 10000));
        QCOMPARE(w.errorCode(), int(QNetworkReply::ServiceUnavailableError));
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QVERIFY(QTest::qWaitFor([&] { return w.outcomes() == 3; }, 10000));
        QTest::qWait(100);
        QCOMPARE(w.finished.count(), 2);
        QCOMPARE(w.error.count(), 1);
        QCOMPARE(readFile(location), QByteArray("second"));

        // A start while a download runs drops the running one without a word.
        m_server.enqueueReply("/again", HttpReply::generated(100000).withStall(1000));
        m_server.enqueueReply("/again", HttpReply::ok("third"));
        emit d.download();
        QVERIFY(m_server.waitForRequests(4));
        QTRY_VERIFY(QFileInfo(location + QStringLiteral(".partial")).size() == 1000);
        emit d.download();
        QVERIFY(QTest::qWaitFor([&] { return w.outcomes() == 4; }, 10000));
        QTest::qWait(200);
        QCOMPARE(w.finished.count(), 3);
        QCOMPARE(w.error.count(), 1);
        QCOMPARE(readFile(location), QByteArray("third"));
    }

    // A restart that cannot open its file ends the speed reports of the
    // download it replaced.
    void restartWithoutFile()
    {
        m_server.setReply("/slow", HttpReply::generated(100000).withStall(1000));
        const QString folder = path(QStringLiteral("sub"));
        QVERIFY(QDir().mkpath(folder));
        const QString location = folder + QStringLiteral("/slow.bin");
        FileDownloader d(m_server.url(QStringLiteral("/slow")), location);
        d.setCalcSpeed(true);
        Watch w(&d);
        emit d.download();
        QTRY_VERIFY(QFileInfo(location + QStringLiteral(".partial")).size() == 1000);
        QVERIFY(QDir(folder).removeRecursively());
        emit d.download();
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::OpenFileError));
        const int reports = w.speed.count();
        QTest::qWait(1200);
        QCOMPARE(w.speed.count(), reports);
        m_server.releaseStalls();
    }

    // A redirect seen while its body is still coming is followed once.
    void redirectWithSlowBody()
    {
        HttpReply slow = HttpReply::redirect(302, m_server.urlBytes("/target"));
        slow.generatedSize = 100000;
        slow.withStall(1000);
        m_server.setReply("/moved", slow);
        m_server.setReply("/target", HttpReply::ok("here"));
        FileDownloader d(m_server.url(QStringLiteral("/moved")));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QTest::qWait(200);
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.error.count(), 0);
        QCOMPARE(d.downloadedData(), QByteArray("here"));
        QCOMPARE(m_server.requestCount(), 2);
    }

    void unexpectedTlsError()
    {
        m_server.stop();
        const TestCertificate &cert = TestCertificate::localhost();
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        QVERIFY2(m_server.startTls(cert), qPrintable(m_server.errorString()));
        m_server.setReply("/tls", HttpReply::ok("secret"));
        FileDownloader d(m_server.url(QStringLiteral("/tls")));
        Watch w(&d);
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
            QVERIFY(!QFile::exists(location));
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

NUV_TEST_MAIN_CORE(TestFileDownloader)
#include "tst_filedownloader.moc"
