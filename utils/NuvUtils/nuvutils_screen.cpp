// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "nuvimage_p.h"
#include "nuvlogging_p.h"
#include "nuvscreen_p.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

// Factor for scaleSizeByDeviceRatio, kept apart from the ratios the screens report. Sizes stay
// unchanged until setDeviceRatio is called.
double NuvUtils::s_deviceRatio = 1.0;

namespace NuvScreenMetrics {

// Pythagoras on the sides in centimetres: 300 x 400 mm gives 30 and 40, so 50 cm.
double diagonalCm(const QSizeF &millimetres)
{
    const double w = millimetres.width() / 10.0;
    const double h = millimetres.height() / 10.0;
    return std::sqrt(w * w + h * h);
}

// 101.6 cm is 40 inches; the limit itself does not count as large.
bool isLargeDiagonal(double cm)
{
    return cm > 101.6;
}

} // namespace NuvScreenMetrics

namespace {

// Operators read these lines to see which screen made the application pick
// its large-screen layout.
double loggedDiagonalCm(QScreen *screen)
{
    if (!screen)
        return 0.0;
    const QSizeF mm = screen->physicalSize();
    qCDebug(nuvStyle) << "screen name:" << screen->name();
    qCDebug(nuvStyle) << "screen physical size:" << mm;
    const double cm = NuvScreenMetrics::diagonalCm(mm);
    qCInfo(nuvStyle) << "diagonal:" << cm << "cm," << cm / 2.54 << "inch";
    return cm;
}

} // namespace

double NuvUtils::deviceRatio()
{
    return s_deviceRatio;
}

void NuvUtils::setDeviceRatio(double ratio)
{
    // NaN fails both comparisons.
    if (!(ratio >= NuvImageLimits::kMinDeviceRatio && ratio <= NuvImageLimits::kMaxDeviceRatio)) {
        qCWarning(nuvImage) << "NuvUtils::setDeviceRatio: refused" << ratio << "(outside"
                            << NuvImageLimits::kMinDeviceRatio << "to"
                            << NuvImageLimits::kMaxDeviceRatio << "), keeping" << s_deviceRatio;
        return;
    }
    s_deviceRatio = ratio;
}

QSize NuvUtils::scaleSizeByDeviceRatio(const QSize &size)
{
    // s_deviceRatio is public data and may hold anything.
    return QSize(NuvImageLimits::saturatedRound(size.width() * s_deviceRatio),
        NuvImageLimits::saturatedRound(size.height() * s_deviceRatio));
}

QScreen *NuvUtils::screen(QWidget *widget)
{
    return widget ? widget->screen() : nullptr;
}

// A position outside all screens falls back to the primary screen; found, which may be null, tells
// the two cases apart. The result is null only when there is no primary screen either.
QScreen *NuvUtils::screen(QPoint pos, bool *found)
{
    QScreen *s = QGuiApplication::screenAt(pos);
    if (found)
        *found = s != nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

double NuvUtils::screenDeviceRatio(QWidget *widget)
{
    QScreen *s = screen(widget);
    return s ? s->devicePixelRatio() : 1.0;
}

double NuvUtils::screenDeviceRatio(QPoint pos)
{
    QScreen *s = screen(pos, nullptr);
    return s ? s->devicePixelRatio() : 1.0;
}

// The result is in inches, whereas loggedDiagonalCm works in centimetres. A null screen gives 0.
float NuvUtils::getScreenSize(QScreen *screen)
{
    return float(loggedDiagonalCm(screen) / 2.54);
}

float NuvUtils::getScreenSize()
{
    return getScreenSize(screen(QCursor::pos(), nullptr));
}

float NuvUtils::getMaxScreenSize()
{
    // Stays 0 when no screen is connected, which isLargeScreen() then reports as not large.
    float best = 0.0f;
    const auto screens = QGuiApplication::screens();
    for (QScreen *s : screens)
        best = qMax(best, getScreenSize(s));
    return best;
}

bool NuvUtils::isLargeScreen(QScreen *screen)
{
    return screen && NuvScreenMetrics::isLargeDiagonal(loggedDiagonalCm(screen));
}

bool NuvUtils::isLargeScreen()
{
    // Converts the inches back to centimetres for the limit. One large screen is enough, wherever
    // the cursor is.
    return NuvScreenMetrics::isLargeDiagonal(getMaxScreenSize() * 2.54);
}

// A widget without a parent is its own top level, and null gives null.
QWidget *NuvUtils::getTopLevelParentWidget(QWidget *widget)
{
    while (widget && widget->parentWidget())
        widget = widget->parentWidget();
    return widget;
}

void NuvUtils::styleBold(QWidget *widget)
{
    Q_UNUSED(widget)
}
