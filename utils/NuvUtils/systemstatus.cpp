// SPDX-License-Identifier: MIT
//
// Implementation notes: the loop pauses on a wait condition instead of a
// plain sleep so that stopCheckStatus() (and so application shutdown) does
// not sit out the rest of a second. The pause is still one second while
// nobody stops the sampler, which keeps the period.
#include "systemstatus.h"

#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"
#include "systemstatus_p.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <atomic>

namespace NuvCpuLoad {

// Fills *times only when both reads succeed, in the order of the Index enum, which shares() uses
// to pick the figures out again.
bool read(Times *times, qint64 pid, const QString &root)
{
    NuvPlatform::SystemTimes system;
    NuvPlatform::ProcessTimes process;
    if (!NuvPlatform::readSystemTimes(&system, root)
        || !NuvPlatform::readProcessTimes(pid, &process, root))
        return false;
    *times = { system.idle, system.kernel, system.user, process.kernel, process.user };
    return true;
}

// With idle up by 600, kernel by 800 and user by 200, the total is 1000 and 400 of it was busy: 40
// %. A process that gained 60 kernel and 40 user gets 10 %.
QPair<float, float> shares(const Times &previous, const Times &current)
{
    // The counters are unsigned, so a smaller current value would wrap to a huge difference below.
    for (size_t i = 0; i < current.size(); ++i) {
        if (current[i] < previous[i])
            return { -1.0f, -1.0f };
    }
    const quint64 idle = current[SystemIdle] - previous[SystemIdle];
    const quint64 total = (current[SystemKernel] - previous[SystemKernel])
        + (current[SystemUser] - previous[SystemUser]);
    // Guards the division, and keeps total - idle from wrapping below zero.
    if (total == 0 || idle > total)
        return { -1.0f, -1.0f };
    const quint64 process = (current[ProcessKernel] - previous[ProcessKernel])
        + (current[ProcessUser] - previous[ProcessUser]);
    const double system = 100.0 * double(total - idle) / double(total);
    const double own = 100.0 * double(process) / double(total);
    return { float(system), float(own) };
}

} // namespace NuvCpuLoad

namespace NuvSampler {

namespace {
constexpr int kDefaultPeriodMs = 1000;
// Read by the sampling threads, set from the tests' thread.
std::atomic<int> s_periodMs { kDefaultPeriodMs };
} // namespace

int period()
{
    // Relaxed order is enough because the number stands alone: no other data is published along
    // with it.
    return s_periodMs.load(std::memory_order_relaxed);
}

void setPeriod(int ms)
{
    s_periodMs.store(ms > 0 ? ms : kDefaultPeriodMs, std::memory_order_relaxed);
}

} // namespace NuvSampler

SystemStatus *SystemStatus::m_pInstance = nullptr;

SystemStatus *SystemStatus::instance()
{
    if (!m_pInstance)
        m_pInstance = new SystemStatus(nullptr);
    return m_pInstance;
}

void SystemStatus::release()
{
    if (!m_pInstance)
        return;
    // Waiting for a loop nobody stopped would never return.
    if (m_pInstance->isRunning())
        m_pInstance->stopCheckStatus();
    m_pInstance->wait();
    delete m_pInstance;
    m_pInstance = nullptr;
}

SystemStatus::SystemStatus(QObject *parent)
    : QThread(parent)
    , m_pid(QCoreApplication::applicationPid())
{
}

SystemStatus::~SystemStatus()
{
    qCDebug(nuvSystem) << "SystemStatus::~SystemStatus";
    // The thread has to be finished before the QThread base is destroyed.
    stopCheckStatus();
}

void SystemStatus::startCheckStatus()
{
    qCInfo(nuvSystem).noquote() << "###### start check cpu status";
    if (isRunning())
        return;
    // Reset before start(), so the new thread's first sample sets a fresh baseline instead of
    // spanning the time it was stopped.
    m_firstSample = true;
    m_readFailureLogged = false;
    {
        QMutexLocker lock(&m_mutex);
        m_running = true;
    }
    start(QThread::InheritPriority);
}

void SystemStatus::stopCheckStatus()
{
    qCInfo(nuvSystem).noquote() << "###### stop check cpu status";
    if (!isRunning())
        return;
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the loop's test
        // of m_running and its wait, where it would be lost.
        QMutexLocker lock(&m_mutex);
        m_running = false;
        m_wake.wakeAll();
    }
    // Outside the lock's scope, because run() must take m_mutex again before it can leave.
    wait();
}

// A successful call moves the baseline, so an extra call between two of the loop's samples
// shortens the span the next one covers.
QPair<float, float> SystemStatus::getWinCpuUsePercentage()
{
    NuvCpuLoad::Times now;
    if (!NuvCpuLoad::read(&now, m_pid)) {
        // Logged once per start; later failures stay silent until startCheckStatus() clears the
        // flag.
        if (!m_readFailureLogged) {
            qCWarning(nuvSystem).noquote() << "cannot read the processor times";
            m_readFailureLogged = true;
        }
        // Measure from the next reading that works, not across the gap.
        m_firstSample = true;
        return { -1.0f, -1.0f };
    }
    if (m_firstSample) {
        m_firstSample = false;
        m_lastTimes = now;
        return { -1.0f, -1.0f };
    }
    const QPair<float, float> result = NuvCpuLoad::shares(m_lastTimes, now);
    // Moves on even when shares() gave no figure, so after a counter went backwards the next
    // sample compares with the new values.
    m_lastTimes = now;
    return result;
}

float SystemStatus::getSysMemUsePercentage()
{
    NuvPlatform::MemoryStatus status;
    if (!NuvPlatform::readMemoryStatus(&status))
        return -1.0f;
    return float(status.load);
}

float SystemStatus::getSysTotalMem()
{
    NuvPlatform::MemoryStatus status;
    if (!NuvPlatform::readMemoryStatus(&status))
        return -1.0f;
    // Shifting by 20 divides by 1048576: 8589934592 bytes give 8192.
    return float(status.total >> 20);
}

int SystemStatus::getCurProcessMemUsed()
{
    const qint64 bytes = NuvPlatform::readWorkingSetBytes(m_pid);
    if (bytes < 0)
        return -1;
    return int(bytes / 1048576);
}

void SystemStatus::run()
{
    for (;;) {
        const QPair<float, float> cpu = getWinCpuUsePercentage();
        // Negative means no figure, as on the first pass: nothing is emitted and the log count
        // stands still.
        if (cpu.first >= 0) {
            emit sysCpuUsePercentageChangeSignal(cpu.first, cpu.second);
            // Counting from 0, the test first holds at 21.
            if (++m_tick > 20) {
                const int used = getCurProcessMemUsed();
                const QString cpuLine
                    = QStringLiteral("###### system cpu usage: %1, Lumio cpu usage: %2")
                          .arg(double(cpu.first))
                          .arg(double(cpu.second));
                qCInfo(nuvSystem).noquote() << cpuLine;
                const QString memLine
                    = QStringLiteral("###### system mem total: %1, system mem usage: %2, "
                                     "Lumio mem usage: %3")
                          .arg(double(getSysTotalMem()))
                          .arg(double(getSysMemUsePercentage()))
                          .arg(used);
                qCInfo(nuvSystem).noquote() << memLine;
                m_tick = 0;
            }
        }
        // Taken only after sampling and emitting, so slots connected directly run without the
        // lock.
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer pause(NuvSampler::period(), Qt::PreciseTimer);
        // The deadline is fixed before the loop, so a spurious wake-up only waits out the
        // remainder. A stop that came during sampling skips the pause altogether.
        while (m_running && !pause.hasExpired())
            m_wake.wait(&m_mutex, pause);
        if (!m_running)
            break;
    }
}
