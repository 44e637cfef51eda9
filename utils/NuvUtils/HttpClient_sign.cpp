// SPDX-License-Identifier: MIT
//
// Request signing. The text under a digest is built by concatenation, never
// with QString::arg(): parameter values may hold "%1" and the like.
#include "HttpClient.h"

#include "GenerateSignPod.h"
#include "HttpClientHelper.h"
#include "nuvlogging_p.h"
#include "nuvutils.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Longer values are left out of the signature (they still travel).
constexpr int kMaxSignedValueBytes = 1024;

QString digest(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString decodeIfEncoded(const QString &text)
{
    return text.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(text.toUtf8()) : text;
}

void appendIfShort(
    QVector<QPair<QString, QString>> &pairs, const QString &key, const QVariant &value)
{
    QString text = value.toString();
    if (text.toUtf8().size() <= kMaxSignedValueBytes)
        pairs.append(qMakePair(key, std::move(text)));
}

// Every URL that was ever signed, for the operator's "upgrade sign hit"
// line, which is written only when the set has grown.
struct SignedUrls {
    QMutex lock;
    QSet<QString> urls;
    int loggedSize = 0;
};

SignedUrls &signedUrls()
{
    static SignedUrls s;
    return s;
}

void noteSignedUrl(const QString &url)
{
    SignedUrls &s = signedUrls();
    QSet<QString> snapshot;
    int size = 0;
    {
        QMutexLocker locker(&s.lock);
        s.urls.insert(url);
        if (s.urls.size() == s.loggedSize)
            return;
        s.loggedSize = size = s.urls.size();
        snapshot = s.urls;
    }
    // Logged outside the lock: a message handler may itself send requests.
    qCInfo(nuvSign).nospace().noquote() << "upgrade sign hit " << size << " urls:" << snapshot;
}

// The texts come from the caller (a preset sign, a device map, a time
// stamp): a line break or NUL would end the header early and let the rest
// reach the server as headers of its own, so such a header is not sent.
void setSigningHeader(QNetworkRequest &request, const QByteArray &name, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0')) {
        request.setRawHeader(name, QByteArray());
        qCWarning(nuvSign).noquote().nospace() << "generateSign: refused header " << name
                                               << " (a line break in its value); the request"
                                                  " goes without it";
        return;
    }
    // QNetworkRequest drops a header whose value is a null array, and an
    // empty signature or time stamp must still travel as an empty header.
    request.setRawHeader(name, bytes.isNull() ? QByteArray("") : bytes);
}

} // namespace

QString HttpClient::getSignKey(QMap<QString, QString> params)
{
    QString text;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (it != params.cbegin())
            text += QLatin1Char('&');
        text += it.key() + QLatin1Char('=') + it.value();
    }
    text += QLatin1String("&key=") + HttpClientHelper::signingSalt();
    return digest(text);
}

QString HttpClient::getSignKey(QVector<QPair<QString, QString>> pairs)
{
    QString text;
    for (int i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('&');
        text += pairs.at(i).first + QLatin1Char('=') + pairs.at(i).second;
    }
    return digest(text);
}

QString HttpClient::getSignKey(quint64 uid, qint64 timeStamp)
{
    return digest(
        QString::number(timeStamp) + QString::number(uid) + HttpClientHelper::signingSalt());
}

QString HttpClient::getSafeKey(quint64 uid, qint64 timeStamp)
{
    return getSignKey(uid, timeStamp);
}

QString HttpClient::filterOutArrayAndLongStringCalcSignKey(
    QMap<QString, QVariant> &params, QVector<std::tuple<QString, QVariant>> *extra)
{
    QVector<QPair<QString, QString>> pairs;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        appendIfShort(pairs, it.key(), it.value());
    if (extra) {
        for (const auto &item : qAsConst(*extra))
            appendIfShort(pairs, std::get<0>(item), std::get<1>(item));
    }
    return getSignKey(pairs);
}

QString HttpClient::generateSign(QSharedPointer<GenerateSignPod> pod)
{
    if (!pod)
        return QString();

    QString sign = pod->sign;
    const QString secret = pod->secret.isEmpty() ? HttpClientHelper::getAppSecret() : pod->secret;
    const QString deviceMap = pod->deviceMap.isEmpty() ? NuvUtils::getDeviceMap() : pod->deviceMap;
    QVector<std::tuple<QString, QVariant>> extra { std::make_tuple(
        QStringLiteral("key"), QVariant(secret)) };
    const QSet<QString> reserved = HttpClientHelper::notAllowedQueryKey(pod->isWeb);

    if (pod->multiPartPod) {
        QMap<QString, QVariant> map;
        for (const HttpPartPod &part : qAsConst(*pod->multiPartPod)) {
            if (part.isStringValue() && !reserved.contains(part.name))
                map[part.name] = part.value;
        }
        map[QStringLiteral("timeStamp")] = pod->timeStamp;
        sign = filterOutArrayAndLongStringCalcSignKey(map, &extra);
    } else if (pod->query) {
        for (const QString &key : reserved)
            pod->query->removeQueryItem(key);
        QMap<QString, QVariant> map;
        const auto items = pod->query->queryItems(QUrl::PrettyDecoded);
        for (const auto &item : items)
            map[decodeIfEncoded(item.first)] = decodeIfEncoded(item.second);
        map[QStringLiteral("timeStamp")] = pod->timeStamp;
        sign = filterOutArrayAndLongStringCalcSignKey(map, &extra);
    } else if (pod->jsonObject) {
        pod->jsonObject->remove(QStringLiteral("key"));
        pod->jsonObject->remove(QStringLiteral("timeStamp"));
        QMap<QString, QVariant> map;
        for (auto it = pod->jsonObject->constBegin(); it != pod->jsonObject->constEnd(); ++it)
            map[it.key()] = it.value().toVariant().toString();
        sign = filterOutArrayAndLongStringCalcSignKey(map, &extra);
    }

    if (pod->request) {
        noteSignedUrl(NuvLog::url(pod->request->url()));
        QNetworkRequest &request = *pod->request;
        setSigningHeader(request, QByteArrayLiteral("X-NUV-TS"), pod->timeStamp);
        setSigningHeader(request, QByteArrayLiteral("X-NUV-SIGN"), sign);
        setSigningHeader(request, QByteArrayLiteral("X-NUV-DEVICE-MAP"), deviceMap);
        if (HttpClientHelper::getIsLogin() && pod->uid != 0)
            pod->request->setRawHeader(
                QByteArrayLiteral("X-NUV-UID"), QByteArray::number(pod->uid));
    }

    qCInfo(nuvSign).nospace().noquote()
        << "upgrade sign request:" << pod->toString() << " sign:" << sign;
    return sign;
}
