// The built-in default font: made from the generated PNG and glyph table on first use.
#include <algorithm>
#include <cstring>

#include "Files/Font/Font_BuiltinData.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

// Eleven fields of two bytes each, as Build writes them.
constexpr uint32_t kPageEntryBytes = 22;
CFontMV* s_builtin = nullptr;

// Stores the low 16 bits, low byte first: 300 becomes 44, 1.
void Put16(uint8_t* at, int32_t v) {
    at[0] = uint8_t(v & 0xFF);
    at[1] = uint8_t((v >> 8) & 0xFF);
}

CFontMV* Build() {
    // The texture takes the copy.
    auto* png = static_cast<uint8_t*>(QX_MALLOC(g_BuiltinFontPngSize));
    memcpy(png, g_BuiltinFontPng, g_BuiltinFontPngSize);
    const int32_t texture = GR_Texture_CreateFromImageData(png, g_BuiltinFontPngSize);
    const TextureEntry* entry = GR_Texture_GetEntry(texture);
    // Without an entry the copy is released here and null returned, so s_builtin stays null and
    // the next Font_GetBuiltin tries again.
    if (entry == nullptr) {
        QX_FREE(png);
        return nullptr;
    }
    auto* font = new CFontMV();
    font->imageTexture = texture;
    const int32_t width = entry->width, height = entry->height;
    // A page entry covering the whole texture: source and target (0, 0, width, height).
    font->ownPageEntry = new uint8_t[kPageEntryBytes]();
    // A 256 by 128 texture with index 5 gives 0, 0, 256, 128, 0, 0, 256, 128, 256, 128, 5.
    const int32_t fields[11] = {0, 0, width, height, 0, 0, width, height, width, height, texture};
    for (int i = 0; i < 11; ++i) Put16(font->ownPageEntry + 2 * i, fields[i]);
    GR_Texture_RegisterPageEntry(font->ownPageEntry);
    font->pageEntry = font->ownPageEntry;
    font->imageWidth = width;
    font->imageHeight = height;

    font->name = QxStrDup("Roboto Mono");
    font->size = 11.0f;
    font->bold = 1;
    font->italic = 0;
    font->charset = 1;
    font->antialias = 2;
    font->first = 32;
    font->last = 127;
    // Sized once, before pointers are taken: glyphs points into this storage, so growing it later
    // would leave them dangling. The zero fill covers fields the loop doesn't set, such as yoffset
    // and kerningCount.
    font->glyphStorage.assign(size_t(kBuiltinFontGlyphCount) * sizeof(FontGlyph), 0);
    auto* records = reinterpret_cast<FontGlyph*>(font->glyphStorage.data());
    font->glyphs = new const FontGlyph*[kBuiltinFontGlyphCount];
    for (int32_t i = 0; i < kBuiltinFontGlyphCount; ++i) {
        const BuiltinGlyph& b = g_BuiltinFontGlyphs[i];
        FontGlyph& g = records[i];
        g.code = uint16_t(b.code);
        g.x = b.x;
        g.y = b.y;
        g.w = b.w;
        g.h = b.h;
        g.shift = b.shift;
        g.offset = b.offset;
        font->glyphs[i] = &records[i];
        // The tallest glyph sets the line height: heights 9, 14, 11 raise it to at least 14.
        font->lineHeight = std::max(font->lineHeight, int32_t(b.h));
    }
    font->glyphCount = kBuiltinFontGlyphCount;
    return font;
}

} // namespace

CFontMV* Font_GetBuiltin() {
    if (s_builtin == nullptr) s_builtin = Build();
    return s_builtin;
}

// Doesn't build, so null until Font_GetBuiltin has succeeded.
CFontMV* Font_PeekBuiltin() {
    return s_builtin;
}

// Harmless when nothing was built. Pointers handed out earlier dangle afterwards, and the next
// Font_GetBuiltin builds a new font.
void Font_FreeBuiltin() {
    delete s_builtin;
    s_builtin = nullptr;
}
