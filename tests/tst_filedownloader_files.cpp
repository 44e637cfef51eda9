// SPDX-License-Identifier: MIT
//
// FileDownloader and the files it writes: the partial file, the location and
// what was there before, checksums, restarts, resuming, and receivers that
// delete the downloader; against the scripted test server on 127.0.0.1.
#include "filedownloader_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testcert.h"
#include "testhttpserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <optional>

#include <signal.h>
#include <sys/resource.h>

using namespace NuvTest;

namespace {

// Limits the size of every file this process writes, while it lives.
class FileSizeLimit {
public:
    // Past a soft RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the process;
    // with the signal ignored, write() fails with EFBIG instead and the downloader sees an
    // ordinary write error. The signal is therefore ignored before the limit is lowered. Both
    // settings are process-wide, so other files written meanwhile are bound by them too.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the limit goes up before the old handler returns, so there is no
    // moment in which a long write could end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

#ifdef NUVTOOL_PATH
namespace {

// nuvtool download as a person uses it.
struct ToolRun {
    // exitCode has two values that no exit status yields: -1 when the tool did not start or was
    // killed after the time limit, -2 when it ended by a signal or crash.
    int exitCode = -1;
    QByteArray out, err;
};
// Starts the tool with "download" before args, hands the running process to during, then waits up
// to ten seconds for its end and collects both output streams. On a failed start or a timeout it
// returns early with exitCode -1 and no output, so a caller that checks the exit code needs no
// separate check. An empty workDir leaves the tool in this process's own directory.
ToolRun runTool(const QStringList &args, const std::function<void(QProcess &)> &during = {},
    const QString &workDir = QString())
{
    QProcess tool;
    tool.setWorkingDirectory(workDir);
    tool.start(QStringLiteral(NUVTOOL_PATH), QStringList { QStringLiteral("download") } + args);
    ToolRun run;
    if (!tool.waitForStarted(5000))
        return run;
    if (during)
        during(tool);
    // waitForFinished() would block without running this thread's event loop, so the state is
    // polled through spinUntil() and the blocking wait is left for after kill().
    if (!spinUntil([&] { return tool.state() == QProcess::NotRunning; }, 10000)) {
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

} // namespace
#endif

// The tests look at the disk as well as at the signals: the body grows in a file named like the
// location plus .partial, which takes the location's name on success. A reply made with
// withStall(n) stops after n bytes until releaseStalls(). A test that interferes mid-way first
// waits for the partial file to reach that size, so that it acts on a download that is surely
// under way.
class TestFileDownloaderFiles : public DownloaderTestBase {
    Q_OBJECT
private slots:
    void init() { startFixture(); }
    void cleanup() { stopFixture(); }

    // Faults of the local file system, real for root too.
    void fileFaults_data()
    {
        // fault is a key that fileFaults() turns into a condition on disk; errorText may hold a
        // %1, which is filled with the location once that is known.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("partial file on a full disk")
            << "full" << int(FileDownloader::WriteFileError) << "write file error";
        QTest::newRow("folder at the location is refused")
            << "directory" << int(FileDownloader::LocationNotFileError)
            << "location is not a regular file";
        QTest::newRow("device at the location is refused")
            << "device" << int(FileDownloader::LocationNotFileError)
            << "location is not a regular file";
        QTest::newRow("folder made at the location mid-way")
            << "late directory" << int(FileDownloader::RenameFileError) << "rename file error";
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
        // 400000 bytes are more than both the file size limit and the stall point of 100000, so
        // each mid-way fault comes with data still to be written.
        HttpReply reply = HttpReply::generated(400000);
        // A disk that fills up: writes past the limit fail (EFBIG), for root too.
        std::optional<FileSizeLimit> full;
        if (fault == QLatin1String("full")) {
            // The optional sets the limit for this row alone and lifts it when the function
            // returns, also when a failed check returns early. It is declared before the
            // downloader, so the downloader is destroyed while the limit still holds.
            full.emplace(100000);
        } else if (fault == QLatin1String("directory")) {
            // keep makes the folder non-empty and serves as the witness later: if the downloader
            // had removed or replaced the folder, keep would be gone.
            QVERIFY(QDir().mkpath(location + QStringLiteral("/keep")));
        } else if (fault == QLatin1String("device")) {
            // Through a link, so that a fault replaces the link, never the device.
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), location));
        } else if (fault == QLatin1String("removed") || fault == QLatin1String("late directory")) {
            reply.withStall(100000);
        } else {
            location = path(QStringLiteral("no/such/folder/target.bin"));
            errorText = errorText.arg(location);
        }
        m_server.setReply("/file", reply);
        FileDownloader d(m_server.url(QStringLiteral("/file")), location);
        Watch w(&d);
        // Each expected warning is announced to QtTest before the start, and a warning that then
        // does not come fails the test. The row that ends in OpenFileError expects none.
        if (errorCode == FileDownloader::WriteFileError)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write ")));
        if (errorCode == FileDownloader::RenameFileError)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot move ")));
        if (errorCode == FileDownloader::LocationNotFileError)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^not a regular file: ")));
        emit d.download();
        if (fault == QLatin1String("removed") || fault == QLatin1String("late directory")) {
            // The size on disk shows that the first 100000 bytes were written, so the fault
            // strikes between two parts of the body and not before the file was opened.
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), qint64(100000), 10000);
            // On Unix an open file can still be written after its name is removed, so the
            // remaining bytes go through and the fault shows only when the partial file is to be
            // renamed.
            if (fault == QLatin1String("removed"))
                QVERIFY(QFile::remove(partial));
            else
                QVERIFY(QDir().mkpath(location + QStringLiteral("/keep")));
            m_server.releaseStalls();
        }
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), errorCode);
        QCOMPARE(w.errorText(), errorText);
        // These two faults are found before anything is sent, so the server must have seen no
        // request; the others show up with the reply under way or at its end.
        const bool refused = errorCode == FileDownloader::OpenFileError
            || errorCode == FileDownloader::LocationNotFileError;
        QCOMPARE(m_server.requestCount(), refused ? 0 : 1);
        // endsWith() takes in both "directory" and "late directory". The device row checks that
        // the link still points to the device, the other rows that nothing stands at the location.
        if (fault.endsWith(QLatin1String("directory")))
            QVERIFY(QFileInfo(location + QStringLiteral("/keep")).isDir());
        else if (fault == QLatin1String("device"))
            QCOMPARE(QFileInfo(location).symLinkTarget(), QStringLiteral("/dev/null"));
        else
            QVERIFY(!QFile::exists(location));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
        QVERIFY(!QFileInfo(partial).exists() && !QFileInfo(partial).isSymLink());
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
        // Paced: the whole body fits the read buffer, so the reply ends at once.
        HttpReply reply = HttpReply::generated(limit ? 150000 : 500000);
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
            // isRunning() turns false once the reply has ended, though the paced rest is still
            // being read and no outcome has been sent. This gap is the state under test: the abort
            // below must still bring exactly one error.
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

    // Started again after a success and after a failure, each start begins
    // from an empty body.
    void restart()
    {
        // Queued replies are used up in order, one per request, so the three starts get a success,
        // a 503 and a success.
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
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.errorCode(), int(QNetworkReply::ServiceUnavailableError));
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QVERIFY(w.waitFor(3));
        QCOMPARE(w.finished.count(), 2);
        QCOMPARE(w.error.count(), 1);
        // "second" has 6 bytes and the first body 18, so bytes left over from the earlier file
        // would show behind the new ones.
        QCOMPARE(readFile(location), QByteArray("second"));

        // A start while a download runs drops the running one without a word.
        m_server.enqueueReply("/again", HttpReply::generated(100000).withStall(1000));
        m_server.enqueueReply("/again", HttpReply::ok("third"));
        emit d.download();
        // The fourth request in this fixture belongs to the start above. Waiting for it, and then
        // for 1000 bytes on disk, makes sure the next start meets a download that already holds an
        // open partial file.
        QVERIFY(m_server.waitForRequests(4));
        QTRY_VERIFY(QFileInfo(location + QStringLiteral(".partial")).size() == 1000);
        emit d.download();
        QVERIFY(w.waitFor(4));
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
        // Removing the whole folder leaves the running download its open file, but the next start
        // can no longer create one.
        QVERIFY(QDir(folder).removeRecursively());
        emit d.download();
        // No wait here: the open error is reported within the call of download() itself, so the
        // outcome already counts when it returns.
        QCOMPARE(w.outcomes(), 1);
        QCOMPARE(w.errorCode(), int(FileDownloader::OpenFileError));
        const int reports = w.speed.count();
        waitPeriods(3);
        QCOMPARE(w.speed.count(), reports);
        m_server.releaseStalls();
    }

    // A redirect seen while its body is still coming is followed once.
    void redirectWithSlowBody()
    {
        // The redirect's own body is 100000 bytes and stops after 1000, and the stall is not
        // released in this test. A downloader that waited for the end of that body would therefore
        // run into the timeout.
        HttpReply slow = HttpReply::redirect(302, m_server.urlBytes("/target"));
        slow.generatedSize = 100000;
        slow.withStall(1000);
        m_server.setReply("/moved", slow);
        m_server.setReply("/target", HttpReply::ok("here"));
        FileDownloader d(m_server.url(QStringLiteral("/moved")));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(w.error.count(), 0);
        QCOMPARE(d.downloadedData(), QByteArray("here"));
        QCOMPARE(m_server.requestCount(), 2);
    }

    void checksum_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QByteArray>("md5");
        QTest::addColumn<QByteArray>("sha");
        QTest::addColumn<bool>("matches");
        const QByteArray good = patternMd5(20000);
        const QByteArray goodSha = sha256(patternData(0, 20000));
        // Changes the first digit, 0 to 1 and anything else to 0, so the result always differs yet
        // stays a hex digest of the right length. The parameter is a copy, so good and goodSha
        // keep their values for the other rows.
        auto spoil = [](QByteArray hex) {
            hex[0] = hex[0] == '0' ? '1' : '0';
            return hex;
        };
        for (bool toFile : { false, true }) {
            const QString where = QLatin1String(toFile ? ", file" : ", memory");
            auto row = [&](const char *name) {
                return &QTest::newRow(qPrintable(QLatin1String(name) + where));
            };
            *row("lower case") << toFile << good << QByteArray() << true;
            *row("upper case") << toFile << good.toUpper() << QByteArray() << true;
            *row("mismatch") << toFile << spoil(good) << QByteArray() << false;
            *row("sha256") << toFile << QByteArray() << goodSha << true;
            *row("sha256 in upper case, both set") << toFile << good << goodSha.toUpper() << true;
            *row("sha256 mismatch") << toFile << QByteArray() << spoil(goodSha) << false;
            *row("both set, md5 wrong") << toFile << spoil(good) << goodSha << false;
            *row("both set, sha256 wrong") << toFile << good << spoil(goodSha) << false;
        }
    }
    void checksum()
    {
        QFETCH(bool, toFile);
        QFETCH(QByteArray, md5);
        QFETCH(QByteArray, sha);
        QFETCH(bool, matches);
        const QByteArray good = patternMd5(20000);
        m_server.setReply("/sum", HttpReply::generated(20000));
        const QString location = path(QStringLiteral("sum.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/sum")));
        if (toFile)
            d.setFileLocation(location);
        // Both expected values are set in every row, an empty one where no check is wanted. When
        // both are given, both have to match: the rows with one spoiled digest fail whichever it
        // is.
        d.setFileMd5(md5);
        d.setExpectedSha256(sha);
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
                QCOMPARE(fileMd5(location), good);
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
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.error.count(), 2);
        QVERIFY(!QFile::exists(location));
    }

    // A receiver may delete the downloader in its slot of finished() or
    // error(), at once or later.
    void deleteInOwnSlot_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("later");
        for (bool later : { false, true }) {
            const QString how = QLatin1String(later ? ", deleteLater" : ", delete");
            QTest::newRow(qPrintable(QStringLiteral("finished after an empty body") + how))
                << "empty" << later;
            QTest::newRow(qPrintable(QStringLiteral("finished after a body") + how))
                << "body" << later;
            QTest::newRow(qPrintable(QStringLiteral("error after abort") + how))
                << "abort" << later;
            QTest::newRow(qPrintable(QStringLiteral("error from the server") + how))
                << "404" << later;
        }
    }
    void deleteInOwnSlot()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, later);
        if (outcome == QLatin1String("empty"))
            m_server.setReply("/d", HttpReply::ok());
        else if (outcome == QLatin1String("body"))
            m_server.setReply("/d", HttpReply::generated(300000));
        else if (outcome == QLatin1String("abort"))
            m_server.setReply("/d", HttpReply::generated(100000).withStall(1000));
        else
            m_server.setReply("/d", HttpReply::status(404));
        // QPointer turns null when the object is destroyed, whether by delete in the slot or later
        // by deleteLater(), so one check serves both ways.
        QPointer<FileDownloader> d = new FileDownloader(m_server.url(QStringLiteral("/d")));
        d->setFileLocation(path(QStringLiteral("d.bin")));
        int outcomes = 0;
        // The delete case requires that the downloader touch none of its members after emitting
        // finished() or error(). The counter lives outside the object and would also show a second
        // outcome, which could come in the deleteLater() case while the object still exists.
        auto drop = [&] {
            ++outcomes;
            if (later)
                d->deleteLater();
            else
                delete d.data();
        };
        QObject::connect(d, &FileDownloader::finished, drop);
        QObject::connect(d, &FileDownloader::error, drop);
        emit d->download();
        if (outcome == QLatin1String("abort")) {
            QTRY_VERIFY(QFileInfo(path(QStringLiteral("d.bin.partial"))).size() == 1000);
            emit d->abort();
        }
        // QTRY_VERIFY runs the event loop, which deleteLater() depends on; in the delete rows the
        // pointer is null as soon as the signal has been sent.
        QTRY_VERIFY(d.isNull());
        QCOMPARE(outcomes, 1);
        m_server.releaseStalls();
    }

    // A good file at the location survives a download that fails, and is
    // replaced only by one that succeeds.
    void existingFileSurvivesFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("errorCode"); // -1: success
        QTest::newRow("checksum mismatch") << "md5" << int(FileDownloader::ChecksumMismatchError);
        QTest::newRow("body cut short") << "cut" << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("404") << "404" << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("refused certificate")
            << "tls" << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("success replaces it") << "none" << -1;
    }
    void existingFileSurvivesFailure()
    {
        QFETCH(QString, fault);
        QFETCH(int, errorCode);
        const QString location = path(QStringLiteral("kept.bin"));
        {
            QFile old(location);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the good old file");
        }
        HttpReply reply = HttpReply::generated(300000);
        if (fault == QLatin1String("cut"))
            reply.withDropAfter(100000);
        else if (fault == QLatin1String("404"))
            reply = HttpReply::status(404, "gone");
        if (fault == QLatin1String("tls")) {
            m_server.stop();
            QVERIFY2(m_server.startTls(TestCertificate::localhost()),
                qPrintable(m_server.errorString()));
            QTest::ignoreMessage(QtWarningMsg, "contains unexpected ssl errors");
        }
        if (fault == QLatin1String("md5"))
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^checksum mismatch: ")));
        m_server.setReply("/new", reply);
        FileDownloader d(m_server.url(QStringLiteral("/new")), location);
        if (fault == QLatin1String("md5"))
            d.setFileMd5(QByteArray(32, '0'));
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.outcomes(), 1);
        // The partial file has to be gone in every row: moved to the location on success, removed
        // on failure, since resuming is not turned on here.
        QVERIFY(!QFile::exists(location + QStringLiteral(".partial")));
        if (errorCode < 0) {
            QCOMPARE(w.finished.count(), 1);
            QCOMPARE(fileMd5(location), patternMd5(300000));
            return;
        }
        QCOMPARE(w.errorCode(), errorCode);
        QCOMPARE(readFile(location), QByteArray("the good old file"));
    }

    // The location cannot change under a running download: the download
    // ends where it started, complete.
    void setFileLocationWhileRunning()
    {
        m_server.setReply("/moving", HttpReply::generated(100000).withStall(1000));
        const QString first = path(QStringLiteral("first.bin"));
        const QString second = path(QStringLiteral("second.bin"));
        FileDownloader d(m_server.url(QStringLiteral("/moving")), first);
        Watch w(&d);
        emit d.download();
        QTRY_COMPARE(QFileInfo(first + QStringLiteral(".partial")).size(), qint64(1000));
        {
            LogCapture log("nuv.download", QtWarningMsg);
            d.setFileLocation(second);
            QVERIFY(log.contains(QStringLiteral("setFileLocation refused while a download runs")));
        }
        QCOMPARE(d.fileLocation(), first);
        m_server.releaseStalls();
        QVERIFY(w.wait());
        QCOMPARE(w.finished.count(), 1);
        QCOMPARE(fileMd5(first), patternMd5(100000));
        QVERIFY(!QFile::exists(second));
        QVERIFY(!QFile::exists(second + QStringLiteral(".partial")));
        QVERIFY(!QFile::exists(first + QStringLiteral(".partial")));

        // Once it is over, the change is taken.
        m_server.setReply("/moving", HttpReply::ok("next"));
        d.setFileLocation(second);
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(readFile(second), QByteArray("next"));
    }

    // What the second start of a broken download gets: the rest (appended),
    // or anything else (a fresh start, never a spliced file).
    void resumeReplies_data()
    {
        QTest::addColumn<QString>("answer");
        // requests counts the broken first start, the range request and, if that answer cannot be
        // used, one plain request for the whole file: 2 or 3.
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("newFile");
        QTest::newRow("206 with the rest") << "206" << 2 << false;
        QTest::newRow("206, Last-Modified as the validator") << "206 date" << 2 << false;
        QTest::newRow("server ignores Range: 200") << "200" << 2 << false;
        QTest::newRow("file changed: 200 with a new ETag") << "changed" << 2 << true;
        QTest::newRow("206 with a wrong start") << "wrong start" << 3 << false;
        QTest::newRow("206 with a wrong total") << "wrong total" << 3 << false;
        QTest::newRow("206 without a total") << "no total" << 3 << false;
        QTest::newRow("416") << "416" << 3 << false;
    }
    void resumeReplies()
    {
        QFETCH(QString, answer);
        QFETCH(int, requests);
        QFETCH(bool, newFile);
        const qint64 size = 300000;
        const bool byDate = answer == QLatin1String("206 date");
        const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
        const QByteArray validator = byDate ? date : QByteArray("\"v1\"");
        const QByteArray validatorHeader = byDate ? "Last-Modified" : "ETag";
        // The two queued replies and the reply set below serve three requests in turn: the broken
        // body, the answer under test and, for the rows with 3 requests, the whole file for the
        // fresh start.
        m_server.enqueueReply("/r",
            HttpReply::generated(size)
                .withHeader(validatorHeader, validator)
                .withDropAfter(100000));
        const QString location = path(QStringLiteral("r.bin"));
        const QString partial = location + QStringLiteral(".partial");
        FileDownloader d(m_server.url(QStringLiteral("/r")), location);
        d.setResumeEnabled(true);
        Watch w(&d);
        emit d.download();
        QVERIFY(w.wait());
        QCOMPARE(w.errorCode(), int(QNetworkReply::RemoteHostClosedError));
        // Not all bytes sent before the drop need reach the file, so the real size is read and
        // every later range is built from it.
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY2(kept > 0 && kept <= 100000, qPrintable(QString::number(kept)));
        QVERIFY(QFile::exists(location + QStringLiteral(".partial.meta")));
        QVERIFY(checkPattern(readFile(partial)));

        // The changed file has the same size, but its pattern starts at 7 instead of 0, so only
        // the contents can show whether old bytes were kept.
        const QByteArray newBody = patternData(7, size);
        const QByteArray rest = patternData(kept, size - kept);
        // Content-Range names the last byte, not the length: with kept at 100000 and 300000 in
        // total this gives "bytes 100000-299999/300000".
        auto range = [&](qint64 first, qint64 total) {
            return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(total - 1) + '/'
                + QByteArray::number(total);
        };
        // Starts as a proper 206 with the rest of the body; the branches then set a range that
        // fits, spoil the range, or replace the whole reply. With 100000 bytes kept, a wrong start
        // says 99999, a wrong total 300001, and no total an asterisk. The validator is right
        // throughout the 206 answers, so a refusal is due to the range alone.
        HttpReply second = HttpReply::status(206, rest).withHeader(validatorHeader, validator);
        if (answer.startsWith(QLatin1String("206")))
            second.withHeader("Content-Range", range(kept, size));
        else if (answer == QLatin1String("wrong start"))
            second.withHeader("Content-Range", range(kept - 1, size));
        else if (answer == QLatin1String("wrong total"))
            second.withHeader("Content-Range", range(kept, size + 1));
        else if (answer == QLatin1String("no total"))
            second.withHeader(
                "Content-Range", range(kept, size).replace('/' + QByteArray::number(size), "/*"));
        else if (answer == QLatin1String("416"))
            second = HttpReply::status(416).withHeader("Content-Range", "bytes */1");
        else if (answer == QLatin1String("200"))
            second = HttpReply::generated(size).withHeader(validatorHeader, validator);
        else
            second
                = HttpReply::ok(newBody, "application/octet-stream").withHeader("ETag", "\"v2\"");
        m_server.enqueueReply("/r", second);
        m_server.setReply("/r", HttpReply::generated(size).withHeader("ETag", "\"v1\""));
        // The three spoiled ranges are refused with this warning, while the 416 leads to the fresh
        // start without it.
        if (requests == 3 && answer != QLatin1String("416"))
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Content-Range .* does not continue")));
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
        // Qt may send the first request once more itself when the server
        // closes the connection early: count from the range request on.
        QList<HttpRequestRecord> fromRange = m_server.requests();
        while (!fromRange.isEmpty() && !fromRange.first().hasHeader("Range"))
            fromRange.removeFirst();
        // fromRange begins with the range request, so the broken first start is taken off the
        // count: 1 request is left if the answer is used, 2 if a fresh start follows.
        QCOMPARE(fromRange.size(), requests - 1);
        const HttpRequestRecord asked = fromRange.first();
        QCOMPARE(asked.header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(asked.header("If-Range"), validator);
        if (requests == 3)
            QVERIFY(!fromRange.at(1).hasHeader("Range"));
        // The whole file's size, also when only the rest came.
        QCOMPARE(w.length.last().at(0).toLongLong(), size);
        if (newFile)
            QVERIFY(readFile(location) == newBody);
        else
            QCOMPARE(fileMd5(location), patternMd5(size));
        QVERIFY(!QFile::exists(partial));
        QVERIFY(!QFile::exists(location + QStringLiteral(".partial.meta")));
    }

    // An abort keeps the partial file for later when resuming is on; a
    // start for another URL does not take it up.
    void abortKeepsPartialFile()
    {
        // The ETag makes this download one that could be resumed. If the next start sends no
        // Range, the reason is then the other URL and not the lack of a validator.
        m_server.setReply(
            "/a", HttpReply::generated(100000).withHeader("ETag", "\"a\"").withStall(1000));
        m_server.setReply("/b", HttpReply::ok("other"));
        const QString location = path(QStringLiteral("a.bin"));
        const QString partial = location + QStringLiteral(".partial");
        FileDownloader d(m_server.url(QStringLiteral("/a")), location);
        d.setResumeEnabled(true);
        Watch w(&d);
        emit d.download();
        QTRY_COMPARE(QFileInfo(partial).size(), qint64(1000));
        emit d.abort();
        QVERIFY(w.wait());
        QCOMPARE(w.errorCode(), int(QNetworkReply::OperationCanceledError));
        QCOMPARE(QFileInfo(partial).size(), qint64(1000));
        m_server.releaseStalls();

        d.setTargetUrl(m_server.url(QStringLiteral("/b")));
        emit d.download();
        QVERIFY(w.waitFor(2));
        QCOMPARE(w.finished.count(), 1);
        QVERIFY(!m_server.lastRequest().hasHeader("Range"));
        QCOMPARE(readFile(location), QByteArray("other"));
    }

#ifdef NUVTOOL_PATH
    void toolArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // The rows with this URL fail while the arguments are read, with status 2, so no server is
        // scripted for this address.
        const QString url = QStringLiteral("http://127.0.0.1:1/x");
        QTest::newRow("help lists the options")
            << QStringList { QStringLiteral("--help") } << 0 << "--stall-timeout";
        QTest::newRow("no URL") << QStringList {} << 2 << "one URL expected";
        QTest::newRow("not http") << QStringList { QStringLiteral("ftp://h/x") } << 2
                                  << "not an http or https URL";
        QTest::newRow("short sha256")
            << QStringList { url, QStringLiteral("--sha256"), QStringLiteral("abc") } << 2
            << "--sha256 takes 64 hexadecimal digits";
        QTest::newRow("negative stall timeout")
            << QStringList { url, QStringLiteral("--stall-timeout"), QStringLiteral("-1") } << 2
            << "--stall-timeout takes seconds";
        QTest::newRow("md5 twice") << QStringList { url, QStringLiteral("--md5"),
            QString(32, QLatin1Char('0')), QStringLiteral("--md5"), QString(32, QLatin1Char('1')) }
                                   << 2 << "Option 'md5' given more than once.";
        // --resum is a prefix of --resume. It must be rejected as unknown, not completed to the
        // longer name.
        QTest::newRow("unknown option")
            << QStringList { url, QStringLiteral("--resum") } << 2 << "resum";
        QTest::newRow("speed time of 0") << QStringList { url, QStringLiteral("--speed-limit"),
            QStringLiteral("1000"), QStringLiteral("--speed-time"), QStringLiteral("0") }
                                         << 2 << "--speed-time takes whole seconds";
    }
    void toolArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const ToolRun run = runTool(args);
        QCOMPARE(run.exitCode, exitCode);
        // Both streams are searched together, so the test does not fix whether a message goes to
        // standard output, as help may, or to standard error.
        QVERIFY2((run.out + run.err).contains(message.toUtf8()), (run.out + run.err).constData());
    }

    // Failures end the program with status 1 and a reason, at once.
    void toolFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("partial file cannot be opened") << QStringList { QStringLiteral("--out"),
            QStringLiteral("no/such/folder/x.bin") } << "open file";
        QTest::newRow("sha256 mismatch")
            << QStringList { QStringLiteral("--sha256"), QString(64, QLatin1Char('0')) }
            << "checksum mismatch";
        // Of 100000 bytes the server sends 1000 and then stalls, so both this row and the next end
        // by the tool's own timers. The stall timeout takes fractions of a second, while
        // --speed-time takes whole seconds.
        QTest::newRow("stalled") << QStringList { QStringLiteral("--stall-timeout"),
            QStringLiteral("0.2") }
                                 << "download stalled";
        QTest::newRow("slower than the speed limit")
            << QStringList { QStringLiteral("--speed-limit"), QStringLiteral("100000"),
                   QStringLiteral("--speed-time"), QStringLiteral("1") }
            << "download too slow";
    }
    void toolFailures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        m_server.setReply("/t.bin", HttpReply::generated(100000).withStall(1000));
        if (message != QLatin1String("download stalled")
            && message != QLatin1String("download too slow"))
            m_server.setReply("/t.bin", HttpReply::generated(100000));
        // The working directory is the test's own, so the relative --out path and the default name
        // t.bin, taken from the URL, both fall inside it and the checks at the end look in the
        // right place.
        const ToolRun run
            = runTool(QStringList { m_server.url(QStringLiteral("/t.bin")).toString() } + args, {},
                m_dir->path());
        m_server.releaseStalls();
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QVERIFY(!QFile::exists(path(QStringLiteral("t.bin"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("t.bin.partial"))));
    }

    // Ctrl-C leaves the partial file and says how to go on; the same
    // command with --resume fetches only the rest.
    void toolResumesAfterInterrupt()
    {
        const qint64 size = 300000;
        const QByteArray etag = "\"tool\"";
        // Answers range requests with a matching If-Range itself; nullopt leaves the others to the
        // reply set below. The handler stays in m_server after this function has returned, so size
        // and etag are captured by value.
        m_server.setHandler([size, etag](const HttpRequestRecord &r) -> std::optional<HttpReply> {
            const QByteArray range = r.header("Range");
            if (range.isEmpty() || r.header("If-Range") != etag)
                return std::nullopt;
            // "bytes=50000-" has 12 characters: mid(6, 12 - 7) skips "bytes=" and drops the final
            // dash, which leaves "50000". The reply then carries 250000 bytes as "bytes
            // 50000-299999/300000".
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            return HttpReply::status(206, patternData(from, size - from))
                .withHeader("ETag", etag)
                .withHeader("Content-Range",
                    "bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/'
                        + QByteArray::number(size));
        });
        m_server.setReply(
            "/tool.bin", HttpReply::generated(size).withHeader("ETag", etag).withStall(50000));
        const QString file = path(QStringLiteral("tool.bin"));
        const QStringList args { m_server.url(QStringLiteral("/tool.bin")).toString(),
            QStringLiteral("--out"), file, QStringLiteral("--resume") };

        // QVERIFY in the lambda returns from the lambda alone. If the 50000 bytes do not come, no
        // SIGINT is sent, runTool() kills the tool after its time limit, and the exit code -1
        // fails the next check.
        const ToolRun first = runTool(args, [&](QProcess &tool) {
            QVERIFY(spinUntil(
                [&] { return QFileInfo(file + QStringLiteral(".partial")).size() == 50000; },
                5000));
            ::kill(pid_t(tool.processId()), SIGINT);
        });
        // 130 is 128 + 2, the shell's convention for SIGINT, but here the tool returns it as a
        // normal exit: had the signal itself ended the process, runTool() would give -2.
        QCOMPARE(first.exitCode, 130);
        QVERIFY2(first.err.contains("run the same command with --resume to continue"),
            first.err.constData());
        QCOMPARE(QFileInfo(file + QStringLiteral(".partial")).size(), qint64(50000));
        m_server.releaseStalls();

        // The arguments are the same as before, --resume included: the first run found no partial
        // file to continue and began at the start, this one finds 50000 bytes.
        const ToolRun second = runTool(args);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.out.contains("resumed at 50000"), second.out.constData());
        QCOMPARE(fileMd5(file), patternMd5(size));
        QCOMPARE(m_server.lastRequest().header("Range"), QByteArray("bytes=50000-"));
        QVERIFY(!QFile::exists(file + QStringLiteral(".partial")));
    }
#endif
};

NUV_TEST_MAIN_CORE(TestFileDownloaderFiles)
#include "tst_filedownloader_files.moc"
