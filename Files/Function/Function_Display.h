// The display and window builtins: the display's size, refresh rate and pointer, the game window's
// caption, size, position, full screen, cursor, colour, mouse position and lock over the window layer
// (Platform/PlatformWindow.h), and the frame-timing and drawing switches other parts read: the timing
// method and draw-event switch of the frame pacing, the sleep margin, the pending display reset and
// the vector sprites' anti-aliasing settings.
//
// Several builtins accept their arguments and do nothing, because this platform's window has no such
// feature (always on top, icons, sizeable, visibility, the per-view mouse setters); their getters
// answer the fixed value. Nothing here fails except through the argument accessors. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// aa, vsync: the vertical-sync request is recorded, and the next frame resets the display (every
// surface freed, the back buffer made again).
void F_DisplayReset(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// w, h: nothing while full screen; a size other than the current one also sets the pending display
// reset.
void F_WindowSetSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Registered under both spellings: iconifies the window; the result is undefined.
void F_WindowMinimise(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the display and window builtins in their fixed order (67 places).
void Function_Display_Register();
// Registers the six vector anti-aliasing builtins in their fixed order.
void Function_Display_RegisterVectorAntialiasing();
