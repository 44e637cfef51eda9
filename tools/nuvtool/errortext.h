// SPDX-License-Identifier: MIT
//
// Failures in words, as a user of curl or wget expects them: the HTTP status
// and its reason, the network failure as Qt words it, the system's reason for
// a file that cannot be written, and only then the library's own code.
#pragma once

#include <QNetworkReply>
#include <QString>

namespace NuvTool {

/// "HTTP 404 Not Found"; a status without a known reason: "HTTP 499".
QString httpStatusText(int status);

/// Qt's wording of a network failure ("Connection refused", "Host not
/// found"); the enumerator's name for one without a fixed text.
QString networkErrorText(QNetworkReply::NetworkError code);

/// Why @p path cannot be created or written, in the system's words ("No such
/// file or directory", "Permission denied"); empty when nothing is in the way.
QString fileWriteReason(const QString &path);

/// The words for a failed exchange: the HTTP status when the server sent an
/// error status (400 and up), else the network failure's text.
QString transferFailureText(QNetworkReply::NetworkError code, int httpStatus);

/// " (Name, code N)": the library's code after the words, with its
/// enumerator's name, so that code 0 does not read as success.
QString codeSuffix(const QString &name, int code);

} // namespace NuvTool
