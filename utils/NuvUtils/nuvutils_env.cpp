// SPDX-License-Identifier: MIT
#include "nuvutils.h"

QString NuvUtils::getSource()
{
    // Screens rarely change during a session, and the value must stay the
    // same for every request of the process.
    static const QString source = isLargeScreen() ? QStringLiteral("7") : QStringLiteral("1");
    return source;
}
