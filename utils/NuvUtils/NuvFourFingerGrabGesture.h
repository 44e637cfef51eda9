// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QGesture>

/**
 * NuvFourFingerGrabGesture: the gesture object of a four-finger grab
 * (NuvFourFingerGrabRecognizer). It has no data of its own: its hot spot
 * is the centre of the fingers on the screen.
 */
class NUVUTILS_EXPORT NuvFourFingerGrabGesture : public QGesture {
    Q_OBJECT
public:
    explicit NuvFourFingerGrabGesture(QObject *parent = nullptr);
    ~NuvFourFingerGrabGesture() override;
};
