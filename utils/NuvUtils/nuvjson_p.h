// SPDX-License-Identifier: MIT
//
// JSON parsing for text from outside (reply bodies, the read-marks file).
//
// Of several members with one name Qt 5.15's parser means to keep the last,
// but it never frees a container that an earlier one held
// ({"a":{"b":1},"a":1} leaks the inner object at every parse), so a peer
// could make every parse leak. parse() hands Qt the text without those
// earlier members, so the last member is kept (text with replaced members
// that it cannot follow is refused, as Qt would leak on it), and turns an
// allocation failure into a null document.
//
// For an object of up to 16 members that is the document Qt builds from
// the whole text. In a larger one Qt does not keep the last: it orders the
// members with an unstable sort (std::sort, whose insertion sort below 17
// elements happens to be stable) and keeps whichever of the same-named ones
// lands first. parse() keeps the last there too, the same every time.
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QJsonDocument>

namespace NuvJson {

/// @p json prepared for Qt's parser.
struct Cleaned {
    enum Outcome {
        Unchanged, ///< no member is replaced: the text as it is
        LeftOut, ///< replaced members left out; Qt builds the same document
        Refused, ///< replaced members that cannot be left out safely: not JSON
    };
    QByteArray text;
    Outcome outcome;
    /// Some object with a replaced member has more than 16 members, where
    /// Qt's own parse of the whole text may keep another of them.
    bool beyondQtOrder = false;
};
NUV_AUTOTEST_EXPORT Cleaned clean(const QByteArray &json);

/// QJsonDocument::fromJson of clean(@p json); a null document for refused
/// text, and never an exception (a null document when memory runs out).
/// @p error, when given, receives the verdict.
NUV_AUTOTEST_EXPORT QJsonDocument parse(const QByteArray &json, QJsonParseError *error = nullptr);

} // namespace NuvJson
