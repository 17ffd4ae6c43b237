// The text state and the string drawing forms.
#include "Files/Font/Font_Text.h"

#include <cmath>

#include "Files/Font/Font_Internal.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Option/GameOptions.h"

namespace {

// Draws strings with the current font, alignment, colour and alpha. A draw form rejects non-finite
// numbers, lets Prepare choose the font and split the text, works out the vertical start and hands
// Font_DrawPasses a function that walks the lines. Upright forms step straight down the screen,
// while transformed ones step along the turned axis from TurnedStart. The shared s_text holds a
// font index that may go stale, and Font_SelectCurrent turns it into a real font at each draw.
struct TextState {
    int32_t font = -1;
    int32_t halign = 0;
    int32_t valign = 0;
    CFontMV* drawFont = nullptr;
};
TextState s_text;

constexpr float kPi = 3.14159265358979f;

// Keeps the stored values to 0, 1 and 2, so the drawing code can treat 0 as its plain case.
int32_t Alignment(int32_t v) {
    return v == 1 || v == 2 ? v : 0;
}

// The horizontal move of a line by the alignment: its integer width over -2 (truncating toward zero)
// centred, minus the width right-aligned.
int32_t AlignOffset(CFontMV* font, const uint32_t* line) {
    // Left alignment needs no width, so the line is not measured.
    if (s_text.halign == 0) return 0;
    const int32_t width = font->GetTextWidth(line, 0.0f);
    // A width of 15 gives -7 centred and -15 right-aligned. Whole numbers keep the alignment from
    // adding a fraction of a pixel.
    return s_text.halign == 1 ? width / -2 : -width;
}

// Drops the top byte; alpha is passed to the font separately.
uint32_t DrawColour() {
    return g_DrawColour & 0xFFFFFFu;
}

float DrawAlpha() {
    return float(GR_Draw_GetAlpha());
}

// The defaults are finite, so the upright forms can pass just x and y.
bool TextFinite(float a, float b, float c = 0.0f, float d = 0.0f, float e = 0.0f) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e);
}

// The split lines and the line step of a plain or gradient draw; null font when nothing can draw.
struct Prepared {
    CFontMV* font = nullptr;
    int32_t height = 0; // the font's line height
    int32_t sep = 0;
};
// lines receives the split text and must outlive the drawing, since the line pointers refer to its
// buffer.
Prepared Prepare(const char* text, int32_t sep, int32_t wrapWidth, TextLineList* lines) {
    Prepared p;
    if (text == nullptr) return p;
    p.font = Font_SelectCurrent();
    if (p.font == nullptr) return p;
    Text_SplitWith(text, wrapWidth, lines, p.font);
    p.height = p.font->GetTextHeight(nullptr);
    // Only a negative sep means the line height; 0 is kept and draws the lines on top of each
    // other.
    p.sep = sep < 0 ? p.height : sep;
    return p;
}

// Start and step of the transformed forms' lines along the turned down axis.
struct TurnedLines {
    float x, y;   // the first line's start
    float dx, dy; // one line step
    float cs, sn;
};
TurnedLines TurnedStart(int32_t count, int32_t sep, float x, float y, float yscale, float angle) {
    const float a = kPi * angle / 180.0f;
    TurnedLines t{x, y, 0.0f, 0.0f, std::cos(a), std::sin(a)};
    const float step = float(sep) * yscale;
    // Screen y grows downward, so a counter-clockwise turn takes the down axis to (sn, cs) and the
    // x axis to (cs, -sn). At 90 degrees the lines follow one another to the right.
    t.dx = step * t.sn;
    t.dy = step * t.cs;
    float back = 0.0f;
    if (s_text.valign == 2) back = float(count);
    if (s_text.valign == 1) back = float(count) / 2.0f;
    t.x -= back * t.dx;
    t.y -= back * t.dy;
    return t;
}

// The start of line j: the alignment's offset o along the turned x axis.
void TurnedLineStart(const TurnedLines& t, int32_t j, CFontMV* font, const uint32_t* line, float xscale, float* lx,
                     float* ly) {
    float o = 0.0f;
    if (s_text.halign != 0) {
        const float width = float(font->GetTextWidth(line, 0.0f));
        // Works in floats, without AlignOffset's truncation: a centred width of 15 at x scale 2
        // gives exactly -15.
        o = s_text.halign == 1 ? -0.5f * width * xscale : -width * xscale;
    }
    *lx = t.x + float(j) * t.dx + o * t.cs;
    *ly = t.y + float(j) * t.dy - o * t.sn;
}

// The upright forms: draw(line, x, y) for every line with text, x moved by the alignment.
template <typename F> void EachUprightLine(const Prepared& p, TextLineList& lines, float x, float y, F draw) {
    int32_t j = 0;
    for (TextLine* l = lines.Head(); l != nullptr; l = l->next, ++j) {
        // The loop still advances j, so an empty line draws nothing but keeps its height.
        if (l->text[0] == 0) continue;
        // 64-bit, so a large sep times the line number cannot overflow.
        draw(l->text, x + float(AlignOffset(p.font, l->text)), y + float(int64_t(j) * p.sep));
    }
}

// The transformed forms: draw(line, x, y, glyph x scale, glyph y scale) for every line with text.
template <typename F>
void EachTurnedLine(const Prepared& p, TextLineList& lines, float x, float y, float xscale, float yscale, float angle,
                    F draw) {
    const TurnedLines t = TurnedStart(lines.Count(), p.sep, x, y, yscale, angle);
    // The draw call takes the final glyph scale, so the font's own scale is multiplied in here.
    const float sx = p.font->scaleX * xscale, sy = p.font->scaleY * yscale;
    int32_t j = 0;
    for (TextLine* l = lines.Head(); l != nullptr; l = l->next, ++j) {
        if (l->text[0] == 0) continue;
        float lx = 0.0f, ly = 0.0f;
        TurnedLineStart(t, j, p.font, l->text, xscale, &lx, &ly);
        draw(l->text, lx, ly, sx, sy);
    }
}

// The shadow pass's move of a turned drawing: the offset scaled by the glyph scale, then turned.
struct ShadowStart {
    float x, y;
};
ShadowStart TurnedShadow(const CFontMV* font, float dx, float dy, float xscale, float yscale, float angle) {
    // A pass without an offset skips the trigonometry and keeps its position exactly.
    if (dx == 0.0f && dy == 0.0f) return ShadowStart{0.0f, 0.0f};
    const float a = kPi * angle / 180.0f;
    const float ux = dx * font->scaleX * xscale, uy = dy * font->scaleY * yscale;
    // The offset turns with the text: (0, 4) at 90 degrees and scale 1 becomes (4, 0), so a shadow
    // below the text stays below it as seen along the line.
    return ShadowStart{ux * std::cos(a) + uy * std::sin(a), -ux * std::sin(a) + uy * std::cos(a)};
}

} // namespace

// ---- State ----

void GR_Text_SetFont(int32_t font) {
    if (Font_Exists(font)) {
        s_text.font = font;
        return;
    }
    // Called only to have the built-in font ready; index -1 then makes Font_SelectCurrent choose
    // it. The draw font does not change until that next selection.
    Font_GetBuiltin();
    s_text.font = -1;
}

int32_t GR_Text_GetFont() {
    return s_text.font;
}

void GR_Text_SetHAlign(int32_t align) {
    s_text.halign = Alignment(align);
}

void GR_Text_SetVAlign(int32_t align) {
    s_text.valign = Alignment(align);
}

int32_t GR_Text_GetHAlign() {
    return s_text.halign;
}

int32_t GR_Text_GetVAlign() {
    return s_text.valign;
}

// Clearing drawFont keeps Font_GetDrawFont from returning a font of the previous state.
void GR_Text_ResetState() {
    s_text.font = -1;
    s_text.halign = 0;
    s_text.valign = 0;
    s_text.drawFont = nullptr;
    GR_Draw_SetColour(g_GameOptions.drawColour);
    GR_Draw_SetAlpha(1.0);
}

// The reset comes second because drawFont may still point to the built-in font that was just
// destroyed.
void GR_Text_Shutdown() {
    Font_FreeBuiltin();
    GR_Text_ResetState();
}

CFontMV* Font_SelectCurrent() {
    // Looked up again at each selection, so a font deleted since GR_Text_SetFont falls back to the
    // built-in one while the stored index stays.
    CFontMV* font = Font_Get(s_text.font);
    s_text.drawFont = font != nullptr ? font : Font_GetBuiltin();
    return s_text.drawFont;
}

CFontMV* Font_GetDrawFont() {
    return s_text.drawFont;
}

// Alignments are not saved, so a change to them outlasts the scope.
TextStateScope::TextStateScope()
    : m_font(s_text.font), m_drawFont(s_text.drawFont), m_colour(g_DrawColour), m_alpha(GR_Draw_GetAlpha()) {}

TextStateScope::~TextStateScope() {
    // The index is put back without a check, since Font_SelectCurrent tests that the font exists.
    s_text.font = m_font;
    s_text.drawFont = m_drawFont;
    GR_Draw_SetAlpha(m_alpha);
    GR_Draw_SetColour(m_colour);
}

// ---- Drawing ----

void GR_Text_Draw(const char* text, int32_t sep, int32_t wrapWidth, float x, float y) {
    if (!TextFinite(x, y)) return;
    TextLineList lines;
    const Prepared p = Prepare(text, sep, wrapWidth, &lines);
    if (p.font == nullptr || lines.Count() == 0) return;
    const int32_t count = lines.Count();
    if (s_text.valign == 1) {
        // The two halves are rounded apart: height 21, sep 20 and three lines move up by 10 + 20 =
        // 30. At the bottom it is 21 + 40 = 61.
        y -= float(p.height / 2);
        y -= float(int64_t(p.sep) * (count - 1) / 2);
    } else if (s_text.valign == 2) {
        y -= float(p.height);
        y -= float(int64_t(p.sep) * (count - 1));
    }
    // Read once before the passes, so each pass draws with the same colour and alpha.
    const uint32_t colour = DrawColour();
    const float alpha = DrawAlpha();
    // The text is split once outside and shared by reference; a pass only moves the same lines by
    // its dx and dy.
    Font_DrawPasses(p.font, nullptr, [&](bool, float dx, float dy) {
        EachUprightLine(p, lines, x + dx, y + dy, [&](const uint32_t* line, float lx, float ly) {
            p.font->Draw(line, colour, lx, ly, alpha);
        });
    });
}

void GR_Text_DrawColour(const char* text, int32_t sep, int32_t wrapWidth, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha) {
    if (!TextFinite(x, y)) return;
    TextLineList lines;
    const Prepared p = Prepare(text, sep, wrapWidth, &lines);
    if (p.font == nullptr || lines.Count() == 0) return;
    // Counts a full sep for the last line and leaves out the font height, unlike GR_Text_Draw:
    // three lines at sep 25 move up by 37 in the middle and 75 at the bottom.
    const int64_t block = int64_t(p.sep) * lines.Count();
    if (s_text.valign == 1) y -= float(block / 2);
    if (s_text.valign == 2) y -= float(block);
    Font_DrawPasses(p.font, nullptr, [&](bool, float dx, float dy) {
        EachUprightLine(p, lines, x + dx, y + dy, [&](const uint32_t* line, float lx, float ly) {
            p.font->DrawColour(line, c1, c2, c3, c4, lx, ly, alpha);
        });
    });
}

void GR_Text_DrawTransformed(const char* text, int32_t sep, int32_t wrapWidth, float x, float y, float xscale,
                             float yscale, float angle) {
    // All five numbers are tested up front, because one infinite scale or angle would spoil the
    // position of each line.
    if (!TextFinite(x, y, xscale, yscale, angle)) return;
    TextLineList lines;
    const Prepared p = Prepare(text, sep, wrapWidth, &lines);
    if (p.font == nullptr || lines.Count() == 0) return;
    const uint32_t colour = DrawColour();
    const float alpha = DrawAlpha();
    Font_DrawPasses(p.font, nullptr, [&](bool, float dx, float dy) {
        // Turned before it is added, as x and y are screen positions while dx and dy are meant in
        // the text's own directions.
        const ShadowStart o = TurnedShadow(p.font, dx, dy, xscale, yscale, angle);
        EachTurnedLine(p, lines, x + o.x, y + o.y, xscale, yscale, angle,
                       [&](const uint32_t* line, float lx, float ly, float sx, float sy) {
                           p.font->DrawTransformed(line, colour, lx, ly, sx, sy, angle, alpha);
                       });
    });
}

void GR_Text_DrawTransformedColour(const char* text, int32_t sep, int32_t wrapWidth, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float x, float y, float xscale, float yscale, float angle,
                                   float alpha) {
    if (!TextFinite(x, y, xscale, yscale, angle)) return;
    TextLineList lines;
    const Prepared p = Prepare(text, sep, wrapWidth, &lines);
    if (p.font == nullptr || lines.Count() == 0) return;
    // Colours and alpha come from the caller here, so the draw state's colour and alpha are not
    // read.
    Font_DrawPasses(p.font, nullptr, [&](bool, float dx, float dy) {
        const ShadowStart o = TurnedShadow(p.font, dx, dy, xscale, yscale, angle);
        EachTurnedLine(p, lines, x + o.x, y + o.y, xscale, yscale, angle,
                       [&](const uint32_t* line, float lx, float ly, float sx, float sy) {
                           p.font->DrawTransformedColour(line, c1, c2, c3, c4, lx, ly, sx, sy, angle, alpha);
                       });
    });
}
