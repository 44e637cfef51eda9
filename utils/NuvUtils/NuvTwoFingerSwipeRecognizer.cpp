// SPDX-License-Identifier: MIT
#include "NuvTwoFingerSwipeRecognizer.h"

#include "NuvTwoFingerSwipeGesture.h"
#include "nuvgesturetouch_p.h"

#include <QLineF>
#include <QTouchEvent>

namespace {

// A flick is quick: slower movements are drags or scrolls.
constexpr qint64 MaxSwipeMs = 500;
// How far (Manhattan) the first finger travels for the flick to count.
constexpr qreal SwipeDistance = 50;

void setStart(
    NuvTwoFingerSwipeGesture *gesture, const QObject *watched, const QTouchEvent::TouchPoint &first)
{
    gesture->setHotSpot(NuvGestureTouch::globalPressPosition(first));
    gesture->setPos(NuvGestureTouch::toWatched(watched, NuvGestureTouch::globalPressPosition(first),
        NuvGestureTouch::pressPosition(first)));
    gesture->setScreenPos(NuvGestureTouch::globalPressPosition(first));
    gesture->setScenePos(NuvGestureTouch::scenePressPosition(first));
}

} // namespace

NuvTwoFingerSwipeRecognizer::NuvTwoFingerSwipeRecognizer() = default;

NuvTwoFingerSwipeRecognizer::~NuvTwoFingerSwipeRecognizer() = default;

QGesture *NuvTwoFingerSwipeRecognizer::create(QObject *target)
{
    Q_UNUSED(target)
    return new NuvTwoFingerSwipeGesture;
}

QGestureRecognizer::Result NuvTwoFingerSwipeRecognizer::recognize(
    QGesture *state, QObject *watched, QEvent *event)
{
    auto *gesture = qobject_cast<NuvTwoFingerSwipeGesture *>(state);
    if (!gesture || !event || NuvGestureTouch::isSecondCopy(&m_lastFrame, watched, event))
        return Ignore;
    if (event->type() == QEvent::TouchBegin) {
        const auto *touch = static_cast<QTouchEvent *>(event);
        m_beginTime = qint64(touch->timestamp());
        m_swiped = false;
        if (!NuvGestureTouch::points(touch).isEmpty())
            setStart(gesture, watched, NuvGestureTouch::points(touch).first());
        return MayBeGesture;
    }
    if (event->type() != QEvent::TouchUpdate)
        return Ignore;
    const auto *touch = static_cast<QTouchEvent *>(event);
    const QList<QTouchEvent::TouchPoint> &points = NuvGestureTouch::points(touch);
    if (points.isEmpty())
        return Ignore;
    const qint64 elapsed = qint64(touch->timestamp()) - m_beginTime;
    const QTouchEvent::TouchPoint &first = points.first();
    const QPointF movement
        = NuvGestureTouch::pressPosition(first) - NuvGestureTouch::position(first);
    setStart(gesture, watched, first);
    gesture->setSwipeAngle(
        QLineF(NuvGestureTouch::pressPosition(first), NuvGestureTouch::position(first)).angle());
    if (points.size() >= 3)
        return CancelGesture;
    if (points.size() == 2) {
        if (elapsed > MaxSwipeMs)
            return CancelGesture;
        if (movement.manhattanLength() >= SwipeDistance && !m_swiped) {
            m_swiped = true;
            return FinishGesture;
        }
        if (!m_swiped)
            return TriggerGesture;
    }
    return Ignore;
}
