// Text: the text state (current font, alignments), splitting a string into lines, measuring, and the
// four ways of drawing a string (plain, transformed, gradient, transformed gradient), plus the framed,
// justified layout of layer text elements and its drawing.
//
// Every operation first selects the draw font (Font_SelectCurrent): the font of the current index
// when it exists, else the built-in font, which is built on first use. Texts are UTF-8; invalid or
// truncated sequences decode without stepping past the text's end. A null text measures 0 and draws
// nothing. Measuring never makes a glyph resident; drawing does. Reals that are not finite (scales,
// angles, positions) never reach an integer conversion: a width or height then counts as 0.
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class CFontMV;
struct FontEffects;

// Code points 0, 9..13, 32, 0x85, 0x1680, 0x180E, 0x2000..0x2006, 0x2008..0x200D, 0x2028, 0x2029,
// 0x205F, 0x3000 (not the no-break spaces 0xA0, 0x2007, 0x202F).
bool Text_IsWhitespace(uint32_t c);
// Code points before the terminating 0; 0 for null.
int32_t WideText_Length(const uint32_t* text);

// One line of a line list: its zero-terminated code points inside the list's buffer. x, y, width,
// justifyGap, paragraphEnd and wordCount are filled by the text element layout only.
struct TextLine {
    TextLine* next = nullptr;
    uint32_t* text = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    float justifyGap = 0.0f;
    float width = 0.0f;
    uint8_t paragraphEnd = 0;
    int32_t wordCount = 0;
};

// The lines of one text. The list owns its nodes and the code-point buffer; Clear (and every new
// split or layout into it) frees both.
class TextLineList {
public:
    TextLineList() = default;
    TextLineList(const TextLineList&) = delete;
    TextLineList& operator=(const TextLineList&) = delete;

    void Clear();
    // Decodes the UTF-8 text (null: nothing) into the buffer, zero-terminated; the code-point count.
    int32_t Decode(const char* text);
    // Appends a line starting at buffer[start].
    TextLine* Add(int32_t start);

    const TextLine* Head() const { return m_head; }
    TextLine* Head() { return m_head; }
    int32_t Count() const { return m_count; }
    uint32_t* Buffer() { return m_buffer.data(); }

private:
    std::vector<uint32_t> m_buffer;
    std::deque<TextLine> m_nodes; // stable addresses for the links
    TextLine* m_head = nullptr;
    TextLine* m_tail = nullptr;
    int32_t m_count = 0;
};

// ---- Text state ----

// The index when that font exists; otherwise the built-in font is built if needed and the index is -1.
void GR_Text_SetFont(int32_t font);
int32_t GR_Text_GetFont();
// 1 and 2 are kept; every other value becomes 0.
void GR_Text_SetHAlign(int32_t align);
void GR_Text_SetVAlign(int32_t align);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// Game start: font -1, both alignments 0, the default draw colour and draw alpha 255.
void GR_Text_ResetState();
// Shutdown: the built-in font is destroyed, then as GR_Text_ResetState.
void GR_Text_Shutdown();
// Sets the draw font and returns it: the current font, else the built-in font (null only when that
// cannot be built; every operation then measures 0 and draws nothing).
CFontMV* Font_SelectCurrent();
// The draw font of the operation in progress (null before the first selection).
CFontMV* Font_GetDrawFont();

// Keeps the current font index, the draw font, the draw colour and the draw alpha, and puts them back
// however the scope ends (an error unwinding through a draw).
class TextStateScope {
public:
    TextStateScope();
    ~TextStateScope();
    TextStateScope(const TextStateScope&) = delete;
    TextStateScope& operator=(const TextStateScope&) = delete;

private:
    int32_t m_font;
    CFontMV* m_drawFont;
    uint32_t m_colour;
    double m_alpha;
};

// ---- Splitting and measuring ----

// Splits the text into the list with the draw font's unscaled advances. Lines end at CR or LF; CR LF
// and LF CR are one break, two breaks in a row give an empty line, a break at the end adds none.
// A negative wrap width, or 10,000,000, means no wrapping. Otherwise a line takes characters while
// their advances stay within the width (spaces at its start are kept) and breaks at the last space
// before the overflow, dropping the space and cutting trailing whitespace; a word wider than the
// width stays whole on one overflowing line (up to the whitespace after it; a CR LF or LF CR pair
// there is one break). Whitespace is Text_IsWhitespace. A wrap width into which not one character fits
// prints "string \"%s\" with width %d - unable to fit\ncallstack - %s\n" on the main console and keeps
// the lines found before it.
void GR_Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* lines);
// The largest line width (character spacing 0); 0 without lines. sep is not used.
int32_t GR_Text_Width(const char* text, int32_t sep, int32_t wrapWidth);
// 0 without lines; else sep x (lines - 1) + the line height (a negative sep is the line height).
int32_t GR_Text_Height(const char* text, int32_t sep, int32_t wrapWidth);

// GR_Text_SplitLines with the given font's advances.
void Text_SplitWith(const char* text, int32_t wrapWidth, TextLineList* lines, CFontMV* font);

// ---- Drawing ----
//
// Each form splits the text, steps sep (negative: the line height) per line, moves each line by the
// horizontal alignment (centre: its integer width / -2, right: minus the width) and draws the lines
// with text. Vertical alignment: the plain form moves up by height / 2 + sep x (lines - 1) / 2
// (middle, integer divisions) or height + sep x (lines - 1) (bottom); the gradient forms by
// sep x lines / 2 or sep x lines; the transformed forms by lines / 2 or lines line steps along the
// turned down axis. Angles are degrees, counter-clockwise on screen. Non-finite positions, scales or
// angles draw nothing.

void GR_Text_Draw(const char* text, int32_t sep, int32_t wrapWidth, float x, float y);
void GR_Text_DrawTransformed(const char* text, int32_t sep, int32_t wrapWidth, float x, float y, float xscale,
                             float yscale, float angle);
// c1..c4: top-left, top-right, bottom-right, bottom-left of each whole line.
void GR_Text_DrawColour(const char* text, int32_t sep, int32_t wrapWidth, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha);
void GR_Text_DrawTransformedColour(const char* text, int32_t sep, int32_t wrapWidth, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float x, float y, float xscale, float yscale, float angle,
                                   float alpha);

// Lays the text out into positioned lines; draws nothing. alignment: low byte horizontal (0 left,
// 1 centre, 2 right, 3 justify), bits 8 and up vertical (0 top, 1 middle, 2 bottom). Frame width and
// height matter only with wrapping; a negative one is unbounded (no wrapping at a width, no vertical
// placement, alignment against the widest line). Gives the widest line and the total height.
void GR_Text_LayoutTextElement(const char* text, TextLineList* lines, int32_t frameWidth, int32_t frameHeight,
                               int32_t alignment, uint8_t wrap, float charSpacing, float lineSpacing,
                               float paragraphSpacing, float* outWidth, float* outHeight);
// Draws laid-out lines at (x, y) in the draw colour and alpha. effects null: the draw font's own.
// dropFlag (sequence text tracks) moves each line down by lineHeight - ascenderOffset - ascender.
void GR_Text_DrawLayout(TextLineList* lines, const FontEffects* effects, uint8_t dropFlag, float x, float y,
                        float charSpacing);
