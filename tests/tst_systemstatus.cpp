// SPDX-License-Identifier: MIT
#include "logcapture.h"
#include "nuvtestmain.h"

#include <platform/nuvplatform_p.h>
#include <systemstatus.h>
#include <systemstatus_p.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <vector>

namespace {

int matching(const NuvTest::LogCapture &log, const QString &pattern)
{
    return log.texts().filter(QRegularExpression(pattern)).size();
}

// The sampling pause of the tests that are not about the real period.
constexpr int kFastPeriodMs = 10;

QString dataRoot(const char *name)
{
    return QStringLiteral(NUV_TEST_DATA_DIR "/proc/") + QLatin1String(name);
}

// USER_HZ is 100 on every Linux architecture; readers report 100 ns units.
constexpr quint64 kTick = 100000;

int processorCount()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    const QRegularExpression perCpu(QStringLiteral("^cpu[0-9]+ "));
    for (const QByteArray &line : stat.readAll().split('\n')) {
        if (perCpu.match(QString::fromLatin1(line)).hasMatch())
            ++count;
    }
    return count;
}

struct Sample {
    qint64 atMs;
    float system;
    float process;
    int linesBefore; // "###### system" lines logged before this signal
};

// Keeps the signals in arrival order, with their time since the start and
// the log lines already written. It runs on the sampler's thread (a direct
// connection), so "before" means before the emit, not before a queued
// delivery; stop the sampler before a recorder goes.
class Recorder : public QObject {
public:
    Recorder(SystemStatus *status, const NuvTest::LogCapture &log)
    {
        clock.start();
        connect(
            status, &SystemStatus::sysCpuUsePercentageChangeSignal, this,
            [this, &log](float system, float process) {
                const int lines = log.count(QStringLiteral("###### system"));
                QMutexLocker lock(&mutex);
                list.push_back({ clock.elapsed(), system, process, lines });
            },
            Qt::DirectConnection);
    }
    std::vector<Sample> samples() const
    {
        QMutexLocker lock(&mutex);
        return list;
    }
    size_t size() const { return samples().size(); }
    void restart()
    {
        QMutexLocker lock(&mutex);
        list.clear();
        clock.restart();
    }

private:
    mutable QMutex mutex;
    QElapsedTimer clock;
    std::vector<Sample> list;
};

class BusyThread : public QThread {
public:
    std::atomic<bool> stop { false };
    void run() override
    {
        volatile quint64 n = 0;
        while (!stop.load(std::memory_order_relaxed))
            n = n + 1;
    }
};

} // namespace

class TestSystemStatus : public QObject {
    Q_OBJECT
private slots:
    void init() { NuvSampler::setPeriod(kFastPeriodMs); }
    void cleanup()
    {
        SystemStatus::release();
        NuvSampler::setPeriod(0);
    }

    void readSnapshot()
    {
        if (NuvPlatform::backendName() != QLatin1String("linux"))
            QSKIP("reads /proc snapshots");
        NuvPlatform::SystemTimes sys;
        QVERIFY(NuvPlatform::readSystemTimes(&sys, dataRoot("t0")));
        // user + nice; idle + iowait; system + irq + softirq + steal + idle
        QCOMPARE(sys.user, 1050 * kTick);
        QCOMPARE(sys.idle, 8100 * kTick);
        QCOMPARE(sys.kernel, 8460 * kTick);

        NuvPlatform::ProcessTimes proc;
        QVERIFY(NuvPlatform::readProcessTimes(4242, &proc, dataRoot("t0")));
        QCOMPARE(proc.user, 100 * kTick);
        QCOMPARE(proc.kernel, 20 * kTick);

        NuvPlatform::MemoryStatus mem;
        QVERIFY(NuvPlatform::readMemoryStatus(&mem, dataRoot("t0")));
        QCOMPARE(mem.total, Q_UINT64_C(16318200) * 1024);
        QCOMPARE(mem.available, Q_UINT64_C(4079550) * 1024);
        QCOMPARE(mem.load, 75u);

        QCOMPARE(NuvPlatform::readWorkingSetBytes(4242, dataRoot("t0")), qint64(153600) * 1024);

        // Kernels before 2.6 give only four counters.
        QVERIFY(NuvPlatform::readSystemTimes(&sys, dataRoot("old-kernel")));
        QCOMPARE(sys.user, 1050 * kTick);
        QCOMPARE(sys.kernel, 8300 * kTick);
    }

    void refusedSnapshot_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("reader");
        QTest::newRow("no cpu line") << dataRoot("bad-no-cpu-line") << "system";
        QTest::newRow("letters in cpu line") << dataRoot("bad-letters") << "system";
        QTest::newRow("negative counter") << dataRoot("bad-negative") << "system";
        QTest::newRow("too few counters") << dataRoot("bad-short") << "system";
        QTest::newRow("empty stat") << dataRoot("bad-empty") << "system";
        QTest::newRow("missing stat") << dataRoot("does-not-exist") << "system";
        QTest::newRow("process stat truncated") << dataRoot("bad-truncated") << "process";
        QTest::newRow("process stat without name") << dataRoot("bad-no-paren") << "process";
        QTest::newRow("other process") << dataRoot("t0") << "process 4243";
        QTest::newRow("meminfo without MemAvailable") << dataRoot("bad-no-available") << "memory";
        QTest::newRow("available above total") << dataRoot("bad-available-above-total") << "memory";
        QTest::newRow("meminfo in other unit") << dataRoot("bad-unit") << "memory";
        QTest::newRow("kernel thread without VmRSS") << dataRoot("bad-kernel-thread") << "rss";
        QTest::newRow("letters in VmRSS") << dataRoot("bad-rss-letters") << "rss";
    }
    void refusedSnapshot()
    {
        if (NuvPlatform::backendName() != QLatin1String("linux"))
            QSKIP("reads /proc snapshots");
        QFETCH(QString, root);
        QFETCH(QString, reader);
        if (reader == QLatin1String("system")) {
            NuvPlatform::SystemTimes sys { 7, 8, 9 };
            QVERIFY(!NuvPlatform::readSystemTimes(&sys, root));
            QCOMPARE(sys.idle + sys.kernel + sys.user, quint64(24)); // untouched
        } else if (reader.startsWith(QLatin1String("process"))) {
            const qint64 pid = reader.endsWith(QLatin1String("4243")) ? 4243 : 4242;
            NuvPlatform::ProcessTimes proc;
            QVERIFY(!NuvPlatform::readProcessTimes(pid, &proc, root));
        } else if (reader == QLatin1String("memory")) {
            NuvPlatform::MemoryStatus mem;
            QVERIFY(!NuvPlatform::readMemoryStatus(&mem, root));
        } else {
            QCOMPARE(NuvPlatform::readWorkingSetBytes(4242, root), qint64(-1));
        }
    }

    void sharesBetweenSnapshots()
    {
        if (NuvPlatform::backendName() != QLatin1String("linux"))
            QSKIP("reads /proc snapshots");
        NuvCpuLoad::Times t0;
        NuvCpuLoad::Times t1;
        QVERIFY(NuvCpuLoad::read(&t0, 4242, dataRoot("t0")));
        QVERIFY(NuvCpuLoad::read(&t1, 4242, dataRoot("t1")));
        // 610 ticks passed, 320 of them idle; the process used 170.
        const QPair<float, float> s = NuvCpuLoad::shares(t0, t1);
        QCOMPARE(s.first, float(100.0 * 290 / 610));
        QCOMPARE(s.second, float(100.0 * 170 / 610));
        // Nothing sound to divide by: no time passed, or counters went back.
        QCOMPARE(NuvCpuLoad::shares(t1, t1), qMakePair(-1.0f, -1.0f));
        QCOMPARE(NuvCpuLoad::shares(t1, t0), qMakePair(-1.0f, -1.0f));
    }

    void memoryFigures()
    {
        SystemStatus *status = SystemStatus::instance();
        NuvPlatform::MemoryStatus mem;
        QVERIFY(NuvPlatform::readMemoryStatus(&mem));
        QCOMPARE(status->getSysTotalMem(), float(mem.total >> 20));
        const float load = status->getSysMemUsePercentage();
        QVERIFY2(load >= 0 && load <= 100 && load == float(int(load)),
            qPrintable(QString::number(load)));

        // The working set follows memory the process really touches.
        const int before = status->getCurProcessMemUsed();
        QVERIFY(before > 0);
        const size_t size = 96u << 20;
        std::unique_ptr<char[]> block(new char[size]);
        for (size_t i = 0; i < size; i += 4096)
            block[i] = char(i);
        const int after = status->getCurProcessMemUsed();
        QVERIFY2(after - before >= 80,
            qPrintable(QStringLiteral("%1 -> %2 MiB").arg(before).arg(after)));
        QVERIFY(block[4096] == char(4096));
    }

    // In real time: the first second after a start only records the
    // starting point, the first signal comes one second after the start,
    // and a stop does not sit out the rest of the next pause.
    void oneSecondPeriod()
    {
        NuvSampler::setPeriod(0);
        NuvTest::LogCapture log("nuv.system", QtInfoMsg);
        SystemStatus *status = SystemStatus::instance();
        Recorder rec(status, log);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 1, 5000);
        QElapsedTimer stopping;
        stopping.start();
        status->stopCheckStatus();
        QVERIFY2(stopping.elapsed() < 900, qPrintable(QString::number(stopping.elapsed())));
        const qint64 first = rec.samples().front().atMs;
        QVERIFY2(first >= 900 && first < 1600, qPrintable(QString::number(first)));
        QCOMPARE(rec.size(), size_t(1));
    }

    // One signal a period; every 21st comes with the log lines an operator
    // reads, written after its signal.
    void periodAndLogLines()
    {
        NuvTest::LogCapture log("nuv.system", QtInfoMsg);
        SystemStatus *status = SystemStatus::instance();
        Recorder rec(status, log);
        status->startCheckStatus();
        QCOMPARE(matching(log, QStringLiteral("^###### start check cpu status$")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 43, 5000);
        status->stopCheckStatus();

        const std::vector<Sample> samples = rec.samples();
        QVERIFY2(samples.front().atMs >= kFastPeriodMs,
            qPrintable(QString::number(samples.front().atMs)));
        for (size_t i = 0; i < 43; ++i) {
            const int expected = 2 * int(i / 21); // samples 21 and 42 (0-based 20, 41) log
            QVERIFY2(samples[i].linesBefore == expected,
                qPrintable(QStringLiteral("signal %1: %2 lines before it")
                               .arg(i + 1)
                               .arg(samples[i].linesBefore)));
            QVERIFY(samples[i].system >= 0 && samples[i].system <= 100);
            QVERIFY(samples[i].process >= 0 && samples[i].process <= 100);
        }
        const QString number = QStringLiteral("-?[0-9.]+(e[-+][0-9]+)?");
        const int cycles = int(samples.size() / 21);
        QCOMPARE(
            matching(log,
                QStringLiteral("^###### system cpu usage: %1, Lumio cpu usage: %1$").arg(number)),
            cycles);
        QCOMPARE(matching(log,
                     QStringLiteral("^###### system mem total: [0-9]+, system mem usage: "
                                    "[0-9]+, Lumio mem usage: [0-9]+$")),
            cycles);
    }

    // A thread that keeps one processor busy is 1/N of all the processors.
    void busyThreadShare()
    {
        // Long enough a window for the kernel's 10 ms ticks to average out.
        NuvSampler::setPeriod(250);
        const int cpus = processorCount();
        QVERIFY(cpus > 0);
        BusyThread busy;
        busy.start();
        NuvTest::LogCapture log("nuv.system", QtInfoMsg);
        SystemStatus *status = SystemStatus::instance();
        Recorder rec(status, log);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 4, 5000);
        status->stopCheckStatus();
        busy.stop = true;
        busy.wait();

        const std::vector<Sample> samples = rec.samples();
        double process = 0;
        double system = 0;
        for (size_t i = 1; i < samples.size(); ++i) {
            process += samples[i].process;
            system += samples[i].system;
        }
        process /= double(samples.size() - 1);
        system /= double(samples.size() - 1);
        const double expected = 100.0 / cpus;
        qInfo("busy thread: process %.2f%%, system %.2f%%, %d processors", process, system, cpus);
        QVERIFY2(process > 0.3 * expected && process < 1.7 * expected,
            qPrintable(QStringLiteral("process %1%, expected about %2% (%3 processors)")
                           .arg(process)
                           .arg(expected)
                           .arg(cpus)));
        QVERIFY2(system >= 0.8 * process, qPrintable(QStringLiteral("system %1%").arg(system)));
    }

    void stopAndRestart()
    {
        NuvTest::LogCapture log("nuv.system", QtInfoMsg);
        SystemStatus *status = SystemStatus::instance();
        status->stopCheckStatus(); // not running: only the log line
        QCOMPARE(matching(log, QStringLiteral("^###### stop check cpu status$")), 1);
        QVERIFY(!status->isRunning());

        Recorder rec(status, log);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 1, 5000);
        status->startCheckStatus(); // already running: only the log line
        status->stopCheckStatus();
        QVERIFY(!status->isRunning());
        QCOMPARE(matching(log, QStringLiteral("^###### start check cpu status$")), 2);
        // The thread has ended, so nothing can follow; give a late signal
        // some periods to show anyway.
        const size_t stoppedAt = rec.size();
        QTest::qWait(10 * kFastPeriodMs);
        QCOMPARE(rec.size(), stoppedAt);

        // The first period after a restart is a starting sample again.
        rec.restart();
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 1, 5000);
        status->stopCheckStatus(); // before the recorder goes
        QVERIFY2(rec.samples().front().atMs >= kFastPeriodMs,
            qPrintable(QString::number(rec.samples().front().atMs)));
    }

    // The application may forget to stop the loop before it releases the
    // sampler; release() must not wait for ever then.
    void releaseWhileRunning()
    {
        NuvTest::LogCapture log("nuv.system", QtInfoMsg);
        NuvSampler::setPeriod(0); // a release that waited out the pause would show
        SystemStatus *status = SystemStatus::instance();
        status->startCheckStatus();
        QVERIFY(status->isRunning());
        QElapsedTimer releasing;
        releasing.start();
        SystemStatus::release();
        QVERIFY2(releasing.elapsed() < 900, qPrintable(QString::number(releasing.elapsed())));
        QVERIFY(matching(log, QStringLiteral("^###### stop check cpu status$")) >= 1);
        SystemStatus::release(); // nothing left to release

        // A new sampler works as the first did.
        NuvSampler::setPeriod(kFastPeriodMs);
        status = SystemStatus::instance();
        Recorder rec(status, log);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.size() >= 1, 5000);
        status->stopCheckStatus(); // before the recorder goes
    }
};

NUV_TEST_MAIN_CORE(TestSystemStatus)
#include "tst_systemstatus.moc"
