// The gesture builtins: the settings they store (times in microseconds), what the getters give back
// (seconds), the defaults, and times no clock can hold.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_Gesture.h"
#include "Files/IO/Gesture.h"
#include "support/BuiltinCall.h"
#include "support/RegisteredBuiltins.h"
#include "support/ValueMakers.h"

namespace function_gesture_test {

namespace {

// Calls the gesture builtins by their script names and checks both what a script reads back and
// what g_GestureSettings holds. A setter turns its argument into a stored field, with times going
// from seconds to whole microseconds, and the matching getter turns the field back. The settings
// are global, so the fixture resets them with Gesture_FreeAll around each test, and the defaults
// test depends on that reset.
RValue Call(const char* name, std::vector<RValue> args = {}) {
    return CallRegistered(Function_Gesture_Register, "gesture_drag_time", name, std::move(args));
}

class GestureBuiltinsTest : public ::testing::Test {
protected:
    // Resetting before the test as well as after it keeps settings changed elsewhere in the same
    // process from reaching the defaults check.
    void SetUp() override { Gesture_FreeAll(); }
    void TearDown() override { Gesture_FreeAll(); }
};

TEST_F(GestureBuiltinsTest, TheGettersStartAtTheDefaults) {
    const struct {
        const char* getter;
        double value;
    } cases[] = {
        {"gesture_get_drag_time", 0.16},          {"gesture_get_drag_distance", 0.1},
        {"gesture_get_flick_speed", 2.0},         {"gesture_get_double_tap_time", 0.1},
        {"gesture_get_double_tap_distance", 0.1}, {"gesture_get_pinch_distance", 0.1},
        {"gesture_get_pinch_angle_towards", 45},  {"gesture_get_pinch_angle_away", 45},
        {"gesture_get_rotate_time", 0.16},        {"gesture_get_rotate_angle", 5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(TakeReal(Call(c.getter)), c.value) << c.getter;
    // Tap counting is read straight from the settings; the table above covers the settings that
    // are read through a getter.
    EXPECT_TRUE(g_GestureSettings.tapCount);
}

TEST_F(GestureBuiltinsTest, SettersStoreTimesInMicrosecondsAndGettersGiveSeconds) {
    const struct {
        const char* setter;
        const char* getter;
        double value;
        int64_t GestureSettings::*time; // null: stored as given
        // Exactly one of the two member pointers is set in each row, and the loop picks its check
        // by testing time for null.
        double GestureSettings::*amount;
    } cases[] = {
        {"gesture_drag_time", "gesture_get_drag_time", 0.3, &GestureSettings::dragTime, nullptr},
        {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.25, &GestureSettings::doubleTapTime,
         nullptr},
        {"gesture_rotate_time", "gesture_get_rotate_time", 1.5, &GestureSettings::rotateTime, nullptr},
        {"gesture_drag_distance", "gesture_get_drag_distance", 0.5, nullptr, &GestureSettings::dragDistance},
        {"gesture_flick_speed", "gesture_get_flick_speed", 7, nullptr, &GestureSettings::flickSpeed},
        {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.2, nullptr,
         &GestureSettings::doubleTapDistance},
        {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.3, nullptr,
         &GestureSettings::pinchDistance},
        {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30, nullptr,
         &GestureSettings::pinchAngleTowards},
        {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60, nullptr,
         &GestureSettings::pinchAngleAway},
        {"gesture_rotate_angle", "gesture_get_rotate_angle", 12, nullptr, &GestureSettings::rotateAngle},
    };
    for (const auto& c : cases) {
        RValue set = Call(c.setter, {Real(c.value)});
        EXPECT_EQ(RValue_Kind(&set), VALUE_UNDEFINED) << c.setter;
        if (c.time != nullptr) {
            // lround gives the whole count to expect: 1.5 seconds must be stored as 1500000.
            EXPECT_EQ(g_GestureSettings.*c.time, int64_t(std::lround(c.value * 1e6))) << c.setter;
        } else {
            // Distances, speeds and angles pass through without conversion, so the stored double
            // must match exactly.
            EXPECT_EQ(g_GestureSettings.*c.amount, c.value) << c.setter;
        }
        // A time has been through a microsecond count and back, so the comparison allows the last
        // few bits to differ.
        EXPECT_DOUBLE_EQ(TakeReal(Call(c.getter)), c.value) << c.getter;
        // A call without its argument changes nothing.
        Call(c.setter, {});
        EXPECT_DOUBLE_EQ(TakeReal(Call(c.getter)), c.value) << c.setter;
    }
    // Game end puts every setting back.
    Gesture_FreeAll();
    // One time and one plain amount, both changed by the loop above, stand for the rest of the
    // settings.
    EXPECT_DOUBLE_EQ(TakeReal(Call("gesture_get_drag_time")), 0.16);
    EXPECT_DOUBLE_EQ(TakeReal(Call("gesture_get_rotate_angle")), 5);
}

TEST_F(GestureBuiltinsTest, TapCountingSwitchesBothWays) {
    // The default is on, so starting with false makes the first call change something; a setter
    // that did nothing would fail at once.
    for (bool on : {false, true, false}) {
        Call("gesture_tap_count", {Bool(on)});
        EXPECT_EQ(g_GestureSettings.tapCount, on);
    }
}

// Seconds a script hands over that no microsecond count holds become the nearest count there is;
// NaN becomes 0. Ordinary times, however small, are truncated as they are.
TEST_F(GestureBuiltinsTest, TimesBeyondTheClocksRangeSaturate) {
    // 0.0000009 seconds is 0.9 microseconds and truncates to 0, while 0.000001 is exactly the
    // smallest count, 1. Both infinities and ±1e300 lie outside int64_t and end at its limits.
    const struct {
        double seconds;
        int64_t micros;
    } cases[] = {
        {0.3, 300000},         {0.0, 0},
        {0.000001, 1},         {0.0000009, 0},
        {-0.5, -500000},       {NAN, 0},
        {INFINITY, INT64_MAX}, {-INFINITY, INT64_MIN},
        {1e300, INT64_MAX},    {-1e300, INT64_MIN},
    };
    for (const auto& c : cases) {
        // The conversion is checked by itself and then through a setter, so a setter that
        // converted in some other way would show up.
        EXPECT_EQ(Gesture_SecondsToMicros(c.seconds), c.micros) << c.seconds;
        Call("gesture_double_tap_time", {Real(c.seconds)});
        EXPECT_EQ(g_GestureSettings.doubleTapTime, c.micros) << c.seconds;
    }
}

} // namespace

} // namespace function_gesture_test
