// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGesture>
#include <QMargins>
#include <QMetaType>
#include <QPoint>

/**
 * NuvResizeGesture: the gesture object of a two-finger resize
 * (NuvResizeGestureRecognizer).
 *
 * On every update it carries how far each edge moved since the previous
 * touch update: deltaMargins() in whole pixels, scaleMargins() as a
 * fraction of the distance between the two fingers along the edge's axis.
 * Positive values point towards larger x or y. An edge that the resize does
 * not drive stays 0. The update that finishes the gesture carries no
 * movement.
 *
 * pos() and screenPos() are where the first finger went down, in the
 * target widget's and in screen coordinates; the hot spot is the same
 * screen position.
 */
class NUVUTILS_EXPORT NuvResizeGesture : public QGesture {
    Q_OBJECT
    Q_PROPERTY(QPoint pos READ pos WRITE setPos)
    Q_PROPERTY(QPoint screenPos READ screenPos WRITE setScreenPos)
    Q_PROPERTY(QMargins deltaMargins READ deltaMargins WRITE setDeltaMargins)
public:
    explicit NuvResizeGesture(QObject *parent = nullptr);
    ~NuvResizeGesture() override;

    QPoint pos() const;
    void setPos(QPoint pos);
    QPoint screenPos() const;
    void setScreenPos(QPoint screenPos);
    QMargins deltaMargins() const;
    void setDeltaMargins(QMargins deltaMargins);
    /// Not a property: each movement divided by the finger spacing along
    /// its axis at the previous update (0.0 where that spacing was 0).
    QMarginsF scaleMargins() const;
    void setScaleMargins(QMarginsF scaleMargins);

private:
    QPoint m_pos;
    QPoint m_screenPos;
    QMargins m_deltaMargins;
    QMarginsF m_scaleMargins;
};

// Qt 5 registers neither type; declared here, once, so signals and
// properties that carry them work in queued connections and QSignalSpy
// (after qRegisterMetaType, which GestureHandler does).
Q_DECLARE_METATYPE(QMargins)
Q_DECLARE_METATYPE(QMarginsF)
