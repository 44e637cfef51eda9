// SPDX-License-Identifier: MIT
#include "NuvTwoFingerSwipeGesture.h"

// Holds where a flick began and its angle as independent plain values, which
// NuvTwoFingerSwipeRecognizer rewrites during a touch; the setters neither convert between the
// three coordinate systems nor move the hot spot, so whoever changes one position must set the
// others too.
NuvTwoFingerSwipeGesture::NuvTwoFingerSwipeGesture(QObject *parent)
    : QGesture(parent)
{
}

NuvTwoFingerSwipeGesture::~NuvTwoFingerSwipeGesture() = default;

QPointF NuvTwoFingerSwipeGesture::pos() const
{
    return m_pos;
}

void NuvTwoFingerSwipeGesture::setPos(QPointF pos)
{
    m_pos = pos;
}

QPointF NuvTwoFingerSwipeGesture::screenPos() const
{
    return m_screenPos;
}

void NuvTwoFingerSwipeGesture::setScreenPos(QPointF screenPos)
{
    m_screenPos = screenPos;
}

QPointF NuvTwoFingerSwipeGesture::scenePos() const
{
    return m_scenePos;
}

void NuvTwoFingerSwipeGesture::setScenePos(QPointF scenePos)
{
    m_scenePos = scenePos;
}

double NuvTwoFingerSwipeGesture::swipeAngle() const
{
    return m_swipeAngle;
}

void NuvTwoFingerSwipeGesture::setSwipeAngle(double swipeAngle)
{
    m_swipeAngle = swipeAngle;
}
