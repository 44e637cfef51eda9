// SPDX-License-Identifier: MIT
#include "NuvTwoFingerScrollerGesture.h"

// Plain storage for one scroll sample: the recogniser writes it while following a touch and
// NuvScroller reads it back when the gesture event arrives; the setters validate nothing and emit
// nothing, so the order of the writes does not matter.
NuvTwoFingerScrollerGesture::NuvTwoFingerScrollerGesture(QObject *parent)
    : QGesture(parent)
{
}

NuvTwoFingerScrollerGesture::~NuvTwoFingerScrollerGesture() = default;

QPointF NuvTwoFingerScrollerGesture::pos() const
{
    return m_pos;
}

void NuvTwoFingerScrollerGesture::setPos(QPointF pos)
{
    m_pos = pos;
}

qint64 NuvTwoFingerScrollerGesture::timestamp() const
{
    return m_timestamp;
}

void NuvTwoFingerScrollerGesture::setTimestamp(const qint64 &timestamp)
{
    m_timestamp = timestamp;
}

bool NuvTwoFingerScrollerGesture::isStartTouch() const
{
    return m_isStartTouch;
}

void NuvTwoFingerScrollerGesture::setIsStartTouch(bool isStartTouch)
{
    m_isStartTouch = isStartTouch;
}
