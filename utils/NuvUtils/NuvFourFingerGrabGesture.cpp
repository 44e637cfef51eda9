// SPDX-License-Identifier: MIT
#include "NuvFourFingerGrabGesture.h"

// Passes the parent to QGesture, which holds all the state.
NuvFourFingerGrabGesture::NuvFourFingerGrabGesture(QObject *parent)
    : QGesture(parent)
{
}

NuvFourFingerGrabGesture::~NuvFourFingerGrabGesture() = default;
