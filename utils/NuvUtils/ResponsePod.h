// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class QNetworkReply;

/**
 * The service's JSON envelope, parsed:
 * {"error_info": {"errno": N, "error": "text"}, "data": ...}.
 *
 * At most one of the four data fields is set, by the JSON type of "data"
 * (object, string, number, boolean); arrays and null set none. A body that
 * is not a JSON object gives errNo 0 and empty texts.
 */
class NUVUTILS_EXPORT ResponseContentPod {
public:
    /// Field-wise; with no arguments errNo is 1 (no envelope seen yet).
    ResponseContentPod(int errNo = 1, QString errorString = QString(),
        QSharedPointer<QJsonObject> data = QSharedPointer<QJsonObject>(),
        QString dataString = QString(), double dataDouble = 0.0, bool dataBool = false);
    /// Parses the envelope from a reply body.
    explicit ResponseContentPod(QByteArray body);
    ResponseContentPod(const ResponseContentPod &other);
    ResponseContentPod &operator=(const ResponseContentPod &other);
    ~ResponseContentPod();

    /// The member @p key of an object "data", or an invalid QVariant.
    QVariant getValueInData(QString key);
    /// "erroNo:%1,errorString:%2,data:" (the payload is not printed).
    QString toString() const;

    int errNo;
    QString errorString;
    QSharedPointer<QJsonObject> data;
    QString dataString;
    double dataDouble;
    bool dataBool;
};

/**
 * The result of one HTTP exchange, handed to every callback of the HTTP
 * client as QSharedPointer<ResponsePod>.
 *
 * isOk() follows the network error alone: an HTTP error that Qt reports as a
 * network error is not ok, while a 200 reply whose envelope carries a
 * non-zero errno is.
 *
 * The body is parsed once, when the record is made; the JSON accessors
 * answer from that document. A caller that assigns a new body gets it
 * parsed on each access (content keeps the first body's envelope).
 */
class NUVUTILS_EXPORT ResponsePod {
public:
    /// Reads a reply: URL, status, error, manager, the unread body (consumed)
    /// and its envelope. A null reply gives an empty record with errNo 1.
    explicit ResponsePod(QNetworkReply *reply);
    ResponsePod(const QString &errorString = QString(), QUrl url = QUrl(),
        const int &statusCode = 0, const int &error = 0,
        const QPointer<QNetworkAccessManager> &manager = QPointer<QNetworkAccessManager>(),
        const QByteArray &body = QByteArray());
    ResponsePod(const ResponsePod &other);
    ResponsePod &operator=(const ResponsePod &other);
    ~ResponsePod();

    bool isOk() const { return error == 0; }
    QJsonDocument getJsonDocument() const;
    QJsonObject getJsonObject() const;
    QJsonObject getDataJsonObject() const;
    QString getDataInStringFormat() const { return content.dataString; }
    double getDataInDoubleFormat() const { return content.dataDouble; }
    bool getDataInBoolFormat() const { return content.dataBool; }
    /// -1 when the body holds no non-empty object, else "error_info"."errno"
    /// (0 when missing).
    int pareseErrorNo() const;
    QJsonObject pareseErrorInfo() const;
    /// Logs the body's JSON at info level and returns
    /// "url:..,errorString:..,error:..,manager:<hex>,statusCode:..,content:..".
    QString toString() const;

    QString errorString;
    QUrl url;
    int statusCode = 0;
    int error = 0;
    QPointer<QNetworkAccessManager> manager;
    QByteArray body;
    ResponseContentPod content;

private:
    // Parses body once into the document and content.
    void parseBody();

    // The body as it was parsed, and its document: every accessor answers
    // from them while body is unchanged.
    QByteArray m_parsedBody;
    QJsonDocument m_document;
};

Q_DECLARE_METATYPE(ResponsePod)

/// One named field of a multipart form. type 0 marks a text value.
class NUVUTILS_EXPORT HttpPartPod {
public:
    enum EnValueType : qint32 {
        StringValue = 0,
    };

    /// Field-wise; the default is an empty name, an empty text value and
    /// type 3 (a non-text kind).
    HttpPartPod(QString name = QString(), QVariant value = QVariant(QString()),
        EnValueType type = EnValueType(3));
    HttpPartPod(const HttpPartPod &other);
    HttpPartPod &operator=(const HttpPartPod &other);
    ~HttpPartPod();

    bool isStringValue() const { return type == 0; }

    QString name;
    QVariant value;
    EnValueType type;
};
