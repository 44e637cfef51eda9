// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGestureRecognizer>
#include <QVector>

/**
 * NuvFourFingerGrabRecognizer: recognises a four-finger grab: it triggers on the first update with
 * four or more fingers, follows the centre of the fingers while their count does not drop, and
 * finishes when any finger is lifted.
 *
 * Register it with QGestureRecognizer::registerRecognizer (which takes
 * ownership). It keeps its tracking state in itself, so one instance
 * follows one touch sequence at a time, for all widgets that grabbed it.
 */
class NUVUTILS_EXPORT NuvFourFingerGrabRecognizer : public QGestureRecognizer {
public:
    NuvFourFingerGrabRecognizer();
    ~NuvFourFingerGrabRecognizer() override;

    /// A new NuvFourFingerGrabGesture without a parent (Qt's gesture manager owns it).
    QGesture *create(QObject *target) override;
    QGestureRecognizer::Result recognize(
        QGesture *gesture, QObject *watched, QEvent *event) override;

private:
    bool m_grabbing = false;
    bool m_grabEnded = false;
    int m_maxTouchCount = 0;
    // The keys of the touch frame judged last (a frame may come more than
    // once).
    QVector<quint64> m_lastFrame;
};
