// SPDX-License-Identifier: MIT
//
// Input the touch interpreter sends as if the user did it: a right click
// after a long press, wheel steps while a vertical scroll is shown as wheel
// events. mouse_event is what the window system gets; tests put a recorder
// in its place.
#include "nuvwincore.h"
#include "nuvwincore_p.h"

namespace NuvWinCore {

namespace {

static_assert(kRightClickFlags == (MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP), "right click");
static_assert(kWheelFlags == (MOUSEEVENTF_WHEEL | MOUSEEVENTF_ABSOLUTE), "wheel");

MouseInputSender s_sender = nullptr;

void systemMouseEvent(const MouseInput &input)
{
    // The wheel data is a signed count carried in a DWORD.
    mouse_event(input.flags, static_cast<DWORD>(input.x), static_cast<DWORD>(input.y),
        static_cast<DWORD>(input.data), 0);
}

void send(const MouseInput &input)
{
    (s_sender ? s_sender : systemMouseEvent)(input);
}

} // namespace

void sendRightClick()
{
    MouseInput input;
    input.flags = kRightClickFlags;
    send(input);
}

void sendWheel(int units)
{
    // Without MOUSEEVENTF_MOVE the position does not move the cursor; it is
    // the cursor's own, so a failed read leaves (0, 0) and the step still
    // goes to the window under the cursor.
    POINT cursor {};
    if (!GetCursorPos(&cursor))
        cursor = POINT {};
    MouseInput input;
    input.flags = kWheelFlags;
    input.x = cursor.x;
    input.y = cursor.y;
    input.data = units;
    send(input);
}

MouseInputSender setMouseInputSender(MouseInputSender sender)
{
    const MouseInputSender previous = s_sender;
    s_sender = sender;
    return previous;
}

} // namespace NuvWinCore
