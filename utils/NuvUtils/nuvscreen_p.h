// SPDX-License-Identifier: MIT
//
// Screen-diagonal arithmetic shared by the NuvUtils screen functions and
// reachable by the tests, which cannot give a real screen any physical size
// they like. Not installed.
#pragma once

#include "nuvutils_export.h"

#include <QSizeF>

namespace NuvScreenMetrics {

/// Diagonal in centimetres of a panel of @p millimetres (width x height).
NUV_AUTOTEST_EXPORT double diagonalCm(const QSizeF &millimetres);

/// Whether a diagonal of @p cm counts as a large (presentation) screen:
/// strictly more than 101.6 cm, i.e. 40 inches.
NUV_AUTOTEST_EXPORT bool isLargeDiagonal(double cm);

} // namespace NuvScreenMetrics
