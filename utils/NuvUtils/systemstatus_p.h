// SPDX-License-Identifier: MIT
//
// The sampler's arithmetic, apart from its thread so the tests can feed it
// snapshot figures, and the period of its loop, which tests shorten. Not
// installed.
#pragma once

#include "nuvutils_export.h"

#include <QPair>
#include <QString>

#include <array>

namespace NuvCpuLoad {

enum Index { SystemIdle, SystemKernel, SystemUser, ProcessKernel, ProcessUser };

/// Five cumulative times in 100-nanosecond units, indexed by Index; the
/// system kernel time includes the idle time.
using Times = std::array<quint64, 5>;

/// Reads the machine's and process @p pid's times below @p root.
NUV_AUTOTEST_EXPORT bool read(Times *times, qint64 pid, const QString &root = QStringLiteral("/"));

/// (system %, process %) between two readings, both in percent of all the
/// processor time that passed. (-1, -1) when no time passed or a counter
/// went backwards, which leaves nothing sound to divide by.
NUV_AUTOTEST_EXPORT QPair<float, float> shares(const Times &previous, const Times &current);

} // namespace NuvCpuLoad

namespace NuvSampler {

/// The pause of the sampling loop between two samples, in milliseconds:
/// 1000 unless set. Applies from the next pause, to every sampler.
NUV_AUTOTEST_EXPORT int period();
/// Sets the pause (at least 1 ms); 0 or less restores the one second.
NUV_AUTOTEST_EXPORT void setPeriod(int ms);

} // namespace NuvSampler
