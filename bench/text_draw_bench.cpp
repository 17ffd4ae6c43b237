// Text drawing and line splitting through the runtime with a null draw seam: the batch is filled and
// flushed, nothing reaches OpenGL, the glyph page is a bare texture record.
//
// BM_TextDraw: one frame of 10,000 resident glyphs (100 lines of 100 characters, each line drawn with
// GR_Text_Draw), reported as nanoseconds per glyph (items = glyphs). Its peer, BM_TextDraw_HandWritten,
// writes the same quads (same vertex layout, same texture coordinates, advances from a flat table)
// into a plain array with a minimal loop: the ratio is what the UTF-8 decoding, the split, the glyph
// search, the kerning and the batch reservations cost over writing the vertices.
//
// BM_SplitLines: GR_Text_SplitLines of 25, 50 and 100 KB of words wrapped at 400 pixels (items =
// bytes); the complexity fit must stay linear. Its peer, BM_SplitLines_HandWritten, wraps the same
// text greedily at spaces with the same advances in one pass over the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"

namespace {

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

constexpr int kFirst = 32, kLast = 126, kAdvance = 8, kGlyphW = 7, kGlyphH = 12;

// A monospace font of codes 32..126 on a 1024 x 16 page, made current.
struct FontFixture {
    FontFixture() {
        GR_Texture_ClearTable();
        Font_EmptyTable();
        g_BatchCalls = BatchCalls{NullDraw};
        texture = GR_Texture_WrapNative(new GLTexture(), 1024, 16);
        const int16_t fields[11] = {0, 0, 1024, 16, 0, 0, 1024, 16, 1024, 16, int16_t(texture)};
        std::memcpy(page, fields, sizeof page);
        auto* font = new CFontMV();
        const int count = kLast - kFirst + 1;
        font->glyphStorage.assign(size_t(count) * sizeof(FontGlyph), 0);
        font->glyphs = new const FontGlyph*[size_t(count)];
        auto* records = reinterpret_cast<FontGlyph*>(font->glyphStorage.data());
        for (int i = 0; i < count; ++i) {
            FontGlyph& g = records[i];
            g.code = uint16_t(kFirst + i);
            g.x = int16_t(1 + i * (kAdvance + 2));
            g.y = 1;
            g.w = kGlyphW;
            g.h = kGlyphH;
            g.shift = kAdvance;
            font->glyphs[i] = &g;
        }
        font->glyphCount = count;
        font->lineHeight = kGlyphH;
        font->pageEntry = page;
        GR_Text_ResetState();
        GR_Text_SetFont(Font_AddFont(font));
    }
    ~FontFixture() {
        Graphics::FlushBatch();
        GR_Text_Shutdown();
        Font_EmptyTable();
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    int32_t texture = -1;
    uint8_t page[22];
};

// Printable characters in a repeating pattern, lines of `width` characters.
std::string Line(int width, int seed) {
    std::string s;
    for (int i = 0; i < width; ++i) s += char(kFirst + 1 + (i * 7 + seed) % (kLast - kFirst));
    return s;
}

constexpr int kLines = 100, kColumns = 100;

void BM_TextDraw(benchmark::State& state) {
    FontFixture f;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(Line(kColumns, i));
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) GR_Text_Draw(lines[size_t(i)].c_str(), -1, -1, 0.0f, float(i * 12));
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * kColumns);
}
BENCHMARK(BM_TextDraw);

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void BM_TextDraw_HandWritten(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(Line(kColumns, i));
    std::vector<Vertex> out(size_t(kLines) * kColumns * 6);
    float advance[128] = {};
    for (int c = kFirst; c <= kLast; ++c) advance[c] = kAdvance;
    const float inv = 1.0f / 1024.0f, invH = 1.0f / 16.0f;
    for (auto _ : state) {
        Vertex* v = out.data();
        for (int i = 0; i < kLines; ++i) {
            float x = 0.0f;
            const float y = float(i * 12);
            for (const char ch : lines[size_t(i)]) {
                const int c = ch;
                const float gx = float(1 + (c - kFirst) * (kAdvance + 2)) - 1.0f;
                const float uL = gx * inv, uR = (gx + kGlyphW + 2) * inv, vT = 0.0f, vB = (kGlyphH + 2) * invH;
                const float l = x - 1.0f, t = y - 1.0f, r = l + kGlyphW + 2, b = t + kGlyphH + 2;
                v[0] = {uL, vT, 0xFFFFFFFFu, l, t, 0.0f};
                v[1] = {uR, vT, 0xFFFFFFFFu, r, t, 0.0f};
                v[2] = {uR, vB, 0xFFFFFFFFu, r, b, 0.0f};
                v[3] = v[2];
                v[4] = {uL, vB, 0xFFFFFFFFu, l, b, 0.0f};
                v[5] = v[0];
                v += 6;
                x += advance[c];
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * kColumns);
}
BENCHMARK(BM_TextDraw_HandWritten);

// Words of 3 to 9 letters separated by spaces, with a line break every 60 words.
std::string Words(int64_t bytes) {
    std::string s;
    int word = 0;
    while (int64_t(s.size()) < bytes) {
        const int length = 3 + word % 7;
        for (int i = 0; i < length; ++i) s += char('a' + (word + i) % 26);
        s += ++word % 60 == 0 ? '\n' : ' ';
    }
    s.resize(size_t(bytes));
    return s;
}

void BM_SplitLines(benchmark::State& state) {
    FontFixture f;
    const std::string text = Words(state.range(0));
    TextLineList lines;
    for (auto _ : state) {
        GR_Text_SplitLines(text.c_str(), 400, &lines);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitLines)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Complexity(benchmark::oN);

void BM_SplitLines_HandWritten(benchmark::State& state) {
    const std::string text = Words(state.range(0));
    std::vector<uint32_t> starts;
    for (auto _ : state) {
        starts.clear();
        size_t start = 0, lastSpace = std::string::npos;
        int width = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\n') {
                starts.push_back(uint32_t(start));
                start = i + 1;
                width = 0;
                lastSpace = std::string::npos;
                continue;
            }
            if (c == ' ') lastSpace = i;
            width += kAdvance;
            if (width > 400 && lastSpace != std::string::npos && lastSpace > start) {
                starts.push_back(uint32_t(start));
                start = lastSpace + 1;
                width = int(i + 1 - start) * kAdvance;
                lastSpace = std::string::npos;
            }
        }
        starts.push_back(uint32_t(start));
        benchmark::DoNotOptimize(starts.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitLines_HandWritten)->Arg(25 << 10)->Arg(50 << 10)->Arg(100 << 10)->Complexity(benchmark::oN);

} // namespace
