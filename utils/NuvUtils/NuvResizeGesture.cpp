// SPDX-License-Identifier: MIT
#include "NuvResizeGesture.h"

// Plain storage for one resize step: the recognizer writes through the setters and a receiver
// reads the same values back through the getters. Nothing is computed or checked here, and no
// setter touches another field, so related values are set one by one.
NuvResizeGesture::NuvResizeGesture(QObject *parent)
    : QGesture(parent)
{
}

NuvResizeGesture::~NuvResizeGesture() = default;

QPoint NuvResizeGesture::pos() const
{
    return m_pos;
}

void NuvResizeGesture::setPos(QPoint pos)
{
    m_pos = pos;
}

QPoint NuvResizeGesture::screenPos() const
{
    return m_screenPos;
}

void NuvResizeGesture::setScreenPos(QPoint screenPos)
{
    m_screenPos = screenPos;
}

QMargins NuvResizeGesture::deltaMargins() const
{
    return m_deltaMargins;
}

void NuvResizeGesture::setDeltaMargins(QMargins deltaMargins)
{
    m_deltaMargins = deltaMargins;
}

QMarginsF NuvResizeGesture::scaleMargins() const
{
    return m_scaleMargins;
}

void NuvResizeGesture::setScaleMargins(QMarginsF scaleMargins)
{
    m_scaleMargins = scaleMargins;
}
