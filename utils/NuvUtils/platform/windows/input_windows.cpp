// SPDX-License-Identifier: MIT
//
// Injected input on Windows: core/ sends it with mouse_event at the cursor.
#include "platform/nuvplatform_p.h"

#include "platform/windows/core/nuvwincore.h"

namespace NuvPlatform {

void injectInputDirectly(const InjectedInput &input)
{
    switch (input.kind) {
    case InjectedInput::RightClick:
        NuvWinCore::sendRightClick();
        break;
    case InjectedInput::Wheel:
        NuvWinCore::sendWheel(input.units);
        break;
    }
}

// Windows itself turns touches into mouse events and marks them with the
// system's source; Qt's own synthesis never happens for a touch the
// interpreter takes.
bool isTouchMouseSource(Qt::MouseEventSource source)
{
    return source == Qt::MouseEventSynthesizedBySystem;
}

bool systemMakesMouseFromTouch()
{
    return true;
}

} // namespace NuvPlatform
