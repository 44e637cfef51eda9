// SPDX-License-Identifier: MIT
//
// First, at 64 and 256 MiB, FileDownloader against a bare
// QNetworkAccessManager that writes on every readyRead: plain, with an
// expected SHA-256 or MD5, and downloading the same URL a second time (which
// replaces the first file; its peer is the bare manager doing the same).
// Ratios against the bare manager and against the plain FileDownloader.
// Then downloads a 1 GiB file from nginx on 127.0.0.1 into a file three
// ways, each in a child process of its own so that its peak resident memory
// (ru_maxrss from wait4) is its alone: FileDownloader, curl -o, and the bare
// manager. Prints throughput,
// peak memory and the ratios against curl, then the accuracy of the rate
// limit (2 MB/s over 8 MB, elapsed against the ideal 4 s), then the peak
// memory for a gzip bomb (3 MB that inflate to 3 GiB, sent with
// Content-Encoding: gzip) into a file and into memory, against curl -o.
//
//     bench_filedownloader [--runs N] [--size BYTES]
//
// Every file lives under temporary folders that are removed at the end.
#include "benchutil.h"
#include "nginxserver.h"
#include "testhttpserver.h"

#include <FileDownloader.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures downloads by starting each one as a separate process and collecting its time, size and
// peak memory. main first checks for --child: such a process performs one download, prints its
// figures on stdout and exits. Otherwise it is the parent, which starts nginx, creates the files
// to serve and passes each command line to spawnAndWait. That function returns a RunResult, and
// main gathers the good ones per Contender and prints medians. The contenders write to the same
// target path, so it is removed after each run, and nginx has to stay up until the last child has
// ended.
extern char **environ;

namespace {

// Created on first use and buffered; the places that end with Qt::endl also flush, so progress
// shows up before a long run starts.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// --- child side: one download, prints "<elapsed ms> <bytes>" ---

// @p sha256: expected checksum ("-" or empty: none); @p rounds: downloads
// of the URL one after the other, the time printed is the last one's.
int childFileDownloader(const QUrl &url, const QString &file, qint64 limit,
    const QByteArray &sha256 = QByteArray(), int rounds = 1, const QByteArray &md5 = "-")
{
    // "-": into memory; the byte count printed is then the body's.
    const bool toMemory = file == QLatin1String("-");
    FileDownloader d(url);
    if (!toMemory)
        d.setFileLocation(file);
    d.setDownloadLimit(limit);
    if (sha256 != "-")
        d.setExpectedSha256(sha256);
    if (md5 != "-")
        d.setFileMd5(md5);
    int status = 1;
    QElapsedTimer clock;
    QObject::connect(&d, &FileDownloader::finished, [&] {
        status = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&d, &FileDownloader::error, [&](int code, const QString &text) {
        fprintf(stderr, "error %d %s\n", code, qPrintable(text));
        status = 1;
        QCoreApplication::quit();
    });
    for (int round = 0; round < rounds && (round == 0 || status == 0); ++round) {
        status = 1;
        clock.start();
        emit d.download(QNetworkRequest::AlwaysNetwork);
        QCoreApplication::exec();
    }
    printf("%lld %lld\n", static_cast<long long>(clock.elapsed()),
        static_cast<long long>(toMemory ? d.downloadedData().size() : QFile(file).size()));
    return status;
}

// One download by a bare manager; the time of the last of @p rounds is
// printed (a later round replaces the file the one before wrote).
qint64 bareDownload(QNetworkAccessManager &manager, const QUrl &url, const QString &file, bool *ok)
{
    QElapsedTimer clock;
    clock.start();
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *ok = false;
        return 0;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(1 << 20);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    auto drain = [&] {
        qint64 n;
        while ((n = reply->read(buffer.data(), buffer.size())) > 0)
            f.write(buffer.constData(), n);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, drain);
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        drain();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    f.close();
    *ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return clock.elapsed();
}

int childBareQnam(const QUrl &url, const QString &file, int rounds = 1)
{
    QNetworkAccessManager manager;
    bool ok = true;
    qint64 elapsed = 0;
    for (int round = 0; round < rounds && ok; ++round)
        elapsed = bareDownload(manager, url, file, &ok);
    printf(
        "%lld %lld\n", static_cast<long long>(elapsed), static_cast<long long>(QFile(file).size()));
    return ok ? 0 : 1;
}

// --- parent side ---

struct RunResult {
    bool ok = false;
    double wallSeconds = 0; // spawn to exit, process start-up included
    double transferSeconds = 0; // as the contender measured itself
    qint64 bytes = 0;
    qint64 maxRssKiB = 0;
};

// Runs one command to its end, with its stdout sent to a temporary file, and returns its figures.
// A file needs no reader while the parent blocks in wait4, whereas a full pipe would stall the
// child. The folder disappears when the function returns, so the output is parsed before that.
// args must not be empty, as argv[0] names the program.
RunResult spawnAndWait(const QStringList &args)
{
    RunResult r;
    QTemporaryDir capture;
    const QByteArray outPath = QFile::encodeName(capture.filePath(QStringLiteral("stdout")));
    // Owns the bytes that argv points into, so it has to live until the spawn call is done. It is
    // filled completely before any pointer is taken.
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    // The "p" variant searches PATH, which is how plain "curl" is found. Passing environ hands
    // over the variables main set with qputenv.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    // wait4 rather than waitpid, because it also returns the resource usage of the child it
    // reaped.
    if (wait4(pid, &status, 0, &usage) < 0)
        return r;
    r.wallSeconds = clock.nsecsElapsed() / 1e9;
    r.maxRssKiB = usage.ru_maxrss;
    // A child killed by a signal has no exit code and counts as failed.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    QFile f(QFile::decodeName(outPath));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> words = f.readAll().simplified().split(' ');
        if (words.size() >= 2) {
            // The first word is taken as milliseconds: "1250 1073741824" gives 1.25 s and 1 GiB.
            // curl prints "1.25 1073741824", which becomes 0.00125 here, so main multiplies curl's
            // value by 1000 again.
            r.transferSeconds = words.at(0).toDouble() / 1000.0;
            r.bytes = words.at(1).toLongLong();
        }
    }
    return r;
}

using NuvBench::median;

// Collected figures of one way to download. Failed runs add nothing to the two vectors but clear
// ok for good, so the table can mark a median that rests on fewer runs.
struct Contender {
    explicit Contender(const QString &n)
        : name(n)
    {
    }
    QString name;
    std::vector<double> throughput; // MB/s over the transfer time
    std::vector<double> wallThroughput;
    qint64 maxRssKiB = 0;
    bool ok = true;
};

// Peak memory while a gzip bomb is fetched: stored as sent, never inflated.
void benchGzipBomb(NuvTest::NginxServer &nginx, const QString &self, const QString &target)
{
    // The shift is done in 64 bits because 3 << 30 does not fit an int. The body is the small
    // compressed form, which the parent keeps in memory.
    const QByteArray bomb = NuvTest::HttpReply::gzipBomb(qint64(3) << 30).body;
    if (!nginx.writeFile(QStringLiteral("bomb.gz"), bomb)) {
        out() << "gzip bomb: cannot write it" << Qt::endl;
        return;
    }
    const QString url = nginx.url(QStringLiteral("/bomb.gz")).toString();
    out() << "\ngzip bomb of " << bomb.size() << " bytes inflating to 3 GiB\n";
    // The second entry passes "-" as the file, which makes the child keep the body in memory. curl
    // gets no --compressed, so it stores the bytes as sent and is comparable; -f makes it exit
    // with an error on an HTTP failure status.
    const struct {
        const char *name;
        QStringList cmd;
    } runs[] = {
        { "FileDownloader, file",
            { self, QStringLiteral("--child"), QStringLiteral("fd"), url, target } },
        { "FileDownloader, memory",
            { self, QStringLiteral("--child"), QStringLiteral("fd"), url, QStringLiteral("-") } },
        { "curl -o",
            { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
                QStringLiteral("-o"), target, QStringLiteral("-w"),
                QStringLiteral("%{time_total} %{size_download}"), url } },
    };
    for (const auto &run : runs) {
        const RunResult r = spawnAndWait(run.cmd);
        // Gives the next run a clean start. After the in-memory run there is no file, and the
        // failed removal is harmless.
        QFile::remove(target);
        out() << QStringLiteral("%1 %2 stored %3 bytes, peak %4 MiB\n")
                     .arg(QLatin1String(run.name), -24)
                     .arg(r.ok ? QStringLiteral("ok    ") : QStringLiteral("failed"))
                     .arg(r.bytes)
                     .arg(r.maxRssKiB / 1024.0, 0, 'f', 1);
    }
    out() << "goal: peak < 64 MiB" << Qt::endl;
}

struct Setup {
    QString self; // this program, for the children
    QString target; // where every contender writes
    QString url; // the big file
};

QStringList contenderCommand(int c, const Setup &setup)
{
    if (c == 0)
        return { setup.self, QStringLiteral("--child"), QStringLiteral("fd"), setup.url,
            setup.target };
    if (c == 1)
        return { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
            QStringLiteral("-o"), setup.target, QStringLiteral("-w"),
            QStringLiteral("%{time_total} %{size_download}"), setup.url };
    return { setup.self, QStringLiteral("--child"), QStringLiteral("qnam"), setup.url,
        setup.target };
}

// One run of contender @p c, its figures added to @p k.
void runContender(int c, int run, qint64 size, const Setup &setup, Contender &k)
{
    RunResult r = spawnAndWait(contenderCommand(c, setup));
    if (c == 1)
        r.transferSeconds *= 1000.0; // curl prints seconds, the children ms
    const qint64 onDisk = QFile(setup.target).size();
    QFile::remove(setup.target);
    QFile::remove(setup.target + QStringLiteral(".partial"));
    if (!r.ok || onDisk != size || r.transferSeconds <= 0) {
        k.ok = false;
        out() << k.name << ": run " << run << " failed (" << onDisk << " bytes)" << Qt::endl;
        return;
    }
    k.throughput.push_back(size / 1e6 / r.transferSeconds);
    k.wallThroughput.push_back(size / 1e6 / r.wallSeconds);
    k.maxRssKiB = qMax(k.maxRssKiB, r.maxRssKiB);
}

void printContenders(const std::vector<Contender> &contenders, qint64 size, int runs)
{
    const double curl = median(contenders[1].throughput);
    out() << "\n"
          << size << " bytes from nginx on 127.0.0.1 into a file, median of " << runs
          << " runs (peak RSS: the highest of the runs)\n";
    out() << QStringLiteral("%1 %2 %3 %4 %5\n")
                 .arg(QStringLiteral("contender"), -26)
                 .arg(QStringLiteral("MB/s"), 9)
                 .arg(QStringLiteral("wall MB/s"), 10)
                 .arg(QStringLiteral("peak MiB"), 9)
                 .arg(QStringLiteral("vs curl"), 8);
    for (const Contender &k : contenders) {
        const double t = median(k.throughput);
        out() << QStringLiteral("%1 %2 %3 %4 %5%6\n")
                     .arg(k.name, -26)
                     .arg(t, 9, 'f', 0)
                     .arg(median(k.wallThroughput), 10, 'f', 0)
                     .arg(k.maxRssKiB / 1024.0, 9, 'f', 1)
                     .arg(curl > 0 ? t / curl : 0.0, 8, 'f', 2)
                     .arg(k.ok ? QString() : QStringLiteral("  (a run failed)"));
    }
    out() << "goals: FileDownloader >= 1.00 of curl, peak < 32 MiB\n";
}

// FileDownloader, curl -o and a bare manager into a file, interleaved.
void benchThroughput(qint64 size, int runs, const Setup &setup)
{
    std::vector<Contender> contenders;
    contenders.emplace_back(QStringLiteral("FileDownloader"));
    contenders.emplace_back(QStringLiteral("curl -o"));
    contenders.emplace_back(QStringLiteral("bare QNAM, 1 MiB buffer"));
    for (int run = 0; run < runs; ++run) {
        for (size_t c = 0; c < contenders.size(); ++c)
            runContender(int(c), run, size, setup, contenders[c]);
    }
    printContenders(contenders, size, runs);
}

// Rate limit: 8 MB at 2 MB/s should take 4 s.
void benchRateLimit(const QString &limitUrl, int runs, const Setup &setup)
{
    for (int run = 0; run < qMin(runs, 2); ++run) {
        const RunResult r = spawnAndWait({ setup.self, QStringLiteral("--child"),
            QStringLiteral("fd"), limitUrl, setup.target, QStringLiteral("2000000") });
        QFile::remove(setup.target);
        if (!r.ok || r.bytes != 8000000) {
            out() << "rate limit: run " << run << " failed" << Qt::endl;
            continue;
        }
        out() << QStringLiteral(
            "rate limit 2 MB/s over 8 MB: %1 s (ideal 4 s), ratio %2, peak %3 MiB\n")
                     .arg(r.transferSeconds, 0, 'f', 3)
                     .arg(r.transferSeconds / 4.0, 0, 'f', 3)
                     .arg(r.maxRssKiB / 1024.0, 0, 'f', 1);
    }
    out() << "goal: within 5% of ideal (ratio 0.95 to 1.05)" << Qt::endl;
}

void printAgainstBare(const std::vector<Contender> &contenders, qint64 size, int runs)
{
    const double bare = median(contenders[0].throughput);
    const double plain = median(contenders[1].throughput);
    // The second download of a URL replaces the first one's file: its
    // peer is the bare manager doing the same.
    const double bareAgain = median(contenders[4].throughput);
    out() << "\n"
          << size / (1 << 20) << " MiB into a file against a bare manager, median of " << runs
          << " rounds\n";
    out() << QStringLiteral("%1 %2 %3 %4 %5\n")
                 .arg(QStringLiteral("contender"), -26)
                 .arg(QStringLiteral("MB/s"), 9)
                 .arg(QStringLiteral("peak MiB"), 9)
                 .arg(QStringLiteral("vs bare"), 8)
                 .arg(QStringLiteral("vs FD"), 7);
    auto peerOf = [&](const Contender &k) {
        return k.name.endsWith(QLatin1String(", again")) ? bareAgain : bare;
    };
    for (const Contender &k : contenders) {
        const double t = median(k.throughput);
        out() << QStringLiteral("%1 %2 %3 %4 %5%6\n")
                     .arg(k.name, -26)
                     .arg(t, 9, 'f', 0)
                     .arg(k.maxRssKiB / 1024.0, 9, 'f', 1)
                     .arg(peerOf(k) > 0 ? t / peerOf(k) : 0.0, 8, 'f', 2)
                     .arg(plain > 0 ? t / plain : 0.0, 7, 'f', 2)
                     .arg(k.ok ? QString() : QStringLiteral("  (a run failed)"));
    }
    out() << "goals: FileDownloader >= 0.95 of bare, with SHA-256 >= 0.80 of without, "
             "peak < 32 MiB"
          << Qt::endl;
}

// FileDownloader against a bare manager writing on every readyRead, with
// and without an expected SHA-256 or MD5, and downloading the same URL a second
// time; interleaved rounds, medians.
void benchAgainstBare(NuvTest::NginxServer &nginx, qint64 size, int runs, const Setup &setup)
{
    const QString name = QStringLiteral("m%1.bin").arg(size);
    const QString md5 = QString::fromLatin1(nginx.createFile(name, size));
    if (md5.isEmpty()) {
        out() << "cannot create " << name << Qt::endl;
        return;
    }
    QFile served(nginx.rootPath() + QLatin1Char('/') + name);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!served.open(QIODevice::ReadOnly) || !hash.addData(&served))
        return;
    const QString sha = QString::fromLatin1(hash.result().toHex());
    const QString url = nginx.url(QLatin1Char('/') + name).toString();
    const QString fd = QStringLiteral("fd");
    const QStringList child = { setup.self, QStringLiteral("--child") };
    const std::vector<std::pair<QString, QStringList>> rows = {
        { QStringLiteral("bare QNAM, 1 MiB buffer"),
            child + QStringList { QStringLiteral("qnam"), url, setup.target } },
        { QStringLiteral("FileDownloader"), child + QStringList { fd, url, setup.target } },
        { QStringLiteral("FileDownloader, SHA-256"),
            child + QStringList { fd, url, setup.target, QStringLiteral("0"), sha } },
        { QStringLiteral("FileDownloader, MD5"),
            child
                + QStringList { fd, url, setup.target, QStringLiteral("0"), QStringLiteral("-"),
                    QStringLiteral("1"), md5 } },
        { QStringLiteral("bare QNAM, again"),
            child
                + QStringList { QStringLiteral("qnam"), url, setup.target, QStringLiteral("0"),
                    QStringLiteral("-"), QStringLiteral("2") } },
        { QStringLiteral("FileDownloader, again"),
            child
                + QStringList { fd, url, setup.target, QStringLiteral("0"), QStringLiteral("-"),
                    QStringLiteral("2") } },
    };
    std::vector<Contender> contenders;
    for (const auto &row : rows)
        contenders.emplace_back(row.first);
    for (int run = 0; run < runs; ++run) {
        for (size_t c = 0; c < rows.size(); ++c) {
            const RunResult r = spawnAndWait(rows[c].second);
            const qint64 onDisk = QFile(setup.target).size();
            QFile::remove(setup.target);
            Contender &k = contenders[c];
            if (!r.ok || onDisk != size || r.transferSeconds <= 0) {
                k.ok = false;
                continue;
            }
            k.throughput.push_back(size / 1e6 / r.transferSeconds);
            k.maxRssKiB = qMax(k.maxRssKiB, r.maxRssKiB);
        }
    }
    printAgainstBare(contenders, size, runs);
}

int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray kind = argv[2];
    const QUrl url = QUrl::fromEncoded(argv[3]);
    const QString file = QFile::decodeName(argv[4]);
    const qint64 limit = argc >= 6 ? QByteArray(argv[5]).toLongLong() : 0;
    const QByteArray sha256 = argc >= 7 ? QByteArray(argv[6]) : QByteArray("-");
    const int rounds = argc >= 8 ? qMax(1, QByteArray(argv[7]).toInt()) : 1;
    const QByteArray md5 = argc >= 9 ? QByteArray(argv[8]) : QByteArray("-");
    if (kind == "fd")
        return childFileDownloader(url, file, limit, sha256, rounds, md5);
    return childBareQnam(url, file, rounds);
}

struct Options {
    int runs = 3;
    qint64 size = qint64(1) << 30;
};

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Downloads from nginx on 127.0.0.1: FileDownloader against its peers in one run."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
        QStringLiteral("Rounds of each row (default 3)."), QStringLiteral("N"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
        QStringLiteral("Bytes of the big file (default 1 GiB)."), QStringLiteral("BYTES"));
    parser.addOption(runsOption);
    parser.addOption(sizeOption);
    parser.process(app);
    Options o;
    if (parser.isSet(runsOption))
        o.runs = qMax(1, parser.value(runsOption).toInt());
    if (parser.isSet(sizeOption))
        o.size = qMax<qint64>(1, parser.value(sizeOption).toLongLong());
    return o;
}

bool startNginx(NuvTest::NginxServer &nginx, qint64 size)
{
    if (!NuvTest::NginxServer::isInstalled()) {
        fprintf(stderr, "nginx is not installed\n");
        return false;
    }
    NuvTest::NginxServer::Options options;
    options.extraServerConfig = "location = /bomb.gz { add_header Content-Encoding gzip; "
                                "default_type application/octet-stream; }";
    if (!nginx.start(options)) {
        fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorString()));
        return false;
    }
    out() << "creating " << size << " bytes under " << nginx.rootPath() << Qt::endl;
    if (nginx.createFile(QStringLiteral("big.bin"), size).isEmpty()
        || nginx.createFile(QStringLiteral("limit.bin"), 8000000).isEmpty()) {
        fprintf(stderr, "cannot create the files to serve\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);
    NuvTest::NginxServer nginx;
    if (!startNginx(nginx, options.size))
        return 1;
    QTemporaryDir work;
    // The children's settings and disk cache stay in the temporary folder.
    for (const char *var : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
        qputenv(var, QFile::encodeName(work.path()));
    Setup setup;
    setup.self = QCoreApplication::applicationFilePath();
    setup.target = work.filePath(QStringLiteral("out.bin"));
    setup.url = nginx.url(QStringLiteral("/big.bin")).toString();

    for (const qint64 size : { qint64(64) << 20, qint64(256) << 20 })
        benchAgainstBare(nginx, size, options.runs, setup);
    benchThroughput(options.size, options.runs, setup);
    benchRateLimit(nginx.url(QStringLiteral("/limit.bin")).toString(), options.runs, setup);
    benchGzipBomb(nginx, setup.self, setup.target);
    nginx.stop();
    return 0;
}
