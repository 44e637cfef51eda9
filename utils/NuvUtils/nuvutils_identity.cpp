// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "HttpClientHelper.h"
#include "NuvVersionNumber.h"
#include "OperatingSystem.h"
#include "nuvinifile_p.h"
#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

// Name and version for the user agent; while one is empty, QCoreApplication's value stands in for
// it. Both are read once, at the first convertUserAgent call, so they must be set before that and
// a later change has no effect.
QString NuvUtils::s_userAgentAppName;
QString NuvUtils::s_userAgentAppVersion;

namespace {

struct UserAgentTokens {
    QString app;
    QString os;
    QString full;
};

// Fixed on first use (a function-local static is initialised once, even
// when several threads get here together).
const UserAgentTokens &userAgentTokens()
{
    static const UserAgentTokens tokens = [] {
        UserAgentTokens t;
        const QString name = NuvUtils::s_userAgentAppName.isEmpty()
            ? QCoreApplication::applicationName()
            : NuvUtils::s_userAgentAppName;
        const QString version = NuvUtils::s_userAgentAppVersion.isEmpty()
            ? QCoreApplication::applicationVersion()
            : NuvUtils::s_userAgentAppVersion;
        t.app = name + QLatin1Char('/') + version;
        t.os = OperatingSystem().getName(QStringLiteral("/"));
        t.full = t.os + QLatin1Char(' ') + t.app;
        return t;
    }();
    return tokens;
}

// Percent encoding leaves plain ASCII, so fromLatin1 loses nothing. It also escapes commas and
// equals signs (a,b becomes a%2Cb), which keeps a value from breaking the key=value list in
// getDeviceMap.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// With the tokens O/2 for the system and A/1 for the application, an empty text gives "O/2 A/1",
// "X A/1" becomes "X O/2 A/1", and "X" becomes "X A/1".
QString NuvUtils::convertUserAgent(QString userAgent)
{
    const UserAgentTokens &t = userAgentTokens();
    if (userAgent.isEmpty())
        return t.full;
    if (userAgent.contains(t.app))
        return userAgent.replace(t.app, t.full);
    return userAgent + QLatin1Char(' ') + t.app;
}

QString NuvUtils::getDeviceMap()
{
    // Built at the first call and kept for the life of the process, so the hardware and system are
    // queried once.
    static const QString deviceMap
        = QStringLiteral("source=%1,version=%2,brand=%3,model=%4,release=%5")
              .arg(encoded(HttpClientHelper::getSource()),
                  encoded(NuvVersionNumber::applicationVersion().fullVersion()),
                  encoded(getProcessorName()), encoded(getManufacturerName()),
                  encoded(getOsVersion()));
    return deviceMap;
}

QString NuvUtils::getMachineUniqueFlag()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The data folder may not exist on a first start, and saving the id below needs it.
    QDir().mkpath(folder);
    // Read with our own INI reader, not QSettings: a planted "@Variant(" line
    // would make QSettings decode it (a 2^64-byte allocation at every start);
    // here it reads as no id and is replaced. The file is read on every call.
    const QString path = folder + QStringLiteral("/machineId");
    NuvIniFile file;
    file.load(path);
    QString id = file.value(QStringLiteral("id")).toString();
    // QUuid turns text it can't parse into the null UUID, so one test rejects both malformed ids
    // and the null id itself. An accepted id is returned exactly as stored.
    if (id.isEmpty() || QUuid(id).isNull()) {
        qCInfo(nuvIdentity).noquote() << "invalid machineUniqueId" << id;
        id = createUuid();
        qCInfo(nuvIdentity).noquote() << "new machineUniqueId" << id;
        file.setValue(QStringLiteral("id"), id);
        file.save(path);
    }
    qCInfo(nuvIdentity).noquote() << "machineUniqueId" << id;
    return id;
}

// simplified() trims the ends and reduces inner runs of whitespace to one space.
QString NuvUtils::getProcessorName()
{
    return NuvPlatform::processorName().simplified();
}

QString NuvUtils::getManufacturerName()
{
    return NuvPlatform::boardVendor().simplified();
}

QString NuvUtils::getOsVersion()
{
    return OperatingSystem().getName(QStringLiteral(" "));
}

// Gives 36 characters, hyphens included; QUuid parses this form without braces, so
// getMachineUniqueFlag accepts it when it reads it back.
QString NuvUtils::createUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
