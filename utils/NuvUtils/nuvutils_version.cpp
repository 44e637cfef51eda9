// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include <QStringList>

// Compares part by part as numbers, so 1.10 is newer than 1.9 and gives 1. Only parts present in
// both count: 1.2 and 1.2.3 give 0.
int NuvUtils::versionCompare(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    const QStringList pa = a.split(QStringLiteral("."), Qt::KeepEmptyParts);
    const QStringList pb = b.split(QStringLiteral("."), Qt::KeepEmptyParts);
    const int n = qMin(pa.size(), pb.size());
    for (int i = 0; i < n; ++i) {
        const int x = pa.at(i).toInt();
        const int y = pb.at(i).toInt();
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}
