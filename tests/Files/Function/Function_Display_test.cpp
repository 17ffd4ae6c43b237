// The display and window builtins without a window: the frame-timing and drawing switches they store
// for the frame pacing, the vector anti-aliasing levels, the window features this platform does not
// have, and the requests that need a window being skipped without one.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_Display.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Sprite/Vector_Data.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_display_test {

namespace {

// Calls the display, window and vector anti-aliasing builtins by name and checks them through
// their getters or through the globals they write. These settings live in state shared by the
// whole program, so SetUp saves the pacing values, restarts frame pacing and resets the window,
// and TearDown undoes what a test changed. Within a test the calls often build on each other: a
// refused value is recognised by the previous one still being there, so the order of rows in the
// tables matters.
class DisplayBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The whole structure is copied, and this has to come before FramePacing_Start overwrites
        // it.
        m_pacing = g_FramePacing;
        m_sleepMargin = g_SleepMargin;
        m_fps = g_GameState.fps;
        FramePacing_Start();
        Window_ResetState();
    }
    void TearDown() override {
        g_FramePacing = m_pacing;
        g_SleepMargin = m_sleepMargin;
        g_GameState.fps = m_fps;
        // The anti-aliasing state is not saved; it goes back to fixed values, both switches off
        // and both levels 1. The test of the switches relies on finding them off.
        Vector_SetSWFAntiAlias(false);
        Vector_SetSVGAntiAlias(false);
        Vector_SetSWFAntiAliasLevel(1.0f);
        Vector_SetSVGAntiAliasLevel(1.0f);
        Window_ResetState();
        ErrorStateFixture::TearDown();
    }
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Display_Register, "display_get_width", name, std::move(args));
    }
    // These builtins have a registration function of their own, hence a helper beside Call.
    static RValue CallAa(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Display_RegisterVectorAntialiasing, "draw_enable_swf_aa", name,
                              std::move(args));
    }
    static double Real1(const char* name, std::vector<RValue> args = {}) {
        return TakeReal(Call(name, std::move(args)));
    }

    FramePacingState m_pacing{};
    int32_t m_sleepMargin = 0;
    // Takes its type from the field, so saving and restoring stay exact if that type changes.
    decltype(g_GameState.fps) m_fps{};
};

TEST_F(DisplayBuiltinsTest, TheWindowsSizeIsItsClientAreaNotTheBackBuffer) {
    // A window the user resized reports its new client size before (or without) a display reset that
    // would bring the back buffer to it; before any client size is known, the back buffer's.
    const int32_t clientW = Window_GetClientWidth(), clientH = Window_GetClientHeight();
    struct Case {
        int32_t deviceW, deviceH, clientW, clientH;
        double width, height;
    };
    // Against a 640 by 480 device, the first three rows have a larger, a smaller and an equal
    // client area, and the client size is the answer. The last row has no client size, 0 by 0, and
    // falls back to 640 by 480.
    for (const Case c : {Case{640, 480, 800, 600, 800, 600},
                         {640, 480, 320, 200, 320, 200},
                         {640, 480, 640, 480, 640, 480},
                         {640, 480, 0, 0, 640, 480}}) {
        Window_SetDeviceSize(c.deviceW, c.deviceH);
        Window_SetClientSize(c.clientW, c.clientH);
        EXPECT_EQ(Real1("window_get_width"), c.width) << c.clientW;
        EXPECT_EQ(Real1("window_get_height"), c.height) << c.clientH;
    }
    // Puts back the size found on entry, so the table's last row is not what remains.
    Window_SetClientSize(clientW, clientH);
}

TEST_F(DisplayBuiltinsTest, TheTimingMethodTakesOnlyItsThreeValues) {
    EXPECT_EQ(Real1("display_get_timing_method"), 1.0) << "at start";
    struct Case {
        double set;
        double expected;
    };
    // Each row starts from what the row before left. 3 is refused and 1 stays, 2 is stored, -1
    // leaves 2, 0 is stored, 1e12 leaves 0, and 1 is stored. 1e12 does not fit in 32 bits, so a
    // conversion must not turn it into an accepted value.
    for (const Case c : {Case{3, 1}, {2, 2}, {-1, 2}, {0, 0}, {1e12, 0}, {1, 1}}) {
        RValue none = Call("display_set_timing_method", {Real(c.set)});
        EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
        EXPECT_EQ(Real1("display_get_timing_method"), c.expected) << c.set;
    }
    EXPECT_EQ(g_FramePacing.timingMethod, 1);

    // The fraction is cut off, not rounded: 3.9 becomes 3.
    Call("display_set_sleep_margin", {Real(3.9)});
    EXPECT_EQ(Real1("display_get_sleep_margin"), 3.0);
    EXPECT_EQ(g_SleepMargin, 3);

    // The switch takes a bool as well as a number.
    Call("draw_enable_drawevent", {Bool(false)});
    EXPECT_FALSE(g_FramePacing.drawEventsEnabled);
    Call("draw_enable_drawevent", {Real(1)});
    EXPECT_TRUE(g_FramePacing.drawEventsEnabled);
}

TEST_F(DisplayBuiltinsTest, AntialiasingLevelsAreClampedToZeroToOne) {
    struct Case {
        double set;
        double expected;
    };
    // 1.5 comes down to 1 and -1 up to 0. NaN is listed because it compares false with both bounds
    // and could slip past a plain range check; it has to read back as 0. The expected levels are
    // exact in binary floating point, so no tolerance is needed.
    const Case cases[] = {
        {1.5, 1}, {-1, 0}, {0.25, 0.25}, {0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    // The first pair is spelled out because a braced list alone gives the loop no element type to
    // deduce.
    for (const auto& [setter, getter] : {std::pair{"draw_set_svg_aa_level", "draw_get_svg_aa_level"},
                                         {"draw_set_swf_aa_level", "draw_get_swf_aa_level"}}) {
        for (const Case& c : cases) {
            RValue none = CallAa(setter, {Real(c.set)});
            EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
            EXPECT_EQ(TakeReal(CallAa(getter, {})), c.expected) << setter << " " << c.set;
        }
    }
    // Only the SVG switch is turned on at first, so a flag shared by the two kinds would show up
    // in the next check.
    CallAa("draw_enable_svg_aa", {Bool(true)});
    EXPECT_TRUE(Vector_GetSVGAntiAlias());
    EXPECT_FALSE(Vector_GetSWFAntiAlias()) << "the two kinds have their own switches";
    CallAa("draw_enable_swf_aa", {Real(1)});
    EXPECT_TRUE(Vector_GetSWFAntiAlias());
}

TEST_F(DisplayBuiltinsTest, FeaturesTheWindowLacksAnswerTheirFixedValues) {
    struct Case {
        const char* setter;
        const char* getter;
        double expected;
    };
    // The getter must give the same answer after true and after false: 1 for visible and
    // showborder, 0 for the others.
    const Case cases[] = {
        {"window_set_stayontop", "window_get_stayontop", 0},
        {"window_set_showicons", "window_get_showicons", 0},
        {"window_set_sizeable", "window_get_sizeable", 0},
        {"window_set_visible", "window_get_visible", 1},
        {"window_enable_borderless_fullscreen", "window_get_borderless_fullscreen", 0},
        {"window_set_showborder", "window_get_showborder", 1},
    };
    for (const Case& c : cases) {
        for (bool on : {true, false}) {
            // No captured error means the setter accepts the call quietly, so a script written for
            // another platform keeps running.
            EXPECT_EQ(CaptureScriptError([&] {
                          RValue none = Call(c.setter, {Bool(on)});
                          RValue_Free(&none);
                      }),
                      std::nullopt)
                << c.setter;
            EXPECT_EQ(Real1(c.getter), c.expected) << c.getter << " after " << on;
        }
    }
    EXPECT_EQ(Real1("display_set_ui_visibility", {Real(7)}), 0.0);
    EXPECT_EQ(Real1("display_set_windows_alternate_sync", {Real(1)}), 0.0);
    EXPECT_EQ(Real1("display_get_orientation"), 0.0);

    RValue rects = Call("window_get_visible_rects", {Real(0), Real(0), Real(100), Real(100)});
    // The kind must be known to be an array before pArray is read. The answer is an array of
    // length 0, not undefined, so a script can loop over it.
    ASSERT_EQ(RValue_Kind(&rects), VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(rects.pArray), 0);
    RValue_Free(&rects);

    RValue minimised = Call("window_minimise", {});
    EXPECT_EQ(RValue_Kind(&minimised), VALUE_UNDEFINED);
}

TEST_F(DisplayBuiltinsTest, StoredWindowSettingsReadBackAndBadCursorsAreIgnored) {
    // Set under one spelling and read under the other, which shows that both use the same stored
    // colour.
    Call("window_set_colour", {Real(0x123456)});
    EXPECT_EQ(Real1("window_get_color"), double(0x123456));
    // Again each row builds on the last: -5 is stored, 1 and -23 are refused and leave -5, then
    // -22 and 0 are stored. The accepted values -22 and 0 sit right beside the refused ones, so
    // both ends of the range are tested.
    for (const auto& [set, expected] :
         {std::pair{-5.0, -5.0}, {1.0, -5.0}, {-23.0, -5.0}, {-22.0, -22.0}, {0.0, 0.0}}) {
        Call("window_set_cursor", {Real(set)});
        EXPECT_EQ(Real1("window_get_cursor"), expected) << set;
    }
    Call("window_set_caption", {Str("Zed")});
    EXPECT_EQ(TakeText(Call("window_get_caption", {})), "Zed");

    // A display reset waits for the next frame.
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 0);
    // The call only moves the countdown from 0 to 1; the reset itself is not done here.
    Call("display_reset", {Real(0), Bool(true)});
    EXPECT_EQ(g_FramePacing.displayResetCountdown, 1);

    // Without a window the pointer requests do nothing and raise nothing.
    ASSERT_FALSE(Platform_HasWindow());
    // -9 is a negative position and 1e10 is too large for 32 bits, so the call must cope with both
    // without an error.
    EXPECT_EQ(CaptureScriptError([] {
                  RValue a = Call("window_mouse_set", {Real(5), Real(5)});
                  RValue b = Call("display_mouse_set", {Real(-9), Real(1e10)});
                  RValue_Free(&a);
                  RValue_Free(&b);
              }),
              std::nullopt);
    EXPECT_EQ(Real1("display_mouse_get_x"), 0.0);
}

} // namespace

} // namespace function_display_test
