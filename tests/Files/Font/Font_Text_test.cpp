// Text splitting, measuring, the text state, and the glyph quads of the four drawing forms and of
// laid-out lines, read from the vertices the batch flushes. The fonts are built in the test: a
// monospace font whose glyphs advance 10 pixels, on a page entry of a texture the test wraps.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/BatchVertices.h"
#include "support/RecordingConsoles.h"
#include "support/TextFonts.h"

namespace {

using Vertex = BatchVertex;
// Returns the shared buffer by reference, so clearing it through this function discards what has
// been captured so far.
std::vector<Vertex>& Vertices() {
    return KeptBatchVertices();
}

// One drawn quad: its six vertices as the batch got them.
struct Quad {
    // The corners come as top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    // The accessors below read single corners, so they describe the quad only when it is not
    // turned.
    Vertex v[6];
    float Left() const { return v[0].x; }
    float Top() const { return v[0].y; }
    float Right() const { return v[1].x; }
    float Bottom() const { return v[2].y; }
};

// Writes each line in brackets, so that an empty line ("[]") differs from having no line at all
// (""). Code points from 128 up become '?', which keeps the expected strings in ASCII.
std::string Lines(const TextLineList& list) {
    std::string out;
    for (const TextLine* l = list.Head(); l != nullptr; l = l->next) {
        out += '[';
        for (const uint32_t* p = l->text; *p != 0; ++p) out += *p < 128 ? char(*p) : '?';
        out += ']';
    }
    return out;
}

// Gives each test clean global tables, a monospace page font made current, and a capture of the
// vertices the batch flushes.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        Font_EmptyTable();
        // Capturing starts before any test draws. The optional lets TearDown end it at a chosen
        // moment instead of when the fixture is destroyed.
        m_keep.emplace();
        // The glyph page lies at (100, 10) in the texture. The texture coordinates expected below
        // add these two numbers.
        MakeMonoPageFont(&m_mono, 100, 10);
        m_texture = m_mono.texture;
        m_font = m_mono.index;
        GR_Text_ResetState();
        // Has to follow GR_Text_ResetState, which sets the current font back to -1.
        GR_Text_SetFont(m_font);
    }
    void TearDown() override {
        // Ends the capture before the fonts, sprites and textures are torn down.
        m_keep.reset();
        GR_Text_Shutdown();
        Sprite_ResetTable();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
    }
    std::vector<Quad> Flushed() {
        // Drawing only queues vertices, so they have to be flushed before they can be read.
        Graphics::FlushBatch();
        std::vector<Quad> quads;
        const std::vector<Vertex>& v = Vertices();
        // Six vertices make one quad. A remainder of fewer than six is dropped.
        for (size_t i = 0; i + 6 <= v.size(); i += 6) {
            Quad q;
            std::copy(v.begin() + long(i), v.begin() + long(i) + 6, q.v);
            quads.push_back(q);
        }
        // Clearing here means the next call returns just the quads drawn since this one, which
        // lets a test draw and check several times.
        Vertices().clear();
        return quads;
    }
    // The described font, added to the table and made current.
    int32_t UseFont(TestFontSpec spec) {
        // A spec that names no image source gets the monospace page. A test that wants a font
        // without any image therefore has to call AddTestFont itself.
        if (spec.pageEntry == nullptr && spec.ownTexture < 0 && spec.spriteIndex < 0) spec.pageEntry = m_mono.page.bytes;
        const int32_t index = AddTestFont(spec);
        GR_Text_SetFont(index);
        return index;
    }

    // A 16 x 16 bitmap sprite of two frames on the page (at page x 0 and 16), origin (4, 2).
    int32_t MakeSprite() {
        // The sprite keeps pointers to these bytes, so the entries are fixture members and outlive
        // it: TearDown empties the sprite table before the members go.
        m_frames[0] = MakeTestPageEntry(0, 40, 16, 16, int16_t(m_texture));
        m_frames[1] = MakeTestPageEntry(16, 40, 16, 16, int16_t(m_texture));
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = s->m_height = 16;
        s->m_xOrigin = 4;
        s->m_yOrigin = 2;
        s->m_frameCount = 2;
        // The array comes from the engine's allocator because the flag below marks it as owned by
        // the sprite. The frame entries it points to are not.
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(2 * sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        for (int32_t i = 0; i < 2; ++i) s->m_ppFrames[i] = m_frames[i].bytes;
        // Called last, when the size and the origin are in place.
        s->ComputeRadius();
        return index;
    }

    std::optional<KeepBatchVertices> m_keep;
    MonoPageFont m_mono;
    int32_t m_texture = -1;
    TestPageEntry m_frames[2]{};
    int32_t m_font = -1;
};

// ---- Splitting ----

struct SplitCase {
    const char* text;
    // Width in pixels at which a line is broken. -1 turns wrapping off and leaves the explicit
    // breaks.
    int32_t wrap;
    const char* lines;
};

// CR LF and LF CR count as one break, while CR CR and LF LF are two and leave an empty line
// between them. A break at the very end adds no line, and '#' is an ordinary character.
TEST_F(TextTest, SplittingFollowsBreaksAndWrapping) {
    // Every character advances 10.
    const SplitCase cases[] = {
        {"", -1, ""},
        {"ab", -1, "[ab]"},
        {"a\r\nb", -1, "[a][b]"},
        {"a\n\rb", -1, "[a][b]"},
        {"a\rb", -1, "[a][b]"},
        {"a\r\rb", -1, "[a][][b]"},
        {"a\n\nb", -1, "[a][][b]"},
        {"a\n", -1, "[a]"},
        {"a\r\n", -1, "[a]"},
        {"a#b", -1, "[a#b]"},
        {"abc def", 50, "[abc][def]"},
        {"abc def", 10000000, "[abc def]"},
        {"abcdefgh", 30, "[abcdefgh]"},
        {"abcdefgh xy", 30, "[abcdefgh][xy]"},
        {"ab cd\r\nef", 40, "[ab][cd][ef]"},
        {"abcdef\r\nxy", 30, "[abcdef][xy]"},
        {"ab   cd", 30, "[ab][ cd]"},
        {"  ab", 100, "[  ab]"},
        {"a\n\nb", 100, "[a][][b]"},
        {"a\xc2\xa0" "b c", 30, "[a?b][c]"},
        {"a\xe2\x80\x87" "b c", 30, "[a?b][c]"},
        {"a\xe2\x80\xaf" "b c", 30, "[a?b][c]"},
        {"a\xe2\x80\x83" "b", 10, "[a][b]"},
    };
    // "abc def" is 70 wide, so at 50 it breaks at the space, which belongs to neither line. A word
    // wider than the limit stays whole. In "ab   cd" at 30, one of the three spaces survives at
    // the start of the second line, as " cd" is exactly 30 wide. U+00A0, U+2007 and U+202F hold
    // their neighbours together, while U+2003 allows a break. The literals are split after the
    // escapes because a following b or c would be read as another hex digit.
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.wrap);
        TextLineList lines;
        GR_Text_SplitLines(c.text, c.wrap, &lines);
        EXPECT_EQ(Lines(lines), c.lines);
        // Counts the opening brackets of the expected text, which checks the list's own count
        // against its links.
        EXPECT_EQ(lines.Count(), int32_t(std::count(c.lines, c.lines + strlen(c.lines), '[')));
    }
}

TEST_F(TextTest, AWidthThatFitsNoCharacterIsReportedAndKeepsTheLinesBefore) {
    // Takes the place of the main console, so the report can be read back as text.
    RecordingSlot console(g_MainConsole);
    TextLineList lines;
    // A character needs 10 pixels and 5 are allowed, so the very first line fails and the list
    // stays empty.
    GR_Text_SplitLines("a\nbc", 5, &lines);
    EXPECT_EQ(Lines(lines), "");
    // The message quotes the text as it was given, including its line break.
    EXPECT_EQ(console.Text(), "string \"a\nbc\" with width 5 - unable to fit\ncallstack - \n");
    console.Clear();
    // The empty first line needs no width and is kept, even at width 0. The failure comes at "bc".
    GR_Text_SplitLines("\nbc", 0, &lines);
    EXPECT_EQ(Lines(lines), "[]");
    EXPECT_EQ(console.Count("unable to fit"), 1u);
}

TEST_F(TextTest, WhitespaceIsTheListedCodePoints) {
    // The terminator 0 counts as whitespace too, so a loop that skips whitespace needs its own
    // check for the end of the text.
    const uint32_t spaces[] = {0, 9, 10, 11, 12, 13, 32, 0x85, 0x1680, 0x180E, 0x2000, 0x2006, 0x2008, 0x200D,
                               0x2028, 0x2029, 0x205F, 0x3000};
    for (uint32_t c : spaces) EXPECT_TRUE(Text_IsWhitespace(c)) << std::hex << c;
    // Mostly the direct neighbours of the accepted ranges, together with the no-break spaces 0xA0,
    // 0x2007 and 0x202F, which must not count or the splitter would break at them.
    const uint32_t others[] = {8, 14, 31, 33, 0xA0, 0x2007, 0x202F, 0x200E, 0x1FFF, 0x3001, 0x84};
    for (uint32_t c : others) EXPECT_FALSE(Text_IsWhitespace(c)) << std::hex << c;
}

TEST_F(TextTest, WideTextLengthCountsToTheTerminator) {
    const uint32_t text[] = {0x41, 0x1F600, 0x42, 0};
    // 0x1F600 lies above 16 bits and still counts as one, since each element holds a whole code
    // point.
    EXPECT_EQ(WideText_Length(text), 3);
    // text + 3 is the terminator itself, that is, an empty text.
    EXPECT_EQ(WideText_Length(text + 3), 0);
    EXPECT_EQ(WideText_Length(nullptr), 0);
}

TEST_F(TextTest, TruncatedUtf8DecodesWithoutSteppingPastTheEnd) {
    // A three-byte lead with one continuation byte, then the end: one code point, nothing after it.
    std::string text = "ab\xe2\x82";
    TextLineList lines;
    GR_Text_SplitLines(text.c_str(), -1, &lines);
    ASSERT_EQ(lines.Count(), 1);
    // 'a', 'b' and a single code point for the cut-off sequence.
    EXPECT_EQ(WideText_Length(lines.Head()->text), 3);
}

// ---- Measuring ----

TEST_F(TextTest, HeightCountsLinesAndSeparation) {
    // Empty and null texts have no lines, so they measure 0 and not one line height.
    EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Height(nullptr, -1, -1), 0);
    EXPECT_EQ(GR_Text_Height("M", -1, -1), 20);
    EXPECT_EQ(GR_Text_Height("a\nb", 20, -1), 40);
    // The height is the separation times the lines less one, plus one line height: 30 + 20 = 50.
    EXPECT_EQ(GR_Text_Height("a\nb", 30, -1), 50);
    // A separation of -1 stands for the font's line height, 20: 2 x 20 + 20 = 60.
    EXPECT_EQ(GR_Text_Height("a\nb\nc", -1, -1), 60);
}

TEST_F(TextTest, WidthIsTheWidestLine) {
    EXPECT_EQ(GR_Text_Width("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Width(nullptr, -1, -1), 0);
    EXPECT_EQ(GR_Text_Width("abc\nabcde\nab", -1, -1), 50);
    // At 50 the text wraps into "abc" and "def", 30 each. The separation of 5 plays no part in the
    // width.
    EXPECT_EQ(GR_Text_Width("abc def", 5, 50), 30);
}

TEST_F(TextTest, WidthsTruncateAtEveryStep) {
    // Advance 3 at scale 0.5 gives 1.5 per glyph, truncated each time: 1 per glyph; spacing 0.7 is
    // truncated after each addition too.
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(32, 126, 2, 2, 3);
    spec.scaleX = 0.5f;
    UseFont(spec);
    CFontMV* font = Font_SelectCurrent();
    const uint32_t text[] = {'a', 'b', 'c', 0};
    EXPECT_EQ(font->GetTextWidth(text, 0.0f), 3);
    // After the first glyph the sum is 1, and 1 + 0.7 is cut back to 1, so a spacing below one
    // pixel is lost entirely.
    EXPECT_EQ(font->GetTextWidth(text, 0.7f), 3);
    // Spacing goes between glyphs and not after the last: 3 x 1 + 2 x 1 = 5.
    EXPECT_EQ(font->GetTextWidth(text, 1.0f), 5);
    // The run width stays in floating point: 1.5 + 0.25 + 1.5 = 3.25.
    EXPECT_FLOAT_EQ(font->GetRunWidth(text, 2, 0.25f), 3.25f);
    EXPECT_FLOAT_EQ(font->GetRunWidth(text, 0, 0.25f), 0.0f);
    // A count of 9 goes beyond the text. The run stops at the terminator after three glyphs, 3 x
    // 1.5 = 4.5.
    EXPECT_FLOAT_EQ(font->GetRunWidth(text, 9, 0.0f), 4.5f);
    EXPECT_EQ(GR_Text_Width("abc", -1, -1), 3);
}

TEST_F(TextTest, NonFiniteScalesMeasureZero) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(32, 126, 2, 2, 3);
    // Converting a NaN or an infinity to an integer is undefined in C++, so the measuring
    // functions have to answer 0 before they get that far.
    spec.scaleX = std::nanf("");
    spec.scaleY = INFINITY;
    UseFont(spec);
    EXPECT_EQ(GR_Text_Width("abc", -1, -1), 0);
    EXPECT_EQ(GR_Text_Height("abc", -1, -1), 0);
}

// ---- State ----

TEST_F(TextTest, AlignmentsKeepOneAndTwoOnly) {
    // Pairs of the value set and the value kept. 3 and 5 give 0, so an unknown value falls back to
    // 0 and is not reduced to its low bits.
    const int32_t values[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (const auto& v : values) {
        GR_Text_SetHAlign(v[0]);
        GR_Text_SetVAlign(v[0]);
        EXPECT_EQ(GR_Text_GetHAlign(), v[1]) << v[0];
        EXPECT_EQ(GR_Text_GetVAlign(), v[1]) << v[0];
    }
}

TEST_F(TextTest, AMissingFontSelectsTheBuiltInFont) {
    // No font exists at this index. The request is stored as -1, and the index itself is not
    // remembered.
    GR_Text_SetFont(m_font + 7);
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_EQ(Font_SelectCurrent(), Font_PeekBuiltin());
    EXPECT_NE(Font_PeekBuiltin(), nullptr);
    GR_Text_SetFont(m_font);
    EXPECT_EQ(GR_Text_GetFont(), m_font);
    // A font deleted while current draws with the built-in font until another is set.
    ASSERT_TRUE(Font_Delete(m_font));
    // Deleting leaves the stored index as it was. The fallback happens on each selection, so the
    // index reported and the font used can differ.
    EXPECT_EQ(GR_Text_GetFont(), m_font);
    EXPECT_EQ(Font_SelectCurrent(), Font_PeekBuiltin());
}

TEST_F(TextTest, MeasuringOrDrawingWithTheDefaultFontBuildsIt) {
    // Leaves the current font at -1, so the uses below have to go through the built-in font.
    GR_Text_ResetState();
    using Use = void (*)();
    // Lambdas without captures convert to plain function pointers, so the three uses can share one
    // array.
    const Use uses[] = {[] { GR_Text_Width("a", -1, -1); }, [] { GR_Text_Height("a", -1, -1); },
                        [] { GR_Text_Draw("a", -1, -1, 0.0f, 0.0f); }};
    for (Use use : uses) {
        // Freed before each use, since otherwise the first use would build the font for the other
        // two as well.
        Font_FreeBuiltin();
        ASSERT_EQ(Font_PeekBuiltin(), nullptr);
        use();
        EXPECT_NE(Font_PeekBuiltin(), nullptr);
        EXPECT_EQ(GR_Text_GetFont(), -1);
    }
    EXPECT_GT(GR_Text_Height("a", -1, -1), 0);
}

TEST_F(TextTest, ResetAndShutdownPutTheStateBack) {
    GR_Text_SetHAlign(2);
    GR_Text_SetVAlign(1);
    GR_Draw_SetAlpha(0.5);
    GR_Text_ResetState();
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    // The text reset reaches beyond the text state: it also makes the global draw alpha opaque
    // again.
    EXPECT_EQ(g_DrawAlpha, 255);
    // Builds the font first, so that the check after the shutdown shows a real release.
    Font_GetBuiltin();
    GR_Text_Shutdown();
    EXPECT_EQ(Font_PeekBuiltin(), nullptr);
}

// ---- Glyph quads ----

TEST_F(TextTest, PlainGlyphQuadsHaveTheBorderAndThePageCoordinates) {
    GR_Draw_SetColour(0x123456);
    // 0.5 x 255 = 127.5 is cut to 127, the 0x7F in the colour expected below.
    GR_Draw_SetAlpha(0.5);
    GR_Text_Draw("ab", -1, -1, 100.0f, 50.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    // 'a' is glyph 65 of the monospace page: box x = 651, y = 1, w 8, h 12.
    const Quad& a = quads[0];
    // The quad is one pixel larger than the glyph box on each side: 100 - 1 on the left, 100 + 8 +
    // 1 = 109 on the right, 50 + 12 + 1 = 63 at the bottom.
    EXPECT_FLOAT_EQ(a.Left(), 99.0f);
    EXPECT_FLOAT_EQ(a.Top(), 49.0f);
    EXPECT_FLOAT_EQ(a.Right(), 109.0f);
    EXPECT_FLOAT_EQ(a.Bottom(), 63.0f);
    // The texture is 1024 x 64. The coordinate adds the page's place (100), the box (651) and the
    // border (-1), so the border takes in the texels around the glyph and the scale stays 1:1.
    EXPECT_FLOAT_EQ(a.v[0].u, (100.0f + 651.0f - 1.0f) / 1024.0f);
    EXPECT_FLOAT_EQ(a.v[0].v, (10.0f + 1.0f - 1.0f) / 64.0f);
    EXPECT_FLOAT_EQ(a.v[2].u, (100.0f + 651.0f + 9.0f) / 1024.0f);
    EXPECT_FLOAT_EQ(a.v[2].v, (10.0f + 1.0f + 13.0f) / 64.0f);
    EXPECT_EQ(a.v[0].colour, 0x7F123456u);
    // The pen advances by 10 to 110, and the border takes off 1.
    EXPECT_FLOAT_EQ(quads[1].Left(), 109.0f);
    // Triangle order: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    EXPECT_EQ(a.v[3].x, a.v[2].x);
    EXPECT_EQ(a.v[4].x, a.v[0].x);
    EXPECT_EQ(a.v[4].y, a.v[2].y);
    EXPECT_EQ(a.v[5].y, a.v[0].y);
}

// The euro sign is absent from this font, and the font has no fallback box either.
TEST_F(TextTest, SpacesAndMissingGlyphsDrawNoQuad) {
    GR_Text_Draw("a b\xe2\x82\xac", -1, -1, 0.0f, 0.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 3u); // the space has a box in this font; the euro sign has no glyph
    // 'b' is the third character: two advances of 10, less the border.
    EXPECT_FLOAT_EQ(quads[2].Left(), 19.0f);
}

TEST_F(TextTest, AMissingCharacterShowsTheFallbackGlyphWhenTheFontHasIt) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    // The fallback box: 6 wide with advance 7, unlike the letters, so the numbers below show which
    // glyph was used.
    spec.glyphs.push_back({0x25AF, 300, 0, 6, 6, 7, 0, 0, {}});
    UseFont(spec);
    GR_Text_Draw("A\xe2\x82\xac" "B", -1, -1, 0.0f, 0.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 3u);
    // Box width 6 plus a border pixel on both sides.
    EXPECT_FLOAT_EQ(quads[1].Right() - quads[1].Left(), 8.0f);
    // The fallback glyph advances the pen as well: 10 + 7 - 1 = 16.
    EXPECT_FLOAT_EQ(quads[2].Left(), 16.0f);
}

TEST_F(TextTest, KerningMovesTheGlyphByTheScaledAmount) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    // The pairs belong to 'B' and are keyed by the character before it, so 65 ('A') applies. The
    // entries for 64 and 90 must not be picked.
    spec.glyphs[1].kerning = {{64, 9}, {65, -3}, {90, 4}};
    spec.scaleX = 2.0f;
    UseFont(spec);
    GR_Text_Draw("AB", -1, -1, 0.0f, 0.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    // The advance is 10 x 2 and the kerning -3 x 2. The border stays at one pixel in this form,
    // whatever the font's scale.
    EXPECT_FLOAT_EQ(quads[1].Left(), 20.0f - 6.0f - 1.0f);
}

// The width of 5 is odd on purpose: half of it is 2 in integers, not 2.5.
TEST_F(TextTest, HorizontalAlignmentMovesByTheIntegerWidth) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 70, 3, 3, 5);
    UseFont(spec);
    GR_Text_SetHAlign(1);
    GR_Text_Draw("A", -1, -1, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ(Flushed()[0].Left(), 100.0f - 2.0f - 1.0f);
    GR_Text_SetHAlign(2);
    GR_Text_Draw("A", -1, -1, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ(Flushed()[0].Left(), 100.0f - 5.0f - 1.0f);
}

// The drawing forms centre differently, and the numbers here pin that down. Sharing one
// calculation between them would move existing text.
TEST_F(TextTest, VerticalMiddleStartsWhereEachFormSays) {
    // Three lines, line height 20, separation 30.
    GR_Text_SetVAlign(1);
    GR_Text_Draw("a\nb\nc", 30, -1, 0.0f, 100.0f);
    std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 3u);
    // The plain form takes half the measured height: (2 x 30 + 20) / 2 = 40.
    EXPECT_FLOAT_EQ(quads[0].Top(), 100.0f - 40.0f - 1.0f);
    EXPECT_FLOAT_EQ(quads[2].Top(), 100.0f - 40.0f + 60.0f - 1.0f);
    GR_Text_DrawColour("a\nb\nc", 30, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0.0f, 100.0f, 1.0f);
    quads = Flushed();
    ASSERT_EQ(quads.size(), 3u);
    // The colour form takes half of three full separations, 3 x 30 / 2 = 45, and does not use the
    // line height.
    EXPECT_FLOAT_EQ(quads[0].Top(), 100.0f - 45.0f - 1.0f);
    GR_Text_DrawTransformed("a\nb\nc", 30, -1, 0.0f, 100.0f, 1.0f, 2.0f, 0.0f);
    quads = Flushed();
    ASSERT_EQ(quads.size(), 3u);
    // 1.5 line steps of 30 x 2, and the border scaled by 2.
    EXPECT_FLOAT_EQ(quads[0].Top(), 100.0f - 90.0f - 2.0f);
    GR_Text_SetVAlign(2);
    GR_Text_Draw("a\nb\nc", 30, -1, 0.0f, 100.0f);
    // Bottom alignment subtracts the whole measured height, 20 + 2 x 30 = 80.
    EXPECT_FLOAT_EQ(Flushed()[0].Top(), 100.0f - 20.0f - 60.0f - 1.0f);
}

TEST_F(TextTest, TurnedTextRunsAlongTheAngle) {
    GR_Text_DrawTransformed("ab", -1, -1, 50.0f, 50.0f, 1.0f, 1.0f, 90.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    // A quarter turn counter-clockwise: the pen moves up the screen, 10 per glyph.
    EXPECT_NEAR(quads[1].v[0].y - quads[0].v[0].y, -10.0f, 1e-4);
    EXPECT_NEAR(quads[1].v[0].x - quads[0].v[0].x, 0.0f, 1e-4);
    // The glyph's top-left corner is the pen moved by R(-1, -1).
    EXPECT_NEAR(quads[0].v[0].x, 50.0f - 1.0f, 1e-4);
    // With y pointing down, the quarter turn takes (-1, -1) to (-1, +1), so the corner lies below
    // the pen.
    EXPECT_NEAR(quads[0].v[0].y, 50.0f + 1.0f, 1e-4);
}

// One non-finite vertex could spoil a whole batch, so the calls must drop the text before any
// vertex is queued. The null text takes the same quiet way out.
TEST_F(TextTest, NonFiniteScalesAndAnglesDrawNothing) {
    GR_Text_DrawTransformed("ab", -1, -1, 0.0f, 0.0f, NAN, 1.0f, 0.0f);
    GR_Text_DrawTransformed("ab", -1, -1, 0.0f, 0.0f, 1.0f, 1.0f, INFINITY);
    GR_Text_DrawTransformedColour("ab", -1, -1, 0, 0, 0, 0, 0.0f, 0.0f, 1.0f, 1.0f, NAN, 1.0f);
    GR_Text_Draw(nullptr, -1, -1, 0.0f, 0.0f);
    EXPECT_TRUE(Flushed().empty());
}

TEST_F(TextTest, GradientColoursFollowTheAdvance) {
    // Two glyphs of advance 10 on a 20-wide line: the first spans fractions 0..0.5, the second 0.5..1.
    GR_Text_DrawColour("ab", -1, -1, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0.0f, 0.0f, 1.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].v[0].colour & 0xFFFFFF, 0x000000u); // merge(c1, c2, 0)
    // Halfway between 0 and 255 is 127.5, which is rounded up to 0x80. The alpha in the plain form
    // is cut instead.
    EXPECT_EQ(quads[0].v[1].colour & 0xFFFFFF, 0x000080u); // merge(c1, c2, 0.5)
    EXPECT_EQ(quads[1].v[1].colour & 0xFFFFFF, 0x0000FFu); // merge(c1, c2, 1)
    EXPECT_EQ(quads[0].v[4].colour & 0xFFFFFF, 0xFF0000u); // bottom-left: merge(c4, c3, 0)
    // The bottom edge blends from the fourth colour on the left to the third on the right, so the
    // last glyph ends on the third.
    EXPECT_EQ(quads[1].v[2].colour & 0xFFFFFF, 0x00FF00u); // bottom-right: merge(c4, c3, 1)
    EXPECT_EQ(quads[0].v[0].colour >> 24, 255u);
}

TEST_F(TextTest, AGradientOverALineWithoutWidthTakesTheLeftColours) {
    TestFontSpec spec;
    // With an advance of 0 the line is 0 wide, and the fraction along it would be 0 / 0.
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 0);
    UseFont(spec);
    GR_Text_DrawColour("AB", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0.0f, 0.0f, 1.0f);
    GR_Text_DrawTransformedColour("AB", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0.0f, 0.0f, 1.0f, 1.0f,
                                  30.0f, 1.0f);
    const std::vector<Quad> quads = Flushed();
    // Two glyphs from each of the two gradient forms.
    ASSERT_EQ(quads.size(), 4u);
    for (const Quad& q : quads) {
        EXPECT_EQ(q.v[0].colour & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(q.v[1].colour & 0xFFFFFF, 0x0000FFu);
        // The lower corners take the fourth colour, the one at the bottom-left.
        EXPECT_EQ(q.v[2].colour & 0xFFFFFF, 0x00FFFFu);
        EXPECT_EQ(q.v[4].colour & 0xFFFFFF, 0x00FFFFu);
        // A NaN fraction must not reach the positions either.
        EXPECT_TRUE(std::isfinite(q.v[0].x));
    }
}

TEST_F(TextTest, AFontWithItsOwnTextureCutsGlyphsFromIt) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    // 256 x 32 is the size the texture coordinates below are divided by. No page offset is added,
    // as the glyph boxes refer to this texture directly.
    spec.ownTexture = GR_Texture_WrapNative(new GLTexture(), 256, 32);
    UseFont(spec);
    GR_Text_Draw("B", -1, -1, 0.0f, 0.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 1u);
    // B's box starts at x 11, y 1: the border texel before it.
    EXPECT_FLOAT_EQ(quads[0].v[0].u, 10.0f / 256.0f);
    EXPECT_FLOAT_EQ(quads[0].v[0].v, 0.0f);
    // The box ends at 11 + 8 = 19, and the border adds one texel.
    EXPECT_FLOAT_EQ(quads[0].v[2].u, 20.0f / 256.0f);
    EXPECT_FLOAT_EQ(quads[0].v[2].v, 14.0f / 32.0f);
}

TEST_F(TextTest, AFontWithoutImageDrawsNothing) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    spec.pageEntry = nullptr;
    // Added directly, because UseFont would fill in the monospace page for a spec without an
    // image.
    const int32_t index = AddTestFont(spec);
    GR_Text_SetFont(index);
    GR_Text_Draw("AB", -1, -1, 0.0f, 0.0f);
    EXPECT_TRUE(Flushed().empty());
}

// Sprite frames are placed by the sprite's origin and get no border, unlike the page glyphs above.
TEST_F(TextTest, SpriteGlyphsDrawTheirFramesWithTheOrigin) {
    const int32_t sprite = MakeSprite();
    // Not proportional: every advance is the sprite width + 2; an appended space draws nothing.
    const int32_t font = Font_AddSpriteExt(sprite, "AB", false, 2);
    ASSERT_GE(font, 0);
    GR_Text_SetFont(font);
    GR_Text_Draw("B A", -1, -1, 100.0f, 50.0f);
    std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    // The origin (4, 2) is taken off the pen: 100 - 4 = 96 and 50 - 2 = 48. The right edge is 96 +
    // 16 = 112, so no border is added.
    EXPECT_FLOAT_EQ(quads[0].Left(), 96.0f);
    EXPECT_FLOAT_EQ(quads[0].Top(), 48.0f);
    EXPECT_FLOAT_EQ(quads[0].Right(), 112.0f);
    EXPECT_FLOAT_EQ(quads[0].v[0].u * 1024.0f, 16.0f); // frame 1 shows B
    // Two advances of 16 + 2 = 18 come before the 'A'. The space moves the pen although it draws
    // nothing.
    EXPECT_FLOAT_EQ(quads[1].Left(), 96.0f + 36.0f);
    EXPECT_FLOAT_EQ(quads[1].v[0].u * 1024.0f, 0.0f);
    // The gradient form draws the whole frame at the same place.
    GR_Text_DrawColour("B", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 100.0f, 50.0f, 1.0f);
    quads = Flushed();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_FLOAT_EQ(quads[0].Left(), 96.0f);
    EXPECT_FLOAT_EQ(quads[0].Top(), 48.0f);
    // Laid-out lines start at the origin-moved pen, so that the frame's top-left lands on it.
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    GR_Text_LayoutTextElement("A", &lines, 100, 100, 0, 0, 0.0f, 0.0f, 0.0f, &w, &h);
    GR_Text_DrawLayout(&lines, nullptr, 0, 100.0f, 50.0f, 0.0f);
    quads = Flushed();
    ASSERT_EQ(quads.size(), 1u);
    // The layout form adds the origin (4, 2) to the pen and the frame takes it off again, which
    // leaves (100, 50).
    EXPECT_FLOAT_EQ(quads[0].Left(), 100.0f);
    EXPECT_FLOAT_EQ(quads[0].Top(), 50.0f);
}

// ---- Layout ----

struct LaidLine {
    std::string text;
    // The position is relative to where the layout is later drawn. The gap is the extra width for
    // each space in a justified line.
    float x, y, gap;
    bool end;
};
// Copies the list into plain values, so a test can index lines and still compare after the list is
// laid out again. The text is narrowed to char, so this suits ASCII only.
std::vector<LaidLine> Laid(const TextLineList& list) {
    std::vector<LaidLine> out;
    for (const TextLine* l = list.Head(); l != nullptr; l = l->next) {
        std::string s;
        for (const uint32_t* p = l->text; *p != 0; ++p) s += char(*p);
        out.push_back({s, l->x, l->y, l->justifyGap, l->paragraphEnd != 0});
    }
    return out;
}

TEST_F(TextTest, JustifiedLayoutLeavesParagraphEndsAndOneWordLines) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    // Frame 100: "aa bb cc" (80) fits, "dd" does not; "eeeeeeeeeeee" alone overflows.
    GR_Text_LayoutTextElement("aa bb  cc dd\neeeeeeeeeeee ff", &lines, 100, 200, 3, 1, 0.0f, 5.0f, 7.0f, &w, &h);
    const std::vector<LaidLine> laid = Laid(lines);
    ASSERT_EQ(laid.size(), 4u);
    EXPECT_EQ(laid[0].text, "aa bb cc");
    // The double space before "cc" has shrunk to one, so the line is 80 wide and its two spaces
    // share the missing 20.
    EXPECT_FLOAT_EQ(laid[0].gap, (100.0f - 80.0f) / 2.0f);
    EXPECT_FALSE(laid[0].end);
    EXPECT_EQ(laid[1].text, "dd");
    EXPECT_TRUE(laid[1].end);
    EXPECT_FLOAT_EQ(laid[1].gap, 0.0f);
    EXPECT_EQ(laid[2].text, "eeeeeeeeeeee");
    // A single word has no space to widen, and this one is already wider than the frame.
    EXPECT_FLOAT_EQ(laid[2].gap, 0.0f);
    EXPECT_EQ(laid[3].text, "ff");
    // Line advance 25; the paragraph spacing after each paragraph.
    EXPECT_FLOAT_EQ(laid[1].y, 25.0f);
    EXPECT_FLOAT_EQ(laid[2].y, 50.0f + 7.0f);
    // The spacing after the last line and the last paragraph is taken off again: 100 + 14 - 5 - 7
    // = 102.
    EXPECT_FLOAT_EQ(h, 4 * 25.0f + 2 * 7.0f - 5.0f - 7.0f);
    // The reported width is that of the widest line, even where it exceeds the frame of 100.
    EXPECT_FLOAT_EQ(w, 120.0f);
}

TEST_F(TextTest, MiddleAndBottomMoveLinesOnlyWithWrapping) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    // Bits from 8 up hold the vertical alignment: 1 is middle, 2 is bottom. The middle start is
    // (100 - 40) / 2 = 30.
    GR_Text_LayoutTextElement("ab\ncd", &lines, 100, 100, 1 << 8, 1, 0.0f, 0.0f, 0.0f, &w, &h);
    EXPECT_FLOAT_EQ(h, 40.0f);
    EXPECT_FLOAT_EQ(Laid(lines)[0].y, 30.0f);
    // The list is reused, and a new layout replaces its lines. The block starts at 100 - 40 = 60,
    // so the second line is at 80.
    GR_Text_LayoutTextElement("ab\ncd", &lines, 100, 100, 2 << 8, 1, 0.0f, 0.0f, 0.0f, &w, &h);
    EXPECT_FLOAT_EQ(Laid(lines)[1].y, 80.0f);
    // The same alignment with wrapping off: the frame height is not used and the block stays at
    // the top.
    GR_Text_LayoutTextElement("ab\ncd", &lines, 100, 100, 2 << 8, 0, 0.0f, 0.0f, 0.0f, &w, &h);
    EXPECT_FLOAT_EQ(Laid(lines)[0].y, 0.0f);
}

TEST_F(TextTest, WithoutWrappingFrameAndParagraphSpacingAreIgnored) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    // The frame of 10 x 10 is narrower than every line but the middle one. With wrapping off it
    // neither breaks the lines nor aligns them.
    GR_Text_LayoutTextElement("abc\na\r\nabcdef", &lines, 10, 10, 2, 0, 1.0f, 3.0f, 50.0f, &w, &h);
    const std::vector<LaidLine> laid = Laid(lines);
    ASSERT_EQ(laid.size(), 3u);
    // Widths with character spacing 1: 32, 10, 65; right alignment against the widest line.
    EXPECT_FLOAT_EQ(w, 65.0f);
    EXPECT_FLOAT_EQ(laid[0].x, 65.0f - 32.0f);
    EXPECT_FLOAT_EQ(laid[1].x, 55.0f);
    EXPECT_FLOAT_EQ(laid[2].x, 0.0f);
    EXPECT_FLOAT_EQ(laid[2].y, 46.0f);
    // Three steps of 20 + 3, less the line spacing after the last. The paragraph spacing of 50
    // does not appear.
    EXPECT_FLOAT_EQ(h, 3 * 23.0f - 3.0f);
    EXPECT_TRUE(laid[2].end);
    // Without wrapping, a line that ends at a break is not marked as a paragraph end, but the last
    // line is.
    EXPECT_FALSE(laid[0].end);
}

TEST_F(TextTest, AnUnboundedFrameWrapsOnlyAtBreaks) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    // The shift binds tighter than the or, so this is right alignment with vertical middle. A
    // frame of -1 has no limit in that direction.
    GR_Text_LayoutTextElement("ab cd\nef", &lines, -1, -1, 2 | 1 << 8, 1, 0.0f, 0.0f, 0.0f, &w, &h);
    const std::vector<LaidLine> laid = Laid(lines);
    ASSERT_EQ(laid.size(), 2u);
    EXPECT_EQ(laid[0].text, "ab cd");
    // There is no frame height to centre in, so middle alignment leaves the block at 0.
    EXPECT_FLOAT_EQ(laid[0].y, 0.0f);
    // Without a frame width, the lines are right-aligned against the widest one, 50.
    EXPECT_FLOAT_EQ(laid[1].x, 50.0f - 20.0f);
    EXPECT_FLOAT_EQ(w, 50.0f);
    EXPECT_FLOAT_EQ(h, 40.0f);
}

TEST_F(TextTest, CentredWrappedLinesCentreInTheFrame) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    GR_Text_LayoutTextElement("   ab", &lines, 100, 100, 1, 1, 0.0f, 0.0f, 0.0f, &w, &h);
    const std::vector<LaidLine> laid = Laid(lines);
    ASSERT_EQ(laid.size(), 1u);
    EXPECT_EQ(laid[0].text, "ab");
    // The leading spaces are gone before centring, so the width is 20 and the start (100 - 20) / 2
    // = 40.
    EXPECT_FLOAT_EQ(laid[0].x, 40.0f);
}

TEST_F(TextTest, LaidOutLinesDrawWithSpacingAndTheJustifyGap) {
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    GR_Text_LayoutTextElement("a b c dd\nd", &lines, 60, 100, 3, 1, 2.0f, 0.0f, 0.0f, &w, &h);
    // "a b c" is 10 + 2 x (12 + 10) = 54 wide, justified by two gaps of (60 - 54) / 2 = 3.
    GR_Text_DrawLayout(&lines, nullptr, 0, 10.0f, 20.0f, 2.0f);
    const std::vector<Quad> quads = Flushed();
    // The spaces have boxes in this font and draw too: 5 quads for "a b c", 2 for "dd" and 1 for
    // "d".
    ASSERT_EQ(quads.size(), 8u);
    EXPECT_FLOAT_EQ(quads[0].Left(), 9.0f);
    EXPECT_FLOAT_EQ(quads[1].Left(), 9.0f + 12.0f);        // the space glyph
    EXPECT_FLOAT_EQ(quads[2].Left(), 9.0f + 24.0f + 3.0f); // after the space: spacing and gap
    EXPECT_FLOAT_EQ(quads[5].Left(), 9.0f);                // "dd" is its paragraph's end: no gap
    EXPECT_FLOAT_EQ(quads[6].Left(), 9.0f + 12.0f);
    EXPECT_FLOAT_EQ(quads[0].Top(), 19.0f);
    // The third line is two line heights below the first: 20 + 40 - 1.
    EXPECT_FLOAT_EQ(quads[7].Top(), 59.0f);
}

TEST_F(TextTest, TheDropFlagMovesLinesDownByTheLineHeightLessTheAscenders) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    // The two values are set apart from each other and from 0, so that leaving either out of the
    // sum changes the result.
    spec.ascenderOffset = 3;
    spec.ascender = 4;
    UseFont(spec);
    TextLineList lines;
    float w = 0.0f, h = 0.0f;
    GR_Text_LayoutTextElement("A", &lines, 100, 100, 0, 0, 0.0f, 0.0f, 0.0f, &w, &h);
    // The same lines are drawn twice and differ in the flag alone. Drawing leaves the list intact,
    // so it can be used again.
    GR_Text_DrawLayout(&lines, nullptr, 1, 0.0f, 0.0f, 0.0f);
    GR_Text_DrawLayout(&lines, nullptr, 0, 0.0f, 0.0f, 0.0f);
    const std::vector<Quad> quads = Flushed();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_FLOAT_EQ(quads[0].Top(), 20.0f - 3.0f - 4.0f - 1.0f);
    EXPECT_FLOAT_EQ(quads[1].Top(), -1.0f);
}

TEST_F(TextTest, ThePlainFormLiftsByTheAscenderOffset) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    spec.ascenderOffset = 3;
    spec.scaleY = 2.0f;
    UseFont(spec);
    GR_Text_Draw("A", -1, -1, 0.0f, 100.0f);
    // The offset is scaled by the font, 3 x 2 = 6, while the border stays at one pixel.
    EXPECT_FLOAT_EQ(Flushed()[0].Top(), 100.0f - 6.0f - 1.0f);
}

} // namespace
