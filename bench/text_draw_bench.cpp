// Text drawing and line splitting through the runtime with a null draw seam: the batch is filled and
// flushed, nothing reaches OpenGL, the glyph page is a bare texture record.
//
// BM_TextDraw: one frame of 10,000 resident glyphs (100 lines of 100 characters, each line drawn with
// GR_Text_Draw), reported as nanoseconds per glyph (items = glyphs). Its peer, BM_TextDraw_HandWritten,
// writes the same quads (same vertex layout, same texture coordinates, advances from a flat table)
// into a plain array with a minimal loop: the ratio is what the UTF-8 decoding, the split, the glyph
// search, the kerning and the batch reservations cost over writing the vertices.
//
// BM_FreeTypeTextDraw: the same 10,000 glyphs a frame from DejaVu Sans loaded with font_add's worker,
// every glyph resident in its cache (items = glyphs). Its peer, BM_FreeTypeTextDraw_HandWritten,
// writes the same quads from flat tables of the font's glyph boxes, advances and kerning.
//
// BM_FreeTypeCacheMiss: one glyph made resident in the cache (the library loads and renders it, the
// bitmap is copied into its cell), items = glyphs. Its peer, BM_FreeTypeLoadRender, calls
// FT_Load_Glyph and FT_Render_Glyph for the same glyphs on a face of the same file.
//
// BM_SplitLines: GR_Text_SplitLines of 25, 50 and 100 KB of words wrapped at 400 pixels (items =
// bytes); the complexity fit must stay linear. Its peer, BM_SplitLines_HandWritten, wraps the same
// text greedily at spaces with the same advances in one pass over the bytes.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/LoadSave.h"
#include "Files/Value/Code_String.h"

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

// Frames of kLines lines of kColumns characters with the current font, each line drawn with GR_Text_Draw.
void DrawFrames(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(Line(kColumns, i));
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) GR_Text_Draw(lines[size_t(i)].c_str(), -1, -1, 0.0f, float(i * 12));
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * kColumns);
}

void BM_TextDraw(benchmark::State& state) {
    FontFixture f;
    DrawFrames(state);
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

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kPointSize = 12.0f;

// DejaVu Sans at 12 points through font_add's worker (the file named by its path: the sandbox is off
// while the fixture lives), made current, with every printable glyph resident.
struct FreeTypeFixture {
    FreeTypeFixture() {
        GR_Texture_ClearTable();
        Font_InitFreeType();
        g_BatchCalls = BatchCalls{NullDraw};
        sandbox = g_SandboxDisabled;
        g_SandboxDisabled = true;
        index = Font_Add(kDejaVu, false, false, kFirst, kLast, kPointSize);
        font = Font_Get(index);
        GR_Text_ResetState();
        GR_Text_SetFont(index);
        std::string all;
        for (int c = kFirst; c <= kLast; ++c) all += char(c);
        GR_Text_Draw(all.c_str(), -1, -1, 0.0f, 0.0f);
        Graphics::FlushBatch();
    }
    ~FreeTypeFixture() {
        Graphics::FlushBatch();
        g_SandboxDisabled = sandbox;
        GR_Text_Shutdown();
        Font_EmptyTable();
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    bool sandbox = false;
    int32_t index = -1;
    CFontMV* font = nullptr;
};

void BM_FreeTypeTextDraw(benchmark::State& state) {
    FreeTypeFixture f;
    if (f.font == nullptr) {
        state.SkipWithError("DejaVu Sans (fonts-dejavu-core) did not load");
        return;
    }
    DrawFrames(state);
}
BENCHMARK(BM_FreeTypeTextDraw);

void BM_FreeTypeTextDraw_HandWritten(benchmark::State& state) {
    FreeTypeFixture f;
    if (f.font == nullptr) {
        state.SkipWithError("DejaVu Sans (fonts-dejavu-core) did not load");
        return;
    }
    // Flat tables of what the font holds: boxes, cell positions, advances and kerning by code pair.
    struct Box {
        float x, y, w, h, shift, offset, yoffset;
    };
    std::vector<Box> boxes(128);
    std::vector<float> kern(128 * 128, 0.0f);
    for (int c = kFirst; c <= kLast; ++c) {
        const FontGlyph* g = f.font->GetGlyph(c, false);
        boxes[size_t(c)] = {float(g->x),     float(g->y),      float(g->w),      float(g->h),
                            float(g->shift), float(g->offset), float(g->yoffset)};
        for (int o = kFirst; o <= kLast; ++o) kern[size_t(o * 128 + c)] = float(g->KerningAmount(o));
    }
    const TextureEntry* e = GR_Texture_GetEntry(f.font->ownTexture);
    const float invW = e->invTextureWidth, invH = e->invTextureHeight;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(Line(kColumns, i));
    std::vector<Vertex> out(size_t(kLines) * kColumns * 6);
    for (auto _ : state) {
        Vertex* v = out.data();
        for (int i = 0; i < kLines; ++i) {
            float x = 0.0f;
            const float y = float(i * 12);
            int prev = 0;
            for (const char ch : lines[size_t(i)]) {
                const int c = ch;
                const Box& b = boxes[size_t(c)];
                x += kern[size_t(prev * 128 + c)];
                prev = c;
                if (b.w * b.h <= 0.0f) {
                    x += b.shift;
                    continue;
                }
                const float uL = (b.x - 1.0f) * invW, uR = uL + (b.w + 2) * invW;
                const float vT = (b.y - 1.0f) * invH, vB = vT + (b.h + 2) * invH;
                const float l = x + b.offset - 1.0f, t = y + b.yoffset - 1.0f, r = l + b.w + 2,
                            bt = t + b.h + 2;
                v[0] = {uL, vT, 0xFFFFFFFFu, l, t, 0.0f};
                v[1] = {uR, vT, 0xFFFFFFFFu, r, t, 0.0f};
                v[2] = {uR, vB, 0xFFFFFFFFu, r, bt, 0.0f};
                v[3] = v[2];
                v[4] = {uL, vB, 0xFFFFFFFFu, l, bt, 0.0f};
                v[5] = v[0];
                v += 6;
                x += b.shift;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines * kColumns);
}
BENCHMARK(BM_FreeTypeTextDraw_HandWritten);

constexpr const char kMissLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kMissCount = sizeof kMissLetters - 1;

void BM_FreeTypeCacheMiss(benchmark::State& state) {
    FreeTypeFixture f;
    if (f.font == nullptr) {
        state.SkipWithError("DejaVu Sans (fonts-dejavu-core) did not load");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kMissCount; ++i) {
            // Not resident: the next lookup renders it into a cell again.
            auto* g = const_cast<FontGlyph*>(f.font->GetGlyph(kMissLetters[i], false));
            g->x = g->y = -1;
            benchmark::DoNotOptimize(f.font->GetGlyph(kMissLetters[i], true));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMissCount);
}
BENCHMARK(BM_FreeTypeCacheMiss);

void BM_FreeTypeLoadRender(benchmark::State& state) {
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(kDejaVu, &size);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (bytes == nullptr || FT_Init_FreeType(&lib) != 0 ||
        FT_New_Memory_Face(lib, bytes, size, 0, &face) != 0 ||
        FT_Set_Char_Size(face, 0, FT_F26Dot6(kPointSize * 64), 96, 96) != 0) {
        state.SkipWithError("DejaVu Sans (fonts-dejavu-core) did not load");
    } else {
        for (auto _ : state) {
            for (int i = 0; i < kMissCount; ++i) {
                FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(kMissLetters[i])), FT_LOAD_DEFAULT);
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kMissCount);
    }
    if (face != nullptr) FT_Done_Face(face);
    if (lib != nullptr) FT_Done_FreeType(lib);
    QxFree(bytes);
}
BENCHMARK(BM_FreeTypeLoadRender);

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
