// SPDX-License-Identifier: MIT
//
// The hex digit reading shared by the library's text readers (the INI file
// and the JSON scanner), which both look at raw bytes before any decoding.
#pragma once

namespace NuvHex {

/// The value of the ASCII hex digit @p c (either letter case), or -1.
constexpr int digitValue(unsigned char c)
{
    return (c >= '0' && c <= '9') ? c - '0'
        : (c >= 'a' && c <= 'f')  ? c - 'a' + 10
        : (c >= 'A' && c <= 'F')  ? c - 'A' + 10
                                  : -1;
}

} // namespace NuvHex
