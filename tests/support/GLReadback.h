// Reading back what the renderer drew, for the pixel tests.
#pragma once

#include <cstdint>
#include <vector>

// Sends the batch, waits for GL, and reads width x height pixels from (0, 0) of the bound
// framebuffer as 32-bit RGBA words (red in the low byte), in GL's row order (the framebuffer's row
// 0 first). Alpha is forced to 0xFF, so pixels compare by colour whatever the target keeps in alpha.
std::vector<uint32_t> GL_ReadOpaquePixels(int width, int height);
