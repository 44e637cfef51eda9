// SPDX-License-Identifier: MIT
#include "HttpClientHelper.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

// The built-in keys. A build replaces them with the CMake cache variables
// NUV_DEFAULT_APP_SECRET and NUV_SIGNING_SALT; an application can replace
// them at run time. The service must know the same values.
#ifndef NUV_DEFAULT_APP_SECRET
#define NUV_DEFAULT_APP_SECRET "nuvdefault"
#endif
#ifndef NUV_SIGNING_SALT
#define NUV_SIGNING_SALT "nuvsalt"
#endif

std::function<QString()> HttpClientHelper::m_funcGetAppSecret;
std::function<bool()> HttpClientHelper::m_funcIsLogin;

namespace {

// Unlike the callbacks, the keys may be replaced while other threads sign,
// so they sit behind a lock.
struct Keys {
    QReadWriteLock lock;
    QString appSecret;
    QString salt;
};

Keys &keys()
{
    static Keys k;
    return k;
}

} // namespace

void HttpClientHelper::setGetAppSecretFunc(std::function<QString()> func)
{
    m_funcGetAppSecret = std::move(func);
}

void HttpClientHelper::setGetIsLoginFunc(std::function<bool()> func)
{
    m_funcIsLogin = std::move(func);
}

QString HttpClientHelper::getAppSecret()
{
    if (m_funcGetAppSecret) {
        QString secret = m_funcGetAppSecret();
        if (!secret.isEmpty())
            return secret;
    }
    return defaultAppSecret();
}

bool HttpClientHelper::getIsLogin()
{
    return m_funcIsLogin ? m_funcIsLogin() : false;
}

QString HttpClientHelper::getSource()
{
    return QString::number(1);
}

QSet<QString> HttpClientHelper::notAllowedQueryKey(bool isWeb)
{
    QSet<QString> keys { QStringLiteral("timeStamp"), QStringLiteral("key") };
    if (!isWeb)
        keys.unite(oldRedudantQueryKey());
    return keys;
}

QSet<QString> HttpClientHelper::oldRedudantQueryKey()
{
    return { QStringLiteral("authKey"), QStringLiteral("safeKey"), QStringLiteral("signKey"),
        QStringLiteral("source"), QStringLiteral("version"), QStringLiteral("login_uid"),
        QStringLiteral("ignoreSign") };
}

QSet<QString> HttpClientHelper::notCalcSignQueryKey()
{
    return {};
}

bool HttpClientHelper::isNotAllowedQueryKey(const QString &key, bool isWeb)
{
    return notAllowedQueryKey(isWeb).contains(key);
}

void HttpClientHelper::setDefaultAppSecret(QString secret)
{
    QWriteLocker locker(&keys().lock);
    keys().appSecret = std::move(secret);
}

QString HttpClientHelper::defaultAppSecret()
{
    QReadLocker locker(&keys().lock);
    return keys().appSecret.isEmpty() ? QStringLiteral(NUV_DEFAULT_APP_SECRET) : keys().appSecret;
}

void HttpClientHelper::setSigningSalt(QString salt)
{
    QWriteLocker locker(&keys().lock);
    keys().salt = std::move(salt);
}

QString HttpClientHelper::signingSalt()
{
    QReadLocker locker(&keys().lock);
    return keys().salt.isEmpty() ? QStringLiteral(NUV_SIGNING_SALT) : keys().salt;
}
