// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QMutex>
#include <QPair>
#include <QThread>
#include <QWaitCondition>

#include <array>

/**
 * SystemStatus: a background sampler of processor and memory load.
 *
 * Once started, the sampler's own thread measures every second how busy the
 * machine's processors were over the last second and how much of that the
 * application's process used, both in percent of all processors together,
 * and emits sysCpuUsePercentageChangeSignal() with the two figures. The
 * first second after a start only records the starting point, so the first
 * signal comes one second after startCheckStatus(). Every 21st signal it
 * also logs the CPU figures and the memory situation.
 *
 * One object per process: instance() creates it, release() stops and
 * deletes it. Both are meant for the GUI thread. The signal comes from the
 * sampler's thread, so receivers in the GUI thread get it queued.
 */
class NUVUTILS_EXPORT SystemStatus : public QThread {
    Q_OBJECT
public:
    /// The sampler, created without a parent on the first call.
    static SystemStatus *instance();
    /// Stops the sampling loop if it still runs, waits for its thread and
    /// deletes the sampler; instance() creates a new one afterwards.
    static void release();

    /// Starts sampling (logged); does nothing more while already running.
    /// The first sample after a start is a starting sample again.
    void startCheckStatus();
    /// Stops sampling (logged) and returns once the thread has finished.
    void stopCheckStatus();

    /// One CPU sample over the time since the previous one: (system %,
    /// process %), both in percent of all processors. (-1, -1) for a
    /// starting sample, or when no figure can be given (the times could not
    /// be read, or no time has passed).
    QPair<float, float> getWinCpuUsePercentage();
    /// Share of physical memory in use, in whole percent; -1 when unknown.
    float getSysMemUsePercentage();
    /// Total physical memory in MiB (rounded down); -1 when unknown.
    float getSysTotalMem();
    /// The application's working set (resident memory) in MiB, rounded
    /// down; -1 when it can't be read.
    int getCurProcessMemUsed();

signals:
    /// Busy share of all processors, and the application's share of the
    /// same total, both in percent; once a second while sampling.
    void sysCpuUsePercentageChangeSignal(float value, float processCpuUsage);
    /// For the application's own use; the sampler never emits it.
    void memUsedOverflow(unsigned int used);

protected:
    void run() override;

private:
    explicit SystemStatus(QObject *parent);
    ~SystemStatus() override;

    static SystemStatus *m_pInstance;
    qint64 m_pid;
    bool m_firstSample = true;
    bool m_running = true; // guarded by m_mutex
    bool m_readFailureLogged = false;
    QMutex m_mutex;
    QWaitCondition m_wake; // ends the loop's one-second pause early on stop
    /// System idle, kernel, user and process kernel, user time at the
    /// previous sample, in 100-nanosecond units.
    std::array<quint64, 5> m_lastTimes {};
    int m_tick = 0;
};
