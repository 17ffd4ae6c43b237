// The overlay's 2D drawing bracket and the text of its built-in bitmap font.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

int32_t DebugOverlay_LineHeight = 14;

namespace {

constexpr int32_t kFontImage = 15;
constexpr int32_t kFirstGlyph = 32;
constexpr int32_t kLastGlyph = 136;
constexpr float kPageWidth = 256.0f;
constexpr float kPageHeight = 128.0f;
constexpr float kTextDepth = 0.7f;
// DrawTextF's formatting buffer; longer output is cut.
constexpr size_t kFormatBytes = 2048;

// Stays null until the built-in image can be had; each DebugOverlay_BeginDraw tries again.
GLTexture* s_bitmapFont = nullptr;
bool s_drawOpen = false;
DebugOverlaySavedState s_drawSaved;

// A row holds the glyph's x and y on the page, then its width and height, all in pixels. Code 65
// is row 33. The code is unsigned, so bytes 128 to 136 reach their rows instead of turning
// negative.
const uint8_t* Glyph(uint8_t code) {
    return code >= kFirstGlyph && code <= kLastGlyph ? g_BuiltinOverlayGlyphs[code - kFirstGlyph] : nullptr;
}

} // namespace

void DebugOverlay_MakeBitmapFont() {
    // Set ahead of the early returns, so the line height is right even when the texture exists
    // already or cannot be made yet.
    DebugOverlay_LineHeight = int32_t(Glyph('@')[3]) + 2;
    if (s_bitmapFont != nullptr) return;
    const uint8_t* data = BuiltinImage_GetData(kFontImage);
    if (data == nullptr) return;
    GLTextureInfo info;
    // Decoded when first bound; the record points into the built-in table, which is never freed.
    s_bitmapFont = Graphics::CreateTextureFromImageData(data, BuiltinImage_GetSize(kFontImage), &info,
                                                        GLFORMAT_RGBA8, false);
}

GLTexture* DebugOverlay_BitmapFontTexture() {
    return s_bitmapFont;
}

// Reserves six vertices for every character up front, fills them only for visible glyphs, and
// hands the rest back at the end.
int32_t DebugOverlay_DrawText(uint32_t colour, const char* text, int32_t maxChars, float x, float y,
                              float scaleX, float scaleY) {
    if (text == nullptr || text[0] == '\0' || maxChars <= 0) return 0;
    const size_t length = strnlen(text, size_t(maxChars));
    const int32_t n = int32_t(length);
    auto* out = static_cast<uint8_t*>(Graphics::AllocVertices(PRIM_TRIANGLELIST, s_bitmapFont, 24, 6 * n));
    if (out == nullptr) return 0;
    const float startX = float(int32_t(x));
    float penX = startX;
    const float penY = float(int32_t(y));
    int32_t unused = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t code = uint8_t(text[i]);
        const uint8_t* g = Glyph(code);
        if (code == '\t') {
            // Tab stops are counted from the window's left edge, not from the start of the text. A
            // pen at 70 gives 133 / 64, cut to 2, and moves to 128; a pen already at 64 stays
            // there.
            penX = float(int32_t((penX + 63.0f) / 64.0f) * 64);
            ++unused;
            continue;
        }
        if (g == nullptr || code == ' ') {
            // A space moves the pen by its glyph width but needs no quad; a code without a glyph
            // does not move it at all.
            if (g != nullptr) penX += float(g[2]) * scaleX;
            ++unused;
            continue;
        }
        const float x1 = penX + float(g[2]) * scaleX, y1 = penY + float(g[3]) * scaleY;
        const float u0 = float(g[0]) / kPageWidth, v0 = float(g[1]) / kPageHeight;
        const float u1 = float(g[0] + g[2]) / kPageWidth, v1 = float(g[1] + g[3]) / kPageHeight;
        // Two triangles: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
        const float corners[6][4] = {{penX, penY, u0, v0}, {x1, penY, u1, v0}, {x1, y1, u1, v1},
                                     {x1, y1, u1, v1},     {penX, y1, u0, v1}, {penX, penY, u0, v0}};
        for (const auto& c : corners) {
            // The layout is u, v, colour, x, y, z in 24 bytes. The 0.0f only holds the colour's
            // place: the packed colour is copied over it at byte 8 as raw bits, because converting
            // it to float would change them.
            const float vertex[6] = {c[2], c[3], 0.0f, c[0], c[1], kTextDepth};
            memcpy(out, vertex, sizeof vertex);
            memcpy(out + 8, &colour, 4);
            out += 24;
        }
        penX = x1;
    }
    // Since out moves only past drawn glyphs, the unused vertices all lie at the end of the
    // reservation. Ten characters with two spaces and a tab give back 18 of 60.
    Graphics::ReleaseVertices(6 * unused);
    return int32_t(penX - x);
}

int32_t DebugOverlay_DrawTextF(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...) {
    if (format == nullptr) return 0;
    char text[kFormatBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    constexpr int32_t kWhole = int32_t(kFormatBytes);
    // The four outline copies go first so that the text itself covers them. The 2 added to the
    // result is the outline's one pixel on either side.
    DebugOverlay_DrawText(outline, text, kWhole, x - 1.0f, y - 1.0f, 1.0f, 1.0f);
    DebugOverlay_DrawText(outline, text, kWhole, x + 1.0f, y - 1.0f, 1.0f, 1.0f);
    DebugOverlay_DrawText(outline, text, kWhole, x - 1.0f, y + 1.0f, 1.0f, 1.0f);
    DebugOverlay_DrawText(outline, text, kWhole, x + 1.0f, y + 1.0f, 1.0f, 1.0f);
    return DebugOverlay_DrawText(colour, text, kWhole, x, y, 1.0f, 1.0f) + 2;
}

// Measures at scale 1 and stops at the terminator, so INT32_MAX means the whole text. A tab has no
// glyph and adds nothing here, although DebugOverlay_DrawText moves the pen for it.
int32_t DebugOverlay_TextWidth(const char* text, int32_t maxChars) {
    if (text == nullptr || maxChars <= 0) return 0;
    int32_t width = 0;
    for (int32_t i = 0; i < maxChars && text[i] != '\0'; ++i) {
        const uint8_t* g = Glyph(uint8_t(text[i]));
        if (g != nullptr) width += g[2];
    }
    return width;
}

void DebugOverlay_BeginDraw() {
    if (s_drawOpen) return;
    s_drawOpen = true;
    DebugOverlay_MakeBitmapFont();
    // The state must be saved before the overlay's own is applied, or DebugOverlay_EndDraw would
    // restore the overlay's settings.
    DebugOverlay_SaveRenderState(&s_drawSaved);
    DebugOverlay_ApplyRenderState();
    Graphics::SetTexture(g_BaseTextureStage, s_bitmapFont);
}

void DebugOverlay_EndDraw() {
    if (!s_drawOpen) return;
    s_drawOpen = false;
    // Text still in the batch has to be drawn while the font and the overlay's state are set,
    // hence the flush before either is undone.
    Graphics::FlushBatch();
    Graphics::SetTexture(g_BaseTextureStage, nullptr);
    DebugOverlay_RestoreRenderState(s_drawSaved);
}

void TextureGroup_DrawDebugInfo() {
    constexpr uint32_t kOutline = 0xFF000000u, kText = 0xFFFFFFFFu;
    // The first pass finds the widest name, so that the status column clears them all: a name 230
    // pixels wide gives 250 and puts the column at 260. Default groups are measured too, though
    // they are not listed.
    float nameWidth = 200.0f;
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        const char* name = g_TextureGroups.items[g].name;
        const float w = float(DebugOverlay_TextWidth(name != nullptr ? name : "", INT32_MAX)) + 20.0f;
        if (w > nameWidth) nameWidth = w;
    }
    const float statusX = nameWidth + 10.0f;
    const float line = float(DebugOverlay_LineHeight);
    DebugOverlay_DrawTextF(kOutline, kText, 10.0f, 100.0f, "Texture Group Info");
    // With a line height of 14 the headings stand at 128 and the first group at 142.
    float y = 100.0f + 2.0f * line;
    DebugOverlay_DrawTextF(kOutline, kText, 10.0f, y, "Name:");
    DebugOverlay_DrawTextF(kOutline, kText, statusX, y, "Status:");
    static const char* const kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    for (int32_t g = 0; g < g_TextureGroups.count; ++g) {
        const char* name = g_TextureGroups.items[g].name;
        // Skipped before y advances, so a default group leaves no blank row.
        if (TextureGroup_IsDefaultName(name)) continue;
        y += line;
        const int32_t status = TextureGroup_GetStatus(g);
        // The name is passed as an argument, never as the format, so a percent sign in it is drawn
        // as it stands.
        DebugOverlay_DrawTextF(kOutline, kText, 10.0f, y, "%s", name != nullptr ? name : "");
        DebugOverlay_DrawTextF(kOutline, kText, statusX, y, "%s", status >= 0 && status <= 3 ? kStatus[status] : "Unknown");
    }
}
