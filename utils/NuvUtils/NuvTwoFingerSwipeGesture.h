// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGesture>
#include <QPointF>

/**
 * NuvTwoFingerSwipeGesture: the gesture object of a quick two-finger flick
 * (NuvTwoFingerSwipeRecognizer).
 *
 * pos(), screenPos() and scenePos() are where the first finger went down
 * (target, screen and scene coordinates; the hot spot is the screen
 * position). swipeAngle() is the direction of the first finger's movement
 * in degrees, counter-clockwise from the right: right 0, up 90, left 180,
 * down 270.
 */
class NUVUTILS_EXPORT NuvTwoFingerSwipeGesture : public QGesture {
    Q_OBJECT
    Q_PROPERTY(QPointF pos READ pos WRITE setPos)
    Q_PROPERTY(QPointF screenPos READ screenPos WRITE setScreenPos)
    Q_PROPERTY(QPointF scenePos READ scenePos WRITE setScenePos)
    Q_PROPERTY(double swipeAngle READ swipeAngle WRITE setSwipeAngle)
public:
    explicit NuvTwoFingerSwipeGesture(QObject *parent = nullptr);
    ~NuvTwoFingerSwipeGesture() override;

    QPointF pos() const;
    void setPos(QPointF pos);
    QPointF screenPos() const;
    void setScreenPos(QPointF screenPos);
    QPointF scenePos() const;
    void setScenePos(QPointF scenePos);
    double swipeAngle() const;
    void setSwipeAngle(double swipeAngle);

private:
    QPointF m_pos { -1, -1 };
    QPointF m_screenPos { -1, -1 };
    QPointF m_scenePos { -1, -1 };
    double m_swipeAngle = 0;
};
