// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGestureRecognizer>
#include <QVector>

/**
 * NuvTwoFingerScrollerRecognizer: recognises a two-finger scroll on a touch screen (not a touch
 * pad). The gesture starts with the TouchBegin itself and is updated by every two-finger update; it
 * finishes when one of the two fingers is lifted while the other stays down. While a scroll is
 * under way, mouse events that the system synthesises are swallowed. NuvScroller feeds it to
 * QScroller.
 *
 * A scroll also finishes when its last fingers are lifted together (a
 * TouchEnd, as many screens send both releases in one frame, or after a
 * third finger), and is canceled by a TouchCancel; otherwise a
 * NuvScroller's QScroller would stay pressed into the next touch.
 *
 * Register it with QGestureRecognizer::registerRecognizer (which takes
 * ownership). It keeps its tracking state in itself, so one instance
 * follows one touch sequence at a time, for all widgets that grabbed it.
 */
class NUVUTILS_EXPORT NuvTwoFingerScrollerRecognizer : public QGestureRecognizer {
public:
    NuvTwoFingerScrollerRecognizer();
    ~NuvTwoFingerScrollerRecognizer() override;

    /// A new NuvTwoFingerScrollerGesture without a parent (Qt's gesture manager owns it).
    QGesture *create(QObject *target) override;
    QGestureRecognizer::Result recognize(
        QGesture *gesture, QObject *watched, QEvent *event) override;

private:
    bool m_scrolling = false;
    // The keys of the touch frame judged last (a frame may come more than
    // once).
    QVector<quint64> m_lastFrame;
};
