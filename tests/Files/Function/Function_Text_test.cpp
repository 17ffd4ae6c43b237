// The text builtins over the text operations: what each call draws (read from the flushed glyph
// quads of a test font whose glyph for code c sits at 10 x (c - 32) on its page), measures and sets,
// the rounding of the _ext measures against the truncation of the drawing forms, fonts as references,
// the direct entries, and the accessors' messages for wrong kinds.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/BatchVertices.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TextFonts.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_text_test {

namespace {

using Vertex = BatchVertex;
// Hands out the one store that flushed batches are kept in while m_keep is alive. It is a
// reference, so clearing it in Drawn empties the store itself and the next reading starts afresh.
std::vector<Vertex>& Vertices() {
    return KeptBatchVertices();
}

// Looks the builtin up by its script name among the entries that Function_Text_Register adds, so a
// call here also checks that the name is registered.
const BuiltinFunctionEntry* Entry(const char* name) {
    return RegisteredEntry(name, Function_Text_Register);
}

// Left edge of the glyph area on the font's page, in texels. Drawn subtracts it again, so the font
// built in SetUp and the decoding must use the same value.
constexpr float kPageX = 100.0f;

// Gives each test a fresh mono font, already selected, and keeps the vertices of flushed batches.
// Tests call the builtins by name through Call or Measure and read what was drawn through Drawn or
// FirstCorner.
class TextBuiltinsTest : public ErrorStateFixture {
protected:
    // The tables are emptied before the font is made, so nothing from an earlier test is left in
    // them. The font is selected after the text state is reset, which lets tests draw and measure
    // without choosing one.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        Font_EmptyTable();
        m_keep.emplace();
        MakeMonoPageFont(&m_mono, int16_t(kPageX), 0);
        m_texture = m_mono.texture;
        m_font = m_mono.index;
        GR_Text_ResetState();
        GR_Text_SetFont(m_font);
    }
    // Stops keeping vertices first, then takes down the text state, the fonts and the textures
    // under them, with the base fixture last, in the reverse of SetUp.
    void TearDown() override {
        m_keep.reset();
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
        ErrorStateFixture::TearDown();
    }
    // Calls the builtin as the virtual machine does: the error it raised, if any; the result goes to
    // *result when asked for, else it must be untouched.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
        const BuiltinFunctionEntry* entry = Entry(name);
        EXPECT_NE(entry, nullptr) << name;
        // A missing builtin yields a text instead of no error, so a caller that compares with
        // nullopt fails too, and the null entry is never dereferenced.
        if (entry == nullptr) return "missing";
        CurrentBuiltinScope scope(entry);
        return CaptureScriptError([&] {
            RValue r = CallBuiltin(entry->m_function, std::move(args));
            if (result != nullptr) {
                *result = r;
            } else {
                EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << name << " writes no result";
                RValue_Destroy(&r);
            }
        });
    }
    // For builtins that return a real. It passes a result slot to Call, which turns off the check
    // for an undefined result, and it expects that no error was raised.
    double Measure(const char* name, std::vector<RValue> args) {
        RValue r;
        RValue_SetUndefined(&r);
        EXPECT_EQ(Call(name, std::move(args), &r), std::nullopt);
        return TakeReal(r);
    }
    // The characters the flushed quads show, from their texture coordinates.
    std::string Drawn() {
        // Text waits in the batch until a flush, so without this the kept vertices would lack the
        // latest quads.
        Graphics::FlushBatch();
        std::string s;
        const std::vector<Vertex>& v = Vertices();
        // Each glyph is six vertices, two triangles, and the first one carries the left edge. For
        // 'a' (97) the glyph lies at 100 + 10 x 65 = 750, so (750 - 100) / 10 + 32 gives 97 back.
        // Rounding absorbs an edge that is off by less than half a glyph step.
        for (size_t i = 0; i + 6 <= v.size(); i += 6)
            s += char(std::lround((v[i].u * 1024.0f - kPageX) / 10.0f) + 32);
        // Forgets the quads already read, so the next call returns only what was drawn after this
        // one.
        Vertices().clear();
        return s;
    }
    // The top-left corner of the first flushed quad.
    std::pair<float, float> FirstCorner() {
        // Flushes but does not clear, so Drawn can still read the same quads afterwards. With no
        // quad the corner is NaN, which fails a nearness check instead of passing as some
        // position.
        Graphics::FlushBatch();
        const std::vector<Vertex>& v = Vertices();
        return v.empty() ? std::pair{NAN, NAN} : std::pair{v[0].x, v[0].y};
    }

    std::optional<KeepBatchVertices> m_keep;
    MonoPageFont m_mono;
    int32_t m_texture = -1;
    int32_t m_font = -1;
};

TEST_F(TextBuiltinsTest, AlignmentSettersKeepOneAndTwoAndGettersGiveReals) {
    // Pairs of the value set and the value read back. 1 and 2 are kept, 5 and -1 fall back to 0,
    // and 2.9 is truncated to 2, not rounded to 3.
    const double values[][2] = {{1, 1}, {2, 2}, {5, 0}, {-1, 0}, {2.9, 2}};
    for (const auto& v : values) {
        EXPECT_EQ(Call("draw_set_halign", {Real(v[0])}), std::nullopt);
        EXPECT_EQ(Measure("draw_get_halign", {}), v[1]) << v[0];
        EXPECT_EQ(Call("draw_set_valign", {Real(v[0])}), std::nullopt);
        EXPECT_EQ(Measure("draw_get_valign", {}), v[1]) << v[0];
    }
}

TEST_F(TextBuiltinsTest, FontsAreReferencesAndAMissingFontReadsBackAsMinusOne) {
    // Checks that the getter returns a font reference before taking its index, so even the "no
    // font" answer of -1 must come as a reference and not as a plain number.
    auto fontOf = [&] {
        RValue r;
        RValue_SetUndefined(&r);
        EXPECT_EQ(Call("draw_get_font", {}, &r), std::nullopt);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
        EXPECT_EQ(RValue_RefType(&r), REFTYPE_FONT);
        return RValue_RefIndex(&r);
    };
    EXPECT_EQ(fontOf(), m_font);
    EXPECT_EQ(Call("draw_set_font", {Real(-1)}), std::nullopt);
    EXPECT_EQ(fontOf(), -1);
    EXPECT_EQ(Call("draw_set_font", {Ref(REFTYPE_FONT, m_font)}), std::nullopt);
    EXPECT_EQ(fontOf(), m_font);
    // After the deletion the old index names no font, so setting it selects none, and the getter
    // answers -1 instead of the stale index.
    ASSERT_TRUE(Font_Delete(m_font));
    EXPECT_EQ(Call("draw_set_font", {Real(m_font)}), std::nullopt);
    EXPECT_EQ(fontOf(), -1);
}

TEST_F(TextBuiltinsTest, DirectEntriesActAsTheBuiltins) {
    // The direct entries take plain integers, yet follow the same rules: alignment 7 becomes 0,
    // and an index 100 past the test font, where no font exists, becomes -1.
    Direct_draw_set_halign(2);
    Direct_draw_set_valign(7);
    Direct_draw_set_font(m_font + 100);
    EXPECT_EQ(GR_Text_GetHAlign(), 2);
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
    EXPECT_EQ(GR_Text_GetFont(), -1);
    Direct_draw_set_font(m_font);
    EXPECT_EQ(GR_Text_GetFont(), m_font);
}

TEST_F(TextBuiltinsTest, MeasuresOfEmptyAndOneLetterTexts) {
    // An empty text has no lines, so its height is 0 and not one line height of 20. With several
    // lines the widest counts: "cde" is 3 x 10 = 30.
    EXPECT_EQ(Measure("string_width", {Str("")}), 0.0);
    EXPECT_EQ(Measure("string_height", {Str("")}), 0.0);
    EXPECT_EQ(Measure("string_height", {Str("W")}), 20.0);
    EXPECT_EQ(Measure("string_width", {Str("ab\ncde")}), 30.0);
    // A number measures as its text: 1.50 is four characters.
    EXPECT_EQ(Measure("string_width", {Real(1.5)}), 40.0);
}

TEST_F(TextBuiltinsTest, ExtMeasuresRoundWhereDrawingTruncates) {
    RecordingSlot console(g_MainConsole);
    // sep 2.5 -> 3, w -0.5 -> -1 (no wrapping).
    EXPECT_EQ(Measure("string_height_ext", {Str("a\nb"), Real(2.5), Real(-0.5)}), 23.0);
    // All seven characters stay on one line, 7 x 10 = 70, since the width rounds to -1. The 23
    // above is one separation of 3 plus the last line's height of 20.
    EXPECT_EQ(Measure("string_width_ext", {Str("abc def"), Real(2.5), Real(-0.5)}), 70.0);
    // -2.5 -> -3: a negative separation is the line height.
    EXPECT_EQ(Measure("string_height_ext", {Str("a\nb"), Real(-2.5), Real(-0.5)}), 40.0);
    // 35.5 leaves no room for the 70 wide line, so it breaks at the space and the wider of "abc"
    // and "def" measures 30.
    EXPECT_EQ(Measure("string_width_ext", {Str("abc def"), Real(1), Real(35.5)}), 30.0);
    EXPECT_EQ(console.Text(), "");
    // draw_text_ext truncates to sep 2 and w 0: nothing fits.
    EXPECT_EQ(Call("draw_text_ext", {Real(0), Real(0), Str("ab"), Real(2.5), Real(-0.5)}), std::nullopt);
    // The same -0.5 that rounds to -1 above truncates to 0 here, which is a real limit and not "no
    // wrapping". No glyph is drawn and the console names the text.
    EXPECT_EQ(Drawn(), "");
    EXPECT_EQ(console.Text(), "string \"ab\" with width 0 - unable to fit\ncallstack - \n");
}

TEST_F(TextBuiltinsTest, NumbersDrawAsTheirText) {
    // A fraction is drawn with two decimals and a whole number with none, the same text that
    // string_width measures.
    EXPECT_EQ(Call("draw_text", {Real(0), Real(0), Real(1.5)}), std::nullopt);
    EXPECT_EQ(Drawn(), "1.50");
    EXPECT_EQ(Call("draw_text", {Real(0), Real(0), Real(3)}), std::nullopt);
    EXPECT_EQ(Drawn(), "3");
}

TEST_F(TextBuiltinsTest, HashIsNoLineBreak) {
    EXPECT_EQ(Call("draw_text", {Real(0), Real(0), Str("a#b")}), std::nullopt);
    EXPECT_EQ(Drawn(), "a#b");
    EXPECT_EQ(Measure("string_height", {Str("a#b")}), 20.0);
    // A carriage return next to a line feed, in either order, makes one break and so two lines of
    // 20. Two line feeds make two breaks, and the empty line between them counts, giving 60.
    EXPECT_EQ(Measure("string_height", {Str("a\r\nb")}), 40.0);
    EXPECT_EQ(Measure("string_height", {Str("a\n\rb")}), 40.0);
    EXPECT_EQ(Measure("string_height", {Str("a\n\nb")}), 60.0);
}

TEST_F(TextBuiltinsTest, EveryDrawingFormDrawsItsTextAtItsPlace) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        float x, y; // the first quad's top-left
    };
    // At scale 1 the quad starts one pixel left of and above the position, so (10, 20) gives (9,
    // 19). That pixel scales too: with scales 2 and 3 the corner is (10 - 2, 20 - 3) = (8, 17). A
    // separation and width of -1 mean line height and no wrapping, so the ext forms land where the
    // plain ones do.
    const Case cases[] = {
        {"draw_text", {Real(10), Real(20), Str("ab")}, 9, 19},
        {"draw_text_ext", {Real(10), Real(20), Str("ab"), Real(-1), Real(-1)}, 9, 19},
        {"draw_text_transformed", {Real(10), Real(20), Str("ab"), Real(2), Real(3), Real(0)}, 8, 17},
        {"draw_text_ext_transformed", {Real(10), Real(20), Str("ab"), Real(-1), Real(-1), Real(2), Real(3), Real(0)},
         8, 17},
        {"draw_text_colour", {Real(10), Real(20), Str("ab"), Real(0), Real(0), Real(0), Real(0), Real(1)}, 9, 19},
        {"draw_text_color", {Real(10), Real(20), Str("ab"), Real(0), Real(0), Real(0), Real(0), Real(1)}, 9, 19},
        {"draw_text_ext_colour",
         {Real(10), Real(20), Str("ab"), Real(-1), Real(-1), Real(0), Real(0), Real(0), Real(0), Real(1)},
         9,
         19},
        {"draw_text_transformed_colour",
         {Real(10), Real(20), Str("ab"), Real(1), Real(1), Real(0), Real(0), Real(0), Real(0), Real(0), Real(1)},
         9,
         19},
        {"draw_text_ext_transformed_color",
         {Real(10), Real(20), Str("ab"), Real(-1), Real(-1), Real(1), Real(1), Real(0), Real(0), Real(0), Real(0),
          Real(0), Real(1)},
         9,
         19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, c.args), std::nullopt);
        // Must come before Drawn, which clears the kept vertices.
        const auto corner = FirstCorner();
        EXPECT_NEAR(corner.first, c.x, 1e-4);
        EXPECT_NEAR(corner.second, c.y, 1e-4);
        EXPECT_EQ(Drawn(), "ab");
    }
}

TEST_F(TextBuiltinsTest, WrongKindsGiveTheAccessorsMessages) {
    TestObject strukt;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string message;
    };
    // Arguments are counted from 1 in the messages. The draw_text_colour case passes only seven
    // arguments, so the absent alpha is reported as an undefined argument 8. string_width_ext asks
    // for a real where draw_text_ext asks for an integer, which leaves the measure free to round.
    const Case cases[] = {
        {"draw_text", {Real(0), Str("x"), Str("t")},
         "draw_text argument 2 incorrect type (string) expecting a Number (QxGF)"},
        {"draw_text_ext", {Real(0), Real(0), Str("t"), Str("s"), Real(0)},
         "draw_text_ext argument 4 incorrect type (string) expecting a Number (QxGI32)"},
        {"draw_text_colour", {Real(0), Real(0), Str("t"), Real(0), Real(0), Real(0), Real(0)},
         "draw_text_colour argument 8 incorrect type (undefined) expecting a Number (QxGF)"},
        {"draw_set_font", {Ref(REFTYPE_SPRITE, 0)}, "draw_set_font argument 1 incorrect type (sprite) expecting a font"},
        {"draw_set_font", {Undefined()}, "draw_set_font argument 1 incorrect type (undefined) expecting a font"},
        {"draw_set_font", {strukt.Value()}, "draw_set_font argument 1 incorrect type (struct) expecting a font"},
        {"draw_set_halign", {Str("left")}, "draw_set_halign argument 1 incorrect type (string) expecting a Number (QxGI32)"},
        {"string_width_ext", {Str("t"), Undefined(), Real(0)},
         "string_width_ext argument 2 incorrect type (undefined) expecting a Number (QxGR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Call(c.name, c.args), c.message);
        // A wrong argument must stop the call before any quad is made, even when the text and
        // position were valid.
        EXPECT_EQ(Drawn(), "");
    }
    // The rejected draw_set_font calls above must have left the selected font alone.
    EXPECT_EQ(GR_Text_GetFont(), m_font);
}

} // namespace

// Not a number and values beyond int32 reach no integer conversion: NaN counts as 0, the others are
// clamped to the int32 range.
TEST_F(TextBuiltinsTest, HostileSeparationsAndWidthsMeasureAsTheirClampedValues) {
    // 1e300 clamps to the largest int32, too wide to wrap "AB", and -1e300 to the smallest, which
    // as a negative width means no wrapping. Both therefore match a width of -1, and NaN matches a
    // separation of 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Measure("string_width_ext", {Str("AB"), Real(nan), Real(1e300)}),
              Measure("string_width_ext", {Str("AB"), Real(0), Real(-1)}));
    EXPECT_EQ(Measure("string_height_ext", {Str("A\nB"), Real(nan), Real(-1e300)}),
              Measure("string_height_ext", {Str("A\nB"), Real(0), Real(-1)}));
    // A separation clamped to int32's largest makes a height that stays at it.
    EXPECT_EQ(Measure("string_height_ext", {Str("A\nB"), Real(1e300), Real(-1)}), 2147483647.0);
}

} // namespace function_text_test
