// The mouse devices' button tests and positions, and what clearing input forgets of them.
#include <gtest/gtest.h>

#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"

namespace {

class MouseDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { IO_ResetMouseDevices(); }
    void TearDown() override { IO_ResetMouseDevices(); }
};

} // namespace

// Button -1 asks for any of 1 to 5, 0 for none of them; each test reads its own state bytes.
TEST_F(MouseDeviceTest, ButtonTestsByStateAndButton) {
    IOMouseDevice& d = g_IOMouseDevices[4];
    d.down[4] = 1;     // button 5 held
    d.pressed[2] = 1;  // button 3 pressed
    d.released[0] = 1; // button 1 released
    struct Case {
        bool (*test)(int32_t, int32_t);
        const char* what;
        int32_t button;
        bool expected;
    } cases[] = {
        {MouseCheckButton, "5 held", 5, true},
        {MouseCheckButton, "3 not held", 3, false},
        {MouseCheckButton, "any held", -1, true},
        {MouseCheckButton, "none held", 0, false},
        {MouseCheckButtonPressed, "3 pressed", 3, true},
        {MouseCheckButtonPressed, "5 not pressed", 5, false},
        {MouseCheckButtonPressed, "any pressed", -1, true},
        {MouseCheckButtonReleased, "1 released", 1, true},
        {MouseCheckButtonReleased, "none released", 0, false},
        {MouseCheckButton, "button 6", 6, false},
        {MouseCheckButton, "button -2", -2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(c.button, 4), c.expected) << c.what;
    // Another device is idle: "none" holds there, and devices outside 0 to 9 answer false to all.
    EXPECT_TRUE(MouseCheckButton(0, 3));
    EXPECT_FALSE(MouseCheckButton(0, 10));
    EXPECT_FALSE(MouseCheckButton(0, -1));
}

TEST_F(MouseDeviceTest, ClearingInputForgetsButtonsButNotPositions) {
    for (IOMouseDevice& d : g_IOMouseDevices) {
        d.down[0] = d.pressed[1] = d.released[2] = 1;
        d.windowX = 7;
        d.windowY = 8;
    }
    IO_Clear();
    for (int32_t device = 0; device < kMouseDeviceCount; ++device) {
        EXPECT_FALSE(MouseCheckButton(-1, device)) << device;
        EXPECT_FALSE(MouseCheckButtonPressed(-1, device)) << device;
        EXPECT_FALSE(MouseCheckButtonReleased(-1, device)) << device;
        EXPECT_EQ(GR_Window_MouseRoomX(device), 7) << device;
        EXPECT_EQ(GR_Window_MouseRoomY(device), 8) << device;
    }
    EXPECT_EQ(GR_Window_MouseRoomX(kMouseDeviceCount), 0);
}
