// SPDX-License-Identifier: MIT
// GestureHandler, the dispatcher of the gesture recognisers; the touch
// interpreter GestureHandle is in gesturehandle.h.
#pragma once

#include "NuvResizeGesture.h"
#include "nuvutils_export.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointF>

class NuvScroller;
class QGestureEvent;
class QWidget;

/**
 * GestureHandler: the application's one entry point for the custom touch
 * gestures. Hand it a widget to give it two-finger scrolling, a four-finger
 * grab, a two-finger resize or a two-finger swipe; it registers the
 * recogniser with Qt once per process, grabs the gesture on the widget and
 * re-emits what happened as its own signals.
 *
 * A released widget keeps its Qt-level grab and Qt::WA_AcceptTouchEvents;
 * the handler simply emits nothing more for it. A destroyed widget is
 * released on its own, and its scroller is deleted with it.
 *
 * The signals are emitted while Qt is still delivering the touch event to
 * the widget they name: a slot that wants the widget gone calls its
 * deleteLater(), since Qt goes on using a widget deleted there at once.
 *
 * A singleton (instance()); GUI thread only.
 */
class NUVUTILS_EXPORT GestureHandler : public QObject {
    Q_OBJECT
public:
    static GestureHandler *instance();
    ~GestureHandler() override;

    /// Gives a scroll area two-finger kinetic scrolling along @p orientation
    /// (a NuvScroller); for a widget that has one already, only changes its
    /// orientation. A null widget is ignored.
    void grabTwoFingerScroller(QWidget *widget, Qt::Orientation orientation);
    /// Deletes the widget's scroller, if it has one.
    void ungrabTwoFingerScroller(QWidget *widget);

    /// pannelGrabbed() for four-finger grabs on @p widget.
    void grabFourFingerGrab(QWidget *widget);
    /// resizeGestureGrabbed(), resizeScaleGestureGrabbed() and
    /// gestureReiszeEnd() for two-finger resizes on @p widget. Mouse events
    /// pass unfiltered during a resize.
    void grabResizeGrab(QWidget *widget);
    /// twoFingerSwiped() for two-finger flicks on @p widget.
    void grabTwoFingerSwipe(QWidget *widget);
    void ungrabFourFingerGrab(QWidget *widget);
    void ungrabResizeGrab(QWidget *widget);
    void ungrabTwoFingerSwipe(QWidget *widget);

Q_SIGNALS:
    /// A four-finger grab started (@p isStart true) or moved (false);
    /// @p screenPos is the centre of the fingers on the screen. Not emitted
    /// when the grab ends.
    void pannelGrabbed(const QPoint &screenPos, bool isStart);
    /// A two-finger flick finished on @p obj; @p hotSpot is where the first
    /// finger went down (screen), @p swipeAngle its direction in degrees
    /// (right 0, up 90, left 180, down 270).
    void twoFingerSwiped(const QPointF &hotSpot, double swipeAngle, QObject *obj);
    /// A resize step on @p obj moved at least one edge by whole pixels
    /// (per edge, since the previous step).
    void resizeGestureGrabbed(const QMargins &margin, QObject *obj);
    /// Right after resizeGestureGrabbed(): the same step as fractions of
    /// the finger spacing.
    void resizeScaleGestureGrabbed(const QMarginsF &margin, QObject *obj);
    /// The resize on @p obj finished.
    void gestureReiszeEnd(QObject *obj);

protected:
    explicit GestureHandler(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void grabGestureForWidget(Qt::GestureType type, QWidget *widget);
    void ungrabGestureForWidget(Qt::GestureType type, QWidget *widget);
    void forgetWidget(QWidget *widget);
    bool hasGrabForObject(Qt::GestureType type, QObject *object) const;
    bool isGrabbedForAnyType(QWidget *widget) const;
    void gestureEvent(QObject *watched, QGestureEvent *event);
    void fourFingerGrabTriggered(QObject *obj, QGestureEvent *event);
    void twoFingerSwipeTriggered(QObject *obj, QGestureEvent *event);
    void resizeGestureTriggered(QObject *obj, QGestureEvent *event);

    Qt::GestureType m_swipeType = Qt::CustomGesture;
    Qt::GestureType m_fourFingerType = Qt::CustomGesture;
    Qt::GestureType m_resizeType = Qt::CustomGesture;
    QMap<Qt::GestureType, QList<QWidget *>> m_grabbedWidgets;
    QMap<QWidget *, NuvScroller *> m_scrollers;
    // One destroyed-connection per grabbed widget, dropped on its last
    // ungrab, so grab/ungrab cycles do not pile up connections.
    QHash<QWidget *, QMetaObject::Connection> m_watched;
};
