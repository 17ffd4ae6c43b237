/*
 * Loads a private copy of the input as a font, then requests its first glyphs by code in two
 * passes, plain and SDF, counting usable results.
 */
#include "fuzz/FontFuzzInput.h"

#include <climits>
#include <cstring>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Enough glyphs to reach past the space and the first charmap codes without rendering a whole font.
constexpr int32_t kGlyphsTried = 48;

} // namespace

size_t FontFuzz_OneInput(const uint8_t* data, size_t size) {
    // The length is cast to int32_t for the loader, so larger sizes stop here.
    if (size >= size_t(INT32_MAX)) return 0;
    auto* bytes = static_cast<uint8_t*>(QX_MALLOC(size > 0 ? size : 1));
    if (size > 0) std::memcpy(bytes, data, size);
    CFontMV font;
    font.size = 16.0f;
    font.antialias = 3;
    size_t resident = 0;
    if (!font.LoadFreeTypeBytes(bytes, int32_t(size), "fuzz")) return 0;
    for (const bool sdf : {false, true}) {
        font.EnableSDF(sdf);
        for (int32_t i = 0; i < font.glyphCount && i < kGlyphsTried; ++i) {
            const FontGlyph* g = font.GetGlyph(font.glyphs[i]->code, true);
            // A glyph can count once per pass, so the result is at most 2 x 48 = 96.
            if (g != nullptr && g->w > 0 && !(g->x == -1 && g->y == -1)) ++resident;
        }
    }
    return resident;
}
