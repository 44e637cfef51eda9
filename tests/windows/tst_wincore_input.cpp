// SPDX-License-Identifier: MIT
//
// Injected input: what would reach mouse_event, recorded through the core's
// seam. Wine's cursor is set with SetCursorPos, so the wheel's position is
// known.
#include "nuvwincore.h"
#include "wincoretest.h"

#include <vector>

using NuvWinCore::MouseInput;

namespace {

// Filled by record() and shared by both test cases, so it has to be emptied before a count means
// anything. Recorder does that when a case starts, and the wheel test does it again for each row.
std::vector<MouseInput> s_sent;

void record(const MouseInput &input)
{
    s_sent.push_back(input);
}

// Keeps record() installed for one scope. The destructor passes nullptr even when a failed REQUIRE
// leaves the case early, so the next case doesn't start with this sender in place.
struct Recorder {
    Recorder()
    {
        s_sent.clear();
        NuvWinCore::setMouseInputSender(record);
    }
    ~Recorder() { NuvWinCore::setMouseInputSender(nullptr); }
};

} // namespace

TEST_CASE("a right click is a right press and release with no position or data")
{
    Recorder recorder;
    REQUIRE(SetCursorPos(40, 50));
    NuvWinCore::sendRightClick();
    REQUIRE(s_sent.size() == 1);
    // MOUSEEVENTF_RIGHTDOWN (0x08) plus MOUSEEVENTF_RIGHTUP (0x10): one record carries the whole
    // click.
    CHECK(s_sent[0].flags == 0x18u);
    CHECK(s_sent[0].x == 0);
    CHECK(s_sent[0].y == 0);
    CHECK(s_sent[0].data == 0);
}

TEST_CASE("a wheel step goes out at the cursor with its units")
{
    Recorder recorder;
    struct Row {
        const char *name;
        int x, y, units;
    };
    const Row rows[] = {
        { "twelve pixels down", 321, 654, 12 },
        { "a notch up", 10, 20, -120 },
        { "at the origin", 0, 0, 1 },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        s_sent.clear();
        REQUIRE(SetCursorPos(row.x, row.y));
        NuvWinCore::sendWheel(row.units);
        REQUIRE(s_sent.size() == 1);
        // MOUSEEVENTF_ABSOLUTE (0x8000) plus MOUSEEVENTF_WHEEL (0x0800).
        CHECK(s_sent[0].flags == 0x8800u);
        CHECK(s_sent[0].x == row.x);
        CHECK(s_sent[0].y == row.y);
        CHECK(s_sent[0].data == row.units);
    }
}
