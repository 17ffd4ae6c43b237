// Fonts: the texture page size given to fonts loaded while the game runs.
#pragma once

#include <cstdint>

// Texture page size (pixels) for fonts loaded at run time; 1,024 until a script changes it.
extern int32_t g_FontTexturePageSize;
