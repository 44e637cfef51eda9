// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "nuvlogging_p.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// Diagonal in centimetres, logged the way operators read it.
double diagonalCm(QScreen *screen)
{
    if (!screen)
        return 0.0;
    const QSizeF mm = screen->physicalSize();
    qCDebug(nuvStyle) << "screen name:" << screen->name();
    qCDebug(nuvStyle) << "screen physical size:" << mm;
    const double cm = std::sqrt(std::pow(mm.width() / 10.0, 2) + std::pow(mm.height() / 10.0, 2));
    qCInfo(nuvStyle) << "diagonal:" << cm << "cm," << cm / 2.54 << "inch";
    return cm;
}

} // namespace

float NuvUtils::getScreenSize(QScreen *screen)
{
    return float(diagonalCm(screen) / 2.54);
}

float NuvUtils::getScreenSize()
{
    QScreen *s = QGuiApplication::screenAt(QCursor::pos());
    if (!s)
        s = QGuiApplication::primaryScreen();
    return getScreenSize(s);
}

float NuvUtils::getMaxScreenSize()
{
    float best = 0.0f;
    const auto screens = QGuiApplication::screens();
    for (QScreen *s : screens)
        best = qMax(best, getScreenSize(s));
    return best;
}

bool NuvUtils::isLargeScreen(QScreen *screen)
{
    return diagonalCm(screen) > 101.6;
}

bool NuvUtils::isLargeScreen()
{
    return getMaxScreenSize() * 2.54 > 101.6;
}
