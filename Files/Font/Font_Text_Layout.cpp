// The framed layout of text elements: paragraphs, word wrapping in the frame, vertical placement in it
// and horizontal alignment with justification; and the drawing of laid-out lines.
#include <algorithm>
#include <limits>

#include "Files/Font/Font_Internal.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"

namespace {

constexpr uint32_t kLayoutSpace = 32;

bool IsBreak(uint32_t c) {
    return c == 10 || c == 13;
}

// The state of one layout pass: the settings, the height y at which the next line goes and the
// widest line so far. p is the buffer held by lines; Wrap edits it in place, because each TextLine
// points into it and ends at a zero.
struct Layout {
    CFontMV* font;
    TextLineList* lines;
    uint32_t* p;
    float frameWidth;
    float charSpacing;
    float advance;   // line height + line spacing
    float spaceWidth; // the space's advance + character spacing
    float paragraphSpacing;
    float y = 0.0f;
    float widest = 0.0f;

    TextLine* AddLine(int32_t start, float width, int32_t words) {
        TextLine* line = lines->Add(start);
        line->y = y;
        line->width = width;
        line->wordCount = words;
        widest = std::max(widest, width);
        y += advance;
        return line;
    }

    // One paragraph [s, e) with wrapping. Runs of spaces are collapsed to one in place first, so that
    // drawing a line meets exactly one space (and one justify gap) between words.
    void Wrap(int32_t s, int32_t e) {
        int32_t i = s;
        while (i < e && p[i] == kLayoutSpace) ++i;
        // An empty paragraph, or one of spaces alone, adds no line but still takes up its height.
        if (i == e) {
            y += advance + paragraphSpacing;
            return;
        }
        int32_t w = i;
        for (int32_t r = i; r < e; ++r) {
            // At r == i the character is not a space, so p[w - 1] is not read and nothing before
            // the paragraph counts.
            if (p[r] == kLayoutSpace && p[w - 1] == kLayoutSpace) continue;
            p[w++] = p[r];
        }
        std::fill(p + w, p + e, 0u);
        const int32_t end = w;
        TextLine* last = nullptr;
        int32_t lineStart = i, lastEnd = i, words = 0;
        float lineWidth = 0.0f;
        for (int32_t r = i; r < end;) {
            const int32_t ws = r;
            while (r < end && p[r] != kLayoutSpace) ++r;
            const int32_t we = r;
            r = we + 1;
            const float ww = font->GetRunWidth(p + ws, we - ws, charSpacing);
            const float gap = words > 0 ? spaceWidth : 0.0f;
            // With a frame of 100, a space of 5 and words of 40, 30 and 50, the second word fits
            // (40 + 5 + 30 = 75) but the third does not (75 + 5 + 50 = 130): the line closes with
            // width 75 and 2 words.
            if (lineWidth + ww + gap <= frameWidth) {
                lineWidth += gap + ww;
                ++words;
                lastEnd = we;
            } else if (words == 0) {
                // A word wider than the frame is not split but overflows on a line of its own.
                // words and lineWidth stay 0, so the next word starts afresh.
                p[we] = 0;
                last = AddLine(ws, ww, 1);
                lineStart = lastEnd = we + 1;
            } else {
                // The zero replaces the space after the last word that fitted. The current word
                // opens the next line, even if it is itself too wide.
                p[lastEnd] = 0;
                last = AddLine(lineStart, lineWidth, words);
                lineStart = ws;
                lineWidth = ww;
                words = 1;
                lastEnd = we;
            }
        }
        if (words > 0) {
            p[lastEnd] = 0;
            last = AddLine(lineStart, font->GetRunWidth(p + lineStart, lastEnd - lineStart, charSpacing), words);
        }
        if (last != nullptr) last->paragraphEnd = 1;
        y += paragraphSpacing;
    }
};

} // namespace

void GR_Text_LayoutTextElement(const char* text, TextLineList* lines, int32_t frameWidth, int32_t frameHeight,
                               int32_t alignment, uint8_t wrap, float charSpacing, float lineSpacing,
                               float paragraphSpacing, float* outWidth, float* outHeight) {
    if (outWidth != nullptr) *outWidth = 0.0f;
    if (outHeight != nullptr) *outHeight = 0.0f;
    if (lines == nullptr) return;
    lines->Clear();
    CFontMV* font = text != nullptr ? Font_SelectCurrent() : nullptr;
    if (font == nullptr) return;
    const int32_t n = lines->Decode(text);
    if (n == 0) return;
    Layout l{font, lines, lines->Buffer(),
             // An unbounded frame (negative) wraps only at line breaks.
             frameWidth >= 0 ? float(frameWidth) : std::numeric_limits<float>::infinity(), charSpacing,
             float(font->lineHeight) + lineSpacing,
             float(font->GetAdvance(int32_t(kLayoutSpace))) * font->scaleX + charSpacing, paragraphSpacing};
    uint32_t* p = l.p;
    TextLine* last = nullptr;
    for (int32_t s = 0; s < n;) {
        int32_t e = s;
        while (e < n && !IsBreak(p[e])) ++e;
        int32_t next = e + 1;
        // Two different break characters in a row make one break, two equal ones make two. Reading
        // p[e + 1] is within bounds because Decode leaves two zeros after the text.
        if (e < n && IsBreak(p[e + 1]) && p[e + 1] != p[e]) next = e + 2;
        // The break is zeroed before measuring, since GetTextWidth is given no length.
        std::fill(p + e, p + std::min(next, n), 0u);
        if (wrap != 0) {
            l.Wrap(s, e);
        } else {
            last = l.AddLine(s, float(font->GetTextWidth(p + s, charSpacing)), 0);
        }
        s = next;
    }
    // Without wrapping the whole text counts as one paragraph, so its spacing is added once.
    if (wrap == 0 && last != nullptr) {
        last->paragraphEnd = 1;
        l.y += paragraphSpacing;
    }
    // The spacing after the last line is taken off again. Two one-line paragraphs with line height
    // 20, line spacing 4 and paragraph spacing 10 leave y at 68, so the total is 54 = 20 + 4 + 10
    // + 20.
    const float total = l.y - lineSpacing - paragraphSpacing;
    if (wrap != 0 && frameHeight >= 0) {
        // The vertical mode sits above the low byte and the horizontal one in it: 0x0102 centres
        // vertically and aligns right. For text taller than the frame dy is negative, so it starts
        // above the frame.
        const int32_t valign = alignment >> 8;
        float dy = 0.0f;
        if (valign == 1) dy = (float(frameHeight) - total) / 2.0f;
        if (valign == 2) dy = float(frameHeight) - total;
        if (dy != 0.0f)
            for (TextLine* line = lines->Head(); line != nullptr; line = line->next) line->y += dy;
    }
    const int32_t halign = alignment & 0xFF;
    const float reference = wrap != 0 && frameWidth >= 0 ? float(frameWidth) : l.widest;
    for (TextLine* line = lines->Head(); line != nullptr; line = line->next) {
        if (halign == 1) line->x = (reference - line->width) / 2.0f;
        if (halign == 2) line->x = reference - line->width;
        // Three words of total width 80 in a frame of 100 get 20 / 2 = 10 extra per gap. A
        // paragraph's last line stays ragged, and unwrapped lines have a word count of 0, so they
        // are not stretched.
        if (halign == 3 && line->paragraphEnd == 0 && line->wordCount > 1)
            line->justifyGap = (reference - line->width) / float(line->wordCount - 1);
    }
    if (outWidth != nullptr) *outWidth = l.widest;
    if (outHeight != nullptr) *outHeight = total;
}

void GR_Text_DrawLayout(TextLineList* lines, const FontEffects* effects, uint8_t dropFlag, float x, float y,
                        float charSpacing) {
    // The font is selected anew here, so the stored widths and offsets fit only if the same font
    // is current as at layout.
    CFontMV* font = lines != nullptr ? Font_SelectCurrent() : nullptr;
    if (font == nullptr) return;
    const FontEffects* fx = effects != nullptr ? effects : &font->effects;
    const uint32_t colour = g_DrawColour & 0xFFFFFFu;
    const float alpha = float(GR_Draw_GetAlpha());
    Font_DrawPasses(font, effects, [&](bool, float dx, float dy) {
        for (const TextLine* line = lines->Head(); line != nullptr; line = line->next) {
            if (line->text[0] == 0) continue;
            font->DrawLayoutLine(line->text, colour, fx, dropFlag != 0, x + line->x + dx, y + line->y + dy,
                                 alpha, charSpacing, line->justifyGap);
        }
    });
}
