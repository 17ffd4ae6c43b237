// The video builtins (open, draw, pause and query a video), over the process-wide video state of
// Files/Sound/Video_Main.h.
#pragma once

#include <cstdint>

constexpr int32_t kVideoBuiltinCount = 14;

// Registers the video builtins in their fixed order, as one run of the Quon family.
void Video_Functions_Register();
