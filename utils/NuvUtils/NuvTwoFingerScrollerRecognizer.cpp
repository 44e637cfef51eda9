// SPDX-License-Identifier: MIT
#include "NuvTwoFingerScrollerRecognizer.h"

#include "NuvTwoFingerScrollerGesture.h"
#include "nuvgesturetouch_p.h"

#include <QTouchEvent>

NuvTwoFingerScrollerRecognizer::NuvTwoFingerScrollerRecognizer() = default;

NuvTwoFingerScrollerRecognizer::~NuvTwoFingerScrollerRecognizer() = default;

QGesture *NuvTwoFingerScrollerRecognizer::create(QObject *target)
{
    Q_UNUSED(target)
    return new NuvTwoFingerScrollerGesture;
}

namespace {

void follow(NuvTwoFingerScrollerGesture *gesture, const QObject *watched, const QTouchEvent *event)
{
    gesture->setTimestamp(qint64(event->timestamp()));
    if (NuvGestureTouch::points(event).isEmpty())
        return;
    const QTouchEvent::TouchPoint &first = NuvGestureTouch::points(event).first();
    // The hot spot is where Qt looks for the widget to deliver to, in screen
    // coordinates; pos is in the grabbing widget's, which is what QScroller
    // takes.
    gesture->setHotSpot(NuvGestureTouch::globalPosition(first));
    gesture->setPos(NuvGestureTouch::toWatched(
        watched, NuvGestureTouch::globalPosition(first), NuvGestureTouch::position(first)));
}

} // namespace

QGestureRecognizer::Result NuvTwoFingerScrollerRecognizer::recognize(
    QGesture *state, QObject *watched, QEvent *event)
{
    auto *gesture = qobject_cast<NuvTwoFingerScrollerGesture *>(state);
    if (!gesture || !event || NuvGestureTouch::isSecondCopy(&m_lastFrame, watched, event))
        return Ignore;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // What the system synthesises from the fingers of a scroll would
        // otherwise click or drag in the scrolled content.
        return m_scrolling ? ConsumeEventHint : Ignore;
    case QEvent::TouchBegin:
        follow(gesture, watched, static_cast<QTouchEvent *>(event));
        m_scrolling = false;
        return TriggerGesture;
    case QEvent::TouchUpdate: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (NuvGestureTouch::points(touch).size() != 2 || !NuvGestureTouch::fromTouchScreen(touch))
            return Ignore;
        gesture->setIsStartTouch(!m_scrolling);
        follow(gesture, watched, touch);
        if ((NuvGestureTouch::states(touch) & Qt::TouchPointReleased) && m_scrolling) {
            m_scrolling = false;
            return FinishGesture;
        }
        m_scrolling = true;
        return TriggerGesture;
    }
    case QEvent::TouchEnd:
        // Both fingers lifted in one frame, as many screens send it (or the
        // last ones after a third finger): the scroll ends here, or the
        // scroller would stay pressed and drag on the next touch.
        if (!m_scrolling)
            return Ignore;
        m_scrolling = false;
        follow(gesture, watched, static_cast<QTouchEvent *>(event));
        return FinishGesture;
    case QEvent::TouchCancel:
        if (!m_scrolling)
            return Ignore;
        m_scrolling = false;
        gesture->setTimestamp(qint64(static_cast<QTouchEvent *>(event)->timestamp()));
        return CancelGesture;
    default:
        return Ignore;
    }
}
