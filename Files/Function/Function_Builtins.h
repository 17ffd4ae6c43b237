// Steps of the builtin library in the runner's start-up.
#pragma once

// Runner initialisation's hook for the builtin library; it has nothing to prepare on this platform.
void Builtins_InitHook();
