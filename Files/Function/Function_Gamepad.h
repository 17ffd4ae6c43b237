// The "Gamepad" builtin family: scripts query the 32 gamepad slots (Files/IO/Gamepad_Class.h), tune
// their button threshold and axis dead zone, and manage gamepad mappings (Files/IO/Gamepad_Mapping.h).
#pragma once

#include <cstdint>

// Gamepad_ButtonToIndex and Gamepad_AxisToIndex, the constants' device slots, live with the devices.
#include "Files/IO/Gamepad_Class.h"

// Registers the 30 gamepad builtins in their fixed order, then builds the hardware mapping list.
void Function_Gamepad_Register();
