// The video builtins (open, draw, pause and query a video). Video playback is not part of this runner
// yet, so each builtin holds its index already and raises "<name> :: not available yet" when called
// (F_NotAvailableYet).
#pragma once

#include <cstdint>

constexpr int32_t kVideoBuiltinCount = 14;

// Registers the video builtins in their fixed order, as one run of the Quon family.
void Video_Functions_Register();
