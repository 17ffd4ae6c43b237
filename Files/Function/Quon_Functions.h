// The questions a game asks about the machine it runs on: the os_* and browser_* builtin variables,
// and the per-frame pause event that a focus loss raises.
#pragma once

// Registers os_type, os_device, os_version, os_browser, browser_width and browser_height (read-only)
// after the global builtin variables.
void OS_Variables_Register();

// Once per frame, in the frame's input phase. A pause request (the window lost the input focus to
// another window; taken with Platform_TakeFocusLost) marks this frame as paused, announced with
// "Pause event has been registered for this frame"; the next frame without a request is unpaused
// again, announced with "Pause event has been unregistered".
void OS_UpdatePauseEvent();
// True during a frame that OS_UpdatePauseEvent marked as paused (what os_is_paused answers).
bool OS_IsPausedThisFrame();
