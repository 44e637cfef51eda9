// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <memory>

class NuvTwoFingerScrollerGesture;
class NuvTwoFingerScrollerRecognizer;
class QScroller;
class QTouchEvent;
class QWidget;

/**
 * NuvScroller: kinetic scrolling of a scroll area driven by two fingers,
 * locked to one axis. GestureHandler::grabTwoFingerScroller() makes one per
 * widget.
 *
 * For a QAbstractScrollArea it grabs the two-finger scroll gesture
 * (NuvTwoFingerScrollerRecognizer, registered once for all scrollers) on
 * the area's viewport and feeds the first finger's positions to the
 * viewport's QScroller, with the other coordinate held at 0. For any other
 * widget it does nothing. The scroller has no parent; it is deleted with
 * its widget, and deleting it releases the viewport.
 *
 * While it serves a viewport, it alone scrolls it by two fingers: it takes
 * away Qt's pan gesture, which every scroll area's viewport grabs and which
 * would pan both axes on the same drag, and grabs it again when deleted. A
 * touch the system cancels stops the QScroller where it is, without a
 * flick.
 *
 * Where Qt shows a widget that declines a touch only its fingers' presses
 * (Qt 6 does), the scroller reads the touches of the viewport's window instead,
 * through an event filter on the application: a touch whose first finger
 * lands on the viewport or a child of it goes through its own instance of
 * the recogniser, whose results move the QScroller as the gesture's states
 * do.
 *
 * A touch of two or more fingers landing in the same frame on a touch
 * screen that the widget under them declines is taken by the viewport (so
 * Qt keeps delivering it there, and makes no mouse events from it): a
 * window above that accepts touch events would otherwise get the rest of
 * the touch alone, and the scroll would never start.
 */
class NUVUTILS_EXPORT NuvScroller : public QObject {
    Q_OBJECT
public:
    explicit NuvScroller(QWidget *widget);
    ~NuvScroller() override;

    /// The axis to scroll along (vertical by default).
    void setOrientation(Qt::Orientation orientation);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(Qt::GestureState state, const NuvTwoFingerScrollerGesture *gesture);
    void followWindowTouch(QObject *window, QTouchEvent *touch);
    bool landsOnViewport(const QTouchEvent *touch) const;
    bool inViewport(const QObject *watched) const;
    bool consumesMouse(QEvent *event);

    Qt::Orientation m_orientation = Qt::Vertical;
    QPointer<QScroller> m_scroller;
    QPointer<QWidget> m_viewport;
    QPointF m_fixedPos { 0, 0 };
    Qt::GestureType m_gestureType = Qt::CustomGesture;
    // Reading the window's touches (see above).
    std::unique_ptr<NuvTwoFingerScrollerRecognizer> m_recognizer;
    std::unique_ptr<NuvTwoFingerScrollerGesture> m_gesture;
    bool m_windowTouch = false;
    bool m_gestureActive = false;
};
