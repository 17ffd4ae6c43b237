/*
 * Lets scripts tune and read the gesture settings, which live in the shared g_GestureSettings.
 * Small templates take the field as a member pointer, so each table row gets its own plain
 * function without a handwritten body. Times pass through a conversion in both directions, amounts
 * are stored as given, and one table lists all the routines for registration.
 */
#include "Files/Function/Function_Gesture.h"

#include <cmath>

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/Gesture.h"
#include "Files/Value/RValue.h"

namespace {

using TimeSetting = int64_t GestureSettings::*;
using AmountSetting = double GestureSettings::*;

template <TimeSetting Field> void F_SetTime(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    // A script's 0.25 seconds is stored as 250000; F_GetTime divides by 1e6 and gives 0.25 back.
    g_GestureSettings.*Field = Gesture_SecondsToMicros(QxGetReal(args, 0));
}

template <AmountSetting Field> void F_SetAmount(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    g_GestureSettings.*Field = QxGetReal(args, 0);
}

void F_GestureTapCount(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    // Kept as a yes/no flag despite the name, so the number itself is not stored.
    g_GestureSettings.tapCount = QxGetBool(args, 0);
}

template <TimeSetting Field> void F_GetTime(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(g_GestureSettings.*Field) / 1e6);
}

template <AmountSetting Field> void F_GetAmount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_GestureSettings.*Field);
}

// Each row pairs a name and argument count with its routine. The field must match the template:
// time fields are int64_t and amounts double, so a mix-up does not compile.
constexpr BuiltinRoutineRow kGestureRows[] = {
    {{"gesture_drag_time", 1}, F_SetTime<&GestureSettings::dragTime>},
    {{"gesture_drag_distance", 1}, F_SetAmount<&GestureSettings::dragDistance>},
    {{"gesture_flick_speed", 1}, F_SetAmount<&GestureSettings::flickSpeed>},
    {{"gesture_double_tap_time", 1}, F_SetTime<&GestureSettings::doubleTapTime>},
    {{"gesture_double_tap_distance", 1}, F_SetAmount<&GestureSettings::doubleTapDistance>},
    {{"gesture_pinch_distance", 1}, F_SetAmount<&GestureSettings::pinchDistance>},
    {{"gesture_pinch_angle_towards", 1}, F_SetAmount<&GestureSettings::pinchAngleTowards>},
    {{"gesture_pinch_angle_away", 1}, F_SetAmount<&GestureSettings::pinchAngleAway>},
    {{"gesture_rotate_time", 1}, F_SetTime<&GestureSettings::rotateTime>},
    {{"gesture_rotate_angle", 1}, F_SetAmount<&GestureSettings::rotateAngle>},
    {{"gesture_tap_count", 1}, F_GestureTapCount},
    {{"gesture_get_drag_time", 0}, F_GetTime<&GestureSettings::dragTime>},
    {{"gesture_get_drag_distance", 0}, F_GetAmount<&GestureSettings::dragDistance>},
    {{"gesture_get_flick_speed", 0}, F_GetAmount<&GestureSettings::flickSpeed>},
    {{"gesture_get_double_tap_time", 0}, F_GetTime<&GestureSettings::doubleTapTime>},
    {{"gesture_get_double_tap_distance", 0}, F_GetAmount<&GestureSettings::doubleTapDistance>},
    {{"gesture_get_pinch_distance", 0}, F_GetAmount<&GestureSettings::pinchDistance>},
    {{"gesture_get_pinch_angle_towards", 0}, F_GetAmount<&GestureSettings::pinchAngleTowards>},
    {{"gesture_get_pinch_angle_away", 0}, F_GetAmount<&GestureSettings::pinchAngleAway>},
    {{"gesture_get_rotate_time", 0}, F_GetTime<&GestureSettings::rotateTime>},
    {{"gesture_get_rotate_angle", 0}, F_GetAmount<&GestureSettings::rotateAngle>},
};

} // namespace

int64_t Gesture_SecondsToMicros(double seconds) {
    const double micros = seconds * 1e6;
    // NaN fails both limit comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(micros)) return 0;
    // As a double this limit rounds up to 2^63, one past INT64_MAX, so >= is needed to keep 2^63
    // itself from the cast.
    if (micros >= 9223372036854775807.0) return INT64_MAX;
    if (micros <= -9223372036854775808.0) return INT64_MIN;
    // The cast drops the fraction towards zero: 1.5 becomes 1 and -1.5 becomes -1.
    return int64_t(micros);
}

void Function_Gesture_Register() {
    Function_AddRoutineRows(kGestureRows);
}
