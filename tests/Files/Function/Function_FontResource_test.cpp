// The font builtins of the Resource family and the tile-set builtins of the layer family: fonts made
// in the test, from sprites and from DejaVu Sans (fonts-dejavu-core) copied into the bundle, queried
// while present and after deletion; the failures of the sprite and delete forms with their results;
// files that are no font; and the struct tileset_get_info builds from an assembled BGND record.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "qxgame/QxGame.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/GamePassesFixture.h"
#include "support/RegisteredBuiltins.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"
#include "support/TextFonts.h"
#include "support/ValueMakers.h"

namespace function_font_resource_test {

// The tests copy this system font into the bundle rather than load it from here, so font_add goes
// through the game's own file lookup. A machine without the file fails at the size check, which
// names the package.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The fonts and sprites the tests make live in global tables, so each test builds the tables in
// SetUp and empties them in TearDown. Indices are still read back from the builtins or the table,
// not assumed.
class FontResourceTest : public ErrorStateFixture, protected FamilyCalls<Function_Resource_Register> {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The tables sit in an optional so that they are built after the base SetUp and destroyed
        // before the base TearDown, not with the fixture object itself.
        m_tables.emplace();
        Font_InitFreeType();
        // font_add_enable_aa changes this global, and the antialiasing test ends with it off.
        // Without saving it here, a later test would start with the wrong setting.
        m_aa = g_FontAddEnableAA;
    }
    void TearDown() override {
        g_FontAddEnableAA = m_aa;
        // Fonts go before the sprite tables, the reverse of the order they were made in, because
        // some of them were built from sprites in those tables.
        GR_Text_Shutdown();
        Font_EmptyTable();
        m_tables.reset();
        ErrorStateFixture::TearDown();
    }
    // A sprite of `frames` frames of 2 x 3 pixels each.
    int32_t StripSprite(int frames) {
        // The frame count is part of the name, so strips of different lengths do not share a file.
        // Two strips of 3 frames both use glyphs3.png, with the same pixels.
        const std::string name = "glyphs" + std::to_string(frames) + ".png";
        // The frames lie side by side: 95 frames make an image of 190 x 3, which Sprite_Add cuts
        // into pieces 2 pixels wide. The pixels are all opaque white.
        m_areas.PutSave(name, RunTimePng(2 * frames, 3, [](int, int) { return Rgba8{255, 255, 255, 255}; }));
        const int32_t index = Sprite_Add(name.c_str(), frames, false, false, false, 0, 0);
        // This is an EXPECT because gtest's ASSERT macros need a function returning void, and this
        // one returns the index.
        EXPECT_GE(index, 0);
        return index;
    }
    // A file that cannot be opened gives an empty string and no exception, so the caller has to
    // check the size.
    static std::string DejaVuBytes() {
        std::ifstream in(kDejaVu, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    FileAreas m_areas;
    std::optional<RunTimeSpriteTables> m_tables;
    bool m_aa = true;
};

TEST_F(FontResourceTest, QueriesOfAFontAndOfAnEmptySlot) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(40, 90, 4, 6, 5);
    const int32_t font = AddTestFont(spec);
    // A second font is added and deleted to leave an empty slot inside the table. Index 99 in the
    // cases lies past the table, which some queries treat differently.
    const int32_t gone = AddTestFont(spec);
    ASSERT_TRUE(Font_Delete(gone));
    // These fields are set by hand so that the queries have known values to return; 40 and 90 are
    // the range handed to MonoGlyphs.
    Font_Get(font)->first = 40;
    Font_Get(font)->last = 90;
    Font_Get(font)->bold = 1;
    // Results are compared as text, with strings in single quotes, so '' is an empty string and
    // not undefined. There is no row for font_get_size with 99, because that call raises an error
    // and is checked after the loop.
    const struct {
        const char* name;
        int32_t font;
        std::string want;
    } cases[] = {
        {"font_exists", font, "1"},
        {"font_exists", gone, "0"},
        {"font_exists", 99, "0"},
        {"font_get_name", font, "'__newfont" + std::to_string(font) + "'"},
        {"font_get_name", gone, "'<undefined>'"},
        {"font_get_name", 99, "'<undefined>'"},
        {"font_get_fontname", gone, "''"},
        {"font_get_size", font, "12"},
        {"font_get_size", gone, "0"},
        {"font_get_bold", font, "1"},
        {"font_get_bold", gone, "0"},
        {"font_get_italic", font, "0"},
        {"font_get_first", font, "40"},
        {"font_get_first", gone, "-1"},
        {"font_get_last", font, "90"},
        {"font_get_last", gone, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.font));
        // The index travels as a typed font reference here. Later tests pass plain numbers to the
        // same queries, so both forms are covered.
        EXPECT_EQ(Result(c.name, {Ref(REFTYPE_FONT, c.font)}), c.want);
    }
    // Past the table the bounded queries report the reference; the quiet and unbounded ones do not.
    EXPECT_EQ(ErrorOf("font_get_size", {Real(99)}),
              "font_get_size argument 1 invalid reference to (font) - requested 99 max is " +
                  std::to_string(Font_Count()));
    // The index belongs to a live font but the reference is of sprite type. font_exists answers 0
    // without an error, where the same index as a font reference gave 1.
    EXPECT_EQ(ErrorOf("font_exists", {Ref(REFTYPE_SPRITE, font)}), "");
    EXPECT_EQ(Result("font_exists", {Ref(REFTYPE_SPRITE, font)}), "0");
}

TEST_F(FontResourceTest, SpriteFontsCoverOneCharacterPerFrameAndRefuseMissingSprites) {
    // 95 frames starting at character 32 end at 32 + 95 - 1 = 126, which is why 126 must have a
    // glyph below and 127 must not.
    const int32_t sprite = StripSprite(95);
    ASSERT_EQ(Sprite_Get(sprite)->m_frameCount, 95);
    const std::string made = Result("font_add_sprite", {Real(sprite), Real(32), Bool(true), Real(2)});
    // The new font is taken to be the last table entry. The comparison with the returned reference
    // confirms that before the index is used further.
    const int32_t font = Font_Count() - 1;
    ASSERT_GE(font, 0);
    ASSERT_EQ(made, "ref(font," + std::to_string(font) + ")");
    EXPECT_EQ(Result("font_get_first", {Real(font)}), "32");
    // One glyph per frame: 32 to 126, and none past them.
    for (int32_t code : {32, 65, 126}) {
        const FontGlyph* g = Font_Get(font)->GetGlyph(code, false);
        ASSERT_NE(g, nullptr) << code;
        EXPECT_EQ(g->code, code);
    }
    EXPECT_EQ(Font_Get(font)->GetGlyph(127, false), nullptr);
    EXPECT_EQ(Font_Get(font)->glyphCount, 95);

    // The index was valid once, so the refusals below concern a sprite that was deleted, not a
    // number that was never handed out.
    const int32_t deleted = StripSprite(3);
    ASSERT_TRUE(Sprite_Delete(deleted));
    // When errors are suppressed, the add forms return undefined and the replace forms 0. The
    // font_delete row has no message because the wording is checked at the end of the test, on a
    // font that really was deleted.
    const struct {
        const char* name;
        std::vector<RValue> args;
        const char* error;
        const char* suppressedResult;
    } cases[] = {
        // Each case is called twice: its arguments hold no strings, which a call releases.
        {"font_add_sprite",
         {Real(deleted), Real(32), Bool(true), Real(2)},
         "Trying to create font from non-existing sprite.",
         "undefined"},
        {"font_add_sprite_ext",
         {Real(deleted), Real(0), Bool(true), Real(2)},
         "Trying to create font from non-existing sprite.",
         "undefined"},
        {"font_replace_sprite",
         {Real(font), Real(deleted), Real(32), Bool(true), Real(2)},
         "Trying to replace font from non-existing sprite.",
         "0"},
        {"font_replace_sprite_ext",
         {Real(font), Real(deleted), Real(0), Bool(true), Real(2)},
         "Trying to replace font from non-existing sprite.",
         "0"},
        {"font_delete", {Real(Font_Count() + 2)}, nullptr, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first call checks the wording of the error, the second what the script gets back
        // when errors are suppressed.
        if (c.error != nullptr) {
            EXPECT_EQ(ErrorOf(c.name, c.args), c.error);
        }
        // The suppression ends with this loop pass, so the next case's ErrorOf runs with errors
        // active again.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(Result(c.name, c.args), c.suppressedResult);
        // Suppressing hides the error from the script but still records it; without this check a
        // builtin that failed silently would pass.
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(Font_Get(font)->glyphCount, 95) << "the refused replacements left the font";

    // A replacement from a live sprite through the map form; then deletion.
    const int32_t small = StripSprite(3);
    // The map string gives the characters in frame order: x, y and z for frames 0, 1 and 2. The
    // font keeps its index, so the checks below read the same slot.
    EXPECT_EQ(Result("font_replace_sprite_ext", {Real(font), Real(small), Str("xyz"), Bool(false), Real(0)}),
              "1");
    EXPECT_NE(Font_Get(font)->GetGlyph('y', false), nullptr);
    // Two outcomes are accepted for a character outside the map: no glyph at all, or a glyph that
    // stands for another code.
    EXPECT_EQ(Font_Get(font)->GetGlyph('a', false) == nullptr ||
                  Font_Get(font)->GetGlyph('a', false)->code != 'a',
              true);
    EXPECT_EQ(Result("font_delete", {Real(font)}), "1");
    // The same index was deleted one line earlier, so the slot is empty now and the second
    // deletion is an error instead of a 0.
    EXPECT_EQ(ErrorOf("font_delete", {Real(font)}), "Trying to delete non-existing font.");
}

TEST_F(FontResourceTest, FontFilesLoadWithTheAntialiasingSwitchAndOthersLeaveNothing) {
    const std::string bytes = DejaVuBytes();
    ASSERT_GT(bytes.size(), 100000u) << "fonts-dejavu-core provides " << kDejaVu;
    // The bundle's files are named in lower case; scripts may use any case.
    m_areas.PutBundle("dejavusans.ttf", bytes);
    // Two kinds of bad file: this one is text from its first byte, while cut.ttf opens with the
    // genuine first 200 bytes of the font and then stops.
    m_areas.PutBundle("notes.txt", "plain words, no font");
    m_areas.PutBundle("cut.ttf", bytes.substr(0, 200));
    // Antialiasing is expected to be on before any script call. This relies on the fixture
    // restoring the global after each test.
    EXPECT_EQ(Result("font_add_get_enable_aa", {}), "1");

    // With the switch on, a new font gets antialias level 3, and with it off, level 0.
    const struct {
        bool aa;
        int32_t level;
    } switches[] = {{true, 3}, {false, 0}};
    // The switch is set before font_add because the level is checked on the font made under it.
    // Each pass adds another font, so the index is worked out afresh.
    for (const auto& s : switches) {
        SCOPED_TRACE(s.aa);
        EXPECT_EQ(Result("font_add_enable_aa", {Bool(s.aa)}), "undefined");
        EXPECT_EQ(Result("font_add_get_enable_aa", {}), s.aa ? "1" : "0");
        // The name is given in mixed case although the bundle holds it in lower case. Size 24 and
        // the italic flag are read back below.
        const std::string made = Result(
            "font_add", {Str("DejaVuSans.ttf"), Real(24), Bool(false), Bool(true), Real(32), Real(127)});
        const int32_t font = Font_Count() - 1;
        ASSERT_GE(font, 0);
        ASSERT_EQ(made, "ref(font," + std::to_string(font) + ")");
        const CFontMV* f = Font_Get(font);
        EXPECT_EQ(f->antialias, s.level);
        EXPECT_EQ(Result("font_get_size", {Real(font)}), "24");
        EXPECT_EQ(Result("font_get_italic", {Real(font)}), "1");
        const FontGlyph* m = Font_Get(font)->GetGlyph('M', true);
        ASSERT_NE(m, nullptr);
        // A positive height shows that an outline was turned into a real glyph and that more than
        // a font record was made.
        EXPECT_GT(m->h, 0);
        // The family name is only required to be non-empty, so the test does not depend on how the
        // installed file spells it.
        EXPECT_NE(Result("font_get_fontname", {Real(font)}), "''");
    }
    // Live fonts are counted after the two successful loads. A failed font_add must leave this
    // number unchanged, so no half-made font stays behind.
    const int32_t live = Font_CountLive();
    for (const char* name : {"missing.ttf", "notes.txt", "cut.ttf", ""}) {
        SCOPED_TRACE(name);
        // Failure is reported as a font reference with index -1, not as undefined.
        EXPECT_EQ(Result("font_add", {Str(name), Real(12), Bool(false), Bool(false), Real(32), Real(127)}),
                  "ref(font,-1)");
        EXPECT_EQ(Font_CountLive(), live);
    }
}

// ---- Tile sets ----

// Tile 3 shows 4 then 3, tile 5 cycles 5, 6, 7; the others show only themselves, nothing (first
// entry 0) or themselves until a 0.
const char kTilesets[] =
    ".project \"tiles\"\n"
    ".background ts_anim tile=16:8 border=2:3 columns=4 frames=3 count=8 frametime=100000 "
    "tiles=0:0:0:1:1:1:2:0:0:4:3:0:4:4:4:5:6:7:6:6:6:7:0:0\n"
    ".background ts_still tile=8:8 columns=1 frames=1 count=2 frametime=33333 tiles=0:1\n";

// The tile sets come from a small game assembled in memory and loaded through the usual passes, so
// the builtins read a real BGND record. Index 0 is ts_anim and index 1 is ts_still, in the order
// of the text.
class TilesetInfoTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        qxgame::Image image;
        std::string error;
        // The steps depend on one another, so each is an ASSERT. If one fails, gtest does not run
        // the test body, and the message carries the assembler's or loader's own error.
        ASSERT_TRUE(qxgame::Assemble(kTilesets, &image, &error)) << error;
        ASSERT_TRUE(Load(image.game)) << GameData_GetError();
        ASSERT_TRUE(BGND_Load());
    }
    void TearDown() override {
        Background_Shutdown();
        GamePassesFixture::TearDown();
    }
    // The returned value belongs to the caller, who releases it with RValue_Free once nothing
    // points into it any more.
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Layer_Register, "tileset_get_info", name, std::move(args));
    }
    // The member's value as text (reals in the shortest form, arrays as [a,b], structs as {keys}).
    static std::string Text(const RValue* v) {
        if (v == nullptr) return "<none>";
        char text[64];
        switch (RValue_Kind(v)) {
        case VALUE_REAL:
            // %g drops trailing zeros, so 100.0 becomes 100 while 33.333 keeps its decimals.
            std::snprintf(text, sizeof text, "%g", v->val);
            return text;
        case VALUE_ARRAY: {
            std::string out = "[";
            // Elements go through Text again, so an array of reals 4 and 3 gives [4,3].
            for (int32_t i = 0; i < Array_GetLength(v->pArray); ++i)
                out += (i ? "," : "") + Text(Array_GetElement(v->pArray, i));
            return out + "]";
        }
        // Other kinds give their number as text, so a member of the wrong type fails with a
        // readable message.
        default:
            return "kind " + std::to_string(RValue_Kind(v));
        }
    }
};

TEST_F(TilesetInfoTest, InfoDescribesTheTileSetAndOnlyItsAnimatedTiles) {
    RValue info = Call("tileset_get_info", {Real(0)});
    ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
    // This pointer and the frames pointer below belong to info, so both may be used only until
    // info is freed.
    QxObjectBase* o = info.pObj;
    const CBackground* ts = Background_Get(0);
    // Width, height and texture are compared with the loaded record. The rest come from the
    // assembled text: 16:8, border 2:3, and a frame time of 100000 divided by 1000 to give 100 ms.
    const struct {
        const char* key;
        std::string want;
    } members[] = {
        {"width", std::to_string(ts->GetWidth())},
        {"height", std::to_string(ts->GetHeight())},
        {"texture", std::to_string(ts->m_texture)},
        {"tile_width", "16"},
        {"tile_height", "8"},
        {"tile_horizontal_separator", "2"},
        {"tile_vertical_separator", "3"},
        {"tile_columns", "4"},
        {"tile_count", "8"},
        {"frame_count", "3"},
        {"frame_length_ms", "100"},
    };
    for (const auto& m : members) EXPECT_EQ(Text(o->FindVariable(m.key)), m.want) << m.key;
    const RValue* frames = o->FindVariable("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(RValue_Kind(frames), VALUE_OBJECT);
    // Tile n owns the three entries from 3n on, and 8 tiles x 3 frames make the 24 in the text.
    // Tile 3 has 4:3:0, which stops at the 0 and gives [4,3]. Tile 2 has 2:0:0, which leaves just
    // itself, so it gets no member.
    const struct {
        const char* key;
        const char* want;
    } tiles[] = {{"0", "<none>"}, {"1", "<none>"},  {"2", "<none>"}, {"3", "[4,3]"},
                 {"4", "<none>"}, {"5", "[5,6,7]"}, {"6", "<none>"}, {"7", "<none>"}};
    for (const auto& t : tiles)
        EXPECT_EQ(Text(frames->pObj->FindVariable(t.key)), t.want) << "tile " << t.key;
    RValue_Free(&info);

    RValue still = Call("tileset_get_info", {Real(1)});
    ASSERT_EQ(RValue_Kind(&still), VALUE_OBJECT);
    // 33333 / 1000 must keep its fraction, so a whole-number division giving 33 would fail here.
    EXPECT_EQ(Text(still.pObj->FindVariable("frame_length_ms")), "33.333");
    RValue_Free(&still);
}

TEST_F(TilesetInfoTest, NamesAndMissingTileSets) {
    // The game has two tile sets, so 2 is the first index past the end and -1 lies below the
    // range. Index 1 is passed as a typed reference, the others as plain numbers.
    const struct {
        RValue arg;
        const char* name;
        bool info;
    } cases[] = {{Real(0), "ts_anim", true},
                 {Ref(REFTYPE_TILESET, 1), "ts_still", true},
                 {Real(2), "<undefined>", false},
                 {Real(-1), "<undefined>", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RValue name = Call("tileset_get_name", {c.arg});
        // A result that is not a string becomes ?, which matches no expected name. For a missing
        // tile set the name is the text <undefined>, a real string.
        EXPECT_EQ(std::string(RValue_Kind(&name) == VALUE_STRING ? RValue_StringText(&name) : "?"), c.name);
        RValue_Free(&name);
        RValue info = Call("tileset_get_info", {c.arg});
        EXPECT_EQ(RValue_Kind(&info) == VALUE_OBJECT, c.info);
        if (!c.info) {
            // Unlike the name, the info of a missing tile set is the undefined value itself.
            EXPECT_EQ(RValue_Kind(&info), VALUE_UNDEFINED);
        }
        RValue_Free(&info);
    }
}

} // namespace function_font_resource_test
