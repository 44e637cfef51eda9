// SPDX-License-Identifier: MIT
//
// Bounds of the imaging code, shared by the picture loader, the device
// ratio and ImageOp. Sizes come from callers and from files, so each is
// checked before anything of that size is allocated, and every conversion
// of a scaled size to int stays within int's range.
#pragma once

#include <QSize>
#include <QtGlobal>

#include <cmath>

namespace NuvImageLimits {

// Pictures read from files: 2^27 pixels (512 MiB at 4 bytes a pixel), more
// than the largest camera photos (108 megapixels).
constexpr qint64 kMaxPicturePixels = qint64(1) << 27;

// Canvases made for a size a caller asks for: 2^26 pixels (8192 x 8192,
// 256 MiB), more than any screen shows.
constexpr qint64 kMaxCanvasPixels = qint64(1) << 26;

// The device pixel ratios an application may set.
constexpr double kMinDeviceRatio = 1.0 / 16;
constexpr double kMaxDeviceRatio = 16.0;

// Far beyond any canvas allowed, and far inside int.
constexpr double kSaturation = double(1 << 30);

// @p value rounded as qRound() does; NaN gives 0 and values beyond
// +-2^30 give +-2^30, so the conversion to int is always defined.
inline int saturatedRound(double value)
{
    if (std::isnan(value))
        return 0;
    return qRound(qBound(-kSaturation, value, kSaturation));
}

// Whether an image of @p size would have more than @p limit pixels.
inline bool exceeds(const QSize &size, qint64 limit)
{
    return size.width() > 0 && size.height() > 0
        && qint64(size.width()) * qint64(size.height()) > limit;
}

} // namespace NuvImageLimits
