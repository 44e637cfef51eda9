// SPDX-License-Identifier: MIT
#include "gesturehandler.h"

#include "NuvFourFingerGrabRecognizer.h"
#include "NuvResizeGestureRecognizer.h"
#include "NuvScroller.h"
#include "NuvTwoFingerSwipeGesture.h"
#include "NuvTwoFingerSwipeRecognizer.h"
#include "nuvlogging_p.h"

#include <QGestureEvent>
#include <QWidget>

// Turns custom Qt gestures on registered widgets into this object's signals. A grab call registers
// the recogniser on first need, lists the widget under the gesture type Qt handed back and
// installs this object as the widget's event filter. Gesture events then pass through
// eventFilter() and gestureEvent() to one handler per kind, which looks the widget up in that list
// again before it emits. The lists and the watched connections must change together, since the
// last ungrab uses both to decide when filter and connection go. Two-finger scrollers stand apart
// from this and have their own map.
GestureHandler::GestureHandler(QObject *parent)
    : QObject(parent)
{
    // Signals carrying margins can cross a queued connection only when their types are known to
    // the meta-object system by name.
    qRegisterMetaType<QMargins>("QMargins");
    qRegisterMetaType<QMarginsF>("QMarginsF");
}

GestureHandler::~GestureHandler() = default;

GestureHandler *GestureHandler::instance()
{
    static GestureHandler handler;
    return &handler;
}

void GestureHandler::grabTwoFingerScroller(QWidget *widget, Qt::Orientation orientation)
{
    if (!widget)
        return;
    NuvScroller *scroller = m_scrollers.value(widget);
    if (!scroller) {
        // The scroller deletes itself with the widget; its own end removes
        // the entry, whether it comes from there or from an ungrab.
        scroller = new NuvScroller(widget);
        // The pointers are only compared here, not followed. The comparison keeps a late end of
        // one scroller from removing an entry that by then belongs to another.
        connect(scroller, &QObject::destroyed, this, [this, widget, scroller] {
            if (m_scrollers.value(widget) == scroller)
                m_scrollers.remove(widget);
        });
        m_scrollers.insert(widget, scroller);
    }
    scroller->setOrientation(orientation);
}

void GestureHandler::ungrabTwoFingerScroller(QWidget *widget)
{
    // take() empties the entry before the delete, so the destroyed handler finds nothing left to
    // remove. An unknown or null widget yields a null pointer and nothing happens.
    if (NuvScroller *scroller = m_scrollers.take(widget))
        delete scroller;
}

void GestureHandler::grabFourFingerGrab(QWidget *widget)
{
    // Qt::CustomGesture stands for "not registered yet": Qt gives each registered custom
    // recogniser an id of its own above that value. Qt also takes ownership of the recogniser, so
    // it is not deleted here.
    if (m_fourFingerType == Qt::CustomGesture)
        m_fourFingerType = QGestureRecognizer::registerRecognizer(new NuvFourFingerGrabRecognizer);
    grabGestureForWidget(m_fourFingerType, widget);
}

void GestureHandler::grabResizeGrab(QWidget *widget)
{
    if (m_resizeType == Qt::CustomGesture) {
        auto *recognizer = new NuvResizeGestureRecognizer;
        recognizer->setFilterMouse(false);
        m_resizeType = QGestureRecognizer::registerRecognizer(recognizer);
    }
    grabGestureForWidget(m_resizeType, widget);
    qCDebug(nuvGesture) << m_resizeType << Qt::CustomGesture;
}

void GestureHandler::grabTwoFingerSwipe(QWidget *widget)
{
    if (m_swipeType == Qt::CustomGesture)
        m_swipeType = QGestureRecognizer::registerRecognizer(new NuvTwoFingerSwipeRecognizer);
    grabGestureForWidget(m_swipeType, widget);
    qCDebug(nuvGesture) << m_swipeType << Qt::CustomGesture;
}

void GestureHandler::ungrabFourFingerGrab(QWidget *widget)
{
    // Before the first grab of this kind the type is still Qt::CustomGesture, which has no list,
    // so the call does nothing.
    ungrabGestureForWidget(m_fourFingerType, widget);
}

void GestureHandler::ungrabResizeGrab(QWidget *widget)
{
    ungrabGestureForWidget(m_resizeType, widget);
}

void GestureHandler::ungrabTwoFingerSwipe(QWidget *widget)
{
    ungrabGestureForWidget(m_swipeType, widget);
}

// A second grab of the same type returns early. A widget grabbed for several types still has one
// event filter, because Qt does not keep the same filter object twice on one target.
void GestureHandler::grabGestureForWidget(Qt::GestureType type, QWidget *widget)
{
    if (!widget)
        return;
    QList<QWidget *> &widgets = m_grabbedWidgets[type];
    if (widgets.contains(widget))
        return;
    widgets.append(widget);
    // Without this attribute Qt sends the widget no touch events, and recognisers fed by touch
    // would have nothing to work on.
    widget->setAttribute(Qt::WA_AcceptTouchEvents);
    widget->grabGesture(type);
    widget->installEventFilter(this);
    if (!m_watched.contains(widget)) {
        m_watched.insert(widget,
            connect(widget, &QObject::destroyed, this, [this, widget] { forgetWidget(widget); }));
    }
}

// Filter and connection are shared by all types of a widget. With swipe and resize grabbed,
// ungrabbing resize only shortens its list; ungrabbing swipe afterwards leaves no list with the
// widget, and both are removed.
void GestureHandler::ungrabGestureForWidget(Qt::GestureType type, QWidget *widget)
{
    if (!widget || !hasGrabForObject(type, widget))
        return;
    m_grabbedWidgets[type].removeAll(widget);
    if (!isGrabbedForAnyType(widget)) {
        widget->removeEventFilter(this);
        disconnect(m_watched.take(widget));
    }
}

void GestureHandler::forgetWidget(QWidget *widget)
{
    // The widget is being destroyed: only the bookkeeping goes.
    for (auto it = m_grabbedWidgets.begin(); it != m_grabbedWidgets.end(); ++it)
        it.value().removeAll(widget);
    m_watched.remove(widget);
}

bool GestureHandler::hasGrabForObject(Qt::GestureType type, QObject *object) const
{
    // Compares pointers only: the object may be one that is gone already.
    const auto it = m_grabbedWidgets.constFind(type);
    if (it == m_grabbedWidgets.constEnd() || !object)
        return false;
    for (const QWidget *w : it.value()) {
        // The event filter receives a plain QObject pointer, so the listed widget is converted to
        // its base for the comparison.
        if (static_cast<const QObject *>(w) == object)
            return true;
    }
    return false;
}

bool GestureHandler::isGrabbedForAnyType(QWidget *widget) const
{
    for (const QList<QWidget *> &widgets : m_grabbedWidgets) {
        if (widgets.contains(widget))
            return true;
    }
    return false;
}

bool GestureHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Gesture)
        gestureEvent(watched, static_cast<QGestureEvent *>(event));
    // The base implementation returns false, so the widget still receives the gesture event after
    // the signals have gone out.
    return QObject::eventFilter(watched, event);
}

void GestureHandler::gestureEvent(QObject *watched, QGestureEvent *event)
{
    // Qt packs the gestures that update on one widget in the same frame into
    // one event: a two-finger touch is a swipe candidate and a resize at
    // once, so each kind the event carries is handled, in this order.
    if (m_fourFingerType != Qt::CustomGesture && event->gesture(m_fourFingerType))
        fourFingerGrabTriggered(watched, event);
    // Each handler checks the grab anew, so a slot that ungrabs a later kind during an earlier
    // signal silences that kind within the same event.
    if (m_swipeType != Qt::CustomGesture && event->gesture(m_swipeType))
        twoFingerSwipeTriggered(watched, event);
    if (m_resizeType != Qt::CustomGesture && event->gesture(m_resizeType))
        resizeGestureTriggered(watched, event);
}

void GestureHandler::fourFingerGrabTriggered(QObject *obj, QGestureEvent *event)
{
    if (!hasGrabForObject(m_fourFingerType, obj))
        return;
    const QGesture *gesture = event->gesture(m_fourFingerType);
    if (gesture->state() == Qt::GestureStarted)
        emit pannelGrabbed(gesture->hotSpot().toPoint(), true);
    else if (gesture->state() == Qt::GestureUpdated)
        emit pannelGrabbed(gesture->hotSpot().toPoint(), false);
}

void GestureHandler::twoFingerSwipeTriggered(QObject *obj, QGestureEvent *event)
{
    const auto *gesture = qobject_cast<NuvTwoFingerSwipeGesture *>(event->gesture(m_swipeType));
    // Only the finished state reports, so one flick gives one signal however many updates came
    // before it.
    if (!gesture || !hasGrabForObject(m_swipeType, obj) || gesture->state() != Qt::GestureFinished)
        return;
    emit twoFingerSwiped(gesture->hotSpot(), gesture->swipeAngle(), obj);
}

void GestureHandler::resizeGestureTriggered(QObject *obj, QGestureEvent *event)
{
    const auto *gesture = qobject_cast<NuvResizeGesture *>(event->gesture(m_resizeType));
    if (!gesture || !hasGrabForObject(m_resizeType, obj))
        return;
    // A step without whole-pixel movement emits neither step signal, yet the end below is still
    // reported. A finishing step that moves an edge by 5 pixels emits the margins, then the scale,
    // then the end.
    if (!gesture->deltaMargins().isNull()) {
        emit resizeGestureGrabbed(gesture->deltaMargins(), obj);
        emit resizeScaleGestureGrabbed(gesture->scaleMargins(), obj);
    }
    if (gesture->state() == Qt::GestureFinished)
        emit gestureReiszeEnd(obj);
}
