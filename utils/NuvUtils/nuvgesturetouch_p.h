// SPDX-License-Identifier: MIT
//
// Shared by the gesture recognisers: which deliveries of a touch event to
// judge.
#pragma once

#include <QEvent>
#include <QTouchEvent>

namespace NuvGestureTouch {

// Qt hands a grabbed recogniser each touch event of a top-level window
// twice: first the copy the window receives (no target widget), then the
// copy translated for the widget under the fingers (target set). The
// recognisers keep their state in themselves, so judging both copies would
// move that state twice per frame; only the widget's copy counts. A touch
// event built without a window (as a caller feeding a recogniser directly
// does) is judged as well.
inline bool isWindowCopy(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        return touch->target() == nullptr && touch->window() != nullptr;
    }
    default:
        return false;
    }
}

inline bool isMouseMoveOrButton(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseMove;
}

} // namespace NuvGestureTouch
