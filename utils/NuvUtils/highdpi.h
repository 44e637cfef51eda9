// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QPoint>

/**
 * HighDpi: conversion of points between Qt's logical pixels and the
 * screens' native (physical) pixels on desktops whose screens have
 * different scale factors.
 *
 * Qt keeps each screen's top-left corner at the same place in both systems
 * and scales only the distance from it, so a point is converted relative to
 * the top-left of the screen it lies on. A point on no screen is returned
 * unchanged.
 */
namespace HighDpi {

/// Logical to native: t + round((p - t) * r) for the screen at @p p, with t
/// its top-left and r its device pixel ratio.
NUVUTILS_EXPORT QPoint toNativePixel(QPoint p);

/// Native to logical: t + round((p - t) / r) for the first screen (in
/// QGuiApplication::screens() order) whose native rectangle, borders
/// included, contains @p p.
NUVUTILS_EXPORT QPoint fromNativePixel(QPoint p);

} // namespace HighDpi
