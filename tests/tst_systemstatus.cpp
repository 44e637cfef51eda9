// SPDX-License-Identifier: MIT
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

// Messages of the sampler, which logs from its own thread; QtTest's
// ignoreMessage() is meant for the test's thread, so they are collected here.
QMutex s_logMutex;
QStringList s_log;
QtMessageHandler s_previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && qstrcmp(context.category, "nuv.system") == 0) {
        QMutexLocker lock(&s_logMutex);
        s_log << text;
        return;
    }
    s_previousHandler(type, context, text);
}

QStringList logged()
{
    QMutexLocker lock(&s_logMutex);
    return s_log;
}

QStringList loggedMatching(const QString &pattern)
{
    return logged().filter(QRegularExpression(pattern));
}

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
};

// Keeps the signals in arrival order, with their time since the start.
class Recorder : public QObject {
public:
    explicit Recorder(SystemStatus *status)
    {
        clock.start();
        connect(status, &SystemStatus::sysCpuUsePercentageChangeSignal, this,
            [this](float system, float process) {
                samples.push_back({ clock.elapsed(), system, process });
            });
    }
    QElapsedTimer clock;
    std::vector<Sample> samples;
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
    void initTestCase() { s_previousHandler = qInstallMessageHandler(collectMessages); }
    void cleanupTestCase() { qInstallMessageHandler(s_previousHandler); }
    void init()
    {
        QMutexLocker lock(&s_logMutex);
        s_log.clear();
    }
    void cleanup() { SystemStatus::release(); }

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

    // One signal a second, none in the first; every 21st comes with the log
    // lines an operator reads.
    void periodAndLogLines()
    {
        SystemStatus *status = SystemStatus::instance();
        Recorder rec(status);
        status->startCheckStatus();
        QCOMPARE(loggedMatching(QStringLiteral("^###### start check cpu status$")).size(), 1);
        QTest::qWait(800);
        QVERIFY(rec.samples.empty());
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 20, 40000);
        QVERIFY(loggedMatching(QStringLiteral("^###### system")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 21, 5000);
        QTRY_COMPARE(loggedMatching(QStringLiteral("^###### system")).size(), 2);
        status->stopCheckStatus();

        QVERIFY2(
            rec.samples.front().atMs >= 950, qPrintable(QString::number(rec.samples.front().atMs)));
        const double period = double(rec.samples[20].atMs - rec.samples.front().atMs) / 20;
        QVERIFY2(period >= 950 && period < 1600, qPrintable(QString::number(period)));
        for (const Sample &s : rec.samples) {
            QVERIFY(s.system >= 0 && s.system <= 100);
            QVERIFY(s.process >= 0 && s.process <= 100);
        }
        const QString number = QStringLiteral("-?[0-9.]+(e[-+][0-9]+)?");
        QCOMPARE(
            loggedMatching(
                QStringLiteral("^###### system cpu usage: %1, Lumio cpu usage: %1$").arg(number))
                .size(),
            1);
        QCOMPARE(
            loggedMatching(QStringLiteral("^###### system mem total: [0-9]+, system mem usage: "
                                          "[0-9]+, Lumio mem usage: [0-9]+$"))
                .size(),
            1);
    }

    // A thread that keeps one processor busy is 1/N of all the processors.
    void busyThreadShare()
    {
        const int cpus = processorCount();
        QVERIFY(cpus > 0);
        BusyThread busy;
        busy.start();
        SystemStatus *status = SystemStatus::instance();
        Recorder rec(status);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 4, 10000);
        status->stopCheckStatus();
        busy.stop = true;
        busy.wait();

        double process = 0;
        double system = 0;
        for (size_t i = 1; i < rec.samples.size(); ++i) {
            process += rec.samples[i].process;
            system += rec.samples[i].system;
        }
        process /= double(rec.samples.size() - 1);
        system /= double(rec.samples.size() - 1);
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
        SystemStatus *status = SystemStatus::instance();
        status->stopCheckStatus(); // not running: only the log line
        QCOMPARE(loggedMatching(QStringLiteral("^###### stop check cpu status$")).size(), 1);
        QVERIFY(!status->isRunning());

        Recorder rec(status);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 1, 5000);
        status->startCheckStatus(); // already running: only the log line
        QElapsedTimer stopping;
        stopping.start();
        status->stopCheckStatus();
        QVERIFY(!status->isRunning());
        QVERIFY2(stopping.elapsed() < 900, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(loggedMatching(QStringLiteral("^###### start check cpu status$")).size(), 2);
        QTest::qWait(1300);
        const size_t stoppedAt = rec.samples.size();
        QTest::qWait(1200);
        QCOMPARE(rec.samples.size(), stoppedAt);

        // The first second after a restart is a starting sample again.
        rec.samples.clear();
        rec.clock.restart();
        status->startCheckStatus();
        QTest::qWait(800);
        QVERIFY(rec.samples.empty());
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 1, 5000);
        QVERIFY(rec.samples.front().atMs >= 950);
    }

    // The application may forget to stop the loop before it releases the
    // sampler; release() must not wait for ever then.
    void releaseWhileRunning()
    {
        SystemStatus *status = SystemStatus::instance();
        status->startCheckStatus();
        QTest::qWait(100);
        QVERIFY(status->isRunning());
        QElapsedTimer releasing;
        releasing.start();
        SystemStatus::release();
        QVERIFY2(releasing.elapsed() < 5000, qPrintable(QString::number(releasing.elapsed())));
        QVERIFY(!loggedMatching(QStringLiteral("^###### stop check cpu status$")).isEmpty());
        SystemStatus::release(); // nothing left to release

        // A new sampler works as the first did.
        status = SystemStatus::instance();
        Recorder rec(status);
        status->startCheckStatus();
        QTRY_VERIFY_WITH_TIMEOUT(rec.samples.size() >= 1, 5000);
    }
};

NUV_TEST_MAIN_CORE(TestSystemStatus)
#include "tst_systemstatus.moc"
