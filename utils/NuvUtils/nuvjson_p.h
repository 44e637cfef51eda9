// SPDX-License-Identifier: MIT
//
// JSON parsing for text from outside (reply bodies, the read-marks file).
//
// Qt 5.15's parser keeps the last of several members with one name, but
// never frees a container that an earlier one held ({"a":{"b":1},"a":1}
// leaks the inner object at every parse), so a peer could make every parse
// leak. parse() hands Qt the text without those earlier members, which gives
// the same document, and turns an allocation failure into a null document.
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QJsonDocument>

namespace NuvJson {

/// @p json without the members that a later member of the same name in the
/// same object replaces; @p json itself when it has none or is not JSON this
/// scanner follows (Qt then decides on the original).
NUV_AUTOTEST_EXPORT QByteArray withoutReplacedMembers(const QByteArray &json);

/// QJsonDocument::fromJson of @p json (without replaced members); a null
/// document, never an exception, when the memory runs out. @p error, when
/// given, receives Qt's verdict.
NUV_AUTOTEST_EXPORT QJsonDocument parse(const QByteArray &json, QJsonParseError *error = nullptr);

} // namespace NuvJson
