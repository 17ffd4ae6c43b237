/*
 * Builds fonts in memory from glyph descriptions. MakeTestFont packs the records into one block
 * owned by the font and indexes them by pointer; AddTestFont puts the result in the font table.
 * MakeMonoPageFont makes the texture first, because the page entry stores its number, and then the
 * font, which points at the entry's bytes.
 */
#include "support/TextFonts.h"

#include <algorithm>
#include <cstring>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

std::vector<TestGlyph> MonoGlyphs(uint32_t first, uint32_t last, int16_t w, int16_t h, int16_t advance) {
    std::vector<TestGlyph> glyphs;
    // With first 32 and advance 10, code 34 gets x = 1 + 2 * 10 = 21; y is 1 throughout.
    for (uint32_t c = first; c <= last; ++c)
        glyphs.push_back({c, int16_t(1 + int32_t(c - first) * advance), 1, w, h, advance, 0, 0, {}});
    return glyphs;
}

CFontMV* MakeTestFont(const TestFontSpec& spec) {
    std::vector<TestGlyph> sorted = spec.glyphs;
    std::sort(sorted.begin(), sorted.end(), [](const TestGlyph& a, const TestGlyph& b) { return a.code < b.code; });
    auto* font = new CFontMV();
    size_t bytes = 0;
    // The block is sized in full beforehand, since the glyph pointers lead into it and growing it
    // would leave them dangling.
    for (const TestGlyph& g : sorted) bytes += sizeof(FontGlyph) + g.kerning.size() * sizeof(FontKerning);
    font->glyphStorage.assign(bytes, 0);
    font->glyphs = new const FontGlyph*[sorted.size()];
    uint8_t* at = font->glyphStorage.data();
    for (size_t i = 0; i < sorted.size(); ++i) {
        const TestGlyph& t = sorted[i];
        FontGlyph g{};
        g.code = uint16_t(t.code);
        g.x = t.x;
        g.y = t.y;
        g.w = t.w;
        g.h = t.h;
        g.shift = t.shift;
        g.offset = t.offset;
        g.yoffset = t.yoffset;
        g.kerningCount = int16_t(t.kerning.size());
        std::memcpy(at, &g, sizeof g);
        font->glyphs[i] = reinterpret_cast<const FontGlyph*>(at);
        at += sizeof g;
        // The pairs follow their glyph record directly, so the next record starts after
        // kerningCount of them.
        for (const auto& k : t.kerning) {
            const FontKerning pair{k.first, k.second};
            std::memcpy(at, &pair, sizeof pair);
            at += sizeof pair;
        }
    }
    font->glyphCount = int32_t(sorted.size());
    font->lineHeight = spec.lineHeight;
    font->scaleX = spec.scaleX;
    font->scaleY = spec.scaleY;
    font->ascenderOffset = spec.ascenderOffset;
    font->ascender = spec.ascender;
    font->pageEntry = spec.pageEntry;
    font->ownTexture = spec.ownTexture;
    font->spriteIndex = spec.spriteIndex;
    return font;
}

int32_t AddTestFont(const TestFontSpec& spec) {
    return Font_AddFont(MakeTestFont(spec));
}

TestPageEntry MakeTestPageEntry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t texture) {
    TestPageEntry e{};
    const int16_t fields[11] = {x, y, w, h, 0, 0, w, h, w, h, texture};
    for (int i = 0; i < 11; ++i) {
        // Low byte first: 960 is 0x03C0 and is stored as C0, 03. The unsigned cast keeps the bit
        // pattern of negative fields.
        e.bytes[2 * i] = uint8_t(uint16_t(fields[i]) & 0xFF);
        e.bytes[2 * i + 1] = uint8_t(uint16_t(fields[i]) >> 8);
    }
    return e;
}

void MakeMonoPageFont(MonoPageFont* out, int16_t pageX, int16_t pageY) {
    out->texture = GR_Texture_WrapNative(new GLTexture(), 1024, 64);
    out->page = MakeTestPageEntry(pageX, pageY, 960, 32, int16_t(out->texture));
    TestFontSpec spec;
    // The last glyph, code 126, starts at x = 1 + 94 * 10 = 941 and ends at 949, inside the
    // 960-wide page.
    spec.glyphs = MonoGlyphs(32, 126, 8, 12, 10);
    spec.lineHeight = 20;
    spec.pageEntry = out->page.bytes;
    out->index = AddTestFont(spec);
}
