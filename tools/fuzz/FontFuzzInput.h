// One input of the font-file fuzz target, shared with the replay program: the bytes are loaded as a
// TrueType/OpenType file the way font_add loads one, the glyphs of the first codes are made resident
// in the glyph cache (plain, then as signed distance fields), and the font is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of glyph renderings with pixels that became resident.
size_t FontFuzz_OneInput(const uint8_t* data, size_t size);
