// The dbg_ builtins: scripts build debug views, sections and controls (Files/Debug/DebugView.h) bound
// to debug references made with ref_create, and ask whether the overlay takes the mouse or keyboard.
// Registered in the graphics family, just after ref_create. Main thread only.
#pragma once

#include <cstdint>

// Registers the 23 builtins in their fixed order (dbg_color and dbg_colour share one routine).
void Function_DebugViews_Register();

// The number the next "@@DbgRef%d@@" global of dbg_button and dbg_sprite_button takes (0 first).
int32_t Function_DebugViews_NextCallableNumber();
