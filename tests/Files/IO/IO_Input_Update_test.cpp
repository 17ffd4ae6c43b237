// The per-frame input update: what window events between two frames make of the state scripts read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"

namespace io_input_update_test {

namespace {

void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
}

class InputUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetInput();
        IO_Update(); // nothing pending: a frame that started with no input
    }
    void TearDown() override {
        ResetInput();
        IO_Update();
    }
};

// From no input: a frame that takes over the events before, then the frame that takes over the events.
void FrameAfter(void (*before)(), void (*events)()) {
    ResetInput();
    IO_Update();
    before();
    IO_Update();
    events();
    IO_Update();
}

// One key's three bytes as the current state shows them.
struct KeyBytes {
    bool down, pressed, released;
    bool operator==(const KeyBytes&) const = default;
};
KeyBytes Key(int32_t code) {
    return {IO_KeyDown(code), IO_KeyPressed(code), IO_KeyReleased(code)};
}
std::ostream& operator<<(std::ostream& os, const KeyBytes& k) {
    return os << "{down " << k.down << ", pressed " << k.pressed << ", released " << k.released << "}";
}

// One mouse button of device 0 likewise.
KeyBytes Button(int32_t button) {
    return {MouseCheckButton(button, 0), MouseCheckButtonPressed(button, 0),
            MouseCheckButtonReleased(button, 0)};
}

constexpr int32_t kA = 65;
constexpr int32_t kB = 66;
constexpr int32_t kShift = 16, kLeftShift = 160, kRightShift = 161;
constexpr int32_t kControl = 17, kRightControl = 163;
constexpr int32_t kAlt = 18, kLeftAlt = 164;
constexpr KeyBytes kIdle = {false, false, false};
constexpr KeyBytes kWentDown = {true, true, false};
constexpr KeyBytes kHeld = {true, false, false};
constexpr KeyBytes kWentUp = {false, false, true};
constexpr KeyBytes kTapped = {false, true, true};

} // namespace

// Events between frames, then what one key shows in the frame after them and in the frame after that
// with no further events: edges last one frame, held keys stay held.
TEST_F(InputUpdateTest, KeyEventsBetweenFramesGiveThisFramesEdgesAndHeldKeys) {
    struct Case {
        const char* what;
        void (*before)(); // events handed over by an earlier frame
        void (*events)();
        int32_t code;
        KeyBytes frame, nextFrame;
    } cases[] = {
        {"down", [] {}, [] { IO_KeyDownCode(kA); }, kA, kWentDown, kHeld},
        {"held across frames with no events stays held", [] { IO_KeyDownCode(kA); }, [] {}, kA, kHeld, kHeld},
        {"down and up before the frame: a tap shows both edges, not held", [] {},
         [] {
             IO_KeyDownCode(kA);
             IO_KeyUpCode(kA);
         },
         kA, kTapped, kIdle},
        {"a tap of a key held across frames: released and pressed again, held", [] { IO_KeyDownCode(kA); },
         [] {
             IO_KeyUpCode(kA);
             IO_KeyDownCode(kA);
             IO_KeyUpCode(kA);
             IO_KeyDownCode(kA);
         },
         kA, KeyBytes{true, true, true}, kHeld},
        {"two taps before the frame: one press, one release", [] {},
         [] {
             IO_KeyDownCode(kA);
             IO_KeyUpCode(kA);
             IO_KeyDownCode(kA);
             IO_KeyUpCode(kA);
         },
         kA, kTapped, kIdle},
        {"a tap of left shift taps shift", [] {},
         [] {
             IO_KeyDownCode(kLeftShift);
             IO_KeyUpCode(kLeftShift);
         },
         kShift, kTapped, kIdle},
        {"up after a frame that saw it go down", [] { IO_KeyDownCode(kA); }, [] { IO_KeyUpCode(kA); }, kA,
         kWentUp, kIdle},
        {"repeated downs of a held key press it once", [] { IO_KeyDownCode(kA); },
         [] {
             IO_KeyDownCode(kA);
             IO_KeyDownCode(kA);
         },
         kA, kHeld, kHeld},
        {"up, then down again: both edges, held", [] { IO_KeyDownCode(kA); },
         [] {
             IO_KeyUpCode(kA);
             IO_KeyDownCode(kA);
         },
         kA, KeyBytes{true, true, true}, kHeld},
        {"another key's events leave this one alone", [] {}, [] { IO_KeyDownCode(kB); }, kA, kIdle, kIdle},
        {"left shift holds and presses shift", [] {}, [] { IO_KeyDownCode(kLeftShift); }, kShift, kWentDown,
         kHeld},
        {"right control holds and presses control", [] {}, [] { IO_KeyDownCode(kRightControl); }, kControl,
         kWentDown, kHeld},
        {"left alt let go releases alt", [] { IO_KeyDownCode(kLeftAlt); }, [] { IO_KeyUpCode(kLeftAlt); },
         kAlt, kWentUp, kIdle},
        {"shift stays held while the other shift is",
         [] {
             IO_KeyDownCode(kLeftShift);
             IO_KeyDownCode(kRightShift);
         },
         [] { IO_KeyUpCode(kLeftShift); }, kShift, KeyBytes{true, false, true}, kHeld},
    };
    for (const Case& c : cases) {
        FrameAfter(c.before, c.events);
        EXPECT_EQ(Key(c.code), c.frame) << c.what;
        IO_Update();
        EXPECT_EQ(Key(c.code), c.nextFrame) << c.what << " (next frame)";
    }
}

TEST_F(InputUpdateTest, TheLastAndCurrentKeyAndTheTypedTextArriveWithTheFrame) {
    IO_OnKeyDown('h', 43);
    IO_OnTextInput('h', 43, "h");
    IO_OnKeyUp('h', 43);
    IO_OnKeyDown(0xE9, 26);
    IO_OnTextInput(0xE9, 26, "\xc3\xa9");
    // Nothing shows before the frame takes it over.
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 0u);

    IO_Update();
    const int32_t e = IO_TranslateKey(0xE9, 26);
    EXPECT_EQ(IO_GetLastKey(), e);
    EXPECT_EQ(IO_GetCurrentKey(), e);
    EXPECT_EQ(IO_GetLastChar(), 0xE9u);
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xc3\xa9");

    // Held and unchanged in the next frame; letting go leaves no current key but the last one.
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), e);
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xc3\xa9");
    IO_OnKeyUp(0xE9, 26);
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), e);
}

TEST_F(InputUpdateTest, WhatAScriptAssignsSurvivesTheNextFrame) {
    IO_SetKeyboardString("ab");
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "ab");
    IO_OnTextInput('c', 54, "c"); // typing goes on from the assigned text
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "abc");

    IO_SetLastChar('q');
    IO_Update();
    EXPECT_EQ(IO_GetLastChar(), uint32_t('q'));

    // Assigning the last key while a key is held: the current key reads 0 from the next frame on.
    IO_KeyDownCode(kA);
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), kA);
    IO_SetLastKey(kB);
    IO_Update();
    EXPECT_EQ(IO_GetLastKey(), kB);
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    EXPECT_TRUE(IO_KeyDown(kA));
}

TEST_F(InputUpdateTest, AnAssignedKeyboardStringKeepsItsFirst1024Characters) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += i < 1024 ? "\xc3\xa9" : "x";
    IO_SetKeyboardString(text.c_str());
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), text.substr(0, 2048));
    EXPECT_EQ(g_IOPendingKeyboard.textLength, 1024);
}

// Device 0's buttons and wheel: the window's button numbers (8 and 9 the side buttons, 4 and 5 the
// wheel) arrive as input buttons 1 to 5.
TEST_F(InputUpdateTest, MouseButtonEventsBetweenFramesGiveThisFramesEdgesAndHeldButtons) {
    struct Case {
        const char* what;
        void (*before)();
        void (*events)();
        int32_t button;
        KeyBytes frame, nextFrame;
        int32_t current, last;
    } cases[] = {
        {"left down", [] {}, [] { IO_OnMouseButtonDown(1); }, 1, kWentDown, kHeld, 1, 1},
        {"left down and up before the frame: a tap shows both edges, not held", [] {},
         [] {
             IO_OnMouseButtonDown(1);
             IO_OnMouseButtonUp(1);
         },
         1, kTapped, kIdle, 0, 1},
        {"a tap of the right button while left is held", [] { IO_OnMouseButtonDown(1); },
         [] {
             IO_OnMouseButtonDown(2);
             IO_OnMouseButtonUp(2);
         },
         2, kTapped, kIdle, 0, 2},
        {"left held across frames stays held", [] { IO_OnMouseButtonDown(1); }, [] {}, 1, kHeld, kHeld, 1, 1},
        {"side button up after a frame that saw it go down", [] { IO_OnMouseButtonDown(9); },
         [] { IO_OnMouseButtonUp(9); }, 5, kWentUp, kIdle, 0, 5},
        {"right down leaves middle alone", [] {}, [] { IO_OnMouseButtonDown(2); }, 3, kIdle, kIdle, 2, 2},
    };
    for (const Case& c : cases) {
        FrameAfter(c.before, c.events);
        EXPECT_EQ(Button(c.button), c.frame) << c.what;
        EXPECT_EQ(IO_GetCurrentButton(0), c.current) << c.what;
        EXPECT_EQ(IO_GetLastButton(0), c.last) << c.what;
        IO_Update();
        EXPECT_EQ(Button(c.button), c.nextFrame) << c.what << " (next frame)";
    }
}

TEST_F(InputUpdateTest, WheelTurnsBetweenFramesAddUpForOneFrame) {
    IO_OnMouseButtonDown(4);
    IO_OnMouseButtonDown(4);
    IO_OnMouseButtonDown(5);
    IO_Update();
    EXPECT_TRUE(IO_MouseWheelUp(0));
    EXPECT_TRUE(IO_MouseWheelDown(0));
    EXPECT_EQ(IO_GetMouseWheelY(0), 1.0f);
    EXPECT_EQ(IO_GetMouseWheelX(0), 0.0f);
    EXPECT_FALSE(MouseCheckButton(-1, 0)); // a wheel turn holds no button

    IO_Update();
    EXPECT_FALSE(IO_MouseWheelUp(0));
    EXPECT_FALSE(IO_MouseWheelDown(0));
    EXPECT_EQ(IO_GetMouseWheelY(0), 0.0f);

    IO_OnMouseButtonDown(5);
    IO_Update();
    EXPECT_FALSE(IO_MouseWheelUp(0));
    EXPECT_TRUE(IO_MouseWheelDown(0));
    EXPECT_EQ(IO_GetMouseWheelY(0), -1.0f);
    // Devices the window does not feed, and devices outside 0 to 9, have no wheel.
    EXPECT_FALSE(IO_MouseWheelDown(1));
    EXPECT_FALSE(IO_MouseWheelDown(10));
    EXPECT_EQ(IO_GetMouseWheelY(-1), 0.0f);
}

// Clearing input forgets the current state as well as the pending one, and the next frame brings
// none of it back.
TEST_F(InputUpdateTest, ClearingForgetsWhatTheFrameShowsAndKeepsItForgotten) {
    IO_KeyDownCode(kA);
    IO_OnTextInput('a', 38, "a");
    IO_OnMouseButtonDown(1);
    IO_OnMouseButtonDown(4);
    IO_Update();
    ASSERT_TRUE(IO_KeyDown(kA));
    ASSERT_TRUE(MouseCheckButton(1, 0));

    IO_Clear();
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(Key(kA), kIdle) << frame;
        EXPECT_EQ(IO_GetCurrentKey(), 0) << frame;
        EXPECT_EQ(IO_GetLastKey(), 0) << frame;
        EXPECT_EQ(IO_GetLastChar(), 0u) << frame;
        EXPECT_STREQ(IO_GetKeyboardString(), "") << frame;
        EXPECT_EQ(Button(1), kIdle) << frame;
        EXPECT_EQ(IO_GetCurrentButton(0), 0) << frame;
        EXPECT_EQ(IO_GetLastButton(0), 0) << frame;
        EXPECT_FALSE(IO_MouseWheelUp(0)) << frame;
        IO_Update();
    }
}

TEST(InputQueries, CodesOutsideTheTableAreNeverDownPressedOrReleased) {
    for (int32_t code : {-1, 256, 1000}) {
        EXPECT_FALSE(IO_KeyDown(code)) << code;
        EXPECT_FALSE(IO_KeyPressed(code)) << code;
        EXPECT_FALSE(IO_KeyReleased(code)) << code;
    }
}

} // namespace io_input_update_test
