// SPDX-License-Identifier: MIT
//
// nuvtool plays the application for the imaging commands: it ships the
// default avatar masks that ImageOp's SVG forms read from
// ":/utils/images/avatar_dest.svg" and ":/images/common/avatar_dest.svg",
// in two shapes, and its own borders, icons and overlay under
// ":/nuvtool/images/".
#pragma once

#include <QString>

namespace NuvTool {

enum class MaskShape {
    SuperEllipse,
    Circle,
};

/// Registers the default masks of @p shape under both of the application's
/// paths (and no others).
void useDefaultMasks(MaskShape shape);

/// The tool's own image resources.
inline QString imageResource(const char *name)
{
    return QStringLiteral(":/nuvtool/images/") + QLatin1String(name);
}

} // namespace NuvTool
