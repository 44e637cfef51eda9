// SPDX-License-Identifier: MIT
#include "errortext.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace NuvTool {

namespace {

// The reason phrases of RFC 9110 and the few other statuses servers send.
const char *reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    case 511:
        return "Network Authentication Required";
    default:
        return nullptr;
    }
}

} // namespace

QString httpStatusText(int status)
{
    const char *reason = reasonPhrase(status);
    return reason ? QStringLiteral("HTTP %1 %2").arg(status).arg(QLatin1String(reason))
                  : QStringLiteral("HTTP %1").arg(status);
}

QString networkErrorText(QNetworkReply::NetworkError code)
{
    // The texts Qt's sockets and HTTP code give these failures: the library
    // reports only the code, the reply that carried the text is gone.
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Remote host closed the connection");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Socket operation timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Operation canceled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("SSL handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("Temporary network failure");
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Network session error");
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("Proxy connection refused");
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("Proxy connection closed prematurely");
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("Proxy host not found");
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("Proxy connection timed out");
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Proxy requires authentication");
    case QNetworkReply::ContentAccessDenied:
        return QStringLiteral("Access denied");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("Content not found");
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("Host requires authentication");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Protocol unknown");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("Protocol error");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Insecure redirect");
    case QNetworkReply::InternalServerError:
        return QStringLiteral("Internal server error");
    case QNetworkReply::ServiceUnavailableError:
        return QStringLiteral("Service unavailable");
    default:
        break;
    }
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString::fromLatin1(name) : QStringLiteral("Network error %1").arg(int(code));
}

QString fileWriteReason(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // The folder first: a missing or read-only folder is the usual cause,
    // and access() names it without creating anything.
    if (::access(dir.constData(), W_OK | X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (info.exists() || info.isSymLink()) {
        const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
    }
    return QString();
}

QString transferFailureText(QNetworkReply::NetworkError code, int httpStatus)
{
    return httpStatus >= 400 ? httpStatusText(httpStatus) : networkErrorText(code);
}

QString codeSuffix(const QString &name, int code)
{
    return name.isEmpty() ? QStringLiteral(" (code %1)").arg(code)
                          : QStringLiteral(" (%1, code %2)").arg(name).arg(code);
}

} // namespace NuvTool
