// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QSet>
#include <QString>

#include <functional>

/**
 * HttpClientHelper: the process-wide configuration that request signing
 * reads: where the app secret comes from, whether a user is signed in, the
 * device map's source number and the reserved parameter names.
 *
 * The application installs the two callbacks at start-up, before the first
 * request; they carry no lock and are read from every thread that signs.
 *
 * Two built-in keys are settings of the library: the default app secret
 * (used when no app-secret callback is installed or it yields an empty
 * text) and the signing salt mixed into the parameter digests. Each has a
 * built-in value, can be replaced at build time (CMake cache variables
 * NUV_DEFAULT_APP_SECRET and NUV_SIGNING_SALT) and at run time with the
 * setters below, which take effect for the next signature. Neither value is
 * ever written to the log.
 */
class NUVUTILS_EXPORT HttpClientHelper {
public:
    HttpClientHelper() = delete;

    static void setGetAppSecretFunc(std::function<QString()> func);
    static void setGetIsLoginFunc(std::function<bool()> func);

    /// The callback's secret; the default app secret when no callback is
    /// installed or it returns an empty text.
    static QString getAppSecret();
    /// The signed-in callback's answer; false without a callback.
    static bool getIsLogin();
    /// The source number the device map carries: always "1".
    static QString getSource();

    /// "timeStamp" and "key"; for client signing (@p isWeb false) also every
    /// member of oldRedudantQueryKey(). Built afresh on every call.
    static QSet<QString> notAllowedQueryKey(bool isWeb);
    /// "authKey", "safeKey", "signKey", "source", "version", "login_uid",
    /// "ignoreSign".
    static QSet<QString> oldRedudantQueryKey();
    /// Empty.
    static QSet<QString> notCalcSignQueryKey();
    /// Whether notAllowedQueryKey(@p isWeb) holds @p key (case-sensitive).
    static bool isNotAllowedQueryKey(const QString &key, bool isWeb);

    /// Replaces the default app secret for the following signatures; an
    /// empty text restores the built-in value. Thread-safe.
    static void setDefaultAppSecret(QString secret);
    /// The default app secret in effect. Never log it.
    static QString defaultAppSecret();
    /// Replaces the signing salt for the following digests; an empty text
    /// restores the built-in value. Thread-safe.
    static void setSigningSalt(QString salt);
    /// The signing salt in effect. Never log it.
    static QString signingSalt();

private:
    static std::function<QString()> m_funcGetAppSecret;
    static std::function<bool()> m_funcIsLogin;
};
