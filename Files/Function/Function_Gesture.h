// The gesture builtins: eleven setters of the recognisers' settings (times in seconds, kept in
// microseconds) and ten getters (times in seconds again). They fill the gesture places of the
// Interaction family's table.
#pragma once

#include <cstdint>

// Registers the 21 builtins in their fixed order: the setters, then the getters.
void Function_Gesture_Register();

// Seconds to the settings' microseconds: truncated, saturating at the int64 range, NaN as 0.
int64_t Gesture_SecondsToMicros(double seconds);
