// SPDX-License-Identifier: MIT
#include "GenerateSignPod.h"

#include "nuvlogging_p.h"

#include <QNetworkRequest>
#include <QUrl>

// Gathers the inputs of one signing job and renders them as a log line. The constructor stores its
// arguments without checking them, and each setter overwrites one field and returns the same
// object, so calls can be chained in any order. uid and deviceMap have no setter: they change
// through the constructor or the public fields.
GenerateSignPod::GenerateSignPod(QNetworkRequest *request, QUrlQuery *query,
    QSharedPointer<QMap<QString, HttpPartPod>> multiPartPod, QString timeStamp, quint64 uid,
    QJsonObject *jsonObject, QString sign, bool isWeb, QString secret, QString deviceMap,
    HttpClientRequestMethod method)
    : request(request)
    , query(query)
    , multiPartPod(std::move(multiPartPod))
    , timeStamp(std::move(timeStamp))
    , uid(uid)
    , jsonObject(jsonObject)
    , sign(std::move(sign))
    , isWeb(isWeb)
    , secret(std::move(secret))
    , deviceMap(std::move(deviceMap))
    , method(method)
{
}

// Copying is member by member, so a copy points to the same request, query, JSON object and part
// map as its source; a change made through one shows in the other.
GenerateSignPod::GenerateSignPod(const GenerateSignPod &other) = default;
GenerateSignPod &GenerateSignPod::operator=(const GenerateSignPod &other) = default;
GenerateSignPod::~GenerateSignPod() = default;

GenerateSignPod &GenerateSignPod::setRequest(QNetworkRequest *value)
{
    request = value;
    return *this;
}

GenerateSignPod &GenerateSignPod::setQuery(QUrlQuery *value)
{
    query = value;
    return *this;
}

GenerateSignPod &GenerateSignPod::setMultiPartPod(QSharedPointer<QMap<QString, HttpPartPod>> value)
{
    // Drops this pod's reference to the previous map, which is destroyed if no other holder
    // remains.
    multiPartPod = std::move(value);
    return *this;
}

GenerateSignPod &GenerateSignPod::setTimeStamp(QString value)
{
    timeStamp = std::move(value);
    return *this;
}

GenerateSignPod &GenerateSignPod::setJsonObject(QJsonObject *value)
{
    jsonObject = value;
    return *this;
}

GenerateSignPod &GenerateSignPod::setSign(QString value)
{
    sign = std::move(value);
    return *this;
}

GenerateSignPod &GenerateSignPod::setIsWeb(bool value)
{
    isWeb = value;
    return *this;
}

GenerateSignPod &GenerateSignPod::setSecret(QString value)
{
    secret = std::move(value);
    return *this;
}

GenerateSignPod &GenerateSignPod::setMethod(HttpClientRequestMethod value)
{
    method = value;
    return *this;
}

// A non-null request must still be alive here, since its URL is read. With no request, uid 7 and
// the other defaults the result is "url:,uid:7,timeStamp:,isWeb:0,sign:,secret:***".
QString GenerateSignPod::toString() const
{
    // One multi-argument arg() call: a "%1" inside the URL or the sign must
    // not be taken for a placeholder. The text is for logs: no user info.
    return QStringLiteral("url:%1,uid:%2,timeStamp:%3,isWeb:%4,sign:%5,secret:%6")
        .arg(request ? NuvLog::url(request->url()) : QString(), QString::number(uid), timeStamp,
            isWeb ? QStringLiteral("1") : QStringLiteral("0"), sign, QStringLiteral("***"));
}
