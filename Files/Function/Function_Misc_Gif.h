// The GIF writer's builtins (gif_open, gif_add_surface, gif_save, gif_save_buffer), part of the Misc
// family. The writer is not part of this runner yet, so each builtin holds its index already and raises
// "<name> :: not available yet" when called (F_NotAvailableYet).
#pragma once

#include <cstdint>

constexpr int32_t kGifBuiltinCount = 4;

// Registers the GIF builtins in their fixed order, as one run of the Misc family.
void Function_Gif_Register();
