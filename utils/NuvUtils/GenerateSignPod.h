// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include "HttpClientRequestMethod.h"
#include "ResponsePod.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

class QJsonObject;
class QNetworkRequest;
class QUrlQuery;

/**
 * GenerateSignPod: one signing job for HttpClient::generateSign().
 *
 * The pointers are borrowed, never owned. Signing changes what they point
 * to: the request receives the signing headers, the query loses its
 * reserved keys and the JSON object loses "key" and "timeStamp".
 *
 * An empty secret means the configured app secret
 * (HttpClientHelper::getAppSecret()); an empty device map means
 * NuvUtils::getDeviceMap(). The method is carried, not consulted.
 */
class NUVUTILS_EXPORT GenerateSignPod {
public:
    GenerateSignPod(QNetworkRequest *request = nullptr, QUrlQuery *query = nullptr,
        QSharedPointer<QMap<QString, HttpPartPod>> multiPartPod = {}, QString timeStamp = QString(),
        quint64 uid = 0, QJsonObject *jsonObject = nullptr, QString sign = QString(),
        bool isWeb = false, QString secret = QString(), QString deviceMap = QString(),
        HttpClientRequestMethod method = Post);
    GenerateSignPod(const GenerateSignPod &other);
    GenerateSignPod &operator=(const GenerateSignPod &other);
    ~GenerateSignPod();

    GenerateSignPod &setRequest(QNetworkRequest *request);
    GenerateSignPod &setQuery(QUrlQuery *query);
    GenerateSignPod &setMultiPartPod(QSharedPointer<QMap<QString, HttpPartPod>> multiPartPod);
    GenerateSignPod &setTimeStamp(QString timeStamp);
    GenerateSignPod &setJsonObject(QJsonObject *jsonObject);
    GenerateSignPod &setSign(QString sign);
    GenerateSignPod &setIsWeb(bool isWeb);
    GenerateSignPod &setSecret(QString secret);
    GenerateSignPod &setMethod(HttpClientRequestMethod method);

    /// "url:%1,uid:%2,timeStamp:%3,isWeb:%4,sign:%5,secret:***"; the URL is
    /// empty without a request, and without its user name and password
    /// otherwise. The secret itself never appears: the text is for logs.
    QString toString() const;

    QNetworkRequest *request;
    QUrlQuery *query;
    QSharedPointer<QMap<QString, HttpPartPod>> multiPartPod;
    QString timeStamp;
    quint64 uid;
    QJsonObject *jsonObject;
    QString sign;
    bool isWeb;
    QString secret;
    QString deviceMap;
    HttpClientRequestMethod method;
};
