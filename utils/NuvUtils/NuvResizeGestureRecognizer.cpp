// SPDX-License-Identifier: MIT
#include "NuvResizeGestureRecognizer.h"

#include "NuvResizeGesture.h"
#include "nuvgesturetouch_p.h"

#include <QMouseEvent>

#include <cmath>

namespace {

// A finger that moves this far alone is a drag, not the start of a resize.
constexpr qreal SingleMoveLimit = 8;
// The finger spacing must change this much before the touch is a resize,
// so two fingers that merely scroll together are not taken for one.
constexpr qreal SpacingChangeToStart = 30;
// The first finger travelling this far without the spacing changing is
// some other two-finger gesture.
constexpr qreal TravelToReject = 50;
// Within 15 degrees of an axis the resize drives that axis alone.
const qreal TanAxisLow = std::tan(0.2617993877991494);
// The two limits are the tangents of 15 and 75 degrees, about 0.268 and 3.73, and are compared
// with dy / dx. A move of 40 across and 8 down gives 0.2 and counts as horizontal; 40 and 20 gives
// 0.5 and drives both axes.
const qreal TanAxisHigh = std::tan(1.3089969389957472);

void setStart(NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    if (NuvGestureTouch::points(event).isEmpty())
        return;
    const QTouchEvent::TouchPoint &first = NuvGestureTouch::points(event).first();
    gesture->setHotSpot(NuvGestureTouch::globalPressPosition(first));
    gesture->setPos(NuvGestureTouch::toPixel(NuvGestureTouch::toWatched(watched,
        NuvGestureTouch::globalPressPosition(first), NuvGestureTouch::pressPosition(first))));
    gesture->setScreenPos(NuvGestureTouch::toPixel(NuvGestureTouch::globalPressPosition(first)));
}

// A step divided by the spacing it relates to; a spacing of 0 has no
// meaningful ratio, and a non-finite number would spread through whatever
// the caller computes with it.
qreal ratio(qreal step, qreal spacing)
{
    return spacing == 0 ? 0.0 : step / spacing;
}

} // namespace

NuvResizeGestureRecognizer::NuvResizeGestureRecognizer() = default;

NuvResizeGestureRecognizer::~NuvResizeGestureRecognizer() = default;

// Qt hands this object back as the state argument of recognize(), where the cast to
// NuvResizeGesture depends on this type.
QGesture *NuvResizeGestureRecognizer::create(QObject *target)
{
    Q_UNUSED(target)
    return new NuvResizeGesture;
}

void NuvResizeGestureRecognizer::setFilterMouse(bool filter)
{
    m_filterMouse = filter;
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::recognize(
    QGesture *state, QObject *watched, QEvent *event)
{
    auto *gesture = qobject_cast<NuvResizeGesture *>(state);
    if (!gesture || !event || NuvGestureTouch::isSecondCopy(&m_lastFrame, watched, event))
        return Ignore;
    if (NuvGestureTouch::isTouchEvent(event)) {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        const Result result = recognizeTouch(gesture, watched, touch);
        NuvGestureTouch::rememberPositions(&m_lastPositions, touch);
        return result;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto *mouse = dynamic_cast<const QMouseEvent *>(event);
        if (mouse && m_filterMouse && !m_singleMoved
            && mouse->source() == Qt::MouseEventSynthesizedBySystem)
            return ConsumeEventHint;
        return Ignore;
    }
    default:
        return Ignore;
    }
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::recognizeTouch(
    NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        return touchBegin(gesture, watched, event);
    case QEvent::TouchUpdate:
        return touchUpdate(gesture, watched, event);
    // A cancel (the system took the touch) ends a started resize as a lift
    // does, so the receiver sees the end of every resize it saw begin.
    default:
        return touchEnd(gesture, watched, event);
    }
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::touchBegin(
    NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    // Everything remembered belongs to one touch. A leftover m_singleMoved or m_finished would
    // make touchUpdate() ignore the whole next touch.
    m_started = false;
    m_canceled = false;
    m_multiTouch = false;
    m_singleMoved = false;
    m_finished = false;
    m_edges = Qt::Edges();
    setStart(gesture, watched, event);
    gesture->setDeltaMargins(QMargins());
    return MayBeGesture;
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::touchUpdate(
    NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    setStart(gesture, watched, event);
    // The finish is reported once; later frames of the same touch change
    // nothing (a second finish would end the resize again).
    if (m_singleMoved || m_finished)
        return Ignore;
    const QList<QTouchEvent::TouchPoint> &points = NuvGestureTouch::points(event);
    if (!m_multiTouch) {
        if (points.size() == 1) {
            const QTouchEvent::TouchPoint &p = points.first();
            m_singleMoved
                = (NuvGestureTouch::globalPressPosition(p) - NuvGestureTouch::globalPosition(p))
                      .manhattanLength()
                > SingleMoveLimit;
            return Ignore;
        }
        m_multiTouch = true;
    }
    if (points.size() > 2)
        return m_started && !m_canceled ? finish(gesture) : CancelGesture;
    if (points.size() < 2)
        return Ignore;
    const QTouchEvent::TouchPoint &first = points.at(0);
    const QTouchEvent::TouchPoint &second = points.at(1);
    if (m_started) {
        gesture->setDeltaMargins(makeResizeResult(first, second));
        gesture->setScaleMargins(makeScaleResult(first, second));
        return TriggerGesture;
    }
    // Once refused, the rest of the sequence is no resize: Qt has canceled
    // the gesture, and a resize started now would never finish.
    if (m_canceled)
        return Ignore;
    return startOrWait(gesture, first, second);
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::startOrWait(NuvResizeGesture *gesture,
    const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second)
{
    if ((NuvGestureTouch::pressPosition(first) - NuvGestureTouch::position(first)).manhattanLength()
        >= TravelToReject) {
        m_canceled = true;
        return CancelGesture;
    }
    const qreal change
        = (NuvGestureTouch::globalPosition(first) - NuvGestureTouch::globalPosition(second))
              .manhattanLength()
        - (NuvGestureTouch::globalPressPosition(first)
            - NuvGestureTouch::globalPressPosition(second))
              .manhattanLength();
    if (std::abs(change) < SpacingChangeToStart)
        return Ignore;
    m_edges = chooseEdges(first, second);
    gesture->setDeltaMargins(makeResizeResult(first, second));
    gesture->setScaleMargins(makeScaleResult(first, second));
    m_started = true;
    return TriggerGesture;
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::touchEnd(
    NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    // A touch that never had a second finger was a tap or a drag: setting the flag lets its
    // synthesized mouse events through the filter in recognize().
    if (!m_multiTouch)
        m_singleMoved = true;
    if (m_started && !m_canceled && !m_finished) {
        setStart(gesture, watched, event);
        return finish(gesture);
    }
    return Ignore;
}

QGestureRecognizer::Result NuvResizeGestureRecognizer::finish(NuvResizeGesture *gesture)
{
    // The finishing frame moves no edge: the gesture still holds the last
    // update's step, which the receiver has applied already.
    gesture->setDeltaMargins(QMargins());
    gesture->setScaleMargins(QMarginsF());
    m_finished = true;
    return FinishGesture;
}

Qt::Edges NuvResizeGestureRecognizer::chooseEdges(
    const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const
{
    const QPointF firstMove
        = NuvGestureTouch::globalPressPosition(first) - NuvGestureTouch::globalPosition(first);
    const QPointF secondMove
        = NuvGestureTouch::globalPressPosition(second) - NuvGestureTouch::globalPosition(second);
    const QPointF lead
        = firstMove.manhattanLength() > secondMove.manhattanLength() ? firstMove : secondMove;
    const qreal dx = std::abs(lead.x());
    const qreal dy = std::abs(lead.y());
    const Qt::Edges horizontal = NuvGestureTouch::globalPressPosition(second).x()
            > NuvGestureTouch::globalPressPosition(first).x()
        ? Qt::LeftEdge
        : Qt::RightEdge;
    const Qt::Edges vertical = NuvGestureTouch::globalPressPosition(second).y()
            > NuvGestureTouch::globalPressPosition(first).y()
        ? Qt::TopEdge
        : Qt::BottomEdge;
    if (dx == 0)
        return vertical;
    const qreal r = dy / dx;
    if (r < TanAxisLow)
        return horizontal;
    if (r > TanAxisHigh)
        return vertical;
    return horizontal | vertical;
}

QMargins NuvResizeGestureRecognizer::makeResizeResult(
    const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const
{
    const QPoint a = NuvGestureTouch::toPixel(NuvGestureTouch::globalPosition(first))
        - NuvGestureTouch::toPixel(NuvGestureTouch::globalLastPosition(m_lastPositions, first));
    const QPoint b = NuvGestureTouch::toPixel(NuvGestureTouch::globalPosition(second))
        - NuvGestureTouch::toPixel(NuvGestureTouch::globalLastPosition(m_lastPositions, second));
    QMargins m;
    if (m_edges & Qt::LeftEdge) {
        m.setLeft(a.x());
        m.setRight(b.x());
    } else if (m_edges & Qt::RightEdge) {
        m.setLeft(b.x());
        m.setRight(a.x());
    }
    if (m_edges & Qt::TopEdge) {
        m.setTop(a.y());
        m.setBottom(b.y());
    } else if (m_edges & Qt::BottomEdge) {
        m.setTop(b.y());
        m.setBottom(a.y());
    }
    return m;
}

QMarginsF NuvResizeGestureRecognizer::makeScaleResult(
    const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const
{
    const QPointF a = NuvGestureTouch::globalPosition(first)
        - NuvGestureTouch::globalLastPosition(m_lastPositions, first);
    const QPointF b = NuvGestureTouch::globalPosition(second)
        - NuvGestureTouch::globalLastPosition(m_lastPositions, second);
    const qreal spacingX = std::abs(NuvGestureTouch::globalLastPosition(m_lastPositions, first).x()
        - NuvGestureTouch::globalLastPosition(m_lastPositions, second).x());
    const qreal spacingY = std::abs(NuvGestureTouch::globalLastPosition(m_lastPositions, first).y()
        - NuvGestureTouch::globalLastPosition(m_lastPositions, second).y());
    QMarginsF m;
    if (m_edges & Qt::LeftEdge) {
        m.setLeft(ratio(a.x(), spacingX));
        m.setRight(ratio(b.x(), spacingX));
    } else if (m_edges & Qt::RightEdge) {
        m.setLeft(ratio(b.x(), spacingX));
        m.setRight(ratio(a.x(), spacingX));
    }
    if (m_edges & Qt::TopEdge) {
        m.setTop(ratio(a.y(), spacingY));
        m.setBottom(ratio(b.y(), spacingY));
    } else if (m_edges & Qt::BottomEdge) {
        m.setTop(ratio(b.y(), spacingY));
        m.setBottom(ratio(a.y(), spacingY));
    }
    return m;
}
