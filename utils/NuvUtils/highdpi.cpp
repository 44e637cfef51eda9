// SPDX-License-Identifier: MIT
#include "highdpi.h"

#include <QGuiApplication>
#include <QScreen>

namespace HighDpi {

QPoint toNativePixel(QPoint p)
{
    QScreen *screen = QGuiApplication::screenAt(p);
    // Null for a point in a gap between screens, which leaves no corner or ratio to convert with.
    if (!screen)
        return p;
    const QPoint t = screen->geometry().topLeft();
    const qreal r = screen->devicePixelRatio();
    // With t.x() = 1920 and r = 1.5, x = 2020 lies 100 from the corner and becomes 1920 + 150 =
    // 2070.
    return t + QPoint(qRound((p.x() - t.x()) * r), qRound((p.y() - t.y()) * r));
}

QPoint fromNativePixel(QPoint p)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const QRect g = screen->geometry();
        const qreal r = screen->devicePixelRatio();
        // A fractional native pixel at the far edge belongs to no screen.
        const QRect native(g.topLeft(), QSize(int(g.width() * r), int(g.height() * r)));
        // The test needs the scaled size: at r = 1.5, a 1280 wide screen spans 1920 native
        // columns.
        if (!native.contains(p))
            continue;
        const QPoint t = g.topLeft();
        return t + QPoint(qRound((p.x() - t.x()) / r), qRound((p.y() - t.y()) / r));
    }
    return p;
}

} // namespace HighDpi
