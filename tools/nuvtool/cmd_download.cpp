// SPDX-License-Identifier: MIT
//
// nuvtool download: one FileDownloader run from the command line, with a
// progress bar on a terminal and plain progress lines otherwise.
#include "nuvtool.h"

#include <FileDownloader.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>

#include <cmath>
#include <unistd.h>

using namespace NuvTool;

namespace {

QString humanBytes(double bytes)
{
    static const char *const units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return unit == 0
        ? QStringLiteral("%1 B").arg(qint64(bytes))
        : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString humanDuration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// What the downloader has told us so far, and how to show it.
class Progress {
public:
    explicit Progress(const QString &partialPath)
        : m_partialPath(partialPath)
        , m_terminal(isatty(STDERR_FILENO) == 1)
    {
    }
    bool isTerminal() const { return m_terminal; }
    void setTotal(qint64 total) { m_total = total; }
    void setSpeed(qint64 bytes, qint64 ms)
    {
        if (ms > 0)
            m_speed = double(bytes) * 1000.0 / double(ms);
    }
    // The partial file grows with every chunk written, so its size is the
    // byte count of a file download.
    qint64 received() const
    {
        return m_final >= 0 ? m_final : qMax<qint64>(0, QFileInfo(m_partialPath).size());
    }
    /// The download is over and its file holds that many bytes.
    void setFinal(qint64 size) { m_final = size; }

    QString line() const
    {
        const qint64 got = received();
        QString text;
        if (m_total > 0) {
            const double fraction = qBound(0.0, double(got) / double(m_total), 1.0);
            if (m_terminal) {
                const int width = 24;
                const int filled = int(fraction * width);
                text += QLatin1Char('[') + QString(filled, QLatin1Char('#'))
                    + QString(width - filled, QLatin1Char('.')) + QStringLiteral("] ");
            }
            text += QStringLiteral("%1% %2 / %3")
                        .arg(int(fraction * 100.0), 3)
                        .arg(humanBytes(got), humanBytes(m_total));
        } else {
            text += humanBytes(got);
        }
        if (m_speed >= 0) {
            text += QStringLiteral("  %1/s").arg(humanBytes(m_speed));
            if (m_total > 0 && m_speed > 0 && got < m_total)
                text += QStringLiteral("  %1 left")
                            .arg(humanDuration(qint64(std::ceil((m_total - got) / m_speed))));
        }
        return text;
    }

    void show()
    {
        if (m_terminal) {
            const QString text = line();
            // Pad over the previous, possibly longer, line.
            err() << '\r' << text.leftJustified(m_lastWidth) << Qt::flush;
            m_lastWidth = text.size();
        } else {
            err() << line() << Qt::endl;
        }
    }
    void endLine()
    {
        if (m_terminal && m_lastWidth > 0)
            err() << Qt::endl;
        m_lastWidth = 0;
    }

private:
    QString m_partialPath;
    bool m_terminal;
    qint64 m_total = -1;
    qint64 m_final = -1;
    double m_speed = -1;
    int m_lastWidth = 0;
};

int run(const QStringList &arguments)
{
    const Command &self = *findCommand(QStringLiteral("download"));
    QStringList args = arguments;
    bool missing = false;
    const QStringList outs = takeOption(args, QStringLiteral("--out"), &missing);
    if (missing)
        return usageError(self, QStringLiteral("--out needs a file"));
    const QStringList md5s = takeOption(args, QStringLiteral("--md5"), &missing);
    if (missing)
        return usageError(self, QStringLiteral("--md5 needs a checksum"));
    const QStringList limits = takeOption(args, QStringLiteral("--limit"), &missing);
    if (missing)
        return usageError(self, QStringLiteral("--limit needs a number of bytes per second"));
    const bool noCache = takeFlag(args, QStringLiteral("--no-cache"));
    if (outs.size() > 1 || md5s.size() > 1 || limits.size() > 1)
        return usageError(self, QStringLiteral("each option may be given once"));
    for (const QString &a : qAsConst(args)) {
        if (a.startsWith(QLatin1String("--")))
            return usageError(self, QStringLiteral("unknown option %1").arg(a));
    }
    if (args.size() != 1)
        return usageError(self, QStringLiteral("one URL expected"));

    const QUrl url(args.first(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return usageError(self, QStringLiteral("not an http or https URL: %1").arg(args.first()));

    QByteArray md5;
    if (!md5s.isEmpty()) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        if (!hex.match(md5s.first()).hasMatch())
            return usageError(self, QStringLiteral("--md5 takes 32 hexadecimal digits"));
        md5 = md5s.first().toLatin1();
    }
    qint64 limit = 0;
    if (!limits.isEmpty()) {
        bool ok = false;
        limit = limits.first().toLongLong(&ok);
        if (!ok || limit < 0)
            return usageError(
                self, QStringLiteral("--limit takes a number of bytes per second, 0 for none"));
    }

    QString file = outs.isEmpty() ? url.fileName() : outs.first();
    if (file.isEmpty())
        file = QStringLiteral("download.bin");
    file = QFileInfo(file).absoluteFilePath();

    FileDownloader downloader(url, file);
    downloader.setFileMd5(md5);
    downloader.setDownloadLimit(limit);
    downloader.setCalcSpeed(true);

    Progress progress(file + QStringLiteral(".partial"));
    int status = 1;
    qint64 total = -1;
    QElapsedTimer clock;
    QTimer redraw;
    redraw.setInterval(200);
    QObject::connect(&redraw, &QTimer::timeout, [&] { progress.show(); });

    QObject::connect(&downloader, &FileDownloader::contentLengthChanged, [&](qulonglong size) {
        total = qint64(size);
        progress.setTotal(total);
    });
    QObject::connect(&downloader, &FileDownloader::downloadSpeed, [&](qint64 bytes, qint64 ms) {
        progress.setSpeed(bytes, ms);
        if (!progress.isTerminal())
            progress.show();
    });
    QObject::connect(&downloader, &FileDownloader::signalUnexpectedSslError, [&](QList<int> codes) {
        QStringList texts;
        for (int code : qAsConst(codes))
            texts << QSslError(QSslError::SslError(code)).errorString();
        progress.endLine();
        err() << "nuvtool download: TLS errors: " << texts.join(QStringLiteral("; ")) << Qt::endl;
    });
    QObject::connect(&downloader, &FileDownloader::finished, [&] {
        redraw.stop();
        const qint64 size = QFileInfo(file).size();
        if (progress.isTerminal()) {
            progress.setFinal(size);
            progress.show();
            progress.endLine();
        }
        if (total >= 0 && size != total) {
            err() << "nuvtool download: " << file << " has " << size
                  << " bytes, the server announced " << total << Qt::endl;
        } else {
            const double seconds = qMax<qint64>(1, clock.elapsed()) / 1000.0;
            out() << "saved " << file << " (" << size << " bytes in "
                  << QString::number(seconds, 'f', 2) << " s, " << humanBytes(size / seconds)
                  << "/s" << (md5.isEmpty() ? QString() : QStringLiteral(", MD5 verified")) << ")"
                  << Qt::endl;
            status = 0;
        }
        QCoreApplication::exit(status);
    });
    QObject::connect(&downloader, &FileDownloader::error, [&](int code, const QString &text) {
        redraw.stop();
        progress.endLine();
        err() << "nuvtool download: " << url.toDisplayString() << ": " << text << " (code " << code
              << ")" << Qt::endl;
        QCoreApplication::exit(1);
    });

    if (progress.isTerminal())
        redraw.start();
    clock.start();
    emit downloader.download(
        noCache ? QNetworkRequest::AlwaysNetwork : QNetworkRequest::PreferNetwork);
    QCoreApplication::exec();
    return status;
}

const Registrar reg(Command {
    QStringLiteral("download"),
    QStringLiteral("download URL [--out FILE] [--md5 HEX] [--limit BYTES_PER_S] [--no-cache]"),
    QStringLiteral("download one URL into a file (default: its name in the current folder), "
                   "with progress, optional MD5 check and rate limit"),
    AppKind::Core,
    run,
    {},
    100,
});

} // namespace
