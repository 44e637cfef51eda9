// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include "HttpClientRequestMethod.h"
#include "ResponsePod.h"

#include <QMap>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <tuple>

class GenerateSignPod;

/**
 * HttpClient: a fluent client for the service's JSON API.
 */
class NUVUTILS_EXPORT HttpClient : public QObject
{
    Q_OBJECT
public:
    // --- request builder, execution, transfers, parameter signing ---

    // --- end request builder ---


    // --- signing statics (HttpClient_sign.cpp) ---

    /// Digest of the parameters in key order (case-sensitive), with the
    /// signing salt.
    static QString getSignKey(QMap<QString, QString> params);
    /// Digest of the pairs in their given order.
    static QString getSignKey(QVector<QPair<QString, QString>> pairs);
    /// Digest of a user id and a time stamp, with the signing salt.
    static QString getSignKey(quint64 uid, qint64 timeStamp);
    static QString getSafeKey(quint64 uid, qint64 timeStamp);
    static QString filterOutArrayAndLongStringCalcSignKey(
        QMap<QString, QVariant> &params, QVector<std::tuple<QString, QVariant>> *extra);
    /// Signs one job: sets the signing headers on the pod's request and
    /// removes the reserved keys from its parameters. Returns the signature.
    static QString generateSign(QSharedPointer<GenerateSignPod> pod);

    // --- end signing statics ---
};
