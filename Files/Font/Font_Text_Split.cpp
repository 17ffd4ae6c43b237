// Line splitting and measuring.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/VM_DebugCallstack.h"
#include "Files/Font/Font_Text.h"
#include "Files/Font/Font_Main.h"

namespace {

constexpr uint32_t kCR = 13;
constexpr uint32_t kLF = 10;
// A wrap width with this value means no wrapping, just as a negative one does.
constexpr int32_t kNoWrap = 10000000;

bool SplitIsBreak(uint32_t c) {
    return c == kCR || c == kLF;
}

// The second character of a CR LF or LF CR pair at i (i holds a break); the index after the break.
int32_t AfterBreak(const uint32_t* p, int32_t i) {
    const uint32_t c = p[i], n = p[i + 1];
    return SplitIsBreak(n) && n != c ? i + 2 : i + 1;
}

// Cuts the text at breaks alone. An empty line between two breaks gets an entry, but a break at
// the very end does not open another line.
void SplitUnwrapped(TextLineList* lines, int32_t length) {
    uint32_t* p = lines->Buffer();
    int32_t s = 0;
    while (s < length) {
        int32_t i = s;
        while (i < length && !SplitIsBreak(p[i])) ++i;
        lines->Add(s);
        if (i >= length) break;
        // The pair has to be recognised before p[i] is zeroed, because AfterBreak reads it.
        const int32_t next = AfterBreak(p, i);
        p[i] = 0;
        if (next > i + 1) p[i + 1] = 0;
        s = next;
    }
}

// Takes as many characters as fit, then moves the cut to a word boundary. With advances of 10 and
// w = 80, "hello world" stops at index 8, inside the second word; the search back finds the space
// at 5, giving "hello" and "world".
template <typename Advance>
void SplitWrapped(const char* text, TextLineList* lines, int32_t length, int32_t w, Advance advance) {
    uint32_t* p = lines->Buffer();
    int32_t s = 0;
    while (s < length) {
        int64_t sum = 0;
        int32_t i = s;
        if (w > 0)
            while (p[i] == 32 && sum < w) sum += advance(p[i++]);
        while (i < length && !SplitIsBreak(p[i]) && sum < w) sum += advance(p[i++]);
        int32_t b = i;
        // The scan stops once sum reaches w, so the last character may have gone over. With
        // advances of 10, w = 25 stops at 30 and gives one character back, while w = 30 is an
        // exact fit and keeps all three.
        if (sum > w && b > s) --b;
        if (SplitIsBreak(p[b])) {
            const int32_t next = AfterBreak(p, b);
            p[b] = 0;
            if (next > b + 1) p[b + 1] = 0;
            lines->Add(s);
            s = next;
            continue;
        }
        // Not even one character fits, as with w == 0 or a first glyph wider than w. Going on
        // would loop without progress, so the rest of the text is dropped; lines already added
        // stay.
        if (b == s) {
            g_MainConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, w,
                                  VM_GetCallstackText());
            return;
        }
        int32_t e = b;
        if (b < length && !Text_IsWhitespace(p[b])) {
            e = -1;
            // The search stops short of s, so that a space at the start of the line cannot produce
            // an empty line.
            for (int32_t k = b - 1; k >= s + 1; --k)
                if (p[k] == 32) {
                    e = k;
                    break;
                }
            // No space to cut at: the word is kept whole and runs past the width up to the next
            // whitespace or the final zero.
            if (e < 0) {
                e = b;
                while (e < length && !Text_IsWhitespace(p[e])) ++e;
            }
        }
        // A word that overflows up to a CR LF (or LF CR) pair takes the whole pair as its break.
        int32_t next = e + 1;
        if (e < length && SplitIsBreak(p[e])) next = AfterBreak(p, e);
        for (int32_t k = next - 1; k > e; --k) p[k] = 0;
        // Whitespace before the cut is zeroed too, so that it does not count in the line's
        // measured width.
        int32_t cut = e;
        while (cut > s && Text_IsWhitespace(p[cut - 1])) --cut;
        for (int32_t k = cut; k < e; ++k) p[k] = 0;
        p[e] = 0;
        lines->Add(s);
        s = next;
    }
}

} // namespace

// Zero counts as whitespace, so the end of the buffer is a valid place to cut. The no-break space
// 0xA0 and the figure space 0x2007 are left out, so a line is not cut there.
bool Text_IsWhitespace(uint32_t c) {
    if (c == 0 || c == 32 || (c >= 9 && c <= 13)) return true;
    if (c < 0x85) return false;
    return c == 0x85 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) ||
           c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

int32_t WideText_Length(const uint32_t* text) {
    if (text == nullptr) return 0;
    int32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void TextLineList::Clear() {
    m_buffer.clear();
    m_nodes.clear();
    m_head = m_tail = nullptr;
    m_count = 0;
}

// Fills the buffer that lines point into. It has to be complete before the first Add, because a
// later resize could move it and leave their text pointers dangling.
int32_t TextLineList::Decode(const char* text) {
    Clear();
    const size_t bytes = text != nullptr ? std::strlen(text) : 0;
    // Never more code points than bytes, and two terminators: the splitters look one past a break
    // for its pair.
    m_buffer.resize(bytes + 2);
    uint32_t* out = m_buffer.data();
    const char* p = text;
    for (const char* end = text + bytes; p < end;) {
        // Most text is ASCII: its bytes are its code points.
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            *out++ = b;
            ++p;
        } else {
            *out++ = Utf8_DecodeChar(&p);
        }
    }
    const int32_t n = int32_t(out - m_buffer.data());
    m_buffer.resize(size_t(n) + 2);
    m_buffer[size_t(n)] = 0;
    m_buffer[size_t(n) + 1] = 0;
    return n;
}

// The links hold addresses of elements in m_nodes, so that container must not move its elements as
// it grows.
TextLine* TextLineList::Add(int32_t start) {
    TextLine& line = m_nodes.emplace_back();
    line.text = m_buffer.data() + start;
    if (m_tail != nullptr) {
        m_tail->next = &line;
    } else {
        m_head = &line;
    }
    m_tail = &line;
    ++m_count;
    return &line;
}

void Text_SplitWith(const char* text, int32_t wrapWidth, TextLineList* lines, CFontMV* font) {
    const int32_t length = lines->Decode(text);
    if (length == 0) return;
    if (wrapWidth < 0 || wrapWidth == kNoWrap) {
        SplitUnwrapped(lines, length);
        return;
    }
    // The advances of the ASCII characters are looked up once per split.
    int32_t ascii[128];
    // INT32_MIN marks an advance that has not been looked up yet.
    std::fill(std::begin(ascii), std::end(ascii), INT32_MIN);
    SplitWrapped(text, lines, length, wrapWidth, [font, &ascii](uint32_t c) {
        // Without a font every character has width 0, so a positive wrap width cuts at breaks
        // alone.
        if (font == nullptr) return int64_t(0);
        if (c >= 128) return int64_t(font->GetAdvance(int32_t(c)));
        if (ascii[c] == INT32_MIN) ascii[c] = font->GetAdvance(int32_t(c));
        return int64_t(ascii[c]);
    });
}

void GR_Text_SplitLines(const char* text, int32_t wrapWidth, TextLineList* lines) {
    Text_SplitWith(text, wrapWidth, lines, Font_SelectCurrent());
}

// The unnamed parameter is the line separation, which has no bearing on the width.
int32_t GR_Text_Width(const char* text, int32_t, int32_t wrapWidth) {
    if (text == nullptr) return 0;
    CFontMV* font = Font_SelectCurrent();
    TextLineList lines;
    Text_SplitWith(text, wrapWidth, &lines, font);
    int32_t widest = 0;
    for (const TextLine* l = lines.Head(); l != nullptr; l = l->next)
        widest = std::max(widest, font->GetTextWidth(l->text, 0.0f));
    return widest;
}

int32_t GR_Text_Height(const char* text, int32_t sep, int32_t wrapWidth) {
    if (text == nullptr) return 0;
    CFontMV* font = Font_SelectCurrent();
    TextLineList lines;
    Text_SplitWith(text, wrapWidth, &lines, font);
    if (lines.Count() == 0) return 0;
    const int64_t h = font->GetTextHeight(nullptr);
    // A negative sep means the font's own height. Three lines of height 20 with sep 30 give 30 * 2
    // + 20 = 80: the last line adds its height, not a step. The sum is made in 64 bits and
    // clamped, so a huge sep cannot wrap around.
    const int64_t step = sep < 0 ? h : sep;
    return int32_t(std::clamp<int64_t>(step * (lines.Count() - 1) + h, INT32_MIN, INT32_MAX));
}
