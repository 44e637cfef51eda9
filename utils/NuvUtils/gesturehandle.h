// SPDX-License-Identifier: MIT
// GestureHandle, the touch interpreter; the dispatcher of the gesture
// recognisers, GestureHandler, is in GestureHandle/gesturehandler.h.
#pragma once

#include "nuvutils_export.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QTouchEvent>

#include <memory>
#include <vector>

class QAbstractItemView;
class QAbstractScrollArea;
class QComboBox;
class QGraphicsView;
class QMouseEvent;

/**
 * GestureHandle: a touch interpreter for one target widget, without Qt's
 * gesture framework.
 *
 * Installed as an event filter on its target (setTarget()), it takes every
 * touch event of the target (the target itself never sees them) and turns
 * them into signals:
 *
 * - two fingers moving together by 31 pixels along an axis start a scroll
 *   along that axis (equal movement counts as vertical): horizontalScrolled()
 *   or verticalScrolled() for every step that moves along it,
 *   scrollStayed() while the first finger rests, scrollFinished() when a
 *   finger lifts (also when the fingers lift together, or the only finger
 *   of a one-finger scroll); with setSingleScroll(), one finger scrolls as
 *   well, except
 *   a horizontal swipe that starts in the bottom 40 pixels of the target or
 *   a vertical one in its right 40 pixels, which stays a mouse drag;
 * - two fingers whose distance changes by 30 pixels start a resize (this
 *   wins over a scroll decided by the same event): gestureResized() with
 *   the steps of the edges the fingers drive, gestureReiszeEnd() when the
 *   touch ends; a third finger abandons the resize;
 * - one finger held for more than a second without becoming anything else
 *   and without travelling more than 8 pixels on an axis emits
 *   rightButtonAboutToBeClick() when it lifts and injects a right click at
 *   the cursor position, as if the user had clicked;
 * - maxTouchCountChanged() and touchPointCountChanged() follow the fingers.
 *
 * A touch sequence becomes one thing only (scroll, resize, mouse or right
 * click) and stays that until the next touch begins. A touch the system
 * cancels (TouchCancel, which the target never sees either) ends a resize
 * or scroll with the signals of a lift and becomes nothing else.
 *
 * Mouse events made from touches: while a one-finger touch is undecided,
 * the filter holds back the mouse press made from it (with handleMouse set
 * in setTarget()); a release replays the press before the release (a
 * click), a move more than 8 pixels away from the press replays the press
 * and the moves so far (a drag); a long press never delivers it. A double
 * click made from touches emits doubleClicked(). Mouse events made from
 * several fingers are swallowed unless mouseInMultiTouch is set; real mouse
 * input always passes. A touch-made press that reached a widget is always
 * followed by a release there: when the touch has become something else
 * (a second finger, a gesture, a long press, a cancel), the release is
 * placed outside the widget, at (-1, -1) in its coordinates, so it lets go
 * without clicking.
 *
 * Which mouse events count as made from touches is a platform fact. On
 * Windows the system makes them (source Qt::MouseEventSynthesizedBySystem)
 * for every touch. On Linux no platform plugin does: Qt makes mouse events
 * (Qt::MouseEventSynthesizedByQt) only from touches that no widget accepted,
 * and this filter accepts all of its target's touches, so a tap would reach
 * the target as nothing at all. There the handle makes the mouse events
 * itself from the first finger of each touch, right after interpreting each
 * touch event (press, moves, release, and a double click after a second
 * press within the style's double-click time and distance), sends them with
 * the source Qt::MouseEventSynthesizedByQt to the widget under the finger
 * (the target or a child of it, which keeps the rest of the touch's mouse
 * events and passes what it ignores on to the target), and treats them,
 * like any event with the system's or Qt's source, as made from touches:
 * those for a child are held back, replayed or swallowed as the target's.
 * So a tap still clicks, a drag still drags, and a long press becomes a
 * right click whose touch-made left press never arrives.
 *
 * For a QGraphicsView target the view* signals carry the same steps in
 * scene coordinates. With setScrollAsWheel(), every vertical scroll step
 * also injects a wheel event of as many units as pixels (120 units are one
 * wheel notch) at the cursor position.
 *
 * The target is watched, not owned: when it is destroyed, the handle drops
 * the mouse events it holds back for it and does nothing until the next
 * setTarget(). A slot of any signal may delete the handle or its target
 * (with the handle as its child, say): the handle then stops where it is,
 * and a mouse event whose receiver was deleted is consumed. GUI thread only.
 */
class NUVUTILS_EXPORT GestureHandle : public QObject {
    Q_OBJECT
public:
    /// Watches nothing until setTarget().
    explicit GestureHandle(QObject *parent = nullptr);
    ~GestureHandle() override;

    /**
     * Watches @p target from now on. A scroll area is watched through its
     * viewport (a QGraphicsView also gives the scene-coordinate signals);
     * a widget gets Qt::WA_AcceptTouchEvents. @p handleMouse switches on the
     * holding back and replay of touch-made mouse events and doubleClicked();
     * @p mouseInMultiTouch lets touch-made mouse events through although
     * more than one finger touched. An earlier target keeps the filter
     * installed but is no longer interpreted; mouse events held back for it
     * are dropped.
     */
    void setTarget(QObject *target, bool handleMouse, bool mouseInMultiTouch);
    /// Switches the whole filter on (the default) or off; while off, the
    /// target receives its touch and mouse events untouched.
    void setCapturEnable(bool enable);
    /// Also recognises one-finger scrolling (off by default).
    void setSingleScroll(bool enable);
    /// Vertical scroll steps also inject wheel events (off by default).
    void setScrollAsWheel(bool enable);

    /// Lets @p view scroll kinetically (QScroller) by touch, or by dragging
    /// with the left mouse button when @p byMouse is true.
    static void grabItemViewScroll(QAbstractItemView *view, bool byMouse);
    /// The same for a combo box's popup list.
    static void grabComboBoxScroll(QComboBox *box, bool byMouse);
    /// The same for any scroll area.
    static void grabScollAreaScroll(QAbstractScrollArea *area, bool byMouse);

signals:
    /// A resize step: dx1/dy1 move the left/top edge, dx2/dy2 the
    /// right/bottom edge, in pixels; edges the fingers don't drive stay 0.
    void gestureResized(int dx1, int dy1, int dx2, int dy2, const QPoint &startPoint = QPoint());
    /// The same step in scene units, with the first finger's start position
    /// in the scene (graphics views only).
    void viewGestureResized(
        double dx1, double dy1, double dx2, double dy2, const QPointF &startPoint = QPointF());
    /// The touch that resized ended.
    void gestureReiszeEnd();
    /// A horizontal scroll step of @p delta pixels (positive: the fingers
    /// moved right); @p isBegin for the step that started the scroll;
    /// @p startPost is the first finger's start position on the screen.
    void horizontalScrolled(int delta, bool isBegin = false, const QPointF &startPost = QPointF());
    /// The same in scene units, with the start position in the scene.
    void viewHorizontalScrolled(
        double delta, bool isBegin = false, const QPointF &startPost = QPointF());
    /// A vertical scroll step (positive: the fingers moved down).
    void verticalScrolled(int delta, bool isBegin = false, const QPointF &startPost = QPointF());
    /// The same in scene units, with the start position in the scene.
    void viewVerticalScrolled(
        double delta, bool isBegin = false, const QPointF &startPost = QPointF());
    /// The first finger rested during a scroll.
    void scrollStayed(bool isHorizantal);
    /// The scroll ended (a finger lifted, or too many touched).
    void scrollFinished(bool isHorizantal);
    /// A double click made from touches reached the target.
    void doubleClicked();
    /// For the application's own use; the handle never emits it.
    void pressCanceled();
    /// The largest number of fingers of the current touch grew to @p count.
    void maxTouchCountChanged(int count);
    /// A long press is about to become a right click.
    void rightButtonAboutToBeClick();
    /// The number of fingers down changed to @p count.
    void touchPointCountChanged(int count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using TouchPoints = QList<QTouchEvent::TouchPoint>;

    void beginTriggered(QTouchEvent *event);
    void updateTriggered(QTouchEvent *event);
    void endTriggered(QTouchEvent *event);
    void recognizeScrollAction(const TouchPoints &points);
    void processScrollAction(const TouchPoints &points);
    void recognizeSingleScrollAction(const TouchPoints &points);
    void processSingleScrollAction(const TouchPoints &points);
    void startScroll(const QTouchEvent::TouchPoint &first);
    void continueOrFinishScroll(const TouchPoints &points, bool fingersStay);
    void recognizeResizeAction(const TouchPoints &points);
    void processResizeAction(const TouchPoints &points);
    void makeScrollResult(const QTouchEvent::TouchPoint &point, bool isBegin);
    void makeResizeResult(
        const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second);
    void filterTouchEvent(QTouchEvent *event);
    bool filterMouseEvent(QMouseEvent *event, QObject *receiver);
    bool judgeMouseEvent(QMouseEvent *event, QObject *receiver);
    void letGoOfPress(Qt::KeyboardModifiers modifiers);
    void cancelTriggered();
    bool endGesture();
    void noteWandering(const TouchPoints &points);
    void processMouseEvent(QMouseEvent *event);
    void sendStoredMouseEvent();
    void resetMouseEvent();
    void forgetTarget();
    // Where the platform makes no mouse events from touches.
    bool makeTouchMouse(QTouchEvent *event);
    bool sendTouchMouse(QEvent::Type type, const QTouchEvent::TouchPoint &point,
        Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

    QPointer<QObject> m_target;
    int m_maxTouchCount = 0;
    int m_action = 0;
    bool m_handleMouse = false;
    bool m_captureEnabled = true;
    QPointer<QGraphicsView> m_view;
    Qt::Edges m_edges;
    bool m_horizontal = false;
    QPointF m_pressScreenPos;
    std::vector<std::unique_ptr<QMouseEvent>> m_storedEvents;
    QElapsedTimer m_elapsed;
    bool m_singleScroll = false;
    bool m_scrollAsWheel = false;
    bool m_mouseInMultiTouch = false;
    int m_touchPointCount = 0;

    QMetaObject::Connection m_targetDestroyed;
    // The finger whose touch-made mouse button is down, or -1.
    int m_mouseTouchId = -1;
    QPointer<QObject> m_mouseReceiver;
    // The last touch-made press, for double clicks.
    QElapsedTimer m_lastTouchPress;
    QPointF m_lastTouchPressPos;
    // A touch-made press is held back (m_pressScreenPos may be (0, 0)).
    bool m_pressHeld = false;
    // Where held-back events are replayed: the widget the press was for.
    QPointer<QObject> m_replayReceiver;
    // The widget a touch-made press reached, until its release.
    QPointer<QObject> m_pressReceiver;
    // The touch has travelled further than a click may wander.
    bool m_fingerWandered = false;
    // While the handle's own mouse event, judged already, goes to a child.
    bool m_judgingForChild = false;
    // Each finger's screen position at the previous touch event, by id.
    QHash<int, QPointF> m_lastPositions;
};
