// The Misc group of builtins, registered as one run: the event, debug, alarm, variable (with deep copies),
// collector, date, game-speed and extension families, each in its own module.
#pragma once

// Registers the group's builtins in their fixed order (a builtin's index is its place).
void Function_Misc_Register();
