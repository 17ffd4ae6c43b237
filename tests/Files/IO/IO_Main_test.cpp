/*
 * Feeds mouse button numbers to IO_OnMouseButtonDown and IO_OnMouseButtonUp and checks what they
 * leave in the global g_IOPendingMouse. Numbers 1, 2, 3, 8 and 9 act as buttons, 4 and 5 turn the
 * wheel, and the other numbers tried change nothing. The fixture zeroes the struct around each
 * test.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Files/IO/IO_Main.h"

namespace {

class PendingMouseTest : public ::testing::Test {
protected:
    void SetUp() override { g_IOPendingMouse = {}; }
    void TearDown() override { g_IOPendingMouse = {}; }
};

// Comparing the whole struct catches a change in a field that the test does not name.
bool Untouched() {
    static const IOPendingMouse zero = {};
    return std::memcmp(&g_IOPendingMouse, &zero, sizeof zero) == 0;
}

} // namespace

TEST_F(PendingMouseTest, ADownHoldsTheButtonAndMarksItPressedOnlyOnItsFirstDown) {
    struct Case {
        int button;
        int index;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}, {8, 3}, {9, 4}};
    for (const Case& c : cases) {
        // The fixture runs once per test, not per case, so the state is zeroed by hand here.
        SetUp();
        IO_OnMouseButtonDown(c.button);
        EXPECT_EQ(g_IOPendingMouse.down[c.index], 1) << c.button;
        EXPECT_EQ(g_IOPendingMouse.pressed[c.index], 1) << c.button;
        EXPECT_EQ(g_IOPendingMouse.currentButton, c.index + 1) << c.button;
        EXPECT_EQ(g_IOPendingMouse.lastButton, c.index + 1) << c.button;

        // Released before anything took the state over: the press stays for the frame to see, a tap.
        IO_OnMouseButtonUp(c.button);
        EXPECT_EQ(g_IOPendingMouse.down[c.index], 0);
        EXPECT_EQ(g_IOPendingMouse.pressed[c.index], 1);
        EXPECT_EQ(g_IOPendingMouse.released[c.index], 1);
        EXPECT_EQ(g_IOPendingMouse.currentButton, 0);
        EXPECT_EQ(g_IOPendingMouse.lastButton, c.index + 1);
    }
}

TEST_F(PendingMouseTest, AHeldButtonGoingDownAgainIsNotPressedAgain) {
    IO_OnMouseButtonDown(1);
    g_IOPendingMouse.pressed[0] = 0; // as after the per-frame hand-over
    IO_OnMouseButtonDown(1);
    EXPECT_EQ(g_IOPendingMouse.pressed[0], 0);
    EXPECT_EQ(g_IOPendingMouse.down[0], 1);
}

TEST_F(PendingMouseTest, TheWheelButtonsOnlyTurnTheWheel) {
    IO_OnMouseButtonDown(4);
    IO_OnMouseButtonDown(4);
    IO_OnMouseButtonDown(5);
    IO_OnMouseButtonUp(4);
    IO_OnMouseButtonUp(5);
    // Two turns up and one down add up to 1, while wheelUp and wheelDown are flags that stay at 1
    // however often they are set.
    EXPECT_EQ(g_IOPendingMouse.wheelY, 1.0f);
    EXPECT_EQ(g_IOPendingMouse.wheelUp, 1);
    EXPECT_EQ(g_IOPendingMouse.wheelDown, 1);
    // With the wheel fields cleared, Untouched shows that no button state was changed.
    g_IOPendingMouse.wheelY = 0;
    g_IOPendingMouse.wheelUp = g_IOPendingMouse.wheelDown = 0;
    EXPECT_TRUE(Untouched());
}

TEST_F(PendingMouseTest, OtherButtonsAreIgnored) {
    for (int button : {0, 6, 7, 10, -1, 1000}) {
        IO_OnMouseButtonDown(button);
        IO_OnMouseButtonUp(button);
    }
    EXPECT_TRUE(Untouched());
}
