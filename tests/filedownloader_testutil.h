// SPDX-License-Identifier: MIT
//
// Helpers shared by the FileDownloader tests.
#pragma once

#include <FileDownloader.h>
#include <FileDownloader_p.h>
#include <quietperiod.h>
#include <testhttpserver.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

namespace NuvTest {

/// Spins the event loop until @p done holds; false after @p timeoutMs.
/// Unlike QTest::qWaitFor it never sleeps between events, which would hold
/// back the downloader's queued reads and slow a fast transfer tenfold.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop so that the deadline is seen
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Every outcome and report of one downloader.
struct Watch {
    explicit Watch(FileDownloader *d)
        : finished(d, &FileDownloader::finished)
        , error(d, &FileDownloader::error)
        , length(d, &FileDownloader::contentLengthChanged)
        , progress(d, &FileDownloader::downloadProgress)
        , speed(d, &FileDownloader::downloadSpeed)
        , ssl(d, &FileDownloader::signalUnexpectedSslError)
        , downloader(d)
    {
        QObject::connect(
            d, &FileDownloader::signalLogResponse, d, [this](int code, bool, const QUrl &url) {
                codes << code;
                urls << url;
            });
    }
    // Waits for an outcome, then until the reply has ended and every event
    // already queued has run, so that a second outcome would show.
    bool wait(int ms = 20000)
    {
        const bool got = spinUntil([this] { return outcomes() > 0; }, ms);
        settle();
        return got;
    }
    bool waitFor(int count, int ms = 10000)
    {
        const bool got = spinUntil([&] { return outcomes() >= count; }, ms);
        settle();
        return got;
    }
    void settle()
    {
        spinUntil([this] { return !downloader || !downloader->isRunning(); }, 5000);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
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
    QPointer<FileDownloader> downloader;
};

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lets @p n speed-report periods pass: the time in which a report that is
// due would have come. For the checks that no report comes.
inline void waitPeriods(double n)
{
    expectQuiet(int(n * NuvDownload::speedReportPeriod()));
}

// Peak resident memory of this process so far, in bytes.
inline qint64 peakResidentBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Answers the requests of one path by whether they ask for a range: the
// first request without Range gets `first`, later ones `later`, and requests
// with Range what setRanged() set last (404 before). Unlike queued replies,
// a request that Qt sends again on its own after a connection closed early
// takes nothing meant for the next one.
class RangeScript {
public:
    RangeScript(TestHttpServer &server, const QByteArray &path, const HttpReply &first,
        const HttpReply &later)
        : m_state(std::make_shared<State>())
    {
        m_state->first = first;
        m_state->later = later;
        const std::shared_ptr<State> state = m_state;
        server.setHandler([state, path](const HttpRequestRecord &r) -> std::optional<HttpReply> {
            if (r.path != path)
                return std::nullopt;
            QMutexLocker locker(&state->lock);
            if (r.hasHeader("Range"))
                return state->ranged;
            const bool firstTime = !state->firstServed;
            state->firstServed = true;
            return firstTime ? state->first : state->later;
        });
    }
    void setRanged(const HttpReply &reply)
    {
        QMutexLocker locker(&m_state->lock);
        m_state->ranged = reply;
    }

private:
    struct State {
        QMutex lock;
        HttpReply first, later;
        HttpReply ranged = HttpReply::status(404);
        bool firstServed = false;
    };
    std::shared_ptr<State> m_state;
};

// What every downloader test class starts from: a loopback server and a
// temporary folder per test function. Call startFixture() from init() and
// stopFixture() from cleanup().
class DownloaderTestBase : public QObject {
protected:
    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    void startFixture()
    {
        // Short report periods keep the tests quick; the one test of the
        // one-second period sets its own.
        NuvDownload::setSpeedReportPeriod(50);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void stopFixture()
    {
        m_server.stop();
        m_dir.reset();
    }
};

} // namespace NuvTest
