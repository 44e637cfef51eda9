// SPDX-License-Identifier: MIT
//
// CPU and memory figures on Windows: core/ reads them, already in the
// layer's 100-nanosecond units; failed calls are logged here.
#include "platform/nuvplatform_p.h"

#include "nuvlogging_p.h"
#include "platform/windows/core/nuvwincore.h"

namespace NuvPlatform {

// The figures land in a local struct and are copied over only after the read succeeded, so on
// failure *times keeps whatever it held before and callers must test the return value.
bool readSystemTimes(SystemTimes *times, const QString &root)
{
    Q_UNUSED(root) // the kernel's figures, not files
    NuvWinCore::SystemTimes core;
    unsigned long error = 0;
    if (!NuvWinCore::readSystemTimes(&core, &error)) {
        qCWarning(nuvPlatform) << "GetSystemTimes failed:" << error;
        return false;
    }
    times->idle = core.idle;
    // Includes the idle time, as GetSystemTimes counts it, so kernel plus user is the whole span;
    // NuvCpuLoad::shares() builds its total on that.
    times->kernel = core.kernel;
    times->user = core.user;
    return true;
}

bool readProcessTimes(qint64 pid, ProcessTimes *times, const QString &root)
{
    Q_UNUSED(root)
    NuvWinCore::ProcessTimes core;
    unsigned long error = 0;
    if (!NuvWinCore::readProcessTimes(pid, &core, &error)) {
        qCWarning(nuvPlatform) << "GetProcessTimes failed:" << error;
        return false;
    }
    times->kernel = core.kernel;
    times->user = core.user;
    return true;
}

bool readMemoryStatus(MemoryStatus *status, const QString &root)
{
    Q_UNUSED(root)
    NuvWinCore::MemoryStatus core;
    unsigned long error = 0;
    if (!NuvWinCore::readMemoryStatus(&core, &error)) {
        qCWarning(nuvPlatform) << "GlobalMemoryStatusEx failed:" << error;
        return false;
    }
    status->total = core.total;
    status->available = core.available;
    status->load = unsigned(core.load);
    return true;
}

qint64 readWorkingSetBytes(qint64 pid, const QString &root)
{
    Q_UNUSED(root)
    unsigned long error = 0;
    const qint64 bytes = NuvWinCore::readWorkingSetBytes(pid, &error);
    // A negative count marks the failure and is passed on unchanged, which keeps it apart from a
    // reading of zero; SystemStatus::getCurProcessMemUsed() tests for it the same way.
    if (bytes < 0)
        qCWarning(nuvPlatform) << "K32GetProcessMemoryInfo failed:" << error;
    return bytes;
}

} // namespace NuvPlatform
