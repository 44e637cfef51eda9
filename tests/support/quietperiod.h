// SPDX-License-Identifier: MIT
//
// NuvTest::expectQuiet(): the one place where a test lets time pass without
// waiting for an event. It is for the true "nothing more happens" checks
// (no second callback after the complete one, no smuggled request after a
// reply): a fault there shows as an event that arrives within a few event
// loop turns on loopback, so the bound is short and fixed here, once.
//
// Everything else waits for a condition (QTRY_*, QSignalSpy::wait, a period
// seam), never for time.
#pragma once

#include <QtTest>

namespace NuvTest {

/// How long expectQuiet() lets events arrive, in milliseconds. On loopback
/// a stray callback or request shows within one or two event-loop turns
/// (well under 10 ms here); the bound leaves room for a loaded machine and
/// for the sanitizer build.
constexpr int kQuietPeriodMs = 100;

/// Runs the event loop for `ms` milliseconds (kQuietPeriodMs by default) so
/// that anything still due arrives; the caller then checks that nothing did.
inline void expectQuiet(int ms = kQuietPeriodMs)
{
    QTest::qWait(ms);
}

} // namespace NuvTest
