// SPDX-License-Identifier: MIT
#include "NuvScroller.h"

#include "NuvTwoFingerScrollerGesture.h"
#include "NuvTwoFingerScrollerRecognizer.h"
#include "nuvgesturetouch_p.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QGestureEvent>
#include <QScroller>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Qt keeps every registered recogniser until the application ends, so one
// per scroller would grow without bound in an application that keeps
// creating scroll areas. All scrollers share one; each filters only the
// gesture events of its own viewport.
Qt::GestureType sharedScrollGestureType()
{
    static const Qt::GestureType type
        = QGestureRecognizer::registerRecognizer(new NuvTwoFingerScrollerRecognizer);
    return type;
}

// Two or more fingers landing in the same frame on a touch screen. When no
// widget takes such a touch and a window above accepts touch events (as
// every widget grabbed through GestureHandler does), Qt delivers the rest of
// the touch to that window alone: the viewport's gesture would never see
// the fingers move. The viewport takes such a touch itself, after the
// widget under the fingers declined it; a touch of several fingers is no
// click, so nothing is lost by Qt making no mouse events from it.
bool takesTouch(QTouchEvent *touch)
{
    if (NuvGestureTouch::points(touch).size() < 2 || !NuvGestureTouch::fromTouchScreen(touch))
        return false;
    touch->accept();
    return true;
}

bool isMouseEvent(const QEvent *event)
{
    return NuvGestureTouch::isMouseMoveOrButton(event->type())
        || event->type() == QEvent::MouseButtonDblClick;
}

} // namespace

NuvScroller::NuvScroller(QWidget *widget)
    : QObject(nullptr)
{
    if (!widget)
        return;
    // Deleted with the widget: the scroller has no parent and nothing else
    // would free it.
    connect(widget, &QObject::destroyed, this, [this] { delete this; });
    auto *area = qobject_cast<QAbstractScrollArea *>(widget);
    if (!area || !area->viewport())
        return;
    m_viewport = area->viewport();
    m_viewport->setAttribute(Qt::WA_AcceptTouchEvents);
    m_scroller = QScroller::scroller(m_viewport);
    if (NuvGestureTouch::WidgetsSeeWholeTouches) {
        m_viewport->installEventFilter(this);
        m_gestureType = sharedScrollGestureType();
        m_viewport->grabGesture(m_gestureType);
    } else {
        // Sees the viewport's events as well as its window's.
        m_recognizer = std::make_unique<NuvTwoFingerScrollerRecognizer>();
        m_gesture.reset(
            static_cast<NuvTwoFingerScrollerGesture *>(m_recognizer->create(m_viewport)));
        QCoreApplication::instance()->installEventFilter(this);
    }
    // A scroll area's viewport also grabs Qt's pan gesture, which pans both
    // axes on the same two-finger drag: the area would move across the
    // locked axis and take the pan's first steps twice. While this scroller
    // serves the viewport, it alone scrolls by two fingers there.
    m_viewport->ungrabGesture(Qt::PanGesture);
}

NuvScroller::~NuvScroller()
{
    if (!m_viewport || (m_gestureType == Qt::CustomGesture && !m_recognizer))
        return;
    if (m_gestureType != Qt::CustomGesture) {
        m_viewport->removeEventFilter(this);
        m_viewport->ungrabGesture(m_gestureType);
    }
    // Back to what every scroll area's viewport grabs.
    m_viewport->grabGesture(Qt::PanGesture);
}

void NuvScroller::setOrientation(Qt::Orientation orientation)
{
    m_orientation = orientation;
}

bool NuvScroller::eventFilter(QObject *watched, QEvent *event)
{
    if (m_recognizer && watched->isWindowType() && NuvGestureTouch::isTouchEvent(event)) {
        followWindowTouch(watched, static_cast<QTouchEvent *>(event));
        return false;
    }
    if (m_recognizer && isMouseEvent(event) && inViewport(watched))
        return consumesMouse(event);
    if (m_viewport && watched == m_viewport && event->type() == QEvent::TouchBegin
        && takesTouch(static_cast<QTouchEvent *>(event)))
        return true;
    if (!m_viewport || watched != m_viewport || event->type() != QEvent::Gesture)
        return QObject::eventFilter(watched, event);
    auto *gesture = qobject_cast<NuvTwoFingerScrollerGesture *>(
        static_cast<QGestureEvent *>(event)->gesture(m_gestureType));
    if (!gesture)
        return QObject::eventFilter(watched, event);
    follow(gesture->state(), gesture);
    return true;
}

void NuvScroller::follow(Qt::GestureState state, const NuvTwoFingerScrollerGesture *gesture)
{
    if (!m_scroller)
        return;
    QPointF p = gesture->pos();
    if (m_orientation == Qt::Horizontal)
        p.setY(m_fixedPos.y());
    else
        p.setX(m_fixedPos.x());
    switch (state) {
    case Qt::GestureStarted:
        m_scroller->stop();
        break;
    case Qt::GestureUpdated:
        m_scroller->handleInput(
            gesture->isStartTouch() ? QScroller::InputPress : QScroller::InputMove, p,
            gesture->timestamp());
        break;
    case Qt::GestureFinished:
        m_scroller->handleInput(QScroller::InputRelease, p, gesture->timestamp());
        break;
    case Qt::GestureCanceled:
        // The system took the touch: the content stays where the fingers
        // left it, without a flick, and the next touch starts afresh.
        m_scroller->stop();
        break;
    default:
        break;
    }
}

// The window's copy of a touch frame, for a viewport that never sees the
// whole touch: recognised here, and the results turned into the gesture
// states Qt's gesture manager would give them.
void NuvScroller::followWindowTouch(QObject *window, QTouchEvent *touch)
{
    if (!m_viewport || window != static_cast<QObject *>(m_viewport->window()->windowHandle()))
        return;
    if (touch->type() == QEvent::TouchBegin)
        m_windowTouch = landsOnViewport(touch);
    if (!m_windowTouch)
        return;
    if (touch->type() == QEvent::TouchEnd || touch->type() == QEvent::TouchCancel)
        m_windowTouch = false;
    const QGestureRecognizer::Result result
        = m_recognizer->recognize(m_gesture.get(), m_viewport, touch);
    switch (result & QGestureRecognizer::ResultState_Mask) {
    case QGestureRecognizer::TriggerGesture:
        follow(m_gestureActive ? Qt::GestureUpdated : Qt::GestureStarted, m_gesture.get());
        m_gestureActive = true;
        break;
    case QGestureRecognizer::FinishGesture:
        follow(Qt::GestureFinished, m_gesture.get());
        m_gestureActive = false;
        break;
    case QGestureRecognizer::CancelGesture:
        if (m_gestureActive)
            follow(Qt::GestureCanceled, m_gesture.get());
        m_gestureActive = false;
        break;
    default:
        break;
    }
}

bool NuvScroller::inViewport(const QObject *watched) const
{
    if (!m_viewport || !watched->isWidgetType())
        return false;
    const auto *widget = static_cast<const QWidget *>(watched);
    return widget == m_viewport || m_viewport->isAncestorOf(widget);
}

// What the gesture manager does with the mouse events of the widgets a
// gesture is grabbed for: the recogniser may ask for them to be swallowed
// (those the system makes from the fingers of a scroll).
bool NuvScroller::consumesMouse(QEvent *event)
{
    return m_recognizer->recognize(m_gesture.get(), m_viewport, event)
        & QGestureRecognizer::ConsumeEventHint;
}

// Whether the first finger of a touch lands on the viewport or a child of
// it, the widgets whose touches the viewport's gesture would see.
bool NuvScroller::landsOnViewport(const QTouchEvent *touch) const
{
    const QList<QTouchEvent::TouchPoint> &points = NuvGestureTouch::points(touch);
    if (points.isEmpty() || !m_viewport->isVisible())
        return false;
    QWidget *top = m_viewport->window();
    QWidget *hit = top->childAt(top->mapFromGlobal(
        NuvGestureTouch::toPixel(NuvGestureTouch::globalPosition(points.first()))));
    return hit && (hit == m_viewport || m_viewport->isAncestorOf(hit));
}
