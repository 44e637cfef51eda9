// SPDX-License-Identifier: MIT
#include "platform/nuvplatform_p.h"

namespace NuvPlatform {

QString backendName()
{
    return QStringLiteral("linux");
}

} // namespace NuvPlatform
