// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGesture>
#include <QPointF>

/**
 * NuvTwoFingerScrollerGesture: the gesture object of a two-finger scroll
 * (NuvTwoFingerScrollerRecognizer), consumed by NuvScroller.
 *
 * pos() is the first finger's position in the target widget's coordinates
 * at the last touch event, timestamp() that event's time stamp in
 * milliseconds; isStartTouch() is true on the first two-finger update of a
 * scroll.
 */
class NUVUTILS_EXPORT NuvTwoFingerScrollerGesture : public QGesture {
    Q_OBJECT
    Q_PROPERTY(QPointF pos READ pos WRITE setPos)
public:
    explicit NuvTwoFingerScrollerGesture(QObject *parent = nullptr);
    ~NuvTwoFingerScrollerGesture() override;

    QPointF pos() const;
    void setPos(QPointF pos);
    qint64 timestamp() const;
    void setTimestamp(const qint64 &timestamp);
    bool isStartTouch() const;
    void setIsStartTouch(bool isStartTouch);

private:
    QPointF m_pos { -1, -1 };
    qint64 m_timestamp = 0;
    bool m_isStartTouch = false;
};
