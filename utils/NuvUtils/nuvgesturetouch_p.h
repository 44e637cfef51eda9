// SPDX-License-Identifier: MIT
//
// Shared by the gesture recognisers: which deliveries of a touch event to
// judge.
#pragma once

#include <QEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QTouchEvent>
#include <QWidget>
#include <QtGlobal>

#include <cmath>

namespace NuvGestureTouch {

// Touch points, touch devices and mouse positions under the names both Qt
// 5.15 and Qt 6 understand: Qt 6 renamed the accessors (position() for
// pos(), globalPressPosition() for startScreenPos(), ...), turned the touch
// point into QEventPoint with a state type of its own and the touch device
// into QPointingDevice. Every reader of touch events goes through these, so
// the recognisers read the same on both.
using TouchPoint = QTouchEvent::TouchPoint;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using TouchDevice = QPointingDevice;
using TouchDeviceType = QInputDevice::DeviceType;

inline const QList<TouchPoint> &points(const QTouchEvent *event)
{
    return event->points();
}
inline Qt::TouchPointStates states(const QTouchEvent *event)
{
    return Qt::TouchPointStates(event->touchPointStates().toInt());
}
inline Qt::TouchPointState state(const TouchPoint &p)
{
    return Qt::TouchPointState(p.state());
}
inline QPointF position(const TouchPoint &p)
{
    return p.position();
}
inline QPointF pressPosition(const TouchPoint &p)
{
    return p.pressPosition();
}
inline QPointF lastPosition(const TouchPoint &p)
{
    return p.lastPosition();
}
inline QPointF globalPosition(const TouchPoint &p)
{
    return p.globalPosition();
}
inline QPointF globalPressPosition(const TouchPoint &p)
{
    return p.globalPressPosition();
}
inline QPointF globalLastPosition(const TouchPoint &p)
{
    return p.globalLastPosition();
}
inline QPointF position(const QMouseEvent &e)
{
    return e.position();
}
inline QPointF scenePosition(const QMouseEvent &e)
{
    return e.scenePosition();
}
inline QPointF globalPosition(const QMouseEvent &e)
{
    return e.globalPosition();
}
#else
using TouchDevice = QTouchDevice;
using TouchDeviceType = QTouchDevice::DeviceType;

inline const QList<TouchPoint> &points(const QTouchEvent *event)
{
    return event->touchPoints();
}
inline Qt::TouchPointStates states(const QTouchEvent *event)
{
    return event->touchPointStates();
}
inline Qt::TouchPointState state(const TouchPoint &p)
{
    return p.state();
}
inline QPointF position(const TouchPoint &p)
{
    return p.pos();
}
inline QPointF pressPosition(const TouchPoint &p)
{
    return p.startPos();
}
inline QPointF lastPosition(const TouchPoint &p)
{
    return p.lastPos();
}
inline QPointF globalPosition(const TouchPoint &p)
{
    return p.screenPos();
}
inline QPointF globalPressPosition(const TouchPoint &p)
{
    return p.startScreenPos();
}
inline QPointF globalLastPosition(const TouchPoint &p)
{
    return p.lastScreenPos();
}
inline QPointF position(const QMouseEvent &e)
{
    return e.localPos();
}
inline QPointF scenePosition(const QMouseEvent &e)
{
    return e.windowPos();
}
inline QPointF globalPosition(const QMouseEvent &e)
{
    return e.screenPos();
}
#endif

// Whether @p event comes from a touch screen (not a touch pad, and not an
// event without a device).
inline bool fromTouchScreen(const QTouchEvent *event)
{
    return event->device() && event->device()->type() == TouchDeviceType::TouchScreen;
}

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
    for (const TouchPoint &p : points(touch)) {
        mix(quint64(qint64(p.id())));
        mix(quint64(state(p)));
        mix(quint64(qint64(std::llround(globalPosition(p).x() * 256))));
        mix(quint64(qint64(std::llround(globalPosition(p).y() * 256))));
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
