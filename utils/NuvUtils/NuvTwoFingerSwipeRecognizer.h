// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGestureRecognizer>
#include <QVector>

/**
 * NuvTwoFingerSwipeRecognizer: recognises a quick two-finger flick: it finishes, once, when the
 * first finger has travelled 50 pixels (Manhattan) within 500 milliseconds of the touch beginning,
 * and is canceled when it is slower or a third finger lands.
 *
 * Register it with QGestureRecognizer::registerRecognizer (which takes
 * ownership). It keeps its tracking state in itself, so one instance
 * follows one touch sequence at a time, for all widgets that grabbed it.
 */
class NUVUTILS_EXPORT NuvTwoFingerSwipeRecognizer : public QGestureRecognizer {
public:
    NuvTwoFingerSwipeRecognizer();
    ~NuvTwoFingerSwipeRecognizer() override;

    /// A new NuvTwoFingerSwipeGesture without a parent (Qt's gesture manager owns it).
    QGesture *create(QObject *target) override;
    QGestureRecognizer::Result recognize(
        QGesture *gesture, QObject *watched, QEvent *event) override;

private:
    qint64 m_beginTime = 0;
    bool m_swiped = false;
    // The keys of the touch frame judged last (a frame may come more than
    // once).
    QVector<quint64> m_lastFrame;
};
