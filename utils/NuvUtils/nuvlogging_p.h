// SPDX-License-Identifier: MIT
//
// The library's logging categories, one per subsystem, declared in one place
// so that an operator can switch them with QT_LOGGING_RULES, for example
// QT_LOGGING_RULES="nuv.download.debug=true". Debug lines are off by
// default, except for nuv.http, whose per-request trace is switched by
// HttpClient::debug().
#pragma once

#include "nuvutils_export.h"

#include <QLoggingCategory>
#include <QString>

class QUrl;

NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvHttp) // nuv.http: HTTP client, transfers
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvSign) // nuv.sign: request signing
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvNetwork) // nuv.network: access manager, disk cache, TLS
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvDownload) // nuv.download: file downloader
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvSettings) // nuv.settings: settings file, languages
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvAccounts) // nuv.accounts: saved local accounts
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvTips) // nuv.tips: new-feature read marks
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvStore) // nuv.store: cookie and key/value stores
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvCipher) // nuv.cipher: AES, RC4
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvUtils) // nuv.utils: versions, save folders, text helpers
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvEnv) // nuv.env: deployment, hosts, URLs
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvIdentity) // nuv.identity: user agent, device map, machine id
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvFiles) // nuv.files: data folders, access, updater, processes
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvStyle) // nuv.style: style and screen metrics
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvImage) // nuv.image: avatars, masks, QR codes
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvSystem) // nuv.system: CPU and memory sampler
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvPlatform) // nuv.platform: OS backends
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvTouch) // nuv.touch: touch interpreter
NUV_AUTOTEST_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvGesture) // nuv.gesture: recognisers, event filters, scroller, gesture handler

    namespace NuvLog
{
    /// The text of @p url for a log line: without its user name and password,
    /// which must never reach a log. Every URL the library logs goes through
    /// here.
    NUV_AUTOTEST_EXPORT QString url(const QUrl &url);
    /// The same for a URL given as text (parsed leniently, as QUrl does).
    NUV_AUTOTEST_EXPORT QString url(const QString &url);
} // namespace NuvLog
