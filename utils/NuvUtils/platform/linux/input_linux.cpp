// SPDX-License-Identifier: MIT
//
// Injected input on Linux. There is no system-wide injection that works on
// every platform plugin (XTest exists only on X11 and knows only whole wheel
// notches, Wayland has none), so the input is handed to Qt's window-system
// queue, the same queue the platform plugin feeds with the user's own input:
// it reaches the window under the cursor, Qt finds the widget under it,
// sends enter, press, context-menu and release events as for a real mouse,
// and a wheel step keeps its exact number of units. Only this application's
// windows can be reached that way. The events are queued, not delivered on
// the spot, as the system's input queue does elsewhere: a context menu that
// runs its own event loop then does not run inside the caller.
#include "nuvlogging_p.h"
#include "platform/nuvplatform_p.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace NuvPlatform {

void injectInputDirectly(const InjectedInput &input)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        qCWarning(nuvPlatform) << "no GUI application: input not injected";
        return;
    }
    const QPoint global = QCursor::pos();
    QWindow *window = QGuiApplication::topLevelAt(global);
    if (!window) {
        qCDebug(nuvPlatform) << "no window of the application under the cursor at" << global
                             << ": input not injected";
        return;
    }
    const QPointF local = window->mapFromGlobal(global);
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    switch (input.kind) {
    case InjectedInput::RightClick:
        QWindowSystemInterface::handleMouseEvent(window, local, QPointF(global), Qt::RightButton,
            Qt::RightButton, QEvent::MouseButtonPress, modifiers);
        QWindowSystemInterface::handleMouseEvent(window, local, QPointF(global), Qt::NoButton,
            Qt::RightButton, QEvent::MouseButtonRelease, modifiers);
        break;
    case InjectedInput::Wheel:
        if (input.units == 0)
            return;
        QWindowSystemInterface::handleWheelEvent(
            window, local, QPointF(global), QPoint(), QPoint(0, input.units), modifiers);
        break;
    }
}

bool isTouchMouseSource(Qt::MouseEventSource source)
{
    return source == Qt::MouseEventSynthesizedBySystem || source == Qt::MouseEventSynthesizedByQt;
}

bool systemMakesMouseFromTouch()
{
    return false;
}

} // namespace NuvPlatform
