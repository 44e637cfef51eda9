// SPDX-License-Identifier: MIT
#include "platform/nuvplatform_p.h"

namespace NuvPlatform {

QString backendName()
{
    return QStringLiteral("windows");
}

} // namespace NuvPlatform
