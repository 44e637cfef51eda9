// SPDX-License-Identifier: MIT
//
// Small helpers shared by the HTTP client tests.
#pragma once

#include <HttpClient.h>
#include <ResponsePod.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSharedPointer>
#include <QStringList>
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

// Everything a caller of one client observes, in order.
struct Recorder {
    QStringList events;
    int failCode = -1;
    QList<QSharedPointer<ResponsePod>> responses;
    int completes = 0;

    void attach(HttpClient &client)
    {
        QObject::connect(&client, &HttpClient::sigSuccesss, &client,
            [this](const QString &msg) { events << QStringLiteral("sigSuccesss") + msg; });
        QObject::connect(
            &client, &HttpClient::sigFailed, &client, [this](const QString &msg, int code) {
                events << QStringLiteral("sigFailed") + msg;
                failCode = code;
            });
        QObject::connect(&client, &HttpClient::sigComplete, &client,
            [this] { events << QStringLiteral("sigComplete"); });
        callbacks(client);
    }
    void callbacks(HttpClient &client)
    {
        client
            .success([this](QSharedPointer<ResponsePod> r) {
                events << QStringLiteral("success");
                responses << r;
            })
            .fail([this](QSharedPointer<ResponsePod> r) {
                events << QStringLiteral("fail");
                responses << r;
            })
            .complete([this](QSharedPointer<ResponsePod>) {
                events << QStringLiteral("complete");
                ++completes;
            });
    }
};

} // namespace NuvTest
