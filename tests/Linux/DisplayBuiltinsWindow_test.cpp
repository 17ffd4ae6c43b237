// The window builtins against a real X11 window on a private Xvfb: the caption as the server has it
// (xprop), the size that a full-screen window keeps and a windowed one takes (xwininfo) with the
// display reset it queues, and the mouse lock with the next frame's motion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_Display.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Value/Code_String.h"
#include "X11WindowFixture.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RegisteredBuiltins.h"

namespace display_builtins_window_test {

namespace {

// Value makers of its own: the X11 headers' Bool macro would rename the shared ones.
RValue WindowReal(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}
RValue WindowText(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    QxSetString(&v, text);
    return v;
}

class DisplayBuiltinsWindowTest : public X11WindowTest {
protected:
    void SetUp() override {
        X11WindowTest::SetUp();
        m_pacing = g_FramePacing;
        g_FramePacing.displayResetCountdown = 0;
    }
    void TearDown() override {
        IO_SetMouseLocked(false);
        g_MouseLockState = IOMouseLockState{};
        g_FramePacing = m_pacing;
        X11WindowTest::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        CaptureStdout quiet; // full-screen switches print a line
        return CallRegistered(Function_Display_Register, "display_get_width", name, std::move(args));
    }
    std::string Info() {
        XSync(g_X11.display, False);
        return Run("xwininfo -id " + WindowId(g_X11.window));
    }

    FramePacingState m_pacing{};
};

TEST_F(DisplayBuiltinsWindowTest, TheCaptionReachesTheServer) {
    Create(200, 100, 0, "First");
    Call("window_set_caption", {WindowText("Zed")});
    EXPECT_EQ(TakeText(Call("window_get_caption", {})), "Zed");
    XSync(g_X11.display, False);
    const std::string name = Run("xprop -id " + WindowId(g_X11.window) + " WM_NAME");
    EXPECT_NE(name.find("WM_NAME(STRING) = \"Zed\""), std::string::npos) << name;
}

TEST_F(DisplayBuiltinsWindowTest, AFullScreenWindowKeepsItsSizeAndANewSizeQueuesAReset) {
    Create(200, 100, 0, "Sized");
    ASSERT_NE(Info().find("Width: 200\n"), std::string::npos);

    Call("window_set_fullscreen", {WindowReal(1)});
    ASSERT_EQ(TakeReal(Call("window_get_fullscreen", {})), 1.0);
    Call("window_set_size", {WindowReal(300), WindowReal(150)});
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 0);
    EXPECT_EQ(g_NewWindowWidth, -1);

    Call("window_set_fullscreen", {WindowReal(0)});
    Call("window_set_size", {WindowReal(200), WindowReal(100)});
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 0) << "the same size asks for no reset";

    Call("window_set_size", {WindowReal(300), WindowReal(150)});
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 1);
    EXPECT_EQ(g_NewWindowWidth, 300);
    EXPECT_EQ(g_NewWindowHeight, 150);
    const std::string info = Info();
    EXPECT_NE(info.find("Width: 300\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 150\n"), std::string::npos) << info;
}

TEST_F(DisplayBuiltinsWindowTest, ALockedMouseReadsBackTrueAndTheNextFrameHasNoMotion) {
    Create(200, 100, 0, "Locked");
    RValue before = Call("window_mouse_get_locked", {});
    EXPECT_EQ(RValue_Kind(&before), VALUE_BOOL);
    EXPECT_EQ(before.val, 0.0);

    Call("window_mouse_set_locked", {WindowReal(1)});
    RValue locked = Call("window_mouse_get_locked", {});
    EXPECT_EQ(RValue_Kind(&locked), VALUE_BOOL);
    EXPECT_EQ(locked.val, 1.0);
    // The pointer is far from the centre, yet the frame after the switch reports no motion.
    g_MousePosX = 190;
    g_MousePosY = 95;
    IO_Update();
    EXPECT_EQ(TakeReal(Call("window_mouse_get_delta_x", {})), 0.0);
    EXPECT_EQ(TakeReal(Call("window_mouse_get_delta_y", {})), 0.0);
}

} // namespace

} // namespace display_builtins_window_test
