// SPDX-License-Identifier: MIT
//
// Shared by the gesture recognisers: which deliveries of a touch event to
// judge.
#pragma once

#include <QEvent>
#include <QPoint>
#include <QPointF>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>

namespace NuvGestureTouch {

// Qt hands a grabbed recogniser each touch event of a top-level window
// twice: first the copy the window receives (no target widget), then the
// copy translated for the widget under the fingers (target set). The
// recognisers keep their state in themselves, so judging both copies would
// move that state twice per frame; only the widget's copy counts. A touch
// event built without a window (as a caller feeding a recogniser directly
// does) is judged as well.
inline bool isWindowCopy(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        return touch->target() == nullptr && touch->window() != nullptr;
    }
    default:
        return false;
    }
}

// A screen position in the coordinates of the widget a gesture was grabbed
// on. Qt delivers the touch to the widget under the finger, often a child
// of that one (the content inside a scroll area's viewport, which moves as
// it scrolls), and gives the points in the child's coordinates.
inline QPointF toWatched(const QObject *watched, const QPointF &screenPos, const QPointF &fallback)
{
    if (!watched || !watched->isWidgetType())
        return fallback;
    const auto *widget = static_cast<const QWidget *>(watched);
    return screenPos - QPointF(widget->mapToGlobal(QPoint(0, 0)));
}

// Rounds to whole pixels as QPointF::toPoint() does, with coordinates
// beyond any screen held at +-(2^30 - 1) and a NaN taken as 0. A broken
// driver's positions must not overflow an int, nor the difference of two
// such positions.
inline qreal holdCoordinate(qreal v)
{
    const qreal limit = (1 << 30) - 1;
    return std::isnan(v) ? 0.0 : qBound(-limit, v, limit);
}

inline QPointF held(const QPointF &p)
{
    return QPointF(holdCoordinate(p.x()), holdCoordinate(p.y()));
}

inline QPoint toPixel(const QPointF &p)
{
    return held(p).toPoint();
}

inline bool isMouseMoveOrButton(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseMove;
}

} // namespace NuvGestureTouch
