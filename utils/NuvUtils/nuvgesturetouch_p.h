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

// Qt hands a grabbed recogniser each touch frame of a top-level window up
// to twice: the copy the window receives (no target widget) and the copy
// translated for the widget under the fingers. The widget's copies are not
// always there: when no widget accepted the TouchBegin, Qt may deliver the
// rest of the touch to the window alone (fingers pressed in the same
// frame do that). The recognisers keep their state in themselves, so each
// frame is judged once, from the first copy that arrives.
//
// A frame is known by the grabbing object, the event type and time stamp
// and each point's id, state and screen position, the same in both copies;
// frameKey() folds them into 64 bits (0 for events that are no touch frame).
inline quint64 frameKey(const QObject *watched, const QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    default:
        return 0;
    }
    const auto *touch = static_cast<const QTouchEvent *>(event);
    quint64 h = 14695981039346656037ULL;
    auto mix = [&h](quint64 v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ULL;
        }
    };
    mix(quint64(quintptr(watched)));
    mix(quint64(event->type()));
    mix(quint64(touch->timestamp()));
    for (const QTouchEvent::TouchPoint &p : touch->touchPoints()) {
        mix(quint64(qint64(p.id())));
        mix(quint64(p.state()));
        mix(quint64(qint64(std::llround(p.screenPos().x() * 256))));
        mix(quint64(qint64(std::llround(p.screenPos().y() * 256))));
    }
    return h == 0 ? 1 : h;
}

// Whether @p event is a copy of the frame judged last (@p last holds that
// frame's key and is updated); every other event is judged.
inline bool isSecondCopy(quint64 *last, const QObject *watched, const QEvent *event)
{
    const quint64 key = frameKey(watched, event);
    if (key == 0)
        return false;
    if (key == *last)
        return true;
    *last = key;
    return false;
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
