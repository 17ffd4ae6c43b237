// The "Gamepad" builtin family: scripts query the 32 gamepad slots (Files/IO/Gamepad_Class.h), tune
// their button threshold and axis dead zone, and manage gamepad mappings (Files/IO/Gamepad_Mapping.h).
#pragma once

#include <cstdint>

// The standard button constants 32769..32784 and 32799..32810 as the device's button slots 0..15 and
// 16..27; any other value (a raw slot or an axis half) unchanged.
int32_t Gamepad_ButtonToIndex(int32_t button);
// The standard axis constants 32785..32788 as axis slots 0..3; any other value unchanged.
int32_t Gamepad_AxisToIndex(int32_t axis);

// Registers the 30 gamepad builtins in their fixed order, then builds the hardware mapping list.
void Function_Gamepad_Register();
