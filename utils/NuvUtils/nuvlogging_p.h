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

NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvHttp) // nuv.http: HTTP client, transfers
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvSign) // nuv.sign: request signing
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvNetwork) // nuv.network: access manager, disk cache, TLS
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvDownload) // nuv.download: file downloader
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvSettings) // nuv.settings: settings file, languages
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvAccounts) // nuv.accounts: saved local accounts
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvTips) // nuv.tips: new-feature read marks
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvStore) // nuv.store: cookie and key/value stores
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvCipher) // nuv.cipher: AES, RC4
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvUtils) // nuv.utils: versions, save folders, text helpers
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvEnv) // nuv.env: deployment, hosts, URLs
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvIdentity) // nuv.identity: user agent, device map, machine id
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(
    nuvFiles) // nuv.files: data folders, access, updater, processes
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvStyle) // nuv.style: style and screen metrics
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvSystem) // nuv.system: CPU and memory sampler
NUVUTILS_EXPORT Q_DECLARE_LOGGING_CATEGORY(nuvPlatform) // nuv.platform: OS backends
