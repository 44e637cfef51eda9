// SPDX-License-Identifier: MIT
//
// nuvtool download: one FileDownloader run from the command line, with a
// progress bar on a terminal and plain progress lines otherwise. With
// --resume an interrupted or broken download leaves its partial file, and
// the same command continues it.
#include "errortext.h"
#include "nuvtool.h"
#include "progressbar.h"

#include <FileDownloader.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>

#include <cmath>
#include <csignal>

using namespace NuvTool;

namespace {

// Ctrl-C only raises a flag; the event loop looks at it and aborts the
// download, so the partial file is closed (and kept with --resume).
volatile std::sig_atomic_t s_interrupted = 0;

// Does nothing but store to a volatile sig_atomic_t, one of the few things a signal handler may
// do. Printing, or emitting abort() from here, could run in the middle of any other code.
extern "C" void onInterrupt(int)
{
    s_interrupted = 1;
}

// Parsed settings, where the defaults stand for options not given: zero means no limit, an empty
// checksum means no check, and stallMs is in milliseconds although the command line takes seconds.
struct Options {
    QUrl url;
    QString file;
    QByteArray md5;
    QByteArray sha256;
    qint64 limit = 0;
    int stallMs = 60000;
    qint64 lowSpeed = 0;
    int lowSpeedSeconds = 30;
    bool noCache = false;
    bool resume = false;
};

// These option objects are shared by declareOptions, which registers them, and readOptions, which
// looks them up, so a renamed option needs no second edit there.
const QCommandLineOption s_out(QStringLiteral("out"),
    QStringLiteral("The file to write, or an existing folder to save into under the URL's file "
                   "name (default: the URL's file name in the current folder)."),
    QStringLiteral("FILE|DIR"));
const QCommandLineOption s_md5(
    QStringLiteral("md5"), QStringLiteral("Expected MD5 (32 hex digits)."), QStringLiteral("HEX"));
const QCommandLineOption s_sha256(QStringLiteral("sha256"),
    QStringLiteral("Expected SHA-256 (64 hex digits)."), QStringLiteral("HEX"));
const QCommandLineOption s_limit(QStringLiteral("limit"),
    QStringLiteral("Rate limit in bytes per second, 0 for none (default: 0)."),
    QStringLiteral("BYTES_PER_S"));
const QCommandLineOption s_stall(QStringLiteral("stall-timeout"),
    QStringLiteral("Give up when no data comes for that long, 0 for never (default: 60)."),
    QStringLiteral("SECONDS"));
const QCommandLineOption s_speedLimit(QStringLiteral("speed-limit"),
    QStringLiteral("Give up when slower than that for --speed-time seconds (default: never)."),
    QStringLiteral("BYTES_PER_S"));
const QCommandLineOption s_speedTime(QStringLiteral("speed-time"),
    QStringLiteral("The time --speed-limit looks at (default 30)."), QStringLiteral("SECONDS"));
const QCommandLineOption s_noCache(
    QStringLiteral("no-cache"), QStringLiteral("Always ask the network, never the disk cache."));
const QCommandLineOption s_resume(QStringLiteral("resume"),
    QStringLiteral("Keep the partial file of a broken or interrupted download, and continue it "
                   "when the same command runs again."));

void declareOptions(QCommandLineParser &parser)
{
    parser.addOptions({ s_out, s_md5, s_sha256, s_limit, s_stall, s_speedLimit, s_speedTime,
        s_noCache, s_resume });
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("An http or https URL."));
}

// The hexadecimal checksum of an option, or a usage error.
bool checksumOption(const QCommandLineParser &parser, const QCommandLineOption &option, int digits,
    QByteArray *out, QString *why)
{
    // An absent option counts as success and leaves *out untouched. The field stays empty, and
    // printSaved later reads that as "no checksum asked for".
    if (!parser.isSet(option))
        return true;
    const QString value = parser.value(option);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    // Length and alphabet are tested separately. For --md5, 31 hex digits fail on the size and 32
    // characters with a 'g' among them fail on the pattern; both give the same message.
    if (value.size() != digits || !hex.match(value).hasMatch()) {
        *why = QStringLiteral("--%1 takes %2 hexadecimal digits")
                   .arg(option.names().first())
                   .arg(digits);
        return false;
    }
    *out = value.toLatin1();
    return true;
}

// Fills @p o from the command line; an empty text on success, else the reason.
QString readOptions(const QCommandLineParser &parser, Options *o)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return QStringLiteral("one URL expected");
    o->url = QUrl(args.first(), QUrl::StrictMode);
    if (!o->url.isValid() || o->url.host().isEmpty()
        || (o->url.scheme() != QLatin1String("http") && o->url.scheme() != QLatin1String("https")))
        return QStringLiteral("not an http or https URL: %1").arg(args.first());
    QString why;
    // The || stops at the first bad checksum, so why holds the message for that one.
    if (!checksumOption(parser, s_md5, 32, &o->md5, &why)
        || !checksumOption(parser, s_sha256, 64, &o->sha256, &why))
        return why;
    if (parser.isSet(s_limit)) {
        bool ok = false;
        o->limit = parser.value(s_limit).toLongLong(&ok);
        if (!ok || o->limit < 0)
            return QStringLiteral("--limit takes a number of bytes per second, 0 for none");
    }
    if (parser.isSet(s_stall)) {
        bool ok = false;
        const double seconds = parser.value(s_stall).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400)
            return QStringLiteral("--stall-timeout takes seconds, 0 for none");
        // Rounded up so that a tiny positive time does not become 0, which would mean no timeout:
        // 0.0002 s is 0.2 ms and gives 1 ms, while 2.5 s gives 2500. The upper bound of 86400 s is
        // 86400000 ms, which fits an int.
        o->stallMs = int(std::ceil(seconds * 1000));
    }
    if (parser.isSet(s_speedLimit)) {
        bool ok = false;
        o->lowSpeed = parser.value(s_speedLimit).toLongLong(&ok);
        if (!ok || o->lowSpeed < 0)
            return QStringLiteral("--speed-limit takes a number of bytes per second");
    }
    // Accepted without --speed-limit too. lowSpeed then stays 0, and the number of seconds is
    // simply passed along with it.
    if (parser.isSet(s_speedTime)) {
        bool ok = false;
        o->lowSpeedSeconds = parser.value(s_speedTime).toInt(&ok);
        if (!ok || o->lowSpeedSeconds < 1 || o->lowSpeedSeconds > 86400)
            return QStringLiteral("--speed-time takes whole seconds, at least 1");
    }
    o->noCache = parser.isSet(s_noCache);
    o->resume = parser.isSet(s_resume);
    QString name = o->url.fileName();
    if (name.isEmpty())
        name = QStringLiteral("download.bin");
    // The folder test below also covers the default name. If the URL ends in "docs" and a folder
    // docs exists here, the target becomes docs/docs.
    QString file = parser.isSet(s_out) ? parser.value(s_out) : name;
    // An existing folder takes the file under the URL's name.
    if (QFileInfo(file).isDir())
        file = QDir(file).filePath(name);
    // Made absolute because Session builds the ".partial" path from this string and looks both
    // files up again later; a relative path would depend on the current folder at each of those
    // moments.
    o->file = QFileInfo(file).absoluteFilePath();
    return QString();
}

// One download and what it shows on the way.
class Session {
public:
    // Sets up the downloader and the connections but starts nothing. The timers get their
    // intervals here and are started in exec(), once the process is about to enter the event loop.
    explicit Session(const Options &o)
        : m_options(o)
        , m_downloader(o.url, o.file)
    {
        m_downloader.setFileMd5(o.md5);
        m_downloader.setExpectedSha256(o.sha256);
        m_downloader.setDownloadLimit(o.limit);
        m_downloader.setStallTimeout(o.stallMs);
        m_downloader.setLowSpeedLimit(o.lowSpeed, o.lowSpeedSeconds);
        m_downloader.setResumeEnabled(o.resume);
        m_downloader.setCalcSpeed(true);
        m_redraw.setInterval(200);
        // Redrawing is tied to a timer, not to downloadProgress, so a fast transfer that reports
        // many small steps still draws at most about five times a second.
        QObject::connect(&m_redraw, &QTimer::timeout, [this] { showProgress(); });
        m_watchInterrupt.setInterval(100);
        QObject::connect(&m_watchInterrupt, &QTimer::timeout, [this] { checkInterrupt(); });
        connectReports();
        QObject::connect(&m_downloader, &FileDownloader::finished, [this] { onFinished(); });
        QObject::connect(&m_downloader, &FileDownloader::error,
            [this](int code, const QString &text) { onError(code, text); });
    }

    // Blocks in the event loop until onFinished or onError calls exit(), then returns the status
    // they stored. The Ctrl-C handler is installed just for this time, and the default action is
    // put back afterwards.
    int exec()
    {
        // Without a terminal there is no redraw timer; progress lines are then printed from the
        // downloadSpeed handler.
        if (m_progress.isTerminal())
            m_redraw.start();
        m_watchInterrupt.start();
        std::signal(SIGINT, onInterrupt);
        m_clock.start();
        // PreferNetwork may still answer from a cache entry that is fresh, whereas AlwaysNetwork
        // goes to the server even then.
        const auto control
            = m_options.noCache ? QNetworkRequest::AlwaysNetwork : QNetworkRequest::PreferNetwork;
        // Started from the event loop: an error found before any request
        // (a file that cannot be opened) must find the loop running to end it.
        QTimer::singleShot(
            0, &m_downloader, [this, control] { emit m_downloader.download(control); });
        QCoreApplication::exec();
        std::signal(SIGINT, SIG_DFL);
        return m_status;
    }

private:
    void connectReports()
    {
        QObject::connect(
            &m_downloader, &FileDownloader::contentLengthChanged, [this](qulonglong size) {
                // This size and the one from downloadProgress both end up in m_total, which
                // onFinished compares with the size of the file on disk.
                m_total = qint64(size);
                // A resumed download announces the whole file with the part
                // already there.
                m_resumedAt = qMax<qint64>(
                    0, QFileInfo(m_options.file + QStringLiteral(".partial")).size());
            });
        QObject::connect(&m_downloader, &FileDownloader::downloadProgress,
            [this](qint64 received, qint64 total) {
                m_received = received;
                // A negative total means the size is unknown. It is skipped so that it cannot
                // overwrite a length announced earlier.
                if (total >= 0)
                    m_total = total;
            });
        QObject::connect(
            &m_downloader, &FileDownloader::downloadSpeed, [this](qint64 bytes, qint64 ms) {
                // Turns a byte count over an interval into bytes per second: 300000 bytes in 500
                // ms give 600000. The test keeps an interval of 0 ms from dividing by zero.
                if (ms > 0)
                    m_progress.setSpeed(double(bytes) * 1000.0 / double(ms));
                if (!m_progress.isTerminal())
                    showProgress();
            });
        QObject::connect(&m_downloader, &FileDownloader::signalLogResponse,
            [this](int code, bool, const QUrl &, const QList<QNetworkReply::RawHeaderPair> &) {
                // Kept for failureText, which needs the HTTP status when the transfer fails later.
                // It stays 0 when no response was reported.
                m_httpStatus = code;
            });
        QObject::connect(
            &m_downloader, &FileDownloader::signalUnexpectedSslError, [this](QList<int> codes) {
                QStringList texts;
                for (int code : qAsConst(codes))
                    texts << QSslError(QSslError::SslError(code)).errorString();
                // Ends the progress bar's line first, so the message does not run on behind the
                // bar.
                m_progress.endLine();
                err() << "nuvtool download: TLS errors: " << texts.join(QStringLiteral("; "))
                      << Qt::endl;
            });
    }

    void showProgress()
    {
        m_progress.setFigures(m_received, m_total);
        m_progress.show();
    }

    void checkInterrupt()
    {
        // The flag stays set after Ctrl-C while this timer goes on ticking every 100 ms;
        // m_interrupted makes sure abort() is emitted once.
        if (!s_interrupted || m_interrupted)
            return;
        m_interrupted = true;
        // The size has to be read before abort(), since the partial file may be gone by the time
        // onError runs. onError compares the two moments to tell whether something was removed.
        const QFileInfo partial(m_options.file + QStringLiteral(".partial"));
        m_partialAtInterrupt = partial.exists() ? partial.size() : 0;
        emit m_downloader.abort();
    }

    void onFinished()
    {
        // Stopped before the last drawing, so that a late tick cannot put another bar below the
        // closing message.
        m_redraw.stop();
        const qint64 size = QFileInfo(m_options.file).size();
        if (m_progress.isTerminal()) {
            // Draws once more from the size on disk, because the last timer tick can be up to 200
            // ms old and would leave the bar short of the end.
            m_progress.setFigures(size, m_total);
            m_progress.show();
            m_progress.endLine();
        }
        // A total of -1 means no length was ever announced, and then any size is accepted.
        // Otherwise a difference of a single byte turns the finished download into status 1.
        if (m_total >= 0 && size != m_total) {
            err() << "nuvtool download: " << m_options.file << " has " << size
                  << " bytes, the server announced " << m_total << Qt::endl;
            m_status = 1;
        } else {
            printSaved(size);
            m_status = 0;
        }
        QCoreApplication::exit(m_status);
    }

    void printSaved(qint64 size)
    {
        // At least 1 ms is assumed, so a transfer that ends within the clock's resolution does not
        // divide by zero.
        const double seconds = qMax<qint64>(1, m_clock.elapsed()) / 1000.0;
        // The rate counts just the bytes moved in this run: a 1000000-byte file resumed at 400000
        // and finished in 2 s shows 300000 bytes per second, not 500000.
        const qint64 moved = size - m_resumedAt;
        out() << "saved " << m_options.file << " (" << size << " bytes";
        if (m_resumedAt > 0)
            out() << ", resumed at " << m_resumedAt;
        out() << " in " << QString::number(seconds, 'f', 2) << " s, " << humanBytes(moved / seconds)
              << "/s" << (m_options.md5.isEmpty() ? QString() : QStringLiteral(", MD5 verified"))
              << (m_options.sha256.isEmpty() ? QString() : QStringLiteral(", SHA-256 verified"))
              << ")" << Qt::endl;
    }

    void onError(int code, const QString &text)
    {
        m_redraw.stop();
        m_progress.endLine();
        const QString partial = m_options.file + QStringLiteral(".partial");
        // Looked up when the error arrives, so it tells what is really left on disk, whatever the
        // resume setting was meant to keep.
        const qint64 kept = QFileInfo(partial).exists() ? QFileInfo(partial).size() : 0;
        if (m_interrupted)
            err() << "nuvtool download: interrupted" << Qt::endl;
        else
            err() << "nuvtool download: " << m_options.url.toDisplayString(QUrl::RemoveUserInfo)
                  << ": " << failureText(code, text) << Qt::endl;
        // The hint to continue needs both --resume and a partial file with bytes in it. The other
        // hint needs a file that had bytes at Ctrl-C and has none now, so a download stopped
        // before its first byte prints neither.
        if (m_options.resume && kept > 0)
            err() << "nuvtool download: " << partial << " holds " << kept
                  << " bytes; run the same command with --resume to continue" << Qt::endl;
        else if (m_interrupted && m_partialAtInterrupt > 0 && kept == 0)
            err() << "nuvtool download: partial file removed; use --resume to keep it" << Qt::endl;
        // 130 follows the shell convention of 128 plus the signal number, SIGINT being 2.
        m_status = m_interrupted ? 130 : 1;
        QCoreApplication::exit(m_status);
    }

    // The failure in words first, the library's code after them.
    QString failureText(int code, const QString &text) const
    {
        const QMetaEnum codes = QMetaEnum::fromType<FileDownloader::ErrorCode>();
        // One int carries two kinds of code. If it names a FileDownloader::ErrorCode it is taken
        // as the library's own; anything else is read as a QNetworkReply::NetworkError. The
        // library's enum is asked first, so it wins if a value is in both.
        if (const char *name = codes.valueToKey(code)) {
            QString words = text;
            if (code == FileDownloader::OpenFileError || code == FileDownloader::WriteFileError) {
                // The reason is asked for the ".partial" path, where the data is written, while
                // the message names the final file the user knows.
                const QString why = fileWriteReason(m_options.file + QStringLiteral(".partial"));
                words = QStringLiteral("cannot open file %1 for writing").arg(m_options.file);
                if (!why.isEmpty())
                    words += QStringLiteral(": ") + why;
            } else if (code == FileDownloader::LocationNotFileError) {
                words = QStringLiteral("%1 is not a regular file").arg(m_options.file);
            }
            return words + codeSuffix(QString::fromLatin1(name), code);
        }
        const auto network = QNetworkReply::NetworkError(code);
        const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
        // valueToKey returns null for a number the enum does not list; the suffix then gets an
        // empty name and still carries the code.
        return transferFailureText(network, m_httpStatus)
            + codeSuffix(name ? QString::fromLatin1(name) : QString(), code);
    }

    Options m_options;
    FileDownloader m_downloader;
    ProgressBar m_progress;
    QTimer m_redraw;
    QTimer m_watchInterrupt;
    QElapsedTimer m_clock;
    qint64 m_received = 0;
    // -1 until a length is known; onFinished skips its size check while it is negative.
    qint64 m_total = -1;
    qint64 m_resumedAt = 0;
    int m_httpStatus = 0;
    qint64 m_partialAtInterrupt = 0;
    bool m_interrupted = false;
    // Starts as failure, so a loop that ends without onFinished or onError does not report
    // success.
    int m_status = 1;
};

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("download");
    c.usage = QStringLiteral("download URL [--out FILE|DIR] [--md5 HEX] [--sha256 HEX] "
                             "[--limit BYTES_PER_S] [--stall-timeout SECONDS] "
                             "[--speed-limit BYTES_PER_S] [--speed-time SECONDS] [--resume] "
                             "[--no-cache]");
    c.summary = QStringLiteral(
        "download one URL into a file (default: its name in the current folder), with "
        "progress, optional MD5 and SHA-256 checks, rate limit, stall timeout and resume");
    c.notes
        = QStringLiteral("Exit status: 0 saved; 1 the download failed (the server's HTTP status, "
                         "the network failure or the file's problem, then the library's code); "
                         "2 bad arguments; 130 interrupted by Ctrl-C.");
    c.options = declareOptions;
    c.exec = [](const QCommandLineParser &parser) {
        Options options;
        const QString why = readOptions(parser, &options);
        // findCommand is called when the command runs, not while it is being built: at that
        // earlier point the entry has not been registered yet.
        if (!why.isEmpty())
            return usageError(*findCommand(QStringLiteral("download")), why);
        Session session(options);
        return session.exec();
    };
    return c;
}

// Constructed during static initialisation, before main and the application object exist, so
// makeCommand may fill in texts and functions but must not do anything that needs them.
const Registrar reg(makeCommand());

} // namespace
