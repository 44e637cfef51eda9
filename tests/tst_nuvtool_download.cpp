// SPDX-License-Identifier: MIT
// nuvtool download in a terminal and in a script: what it says when a
// download fails, where it saves, what Ctrl-C leaves, and a progress line
// that fits the terminal (through a real pseudo-terminal).
#include "nuvtestmain.h"
#include "testhttpserver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace NuvTest;

// Runs nuvtool download against an HTTP server in the test's own process and checks the exit
// status, the messages and the files left on disk. init() starts the server and makes a fresh
// folder, a test sets the replies and runs the tool inside that folder, and cleanup() takes both
// down again. Most tests go through run(); the progress test starts the tool itself, because its
// standard error must be a terminal. Waiting has to go through waitForExit() or a QTRY macro while
// a download is under way, since a blocking wait would starve the server.
class TestNuvToolDownload : public QObject {
    Q_OBJECT

    struct Result {
        // -1 covers a tool that did not start, ran past the time limit or crashed.
        int code = -1;
        QString out;
        QString err;
    };

    // The tool downloads from this process's server: wait with the event
    // loop running.
    static bool waitForExit(QProcess &p, int ms = 4000)
    {
        // If the process has already ended, finished() was emitted before the spy existed and
        // waiting for it would run into the timeout. This can happen when the during callback of
        // run() has let the event loop run.
        if (p.state() == QProcess::NotRunning)
            return true;
        // qOverload picks the signal with two arguments, as Qt 5 has a second finished() with just
        // the exit code.
        QSignalSpy done(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        return done.wait(ms);
    }

    // during is called once the tool has started and before the wait for its end, which gives a
    // test the moment to act on a running download. An empty function is skipped.
    Result run(const QStringList &args, const std::function<void(QProcess &)> &during = {})
    {
        QProcess p;
        // Relative names, and files saved without --out, land in the temporary folder of this
        // test.
        p.setWorkingDirectory(m_dir->path());
        p.start(QStringLiteral(NUVTOOL_PATH), QStringList { QStringLiteral("download") } + args);
        if (!p.waitForStarted(4000))
            return {};
        if (during)
            during(p);
        if (!waitForExit(p)) {
            // Kill and then wait, so that the child is gone before p is destroyed and before
            // cleanup() removes its folder.
            p.kill();
            p.waitForFinished();
            return {};
        }
        return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError()) };
    }

    QString url(const char *path) const { return m_server.url(QByteArray(path)).toString(); }
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A port on which nothing listens: taken, then given back.
    static quint16 closedPort()
    {
        QTcpServer probe;
        // Without a port number the system picks a free one, which serverPort() then reports.
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private slots:
    // QSignalSpy has to store the arguments of finished(), and for that the exit status type must
    // be registered before the first spy is made.
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }
    void init()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // init() runs before each data row, so each row starts with an empty folder;
        // failuresInWords() relies on this when it expects no files.
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // interruptSaysThePartialFileWent() leaves a reply stalled halfway, so stalls are released
        // before the server stops.
        m_server.releaseStalls();
        m_server.stop();
        m_dir.reset();
    }

    // The failure in words first, the library's code with its name after.
    void failuresInWords_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("words");
        QTest::newRow("404 gives the status and its reason")
            << "/missing.bin" << QString() << "HTTP 404 Not Found (ContentNotFoundError, code 203)";
        // "refused" is not a path but a mark that the test replaces with an address on a closed
        // port, known only at run time.
        QTest::newRow("closed port gives Qt's text")
            << "refused" << QString() << "Connection refused (ConnectionRefusedError, code 1)";
        QTest::newRow("missing folder gives the system's reason")
            << "/t.bin"
            << "no/such/folder/t.bin"
            << "for writing: No such file or directory (OpenFileError, code 0)";
    }
    void failuresInWords()
    {
        QFETCH(QString, target);
        QFETCH(QString, out);
        QFETCH(QString, words);
        m_server.setReply("/missing.bin", HttpReply::status(404, "gone"));
        m_server.setReply("/t.bin", HttpReply::generated(1000));
        const QString address = target == QLatin1String("refused")
            ? QStringLiteral("http://127.0.0.1:%1/x.bin").arg(closedPort())
            : m_server.url(target.toLatin1()).toString();
        QStringList args { address };
        // An empty out leaves the option away, and the tool chooses the file name itself.
        if (!out.isEmpty())
            args << QStringLiteral("--out") << out;
        const Result r = run(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(words), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("Network error:")), qPrintable(r.err));
        // Neither the target nor a partial file may stay in the folder after a failure.
        QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    }

    // An existing folder takes the file under the URL's name; a file path
    // is still a file path.
    void outIntoFolder()
    {
        m_server.setReply("/files/report.bin", HttpReply::generated(5000));
        // The folder must exist before the tool runs, since it is the existing folder that makes
        // --out mean "into here".
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("into")));
        Result r
            = run({ url("/files/report.bin"), QStringLiteral("--out"), QStringLiteral("into") });
        QCOMPARE(r.code, 0);
        // QFileInfo gives size 0 for a missing file, so this one comparison checks both that the
        // file is there and that it is complete.
        QCOMPARE(QFileInfo(path(QStringLiteral("into/report.bin"))).size(), qint64(5000));
        // --out was given as a relative name, yet the message must show the full path.
        QVERIFY2(r.out.contains(path(QStringLiteral("into/report.bin"))), qPrintable(r.out));

        r = run({ url("/files/report.bin"), QStringLiteral("--out"),
            path(QStringLiteral("into/other.bin")) });
        QCOMPARE(r.code, 0);
        QCOMPARE(QFileInfo(path(QStringLiteral("into/other.bin"))).size(), qint64(5000));
    }

    // Without --resume the partial file goes, and the user hears of it and
    // of the way to keep it.
    void interruptSaysThePartialFileWent()
    {
        // The reply stops after 40000 of 300000 bytes, so the download is certain to be unfinished
        // when the signal arrives.
        m_server.setReply("/slow.bin", HttpReply::generated(300000).withStall(40000));
        const QString partial = path(QStringLiteral("slow.bin.partial"));
        const Result r = run({ url("/slow.bin") }, [&](QProcess &tool) {
            // Waits until the stalled part is on disk, so there is a partial file to remove. On a
            // timeout the macro leaves just this lambda, no signal is sent, and run() kills the
            // tool after its own wait.
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), qint64(40000), 3000);
            ::kill(pid_t(tool.processId()), SIGINT);
        });
        // 130 is 128 plus SIGINT's number 2, the shell convention. The tool must exit by itself
        // with it: death by the signal would show up as -1 here.
        QCOMPARE(r.code, 130);
        QVERIFY2(r.err.contains(QLatin1String("partial file removed; use --resume to keep it")),
            qPrintable(r.err));
        QVERIFY(!QFile::exists(partial));
    }

    // Every redraw fits the terminal's width: narrow, the bar goes and the
    // figures stay; wide, the bar is there.
    void progressFitsTheTerminal_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("bar"); // 1: on every line, 0: on none, -1: where it fits
        QTest::newRow("60 columns: a bar where the figures leave room") << 60 << -1;
        QTest::newRow("120 columns: always the bar") << 120 << 1;
        QTest::newRow("30 columns: the figures only") << 30 << 0;
    }
    void progressFitsTheTerminal()
    {
        QFETCH(int, columns);
        QFETCH(int, bar);
        // The reply is paced so that the tool redraws its progress on the way; the test needs at
        // least two lines with a percentage.
        m_server.setReply("/paced.bin", HttpReply::generated(240000).withRate(400000));
        int master = -1, slave = -1;
        char name[128] = {};
        winsize size {};
        size.ws_col = (unsigned short)columns;
        size.ws_row = 24;
        // The size is given when the terminal is opened, so the tool finds the right width from
        // its first line on.
        QCOMPARE(openpty(&master, &slave, name, nullptr, &size), 0);
        QByteArray screen;
        QSocketNotifier readable(master, QSocketNotifier::Read);
        // The terminal is emptied while the tool runs. Its buffer is small, and a tool writing to
        // a full one would block.
        connect(&readable, &QSocketNotifier::activated, this, [&] {
            char buffer[4096];
            // On Linux this read fails once the last slave descriptor is closed and the rest has
            // been read. The notifier is then switched off, which serves below as the sign that
            // the screen is complete.
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                screen.append(buffer, int(n));
            else
                readable.setEnabled(false);
        });
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        // Just standard error goes to the terminal, opened by its name; standard output stays a
        // pipe.
        p.setStandardErrorFile(QString::fromLocal8Bit(name));
        p.start(QStringLiteral(NUVTOOL_PATH), { QStringLiteral("download"), url("/paced.bin") });
        // The test's own slave end stays open until the tool is done, so the master does not see
        // an end while the tool is still starting.
        const bool exited = waitForExit(p);
        ::close(slave);
        QTRY_VERIFY_WITH_TIMEOUT(!readable.isEnabled(), 2000);
        ::close(master);
        QVERIFY(exited);
        QCOMPARE(p.exitCode(), 0);
        // Each redraw starts with a carriage return; the terminal adds one
        // before every newline.
        const QList<QByteArray> draws = screen.split('\r');
        int percents = 0;
        for (QByteArray draw : draws) {
            // The terminal's newline is "\r\n", so after the split the newline begins the next
            // piece and is trimmed off here. One still left inside a piece would mean a redraw
            // over two lines.
            draw = draw.trimmed();
            QVERIFY2(draw.size() < columns, draw.constData());
            QVERIFY2(!draw.contains('\n'), draw.constData());
            if (draw.contains('%'))
                ++percents;
            // 240000 bytes divided by 1024 are 234.375, shown as 234.4 KiB. Below 60 columns the
            // figures may be shortened.
            if (draw.contains("100%") && columns >= 60)
                QVERIFY2(draw.contains("234.4 KiB / 234.4 KiB"), draw.constData());
            // "] " is the right end of the bar. Rows with -1 make no demand, as the bar may come
            // and go with the length of the figures.
            if (draw.contains('%') && bar >= 0)
                QCOMPARE(int(draw.contains("] ")), bar);
        }
        // Without this the loop would also pass on a screen that showed no progress at all.
        QVERIFY2(percents >= 2, screen.constData());
        QCOMPARE(QFileInfo(path(QStringLiteral("paced.bin"))).size(), qint64(240000));
    }

private:
    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

NUV_TEST_MAIN_CORE(TestNuvToolDownload)
#include "tst_nuvtool_download.moc"
