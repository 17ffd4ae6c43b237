// Small fonts for the text tests: glyph records built in the test, cut from a page entry on a
// texture the test makes (or none), put in the font table.
#pragma once

#include <cstdint>
#include <vector>

class CFontMV;

struct TestGlyph {
    uint32_t code;
    int16_t x, y, w, h, shift, offset, yoffset;
    std::vector<std::pair<int16_t, int16_t>> kerning; // {other, amount}, sorted by other
};

struct TestFontSpec {
    std::vector<TestGlyph> glyphs; // any order: sorted by code when built
    int32_t lineHeight = 20;
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascenderOffset = 0;
    int32_t ascender = 0;
    const uint8_t* pageEntry = nullptr; // 22-byte entry the test keeps alive; null: no image
    int32_t ownTexture = -1;
    int32_t spriteIndex = -1;
};

// Glyphs for every code in [first, last]: box x = (code - first) x advance, y 0, w x h, shift advance.
std::vector<TestGlyph> MonoGlyphs(uint32_t first, uint32_t last, int16_t w, int16_t h, int16_t advance);

// A font made as the given description says, outside the font table. The caller deletes it.
CFontMV* MakeTestFont(const TestFontSpec& spec);
// The described font appended to the font table; its index.
int32_t AddTestFont(const TestFontSpec& spec);

// A 22-byte texture-page entry: source (x, y, w, h), target 0, 0, w, h, bounding w, h, texture.
struct TestPageEntry {
    uint8_t bytes[22];
};
TestPageEntry MakeTestPageEntry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t texture);

// The text tests' common font: a bare 1024 x 64 texture, a 960 x 32 page entry on it at (pageX,
// pageY), and MonoGlyphs(32, 126, 8, 12, 10) with line height 20 on that page, in the font table.
// The font keeps pointing at `page`: the record must stay where it is while the font lives.
struct MonoPageFont {
    int32_t texture = -1;
    TestPageEntry page{};
    int32_t index = -1;
};
void MakeMonoPageFont(MonoPageFont* out, int16_t pageX, int16_t pageY);
