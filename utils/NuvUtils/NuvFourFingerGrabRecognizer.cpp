// SPDX-License-Identifier: MIT
#include "NuvFourFingerGrabRecognizer.h"

#include "NuvFourFingerGrabGesture.h"
#include "nuvgesturetouch_p.h"

#include <QPolygon>
#include <QTouchEvent>

namespace {
// Fewer fingers are left to the two-finger gestures.
constexpr int GrabFingers = 4;
} // namespace

NuvFourFingerGrabRecognizer::NuvFourFingerGrabRecognizer() = default;

NuvFourFingerGrabRecognizer::~NuvFourFingerGrabRecognizer() = default;

QGesture *NuvFourFingerGrabRecognizer::create(QObject *target)
{
    Q_UNUSED(target)
    return new NuvFourFingerGrabGesture;
}

// Tracking lives in the recognizer's own fields rather than in the gesture object, so the order of
// the checks below decides which phase an update belongs to.
QGestureRecognizer::Result NuvFourFingerGrabRecognizer::recognize(
    QGesture *state, QObject *watched, QEvent *event)
{
    auto *gesture = qobject_cast<NuvFourFingerGrabGesture *>(state);
    if (!gesture || !event || NuvGestureTouch::isSecondCopy(&m_lastFrame, watched, event))
        return Ignore;
    // A new touch sequence must clear all three fields; a leftover m_grabEnded would make every
    // later update be ignored.
    if (event->type() == QEvent::TouchBegin) {
        m_grabbing = false;
        m_grabEnded = false;
        m_maxTouchCount = 0;
        return MayBeGesture;
    }
    if (event->type() != QEvent::TouchUpdate)
        return Ignore;
    const auto *touch = static_cast<QTouchEvent *>(event);
    const QList<QTouchEvent::TouchPoint> &points = NuvGestureTouch::points(touch);
    const int n = points.size();
    // m_grabbing stays true after the finish, so without this check another released finger would
    // finish the gesture again.
    if (m_grabEnded)
        return Ignore;
    if (!m_grabbing && n < GrabFingers)
        return MayBeGesture;
    if (m_grabbing && (NuvGestureTouch::states(touch) & Qt::TouchPointReleased)) {
        m_grabEnded = true;
        return FinishGesture;
    }
    // The count may only hold or grow: after updates with 4 and then 5 points, one with 4 and no
    // release falls through without moving the hot spot.
    if (m_maxTouchCount <= n) {
        m_maxTouchCount = n;
        m_grabbing = true;
        QPolygon fingers;
        for (const QTouchEvent::TouchPoint &p : points)
            fingers << NuvGestureTouch::toPixel(NuvGestureTouch::globalPosition(p));
        // Centre of the box around all points, not their average.
        gesture->setHotSpot(fingers.boundingRect().center());
        return TriggerGesture;
    }
    return ConsumeEventHint;
}
