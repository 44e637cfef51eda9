// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGestureRecognizer>
#include <QHash>
#include <QMargins>
#include <QPointF>
#include <QTouchEvent>
#include <QVector>

class NuvResizeGesture;

/**
 * NuvResizeGestureRecognizer: recognises a two-finger resize on a touch
 * screen, for Qt's gesture framework (register it with
 * QGestureRecognizer::registerRecognizer, which takes ownership).
 *
 * A two-finger touch becomes a resize once the Manhattan distance between
 * the fingers has changed by 30 pixels; it is rejected when the first
 * finger travels 50 pixels before that (and then stays rejected for the
 * rest of the touch), and never starts when a single finger moved more
 * than 8 pixels before the second one landed. When it
 * starts, the direction of the leading finger fixes the edges it drives
 * (within 15 degrees of an axis: that axis alone; otherwise both). Each
 * two-finger update after that triggers with the step of each finger;
 * TouchEnd, a TouchCancel or a third finger finishes it, once.
 *
 * The recogniser keeps its tracking state in itself, so one instance
 * follows one touch sequence at a time, for all widgets that grabbed it.
 *
 * While the touch is undecided, mouse presses, releases and moves that the
 * system synthesised from the touch are swallowed (see setFilterMouse()).
 */
class NUVUTILS_EXPORT NuvResizeGestureRecognizer : public QGestureRecognizer {
public:
    NuvResizeGestureRecognizer();
    ~NuvResizeGestureRecognizer() override;

    /// A new NuvResizeGesture without a parent (Qt's gesture manager owns it).
    QGesture *create(QObject *target) override;
    QGestureRecognizer::Result recognize(
        QGesture *gesture, QObject *watched, QEvent *event) override;

    /// Whether mouse events synthesised by the system from touch are
    /// swallowed while the touch may still be a resize. On by default.
    void setFilterMouse(bool filter);

private:
    Result recognizeTouch(
        NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event);
    Result touchBegin(NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event);
    Result touchUpdate(NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event);
    Result touchEnd(NuvResizeGesture *gesture, const QObject *watched, const QTouchEvent *event);
    Result startOrWait(NuvResizeGesture *gesture, const QTouchEvent::TouchPoint &first,
        const QTouchEvent::TouchPoint &second);
    Result finish(NuvResizeGesture *gesture);
    Qt::Edges chooseEdges(
        const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const;
    QMargins makeResizeResult(
        const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const;
    QMarginsF makeScaleResult(
        const QTouchEvent::TouchPoint &first, const QTouchEvent::TouchPoint &second) const;

    bool m_started = false;
    bool m_canceled = false;
    bool m_singleMoved = false;
    bool m_multiTouch = false;
    Qt::Edges m_edges;
    bool m_filterMouse = true;
    bool m_finished = false;
    // The keys of the touch frame judged last (a frame may come more than
    // once).
    QVector<quint64> m_lastFrame;
    // Each finger's screen position at the previous frame, by id.
    QHash<int, QPointF> m_lastPositions;
};
