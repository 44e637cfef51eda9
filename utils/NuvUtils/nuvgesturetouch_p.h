// SPDX-License-Identifier: MIT
//
// Shared by the gesture recognisers, the touch interpreter and the
// scroller: reading touch events the same way on Qt 5.15 and Qt 6, which
// deliveries of a touch event to judge, and each finger's previous position.
#pragma once

#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QTouchEvent>
#include <QVector>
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
inline QPointF scenePressPosition(const TouchPoint &p)
{
    return p.scenePressPosition();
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
inline QPointF scenePressPosition(const TouchPoint &p)
{
    return p.startScenePos();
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

// Whether the gestures grabbed on a widget that declines a touch still see
// its fingers move. They do on Qt 5. Qt 6 hands such a widget each newly
// pressed finger alone, in a TouchBegin of its own, and none of the moves,
// so a gesture grabbed there never sees two fingers move. Readers that need
// the whole touch then read the copy the window receives.
constexpr bool WidgetsSeeWholeTouches = QT_VERSION < QT_VERSION_CHECK(6, 0, 0);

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
// frame do that). Qt 6 also sends the widget under a newly pressed finger a
// TouchBegin of its own holding that finger alone, in the middle of the
// window's touch, and a widget that accepted some fingers gets only those.
// The recognisers keep their state in themselves, so each frame is judged
// once, from the first copy that arrives, which is the window's whole frame.
//
// A frame is known by the grabbing object and its time stamp, and its
// points by their id, state and screen position, the same in every copy; a
// later event of the same object and time stamp whose points all belong to
// the frame judged last is a copy of it, whatever its type.
// FrameMemory holds the frame's key first, then one key per point.
using FrameMemory = QVector<quint64>;

namespace Detail {

class Fnv {
public:
    void mix(quint64 v)
    {
        for (int i = 0; i < 8; ++i) {
            m_h ^= (v >> (8 * i)) & 0xff;
            m_h *= 1099511628211ULL;
        }
    }
    quint64 value() const { return m_h == 0 ? 1 : m_h; }

private:
    quint64 m_h = 14695981039346656037ULL;
};

inline quint64 coordinateKey(qreal v)
{
    return std::isfinite(v) ? quint64(qint64(std::llround(v * 256))) : quint64(1) << 63;
}

} // namespace Detail

inline bool isTouchEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return true;
    default:
        return false;
    }
}

// The keys of a touch frame (see FrameMemory); empty for other events.
inline FrameMemory frameKeys(const QObject *watched, const QEvent *event)
{
    FrameMemory keys;
    if (!isTouchEvent(event))
        return keys;
    const auto *touch = static_cast<const QTouchEvent *>(event);
    keys.reserve(points(touch).size() + 1);
    Detail::Fnv frame;
    frame.mix(quint64(quintptr(watched)));
    frame.mix(quint64(touch->timestamp()));
    keys.append(frame.value());
    for (const TouchPoint &p : points(touch)) {
        Detail::Fnv point;
        point.mix(quint64(qint64(p.id())));
        point.mix(quint64(state(p)));
        point.mix(Detail::coordinateKey(globalPosition(p).x()));
        point.mix(Detail::coordinateKey(globalPosition(p).y()));
        keys.append(point.value());
    }
    return keys;
}

// Whether @p event is a copy of the frame judged last (@p last holds that
// frame's keys and is updated); every other event is judged.
inline bool isSecondCopy(FrameMemory *last, const QObject *watched, const QEvent *event)
{
    FrameMemory keys = frameKeys(watched, event);
    if (keys.isEmpty())
        return false;
    if (!last->isEmpty() && last->first() == keys.first()) {
        bool inFrame = true;
        for (int i = 1; i < keys.size() && inFrame; ++i)
            inFrame = last->indexOf(keys.at(i), 1) >= 1;
        if (inFrame)
            return true;
    }
    *last = std::move(keys);
    return false;
}

// Where each finger was at the previous frame, by id. Qt 5 gives that as a
// point's last position; Qt 6 leaves a resting finger's last position where
// the finger was before it last moved, so the finger would seem to repeat
// its last step in every frame it rests. Readers that measure steps keep
// the positions themselves: rememberPositions() after judging each frame.
using LastPositions = QHash<int, QPointF>;

inline QPointF globalLastPosition(const LastPositions &last, const TouchPoint &p)
{
    if (state(p) == Qt::TouchPointPressed)
        return globalPosition(p);
    const auto it = last.constFind(p.id());
    return it == last.constEnd() ? globalLastPosition(p) : *it;
}

// The same in the coordinates the point's position is given in.
inline QPointF lastPosition(const LastPositions &last, const TouchPoint &p)
{
    return position(p) + (globalLastPosition(last, p) - globalPosition(p));
}

inline void rememberPositions(LastPositions *last, const QTouchEvent *event)
{
    if (event->type() == QEvent::TouchBegin)
        last->clear();
    for (const TouchPoint &p : points(event)) {
        if (state(p) == Qt::TouchPointReleased)
            last->remove(p.id());
        else
            last->insert(p.id(), globalPosition(p));
    }
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
        last->clear();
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
