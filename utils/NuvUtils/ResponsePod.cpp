// SPDX-License-Identifier: MIT
#include "ResponsePod.h"

#include "nuvjson_p.h"
#include "nuvlogging_p.h"

#include <QNetworkReply>

namespace {

// The function-local static registers the type on the first call only; later calls just return the
// id. Both ResponsePod constructors that fill in a response call it, so the type is known to Qt's
// meta-object system before such a pod travels through a queued connection.
int registerResponsePod()
{
    static const int id = qRegisterMetaType<ResponsePod>("ResponsePod");
    return id;
}

// The envelope's fields from a parsed body; @p content starts from errNo 0.
void fillContent(ResponseContentPod &content, const QJsonDocument &doc)
{
    // A body that is an array, or no valid JSON, leaves the content as the caller prepared it.
    if (!doc.isObject())
        return;
    const QJsonObject root = doc.object();
    const QJsonValue info = root.value(QLatin1String("error_info"));
    if (info.isObject()) {
        const QJsonObject infoObject = info.toObject();
        // The contains() checks keep the prepared value when a key is absent. A key that is
        // present but not an integral number sets errNo to 0.
        if (infoObject.contains(QLatin1String("errno")))
            content.errNo = infoObject.value(QLatin1String("errno")).toInt(0);
        if (infoObject.contains(QLatin1String("error")))
            content.errorString = infoObject.value(QLatin1String("error")).toString();
    }
    if (!root.contains(QLatin1String("data")))
        return;
    // The JSON type of "data" picks the one field that is written; an array or null writes none of
    // them.
    const QJsonValue value = root.value(QLatin1String("data"));
    if (value.isObject())
        content.data = QSharedPointer<QJsonObject>::create(value.toObject());
    else if (value.isString())
        content.dataString = value.toString();
    else if (value.isDouble())
        content.dataDouble = value.toDouble();
    else if (value.isBool())
        content.dataBool = value.toBool();
}

} // namespace

// ----- ResponseContentPod -----

ResponseContentPod::ResponseContentPod(int errNo, QString errorString,
    QSharedPointer<QJsonObject> data, QString dataString, double dataDouble, bool dataBool)
    : errNo(errNo)
    , errorString(std::move(errorString))
    , data(std::move(data))
    , dataString(std::move(dataString))
    , dataDouble(dataDouble)
    , dataBool(dataBool)
{
}

ResponseContentPod::ResponseContentPod(QByteArray body)
    : ResponseContentPod(0)
{
    fillContent(*this, NuvJson::parse(body));
}

// Copies share the object behind the data pointer, so a change made through one copy shows in the
// other.
ResponseContentPod::ResponseContentPod(const ResponseContentPod &other) = default;
ResponseContentPod &ResponseContentPod::operator=(const ResponseContentPod &other) = default;
ResponseContentPod::~ResponseContentPod() = default;

// An invalid QVariant means that the key is absent or that "data" was not an object.
QVariant ResponseContentPod::getValueInData(QString key)
{
    if (data && data->contains(key))
        return data->value(key).toVariant();
    return QVariant();
}

QString ResponseContentPod::toString() const
{
    // One multi-argument arg() call: a "%2" inside a service error text must
    // not be taken for a placeholder.
    return QStringLiteral("erroNo:%1,errorString:%2,data:%3")
        .arg(QString::number(errNo), errorString, QString());
}

// ----- ResponsePod -----

ResponsePod::ResponsePod(QNetworkReply *reply)
{
    // Comes before the null check so that a pod made from a null reply registers the type as well.
    registerResponsePod();
    if (!reply)
        return;
    url = reply->url();
    // Without an HTTP response the attribute is invalid and the status code reads as 0.
    statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    error = reply->error();
    errorString = reply->errorString();
    manager = reply->manager();
    // An aborted reply is closed; reading it would only log a warning.
    if (reply->isOpen())
        body = reply->readAll();
    parseBody();
}

ResponsePod::ResponsePod(const QString &errorString, QUrl url, const int &statusCode,
    const int &error, const QPointer<QNetworkAccessManager> &manager, const QByteArray &body)
    : errorString(errorString)
    , url(std::move(url))
    , statusCode(statusCode)
    , error(error)
    , manager(manager)
    , body(body)
{
    registerResponsePod();
    parseBody();
}

ResponsePod::ResponsePod(const ResponsePod &other) = default;
ResponsePod &ResponsePod::operator=(const ResponsePod &other) = default;
ResponsePod::~ResponsePod() = default;

void ResponsePod::parseBody()
{
    // Holding a second reference to the body's bytes is what makes the pointer comparison in
    // getJsonDocument() work: writing to the public body in place forces it to detach, which
    // changes its address.
    m_parsedBody = body;
    m_document = NuvJson::parse(body);
    // Starts from a fresh content because fillContent() writes only the fields it finds; values
    // from an earlier parse would otherwise survive.
    content = ResponseContentPod(0);
    fillContent(content, m_document);
}

QJsonDocument ResponsePod::getJsonDocument() const
{
    // The body is public: a caller that replaced it gets its new document.
    // An unchanged body still shares its data with the parsed copy.
    if (body.constData() == m_parsedBody.constData() && body.size() == m_parsedBody.size())
        return m_document;
    // The method is const and does not store this result, so a replaced body is parsed again on
    // each call.
    return NuvJson::parse(body);
}

QJsonObject ResponsePod::getJsonObject() const
{
    const QJsonDocument doc = getJsonDocument();
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Reads the content filled in by parseBody(), so unlike getJsonObject() it does not follow a body
// that was replaced afterwards.
QJsonObject ResponsePod::getDataJsonObject() const
{
    return content.data ? *content.data : QJsonObject();
}

// Separates "no usable answer" from "no error": an empty or non-object body gives -1, {"data":1}
// gives 0, and {"error_info":{"errno":7}} gives 7.
int ResponsePod::pareseErrorNo() const
{
    const QJsonObject root = getJsonObject();
    if (root.isEmpty())
        return -1;
    // Each missing level turns into an empty object or an undefined value, so the chain needs no
    // checks and ends at 0.
    return root.value(QLatin1String("error_info"))
        .toObject()
        .value(QLatin1String("errno"))
        .toInt(0);
}

QJsonObject ResponsePod::pareseErrorInfo() const
{
    return getJsonObject().value(QLatin1String("error_info")).toObject();
}

QString ResponsePod::toString() const
{
    // Building the text also logs the whole document, so each call leaves a log entry.
    qCInfo(nuvHttp) << "responsePod" << getJsonDocument();
    // The address only identifies the manager in the text; it prints as 0 once the manager is
    // gone, because the guarded pointer clears itself.
    const quintptr address = reinterpret_cast<quintptr>(manager.data());
    // One multi-argument arg() call: an escape such as "%2F" in the URL or a
    // "%1" in an error text must not be taken for a placeholder.
    return QStringLiteral("url:%1,errorString:%2,error:%3,manager:%4,statusCode:%5,content:%6")
        .arg(url.toString(QUrl::PrettyDecoded), errorString, QString::number(error),
            QString::number(address, 16), QString::number(statusCode), content.toString());
}

// ----- HttpPartPod -----

HttpPartPod::HttpPartPod(QString name, QVariant value, EnValueType type)
    : name(std::move(name))
    , value(std::move(value))
    , type(type)
{
}

HttpPartPod::HttpPartPod(const HttpPartPod &other) = default;
HttpPartPod &HttpPartPod::operator=(const HttpPartPod &other) = default;
HttpPartPod::~HttpPartPod() = default;
