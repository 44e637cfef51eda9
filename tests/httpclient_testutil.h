// SPDX-License-Identifier: MIT
//
// Small helpers shared by the HTTP client tests.
#pragma once

#include <HttpClient.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace NuvTest {

/// Spins the event loop until @p done holds; false after @p timeoutMs.
/// Unlike QTRY_VERIFY it returns as soon as the condition holds, which
/// matters for tests that run hundreds of requests in a row.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop so that the deadline is seen
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// Gives @p client a manager that is already gone, so that it has none.
inline void giveVanishedManager(HttpClient &client)
{
    auto *gone = new QNetworkAccessManager;
    client.manager(gone);
    delete gone;
}

} // namespace NuvTest
