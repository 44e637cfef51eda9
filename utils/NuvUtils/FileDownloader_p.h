// SPDX-License-Identifier: MIT
//
// Internal knobs of FileDownloader that only the tests turn.
#pragma once

#include "nuvutils_export.h"

namespace NuvDownload {

/// Interval of the speed report in milliseconds (1000 unless changed), for
/// the timers that setCalcSpeed() makes from now on. Tests shorten it so
/// that they need not wait whole seconds; @p ms below 1 restores 1000.
NUV_AUTOTEST_EXPORT void setSpeedReportPeriod(int ms);
NUV_AUTOTEST_EXPORT int speedReportPeriod();

} // namespace NuvDownload
