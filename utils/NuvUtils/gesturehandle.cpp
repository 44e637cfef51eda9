// SPDX-License-Identifier: MIT
//
// Implementation notes. One touch sequence runs from TouchBegin to TouchEnd;
// m_action records what it has become and only moves forward within it.
// Within one TouchUpdate, resize recognition runs before scroll recognition,
// so a spread that also moved far enough to scroll is a resize.
//
// Mouse events held back are owned copies; they live from the touch-made
// press to their replay, the next TouchBegin, the target's destruction or
// the handle's. A replay sends them synchronously to the target, whose
// handlers may run a nested event loop (a dialog) in which a new touch
// begins or the handle is destroyed: the replay therefore takes the list
// out of the handle first and touches no member afterwards.
//
// The same holds for every signal: any slot may delete this handle (often
// as a child of the target it deletes). Signals are therefore emitted only
// through emitAlive(), which tells whether the handle survived, and the
// emitting code returns at once when it did not.
//
// A touch-made press that reached a widget is always followed by a release
// there, so no widget stays pressed. When the touch turned into something
// other than a click (a second finger, a gesture, a long press, a cancel),
// that release is placed outside the widget: it lets go without clicking.
#include "gesturehandle.h"

#include "nuvgesturetouch_p.h"
#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScroller>
#include <QStyleHints>
#include <QWidget>

#include <cmath>

namespace {

using NuvGestureTouch::toPixel;

enum Action {
    ActionNone = 0,
    ActionDone = 1,
    ActionMouse = 2,
    ActionRightClick = 3,
    ActionResize = 4,
    ActionScroll = 5,
};

// Two fingers must travel this far (pixels, on one axis) before their
// movement counts as a scroll rather than an unsteady touch.
constexpr int ScrollThreshold = 31;
// Change of the distance between two fingers (pixels) that makes a resize.
constexpr double ResizeThreshold = 30.0;
// A one-finger swipe starting this close to the bottom (horizontal swipe)
// or right (vertical swipe) edge is left to the mouse: scroll bars and
// sliders live there.
constexpr int EdgeMargin = 40;
// How far (pixels, on one axis) a held-back press may wander and still be
// a click.
constexpr int DragThreshold = 8;
// A still finger held longer than this (ms) is a long press.
constexpr qint64 LongPressMs = 1000;
// Resize direction: closer than 15 degrees to an axis drives only that
// axis's edges; in between both.
const double TanLow = std::tan(0.2617993877991494);
const double TanHigh = std::tan(1.3089969389957472);

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

const QTouchEvent::TouchPoint *findPoint(const QList<QTouchEvent::TouchPoint> &points, int id)
{
    for (const QTouchEvent::TouchPoint &p : points) {
        if (p.id() == id)
            return &p;
    }
    return nullptr;
}

// Emits @p signal of @p handle; false when a slot deleted the handle.
template<typename Signal, typename... Args>
bool emitAlive(GestureHandle *handle, Signal signal, Args &&...args)
{
    const QPointer<GestureHandle> self(handle);
    (handle->*signal)(std::forward<Args>(args)...);
    return !self.isNull();
}

enum class ScrollStart { NotYet, Horizontal, Vertical };

// Whether the first finger has travelled far enough from where it landed
// to start a scroll, and along which axis (equal movement is vertical).
ScrollStart scrollStart(const QTouchEvent::TouchPoint &first)
{
    const QPoint d
        = toPixel(NuvGestureTouch::position(first) - NuvGestureTouch::pressPosition(first));
    if (qAbs(d.x()) < ScrollThreshold && qAbs(d.y()) < ScrollThreshold)
        return ScrollStart::NotYet;
    return qAbs(d.x()) > qAbs(d.y()) ? ScrollStart::Horizontal : ScrollStart::Vertical;
}

void grabViewport(QAbstractScrollArea *area, bool byMouse)
{
    if (!area || !area->viewport())
        return;
    QScroller::grabGesture(
        area->viewport(), byMouse ? QScroller::LeftMouseButtonGesture : QScroller::TouchGesture);
}

} // namespace

GestureHandle::GestureHandle(QObject *parent)
    : QObject(parent)
{
}

GestureHandle::~GestureHandle() = default;

void GestureHandle::setTarget(QObject *target, bool handleMouse, bool mouseInMultiTouch)
{
    forgetTarget();
    m_target = target;
    m_handleMouse = handleMouse;
    m_mouseInMultiTouch = mouseInMultiTouch;
    m_view = nullptr;
    if (!target)
        return;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(target)) {
        m_view = qobject_cast<QGraphicsView *>(target);
        m_target = area->viewport();
        if (!m_target)
            return;
    }
    if (auto *widget = qobject_cast<QWidget *>(m_target.data()))
        widget->setAttribute(Qt::WA_AcceptTouchEvents);
    m_targetDestroyed = connect(m_target, &QObject::destroyed, this, [this] { forgetTarget(); });
    m_target->installEventFilter(this);
}

void GestureHandle::forgetTarget()
{
    disconnect(m_targetDestroyed);
    m_target = nullptr;
    m_view = nullptr;
    resetMouseEvent();
    m_mouseTouchId = -1;
    m_mouseReceiver = nullptr;
    m_replayReceiver = nullptr;
    m_pressReceiver = nullptr;
}

void GestureHandle::setCapturEnable(bool enable)
{
    m_captureEnabled = enable;
}

void GestureHandle::setSingleScroll(bool enable)
{
    m_singleScroll = enable;
}

void GestureHandle::setScrollAsWheel(bool enable)
{
    m_scrollAsWheel = enable;
}

void GestureHandle::grabItemViewScroll(QAbstractItemView *view, bool byMouse)
{
    grabViewport(view, byMouse);
}

void GestureHandle::grabComboBoxScroll(QComboBox *box, bool byMouse)
{
    if (box)
        grabViewport(box->view(), byMouse);
}

void GestureHandle::grabScollAreaScroll(QAbstractScrollArea *area, bool byMouse)
{
    grabViewport(area, byMouse);
}

bool GestureHandle::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_captureEnabled || !m_target || watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        filterTouchEvent(static_cast<QTouchEvent *>(event));
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // The handle's own mouse event for a child, passed on by the child:
        // judged already.
        if (m_judgingForChild)
            return false;
        return filterMouseEvent(static_cast<QMouseEvent *>(event), m_target);
    default:
        return false;
    }
}

void GestureHandle::filterTouchEvent(QTouchEvent *event)
{
    const QPointer<GestureHandle> self(this);
    if (event->type() == QEvent::TouchBegin)
        beginTriggered(event);
    else if (event->type() == QEvent::TouchUpdate)
        updateTriggered(event);
    else if (event->type() == QEvent::TouchEnd)
        endTriggered(event);
    else
        cancelTriggered();
    if (self && makeTouchMouse(event))
        NuvGestureTouch::rememberPositions(&m_lastPositions, event);
}

bool GestureHandle::filterMouseEvent(QMouseEvent *event, QObject *receiver)
{
    // Replayed copies and real mouse input carry no touch source.
    if (!NuvPlatform::isTouchMouseSource(event->source()))
        return false;
    const QPointer<GestureHandle> self(this);
    const QPointer<QObject> alive(receiver);
    const bool swallow = judgeMouseEvent(event, receiver);
    if (!self || !alive)
        return swallow;
    if (event->type() == QEvent::MouseButtonPress && !swallow) {
        m_pressReceiver = receiver;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (swallow)
            letGoOfPress(event->modifiers());
        m_pressReceiver = nullptr;
    }
    return swallow;
}

// A release placed outside the widget that got the touch-made press, so it
// lets go without clicking. Sent without a touch source: the filter lets
// it through.
void GestureHandle::letGoOfPress(Qt::KeyboardModifiers modifiers)
{
    const QPointer<QObject> receiver = m_pressReceiver;
    m_pressReceiver = nullptr;
    auto *widget = qobject_cast<QWidget *>(receiver.data());
    if (!widget)
        return;
    const QPoint outside(-1, -1);
    QMouseEvent release(QEvent::MouseButtonRelease, outside,
        widget->mapTo(widget->window(), outside), widget->mapToGlobal(outside), Qt::LeftButton,
        Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(widget, &release);
}

bool GestureHandle::judgeMouseEvent(QMouseEvent *event, QObject *receiver)
{
    if (m_action == ActionMouse)
        return false;
    // A slot of doubleClicked() or a handler of a replayed event may delete
    // the target (and this handle with it). An event whose receiver is gone
    // is consumed, or Qt would go on delivering it to the deleted widget.
    const QPointer<GestureHandle> self(this);
    const QPointer<QObject> target = m_target;
    if (m_handleMouse && event->type() == QEvent::MouseButtonDblClick) {
        const bool alive = emitAlive(this, &GestureHandle::doubleClicked);
        if (!target)
            return true;
        if (alive)
            m_action = ActionNone;
        return false;
    }
    if (m_maxTouchCount > 1 && !m_mouseInMultiTouch)
        return true;
    if (m_action != ActionNone)
        return true;
    if (!m_handleMouse)
        return false;
    if (event->type() == QEvent::MouseButtonPress)
        m_replayReceiver = receiver;
    processMouseEvent(event);
    if (!target)
        return true;
    if (!self)
        return false;
    return m_action != ActionMouse;
}

void GestureHandle::beginTriggered(QTouchEvent *event)
{
    qCDebug(nuvTouch) << "touch begin";
    m_action = ActionNone;
    m_maxTouchCount = NuvGestureTouch::points(event).size();
    m_fingerWandered = false;
    resetMouseEvent();
    m_elapsed.start();
    if (!emitAlive(this, &GestureHandle::maxTouchCountChanged, m_maxTouchCount))
        return;
    m_touchPointCount = m_maxTouchCount;
    emitAlive(this, &GestureHandle::touchPointCountChanged, m_touchPointCount);
}

void GestureHandle::updateTriggered(QTouchEvent *event)
{
    const TouchPoints points = NuvGestureTouch::points(event);
    int down = 0;
    for (const QTouchEvent::TouchPoint &p : points)
        down += NuvGestureTouch::state(p) == Qt::TouchPointReleased ? 0 : 1;
    if (down != m_touchPointCount) {
        m_touchPointCount = down;
        if (!emitAlive(this, &GestureHandle::touchPointCountChanged, down))
            return;
    }
    if (m_action != ActionDone && points.size() > m_maxTouchCount) {
        m_maxTouchCount = points.size();
        if (!emitAlive(this, &GestureHandle::maxTouchCountChanged, m_maxTouchCount))
            return;
    }
    const QPointer<GestureHandle> self(this);
    if (m_action == ActionDone)
        return;
    noteWandering(points);

    const int action = m_action;
    if (action == ActionNone || (action == ActionResize && !m_edges))
        recognizeResizeAction(points);
    else if (action == ActionResize)
        processResizeAction(points);
    if (!self)
        return;

    if (m_action == ActionNone) {
        if (m_singleScroll)
            recognizeSingleScrollAction(points);
        else
            recognizeScrollAction(points);
    } else if (m_action == ActionScroll) {
        if (m_singleScroll)
            processSingleScrollAction(points);
        else
            processScrollAction(points);
    }
}

// A finger that travelled further than a click may wander is no long
// press, wherever it is lifted.
void GestureHandle::noteWandering(const TouchPoints &points)
{
    for (const QTouchEvent::TouchPoint &p : points) {
        const QPointF d
            = NuvGestureTouch::globalPosition(p) - NuvGestureTouch::globalPressPosition(p);
        if (std::abs(d.x()) > DragThreshold || std::abs(d.y()) > DragThreshold)
            m_fingerWandered = true;
    }
}

// Ends a resize or scroll under way; false when a slot deleted the handle.
bool GestureHandle::endGesture()
{
    if (m_action == ActionResize)
        return emitAlive(this, &GestureHandle::gestureReiszeEnd);
    if (m_action == ActionScroll) {
        // Both fingers lifted in one frame, or the only finger of a
        // one-finger scroll: a TouchEnd ends the scroll as a lift does.
        m_action = ActionDone;
        return emitAlive(this, &GestureHandle::scrollFinished, m_horizontal);
    }
    return true;
}

void GestureHandle::endTriggered(QTouchEvent *event)
{
    if (m_touchPointCount != 0) {
        m_touchPointCount = 0;
        if (!emitAlive(this, &GestureHandle::touchPointCountChanged, 0))
            return;
    }
    if (m_action == ActionNone)
        noteWandering(NuvGestureTouch::points(event));
    if (m_action == ActionResize || m_action == ActionScroll) {
        endGesture();
    } else if (m_action == ActionNone && m_maxTouchCount == 1 && !m_fingerWandered
        && m_elapsed.isValid() && m_elapsed.hasExpired(LongPressMs)) {
        m_action = ActionRightClick;
        // The click follows whether or not the handle survives the signal:
        // it is what the user asked for.
        emitAlive(this, &GestureHandle::rightButtonAboutToBeClick);
        NuvPlatform::InjectedInput click;
        click.kind = NuvPlatform::InjectedInput::RightClick;
        NuvPlatform::injectInput(click);
    }
}

// The system took the touch: what it began ends with the signals of a
// lift, nothing new starts (no long press), and a touch-made press is let go.
void GestureHandle::cancelTriggered()
{
    if (m_touchPointCount != 0) {
        m_touchPointCount = 0;
        if (!emitAlive(this, &GestureHandle::touchPointCountChanged, 0))
            return;
    }
    if (!endGesture())
        return;
    m_action = ActionDone;
    resetMouseEvent();
    m_mouseTouchId = -1;
    letGoOfPress(Qt::NoModifier);
}

void GestureHandle::recognizeScrollAction(const TouchPoints &points)
{
    if (points.size() == 2)
        startScroll(points.at(0));
}

void GestureHandle::recognizeSingleScrollAction(const TouchPoints &points)
{
    if (points.isEmpty() || points.size() >= 3)
        return;
    const QTouchEvent::TouchPoint &first = points.at(0);
    if (points.size() != 1 || scrollStart(first) == ScrollStart::NotYet) {
        startScroll(first);
        return;
    }
    const bool horizontal = scrollStart(first) == ScrollStart::Horizontal;
    if (m_target && m_target->isWidgetType()) {
        const QWidget *widget = static_cast<QWidget *>(m_target.data());
        const QPoint start
            = widget->mapFromGlobal(toPixel(NuvGestureTouch::globalPressPosition(first)));
        if (horizontal ? start.y() + EdgeMargin > widget->height()
                       : start.x() + EdgeMargin > widget->width()) {
            m_horizontal = horizontal;
            m_action = ActionMouse;
            return;
        }
    }
    startScroll(first);
}

// Starts the scroll once the first finger has travelled far enough.
void GestureHandle::startScroll(const QTouchEvent::TouchPoint &first)
{
    const ScrollStart start = scrollStart(first);
    if (start == ScrollStart::NotYet)
        return;
    m_action = ActionScroll;
    m_horizontal = start == ScrollStart::Horizontal;
    makeScrollResult(first, true);
    // Touches no member: a slot of the first step may have deleted this handle.
    qCDebug(nuvTouch) << "scroll action recognized";
}

void GestureHandle::processScrollAction(const TouchPoints &points)
{
    continueOrFinishScroll(points,
        points.size() == 2 && NuvGestureTouch::state(points.at(0)) != Qt::TouchPointReleased
            && NuvGestureTouch::state(points.at(1)) != Qt::TouchPointReleased);
}

void GestureHandle::processSingleScrollAction(const TouchPoints &points)
{
    continueOrFinishScroll(points,
        !points.isEmpty() && points.size() < 3
            && NuvGestureTouch::state(points.at(0)) != Qt::TouchPointReleased
            && !(points.size() == 2
                && NuvGestureTouch::state(points.at(1)) == Qt::TouchPointReleased));
}

// One step of a running scroll while its fingers stay down, else its end.
void GestureHandle::continueOrFinishScroll(const TouchPoints &points, bool fingersStay)
{
    if (fingersStay) {
        if (NuvGestureTouch::state(points.at(0)) != Qt::TouchPointStationary
            || emitAlive(this, &GestureHandle::scrollStayed, m_horizontal))
            makeScrollResult(points.at(0), false);
        return;
    }
    m_action = ActionDone;
    emitAlive(this, &GestureHandle::scrollFinished, m_horizontal);
}

void GestureHandle::makeScrollResult(const QTouchEvent::TouchPoint &point, bool isBegin)
{
    const QPoint step = toPixel(
        NuvGestureTouch::position(point) - NuvGestureTouch::lastPosition(m_lastPositions, point));
    if (m_horizontal ? step.x() == 0 : step.y() == 0)
        return;
    QPointF sceneStep;
    QPointF sceneStart;
    if (m_view) {
        sceneStep = m_view->mapToScene(toPixel(NuvGestureTouch::position(point)))
            - m_view->mapToScene(toPixel(NuvGestureTouch::lastPosition(m_lastPositions, point)));
        sceneStart = m_view->mapToScene(toPixel(NuvGestureTouch::pressPosition(point)));
    }
    const QPointer<QGraphicsView> view = m_view;
    if (m_horizontal) {
        if (emitAlive(this, &GestureHandle::horizontalScrolled, step.x(), isBegin,
                NuvGestureTouch::globalPressPosition(point))
            && view)
            emitAlive(
                this, &GestureHandle::viewHorizontalScrolled, sceneStep.x(), isBegin, sceneStart);
        return;
    }
    if (m_scrollAsWheel) {
        NuvPlatform::InjectedInput wheel;
        wheel.kind = NuvPlatform::InjectedInput::Wheel;
        wheel.units = step.y();
        NuvPlatform::injectInput(wheel);
    }
    if (emitAlive(this, &GestureHandle::verticalScrolled, step.y(), isBegin,
            NuvGestureTouch::globalPressPosition(point))
        && view)
        emitAlive(this, &GestureHandle::viewVerticalScrolled, sceneStep.y(), isBegin, sceneStart);
}

void GestureHandle::recognizeResizeAction(const TouchPoints &points)
{
    if (points.size() != 2 || NuvGestureTouch::state(points.at(0)) == Qt::TouchPointReleased
        || NuvGestureTouch::state(points.at(1)) == Qt::TouchPointReleased)
        return;
    const QTouchEvent::TouchPoint &first = points.at(0);
    const QTouchEvent::TouchPoint &second = points.at(1);
    const double change
        = distance(NuvGestureTouch::pressPosition(first), NuvGestureTouch::pressPosition(second))
        - distance(NuvGestureTouch::position(first), NuvGestureTouch::position(second));
    if (std::abs(change) < ResizeThreshold)
        return;
    qCInfo(nuvTouch) << "resize action recognized";
    m_action = ActionResize;

    const bool firstLeads
        = distance(NuvGestureTouch::position(first), NuvGestureTouch::pressPosition(first))
        > distance(NuvGestureTouch::position(second), NuvGestureTouch::pressPosition(second));
    const QTouchEvent::TouchPoint &leading = firstLeads ? first : second;
    const double dx = std::abs(
        NuvGestureTouch::pressPosition(leading).x() - NuvGestureTouch::position(leading).x());
    const double dy = std::abs(
        NuvGestureTouch::pressPosition(leading).y() - NuvGestureTouch::position(leading).y());

    const Qt::Edges horizontal
        = NuvGestureTouch::pressPosition(second).x() > NuvGestureTouch::pressPosition(first).x()
        ? Qt::LeftEdge
        : Qt::RightEdge;
    const Qt::Edges vertical
        = NuvGestureTouch::pressPosition(second).y() > NuvGestureTouch::pressPosition(first).y()
        ? Qt::TopEdge
        : Qt::BottomEdge;
    if (dx == 0) {
        m_edges = vertical;
    } else {
        const double r = dy / dx;
        if (r < TanLow)
            m_edges = horizontal;
        else if (r > TanHigh)
            m_edges = vertical;
        else
            m_edges = horizontal | vertical;
    }
    makeResizeResult(first, second);
}

void GestureHandle::processResizeAction(const TouchPoints &points)
{
    if (points.size() == 1) {
        m_edges = {};
    } else if (points.size() == 2) {
        if (NuvGestureTouch::state(points.at(0)) == Qt::TouchPointReleased
            || NuvGestureTouch::state(points.at(1)) == Qt::TouchPointReleased)
            m_edges = {};
        else
            makeResizeResult(points.at(0), points.at(1));
    } else {
        m_action = ActionDone;
    }
}

void GestureHandle::makeResizeResult(
    const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second)
{
    const QPoint step1 = toPixel(NuvGestureTouch::position(first))
        - toPixel(NuvGestureTouch::lastPosition(m_lastPositions, first));
    const QPoint step2 = toPixel(NuvGestureTouch::position(second))
        - toPixel(NuvGestureTouch::lastPosition(m_lastPositions, second));
    int dx1 = 0;
    int dy1 = 0;
    int dx2 = 0;
    int dy2 = 0;
    if (m_edges & Qt::LeftEdge) {
        dx1 = step1.x();
        dx2 = step2.x();
    } else if (m_edges & Qt::RightEdge) {
        dx1 = step2.x();
        dx2 = step1.x();
    }
    if (m_edges & Qt::TopEdge) {
        dy1 = step1.y();
        dy2 = step2.y();
    } else if (m_edges & Qt::BottomEdge) {
        dy1 = step2.y();
        dy2 = step1.y();
    }
    const QPointer<QGraphicsView> view = m_view;
    const QPointF sceneStart
        = view ? view->mapToScene(toPixel(NuvGestureTouch::pressPosition(first))) : QPointF();
    if (emitAlive(this, &GestureHandle::gestureResized, dx1, dy1, dx2, dy2, QPoint()) && view)
        emitAlive(this, &GestureHandle::viewGestureResized, dx1, dy1, dx2, dy2, sceneStart);
}

void GestureHandle::processMouseEvent(QMouseEvent *event)
{
    auto copy = [event] {
        return std::make_unique<QMouseEvent>(event->type(), NuvGestureTouch::position(*event),
            NuvGestureTouch::scenePosition(*event), NuvGestureTouch::globalPosition(*event),
            event->button(), event->buttons(), event->modifiers());
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_storedEvents.push_back(copy());
        m_pressScreenPos = NuvGestureTouch::globalPosition(*event);
        m_pressHeld = true;
        break;
    case QEvent::MouseButtonRelease:
        m_action = ActionMouse;
        sendStoredMouseEvent();
        // Touches no member: the replay may have deleted this handle.
        qCInfo(nuvTouch) << "mouse recginized";
        break;
    case QEvent::MouseMove: {
        // A flag of its own: a press at the screen's corner is at (0, 0).
        if (!m_pressHeld)
            break;
        m_storedEvents.push_back(copy());
        const QPointF d = NuvGestureTouch::globalPosition(*event) - m_pressScreenPos;
        if (std::abs(d.x()) > DragThreshold || std::abs(d.y()) > DragThreshold) {
            m_action = ActionMouse;
            sendStoredMouseEvent();
        }
        break;
    }
    default:
        if (!m_storedEvents.empty())
            m_storedEvents.push_back(copy());
        break;
    }
}

void GestureHandle::sendStoredMouseEvent()
{
    if (m_storedEvents.empty())
        return;
    // Taken out first: a handler of the target may start a new touch or
    // destroy this handle while the copies are delivered.
    const std::vector<std::unique_ptr<QMouseEvent>> events = std::move(m_storedEvents);
    m_storedEvents.clear();
    // To the widget the press was made for: the target or a child of it.
    const QPointer<QObject> receiver = m_replayReceiver ? m_replayReceiver : m_target;
    for (const auto &event : events) {
        if (!receiver)
            break;
        QCoreApplication::sendEvent(receiver, event.get());
    }
}

void GestureHandle::resetMouseEvent()
{
    m_storedEvents.clear();
    m_pressScreenPos = QPointF();
    m_pressHeld = false;
}

// The mouse events a system would make from the first finger (see the
// class documentation): sent right after the touch event is interpreted,
// so a long press is known before its release arrives.
bool GestureHandle::makeTouchMouse(QTouchEvent *event)
{
    if (NuvPlatform::systemMakesMouseFromTouch())
        return true;
    const TouchPoints points = NuvGestureTouch::points(event);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->type() == QEvent::TouchBegin) {
        if (points.isEmpty())
            return true;
        const QTouchEvent::TouchPoint &first = points.at(0);
        m_mouseTouchId = first.id();
        // As a system's mouse: to the widget under the finger, which keeps
        // the following events (an implicit grab); the target sees them when
        // that child passes them on.
        m_mouseReceiver = m_target;
        if (auto *widget = qobject_cast<QWidget *>(m_target.data())) {
            if (QWidget *child = widget->childAt(toPixel(NuvGestureTouch::position(first))))
                m_mouseReceiver = child;
        }
        const QStyleHints *hints = QGuiApplication::styleHints();
        const bool doubleClick = m_lastTouchPress.isValid()
            && !m_lastTouchPress.hasExpired(hints->mouseDoubleClickInterval())
            && (NuvGestureTouch::globalPosition(first) - m_lastTouchPressPos).manhattanLength()
                < hints->mouseDoubleClickDistance();
        if (doubleClick)
            m_lastTouchPress.invalidate();
        else
            m_lastTouchPress.start();
        m_lastTouchPressPos = NuvGestureTouch::globalPosition(first);
        if (!sendTouchMouse(QEvent::MouseButtonPress, first, Qt::LeftButton, modifiers))
            return false;
        return !doubleClick
            || sendTouchMouse(QEvent::MouseButtonDblClick, first, Qt::LeftButton, modifiers);
    }
    if (m_mouseTouchId < 0)
        return true;
    const QTouchEvent::TouchPoint *point = findPoint(points, m_mouseTouchId);
    if (!point)
        return true;
    if (event->type() == QEvent::TouchEnd
        || NuvGestureTouch::state(*point) == Qt::TouchPointReleased) {
        m_mouseTouchId = -1;
        return sendTouchMouse(QEvent::MouseButtonRelease, *point, Qt::NoButton, modifiers);
    }
    if (NuvGestureTouch::position(*point) != NuvGestureTouch::lastPosition(m_lastPositions, *point))
        return sendTouchMouse(QEvent::MouseMove, *point, Qt::LeftButton, modifiers);
    return true;
}

// False when the handle did not survive the delivery.
bool GestureHandle::sendTouchMouse(QEvent::Type type, const QTouchEvent::TouchPoint &point,
    Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    const QPointer<QObject> receiver = m_mouseReceiver;
    if (!receiver || !m_target)
        return true;
    // Held within the range whole-pixel positions can take, as the
    // receiver's QMouseEvent::pos() rounds them.
    const QPointF pos = NuvGestureTouch::held(NuvGestureTouch::position(point));
    QPointF localPos = pos;
    QPointF windowPos = pos;
    const auto *target = qobject_cast<QWidget *>(m_target.data());
    if (target) {
        windowPos += target->mapTo(target->window(), QPoint());
        if (const auto *widget = qobject_cast<QWidget *>(receiver.data()))
            localPos += widget->mapFrom(target, QPoint());
    }
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent mouse(type, localPos, windowPos,
        NuvGestureTouch::held(NuvGestureTouch::globalPosition(point)), button, buttons, modifiers,
        Qt::MouseEventSynthesizedByQt);
    const QPointer<GestureHandle> self(this);
    if (receiver == m_target) {
        // Judged by the filter on its way.
        QCoreApplication::sendEvent(receiver, &mouse);
        return !self.isNull();
    }
    // A child gets the event first, outside the filter: judged here, as the
    // filter judges what the target gets.
    if (filterMouseEvent(&mouse, receiver))
        return !self.isNull();
    if (!self || !receiver)
        return !self.isNull();
    m_judgingForChild = true;
    QCoreApplication::sendEvent(receiver, &mouse);
    if (!self)
        return false;
    m_judgingForChild = false;
    return true;
}
