// SPDX-License-Identifier: MIT
//
// The cookie file's format (see cookiemanager.h), apart from the store so
// that its reader can be exercised on any bytes.
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>

#include <string>
#include <unordered_map>

namespace NuvCookieFile {

using Map = std::unordered_map<std::string, std::string>;

struct Decoded {
    bool known = true; ///< false: another magic or version, or no header
    int damaged = 0; ///< pairs skipped for a wrong checksum
    bool cut = false; ///< the end could not be read
};

/// The file's bytes for @p map; a pair too large for the file is left out
/// with a warning.
NUV_AUTOTEST_EXPORT QByteArray encode(const Map &map);
/// Adds the pairs of @p bytes to @p map.
NUV_AUTOTEST_EXPORT Decoded decode(const QByteArray &bytes, Map &map);

} // namespace NuvCookieFile
