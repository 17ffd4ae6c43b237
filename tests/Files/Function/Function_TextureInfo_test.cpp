// The texture and resource-info builtins through their registered entries: frame coordinates and
// textures of sprites, the sizes of textures a script names (only entries the texture table knows
// are followed), glyph places, and the signed-distance-field and effects switches of fonts.
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Function/Function_TextureInfo.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/BatchVertices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/TextFonts.h"
#include "support/ValueMakers.h"

namespace function_texture_info_test {

namespace {

// Consumes the value: it is destroyed here, so a caller hands over a result and must not use it
// again. Anything but an array gives an empty vector, which then fails a comparison with expected
// numbers instead of reading a wrong union member.
std::vector<double> RealsOf(RValue value) {
    std::vector<double> out;
    if (RValue_Kind(&value) == VALUE_ARRAY)
        for (int32_t i = 0; i < Array_GetLength(value.pArray); ++i)
            out.push_back(Array_GetElement(value.pArray, i)->val);
    RValue_Destroy(&value);
    return out;
}

// Only borrows the struct. A member that is absent or not a real comes back as NaN, and since NaN
// equals nothing, an EXPECT_EQ on it fails whatever number was expected.
double Member(const RValue& object, const char* name) {
    RValue member;
    RValue_SetUndefined(&member);
    Struct_GetPropertyFromChain(object.pObj, &member, name);
    const double v =
        RValue_Kind(&member) == VALUE_REAL ? member.val : std::numeric_limits<double>::quiet_NaN();
    RValue_Destroy(&member);
    return v;
}

// True when the struct has exactly these members.
::testing::AssertionResult HasExactly(const RValue& object, const std::vector<const char*>& names) {
    // The kind is tested first because pObj may be read only for an object; a struct without a
    // variable map counts as a failure too.
    if (RValue_Kind(&object) != VALUE_OBJECT || object.pObj->m_pVariables == nullptr)
        return ::testing::AssertionFailure() << "not a struct with members";
    // Finding every listed name and then matching the count proves the two sets equal, so the
    // names in a list must be distinct. A negative id means the name is not known as a variable at
    // all.
    for (const char* name : names) {
        const int32_t id = Code_Variable_Find(name);
        if (id < 0 || !object.pObj->m_pVariables->Contains(id))
            return ::testing::AssertionFailure() << name << " missing";
    }
    if (object.pObj->m_pVariables->Count() != int32_t(names.size()))
        return ::testing::AssertionFailure() << object.pObj->m_pVariables->Count() << " members";
    return ::testing::AssertionSuccess();
}

// The caller owns the returned value and has to destroy it, separately from the struct it was read
// from. An absent member stays undefined.
RValue MemberValue(const RValue& object, const char* name) {
    RValue member;
    RValue_SetUndefined(&member);
    Struct_GetPropertyFromChain(object.pObj, &member, name);
    return member;
}

// Fixture that builds pages, packed frame entries and sprites by hand in emptied global tables,
// then runs builtins by name. Sprites point at entries, and entries name a page by its slot
// number, so a test makes them in the order page, entry, sprite. The entries belong to the
// fixture, never to a sprite.
class TextureInfoTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The texture, sprite and font tables are global, so all three are emptied before the page
        // is made; otherwise slots left by another test would shift the indices used here.
        GR_Texture_ClearTable();
        Sprite_ResetTable();
        Font_EmptyTable();
        m_page = MakePage(256, 256);
    }
    void TearDown() override {
        // Each entry is unregistered before its memory is freed, so the texture table keeps no
        // address that a later allocation could reuse. The call is made for entries created with
        // registered = false as well.
        for (uint8_t* entry : m_entries) {
            GR_Texture_UnregisterPageEntry(entry);
            delete[] entry;
        }
        Sprite_ResetTable();
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        ErrorStateFixture::TearDown();
    }
    // A table slot standing for a page of that size (no native texture is needed to read it).
    static int32_t MakePage(int16_t w, int16_t h) {
        // Slots come from the texture table, and the returned index is the page number that goes
        // into the eleventh field of an entry.
        const int32_t page = GR_Texture_AllocSlot();
        TextureEntry* e = g_TextureTable.entries[page];
        e->inUse = 1;
        // The used size and the texture size are equal here, so the whole page spans 0 to 1. A
        // test that needs a page smaller than its texture changes textureWidth, textureHeight and
        // their inverses afterwards.
        e->width = e->textureWidth = w;
        e->height = e->textureHeight = h;
        e->invTextureWidth = 1.0f / float(w);
        e->invTextureHeight = 1.0f / float(h);
        return page;
    }
    // A registered entry with the 11 fields.
    uint8_t* Entry(std::initializer_list<int16_t> fields, bool registered = true) {
        // 22 bytes are eleven 16-bit fields, zeroed so that a shorter list leaves the rest 0; a
        // list must not be longer. Judging by the results the tests expect, the order is x, y,
        // width, height, x offset, y offset, crop width, crop height, original width, original
        // height, page.
        uint8_t* entry = new uint8_t[22]();
        int i = 0;
        for (int16_t f : fields) {
            // Fields are stored low byte first: 256 becomes 0x00, 0x01. Going through uint16_t
            // keeps the shift well defined for negative fields.
            entry[2 * i] = uint8_t(uint16_t(f) & 0xFF);
            entry[2 * i + 1] = uint8_t(uint16_t(f) >> 8);
            ++i;
        }
        // Registration is what makes the texture table recognise this address; without it the
        // bytes are the same but a script value naming them is not followed.
        if (registered) GR_Texture_RegisterPageEntry(entry);
        // Kept in the list whether registered or not, because TearDown is the one place that frees
        // entries.
        m_entries.push_back(entry);
        return entry;
    }
    // A bitmap sprite whose frames are the entries.
    int32_t Sprite(std::vector<uint8_t*> frames, int32_t kind = SPRITE_KIND_BITMAP) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_kind = kind;
        s->m_width = s->m_height = 16;
        s->m_frameCount = int32_t(frames.size());
        // The pointer array is allocated for the sprite and marked as its own, while the entries
        // it points at stay with m_entries. One entry may therefore be shared by several sprites.
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*) * frames.size()));
        s->m_ownsFrameArray = true;
        for (size_t i = 0; i < frames.size(); ++i) s->m_ppFrames[i] = frames[i];
        return index;
    }
    // The error raised, if any; the result in *result (released by the caller) when asked for.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
        // The entry is looked up by script name, so a test also covers the registration of the
        // builtin and not just its routine.
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, Function_TextureInfo_Register);
        EXPECT_NE(entry, nullptr) << name;
        // The text returned here makes a caller that expects no error fail as well, and keeps the
        // null entry from being used below.
        if (entry == nullptr) return "missing";
        // The scope object has to live until the captured call is over, so it is declared outside
        // the lambda.
        CurrentBuiltinScope scope(entry);
        // Gives nullopt when nothing was raised and the message otherwise. The arguments are moved
        // into the call, so the lambda can run only once.
        return CaptureScriptError([&] {
            RValue r = CallBuiltin(entry->m_function, std::move(args));
            if (result != nullptr) {
                *result = r;
            } else {
                RValue_Destroy(&r);
            }
        });
    }
    // For calls that must succeed: an error is reported under the builtin's name, and the caller
    // gets an owned value. Starting from undefined keeps r valid to return even when the call
    // raised before storing a result.
    RValue Result(const char* name, std::vector<RValue> args) {
        RValue r;
        RValue_SetUndefined(&r);
        EXPECT_EQ(Call(name, std::move(args), &r), std::nullopt) << name;
        return r;
    }

    // Slot of the 256 x 256 page that SetUp makes.
    int32_t m_page = -1;
    // Every entry made by Entry, in order of creation; owns the memory.
    std::vector<uint8_t*> m_entries;
};

TEST_F(TextureInfoTest, FrameCoordinatesWrapTheFrameAndDefaultToTheWholePage) {
    const int16_t page = int16_t(m_page);
    uint8_t* whole = Entry({0, 0, 256, 256, 0, 0, 256, 256, 256, 256, page});
    uint8_t* part = Entry({64, 32, 32, 16, 2, 3, 30, 16, 40, 32, page});
    const int32_t sprite = Sprite({whole, part});
    // Each list is left, top, right, bottom, then the two trim offsets in pixels, then the trimmed
    // share of the original width and height.
    const std::vector<double> wholeUvs = {0, 0, 1, 1, 0, 0, 1, 1};
    // Worked from the entry on a 256-pixel page: 64/256 = 0.25, 32/256 = 0.125, (64+32)/256 =
    // 0.375, (32+16)/256 = 0.1875; the offsets 2 and 3 are passed on as they are; 30/40 = 0.75 and
    // 16/32 = 0.5.
    const std::vector<double> partUvs = {0.25, 0.125, 0.375, 0.1875, 2, 3, 0.75, 0.5};
    EXPECT_EQ(RealsOf(Result("sprite_get_uvs", {Real(sprite), Real(0)})), wholeUvs);
    EXPECT_EQ(RealsOf(Result("sprite_get_uvs", {Real(sprite), Real(1)})), partUvs);
    EXPECT_EQ(RealsOf(Result("sprite_get_uvs", {Real(sprite), Real(2)})), wholeUvs)
        << "the frame count is frame 0";
    // Not called from an instance: -1 stays and wraps to the last frame.
    EXPECT_EQ(RealsOf(Result("sprite_get_uvs", {Ref(REFTYPE_SPRITE, sprite), Real(-1)})), partUvs);

    // An entry whose page is gone gives the whole page.
    uint8_t* orphan = Entry({64, 32, 32, 16, 2, 3, 30, 16, 40, 32, int16_t(m_page + 5)});
    // The fields are those of the second frame above, so coordinates computed from the entry would
    // show up as 0.25 and so on instead of 0 to 1.
    EXPECT_EQ(RealsOf(Result("sprite_get_uvs", {Real(Sprite({orphan})), Real(0)})), wholeUvs);
}

TEST_F(TextureInfoTest, VectorAndSkeletonSpritesHaveNoTexture) {
    uint8_t* entry = Entry({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(m_page)});
    // Both sprites have a usable registered entry as frame 0, so the refusal can come only from
    // the sprite's kind.
    const int32_t vector = Sprite({entry}, SPRITE_KIND_VECTOR);
    const int32_t skeleton = Sprite({entry}, SPRITE_KIND_SKELETON);
    // value_or turns "no error" into an empty string, so a call that wrongly succeeds fails the
    // comparison.
    EXPECT_EQ(Call("sprite_get_uvs", {Real(vector), Real(0)}).value_or(""),
              "sprite_get_uvs: not supported for vector sprites");
    EXPECT_EQ(Call("sprite_get_texture", {Real(vector), Real(0)}).value_or(""),
              "sprite_get_texture: not supported for vector sprites");
    EXPECT_EQ(Call("sprite_get_texture", {Real(skeleton), Real(0)}).value_or(""),
              "sprite_get_texture: not supported for skeleton based sprites");
    {
        // When the report returns, the result is -1.
        ScopedSuppressErrors quiet;
        RValue r =
            CallBuiltin(RegisteredEntry("sprite_get_texture", Function_TextureInfo_Register)->m_function,
                        {Real(vector), Real(0)});
        EXPECT_EQ(TakeReal(r), -1.0);
    }
    // Frame 3 of a sprite with one frame wraps to frame 0, so the pointer must be the address of
    // that single entry.
    RValue texture = Result("sprite_get_texture", {Real(Sprite({entry})), Real(3)});
    EXPECT_EQ(RValue_Kind(&texture), VALUE_PTR);
    EXPECT_EQ(texture.ptr, entry);
    // The handle goes back in: the texture builtins follow it as the known entry it is.
    RValue width;
    RValue_SetUndefined(&width);
    EXPECT_EQ(Call("texture_get_width", {texture}, &width), std::nullopt);
    // The width is the page's used share of its texture, 256/256 = 1, and not the 16 pixels of the
    // entry.
    EXPECT_EQ(TakeReal(width), 1.0);
}

TEST_F(TextureInfoTest, TextureSizesFollowOnlyTexturesTheTableKnows) {
    const int32_t wide = MakePage(100, 50);
    // The page uses 100 x 50 of a 128 x 64 texture. Size and inverse are stored separately, so
    // they have to be changed together to stay consistent.
    g_TextureTable.entries[wide]->textureWidth = 128;
    g_TextureTable.entries[wide]->invTextureWidth = 1.0f / 128.0f;
    g_TextureTable.entries[wide]->textureHeight = 64;
    g_TextureTable.entries[wide]->invTextureHeight = 1.0f / 64.0f;
    uint8_t* known = Entry({0, 0, 10, 10, 0, 0, 10, 10, 10, 10, int16_t(wide)});
    // The same bytes as the known entry but unregistered, so registration is the only thing that
    // can make the results differ.
    uint8_t* stranger = Entry({0, 0, 10, 10, 0, 0, 10, 10, 10, 10, int16_t(wide)}, false);
    struct Case {
        RValue texture;
        double width, height;
    } cases[] = {
        {Real(-1), 1, 1},
        {Real(wide), 100.0 / 128.0, 50.0 / 64.0},
        {OfKind(VALUE_PTR, int64_t(reinterpret_cast<intptr_t>(known))), 100.0 / 128.0, 50.0 / 64.0},
        {Real(double(reinterpret_cast<intptr_t>(stranger))), 1, 1},
        {Real(0x4001), 1, 1},
        {Real(wide + 40), 1, 1},
    };
    // A page number and a registered entry on that page both give 100/128 = 50/64 = 0.78125. No
    // texture (-1), the address of the unregistered entry, an odd number and a slot that was never
    // allocated all fall back to 1, without the value being followed as a pointer.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(TakeReal(Result("texture_get_width", {c.texture})), c.width);
        EXPECT_FLOAT_EQ(TakeReal(Result("texture_get_height", {c.texture})), c.height);
        // Setting a priority must raise no error for an unknown texture either.
        EXPECT_EQ(Call("texture_set_priority", {c.texture, Real(3)}), std::nullopt);
    }
}

TEST_F(TextureInfoTest, GlyphPlacesAndFontCoordinatesComeFromTheFontEntry) {
    MonoPageFont mono;
    MakeMonoPageFont(&mono, 100, 8);
    RValue glyph = Result("font_cache_glyph", {Ref(REFTYPE_FONT, mono.index), Real('B')});
    ASSERT_EQ(RValue_Kind(&glyph), VALUE_OBJECT);
    const FontGlyph* b = Font_Get(mono.index)->GetGlyph('B', false);
    ASSERT_NE(b, nullptr);
    // The place on the page is the font entry's origin, here (100, 8), plus the glyph's position
    // inside the font.
    EXPECT_EQ(Member(glyph, "x"), 100 + b->x);
    EXPECT_EQ(Member(glyph, "y"), 8 + b->y);
    RValue_Destroy(&glyph);
    const std::vector<double> uvs = RealsOf(Result("font_get_uvs", {Real(mono.index)}));
    ASSERT_EQ(uvs.size(), 4u);
    EXPECT_FLOAT_EQ(uvs[0], 100.0f / 1024.0f);
    // The right edge is 100 + 960 = 1060 on a 1024-pixel page, about 1.035: the coordinate is not
    // clamped to 1.
    EXPECT_FLOAT_EQ(uvs[2], 1060.0f / 1024.0f);
    RValue texture = Result("font_get_texture", {Real(mono.index)});
    EXPECT_EQ(RValue_Kind(&texture), VALUE_PTR);
    EXPECT_EQ(texture.ptr, mono.page.bytes);
    // A deleted font inside the table's count is missing; beyond the count the reference is refused.
    MonoPageFont other;
    // The second font keeps the table's count above the first one's index, so that index is still
    // inside the table after the delete and reaches the missing-font message.
    MakeMonoPageFont(&other, 0, 0);
    ASSERT_TRUE(Font_Delete(mono.index));
    // 65 is the character font_cache_glyph asks for; the other two names are simply given the same
    // argument list.
    for (const char* name : {"font_get_uvs", "font_get_texture", "font_cache_glyph"}) {
        EXPECT_EQ(Call(name, {Real(mono.index), Real(65)}).value_or(""),
                  "trying to get texture from non-existing font")
            << name;
        EXPECT_NE(Call(name, {Real(other.index + 1), Real(65)}).value_or("").find("invalid reference"),
                  std::string::npos)
            << name;
    }
}

TEST_F(TextureInfoTest, EffectsClampWhatTheStructGivesAndLeaveTheRestAlone) {
    MonoPageFont mono;
    MakeMonoPageFont(&mono, 0, 0);
    CFontMV* font = Font_Get(mono.index);
    // A recognisable value set beforehand, so that overwriting it with a default would be noticed.
    font->effects.glowEnd = 12.0f;
    RValue params;
    NewStruct(&params);
    // Both numbers lie outside their ranges: 40 is brought down to 32 and -3 up to 0.
    AddNumber(&params, "thickness", 40);
    AddNumber(&params, "coreAlpha", -3);
    EXPECT_EQ(Call("font_enable_effects", {Real(mono.index), Real(1), params}), std::nullopt);
    EXPECT_EQ(font->effects.effectsEnabled, 1);
    EXPECT_EQ(font->effects.thickness, 32.0f);
    EXPECT_EQ(font->effects.coreAlpha, 0.0f);
    EXPECT_EQ(font->effects.glowEnd, 12.0f) << "an absent member leaves its setting";
    RValue_Destroy(&params);
    // Switching off needs no struct, and the earlier settings stay stored: thickness is still 32
    // afterwards.
    EXPECT_EQ(Call("font_enable_effects", {Real(mono.index), Real(0)}), std::nullopt);
    EXPECT_EQ(font->effects.effectsEnabled, 0);
    EXPECT_EQ(font->effects.thickness, 32.0f);
    EXPECT_EQ(Call("font_enable_effects", {Real(mono.index + 3), Real(1)}).value_or(""),
              "font_enable_effects() - font not found");
}

TEST_F(TextureInfoTest, SpreadsOutsideTwoToThirtyTwoArePrintedAndChangeNothing) {
    const char* dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::ifstream in(dejaVu, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that cannot be opened leaves the stream empty, so the size check stops the test here
    // with the package name instead of failing later in Font_Add.
    ASSERT_GT(bytes.str().size(), 100000u) << "fonts-dejavu-core provides " << dejaVu;
    FileAreas areas;
    areas.PutSave("fonts/dejavu.ttf", bytes.str());
    Font_InitFreeType();
    const int32_t file = Font_Add("fonts/dejavu.ttf", false, false, 32, 127, 12);
    ASSERT_GE(file, 0);
    CFontMV* font = Font_Get(file);
    // The spread and the distance-field switch are accepted only for such fonts, so the checks
    // below would mean nothing without this.
    ASSERT_TRUE(font->IsFreeTypeFont());

    // A valid spread other than the one tried next, so that the refusal of 33 can be seen to leave
    // it in place.
    EXPECT_EQ(Call("font_sdf_spread", {Real(file), Real(8)}), std::nullopt);
    {
        RecordingSlot main(g_MainConsole);
        // An out-of-range spread is no script error: the call returns normally and only prints its
        // line.
        EXPECT_EQ(Call("font_sdf_spread", {Real(file), Real(33)}), std::nullopt);
        EXPECT_EQ(main.Text(),
                  "font_sdf_spread() - specified spread value 33 out of range (must be between 2 and 32)\n");
    }
    EXPECT_EQ(TakeReal(Result("font_get_sdf_spread", {Real(file)})), 8.0);
    // 2 is the lowest accepted value, so the lower limit is inclusive.
    EXPECT_EQ(Call("font_sdf_spread", {Real(file), Real(2)}), std::nullopt);
    EXPECT_EQ(TakeReal(Result("font_get_sdf_spread", {Real(file)})), 2.0);
    EXPECT_EQ(Call("font_enable_sdf", {Real(file), Real(1)}), std::nullopt);
    EXPECT_EQ(TakeReal(Result("font_get_sdf_enabled", {Real(file)})), 1.0);

    // This font comes from a texture page and not from FreeType; for it the same calls raise an
    // error instead of printing.
    MonoPageFont mono;
    MakeMonoPageFont(&mono, 0, 0);
    EXPECT_EQ(
        Call("font_sdf_spread", {Real(mono.index), Real(8)}).value_or(""),
        "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    EXPECT_EQ(
        Call("font_enable_sdf", {Real(mono.index), Real(1)}).value_or(""),
        "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
        "added using font_add()");
    ASSERT_TRUE(Font_Delete(mono.index));
    EXPECT_EQ(Call("font_get_sdf_spread", {Real(mono.index)}).value_or(""),
              "font_get_sdf_spread() - font not found");
}

TEST_F(TextureInfoTest, TheLayerFamilysTileSetPlacesAreBuiltAndAMissingTileSetIsAnError) {
    const std::pair<const char*, BuiltinFunction> routines[] = {{"tileset_get_texture", F_TilesetGetTexture},
                                                                {"tileset_get_uvs", F_TilesetGetUvs}};
    for (const auto& [name, routine] : routines) {
        // Every table entry bearing the name must lead to this routine; the routine itself is
        // called directly below, so that part does not depend on the name being registered.
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
            if (std::string(g_BuiltinFunctionTable.m_entries[i].m_name) == name) {
                EXPECT_EQ(g_BuiltinFunctionTable.m_entries[i].m_function, routine) << name;
            }
        }
        // A structured binding cannot be captured by a lambda before C++20, hence the plain copy.
        const BuiltinFunction call = routine;
        EXPECT_EQ(CaptureScriptError([call] { TakeReal(CallBuiltin(call, {Real(12345)})); }).value_or(""),
                  "Trying to get texture from non-existing tileset.")
            << name;
    }
}

TEST_F(TextureInfoTest, FontInfoHoldsTheSettingsAndOneStructPerGlyphWithItsKerningPairs) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(65, 66, 8, 12, 10);
    // Kerning is set on the second glyph, 'B', only. Character 70 has no glyph in this font, yet
    // its pair must be listed too.
    spec.glyphs[1].kerning = {{65, -2}, {70, 1}};
    spec.ascender = 9;
    const int32_t font = AddTestFont(spec);
    RValue info = Result("font_get_info", {Ref(REFTYPE_FONT, font)});
    EXPECT_TRUE(HasExactly(info, {"ascenderOffset", "ascender", "size", "spriteIndex", "texture", "name",
                                  "bold", "italic", "freetype", "sdfSpread", "sdfEnabled", "effectsEnabled",
                                  "effectParams", "glyphs"}));
    EXPECT_EQ(Member(info, "ascender"), 9);
    // A font without a sprite still gives a reference, with index -1, and not a plain number.
    RValue sprite = MemberValue(info, "spriteIndex");
    EXPECT_EQ(RValue_Kind(&sprite), VALUE_REF);
    EXPECT_EQ(RValue_RefIndex(&sprite), -1);
    RValue glyphs = MemberValue(info, "glyphs");
    // The members of the glyph struct are named by the characters themselves.
    EXPECT_TRUE(HasExactly(glyphs, {"A", "B"}));
    RValue a = MemberValue(glyphs, "A");
    EXPECT_TRUE(HasExactly(a, {"char", "x", "y", "w", "h", "shift", "offset", "yoffset"}))
        << "no kerning, no array";
    RValue b = MemberValue(glyphs, "B");
    EXPECT_EQ(Member(b, "char"), 66);
    // The pairs are flattened into one array: character, amount, character, amount.
    EXPECT_EQ(RealsOf(MemberValue(b, "kerning")), (std::vector<double>{65, -2, 70, 1}));
    for (RValue* v : {&info, &sprite, &glyphs, &a, &b}) RValue_Destroy(v);
    EXPECT_NE(Call("font_get_info", {Real(font + 1)}).value_or("").find("invalid reference"),
              std::string::npos);
}

TEST_F(TextureInfoTest, SpriteInfoListsABitmapSpritesFramesAsTheirEntriesHoldThem) {
    const int16_t page = int16_t(m_page);
    const int32_t sprite = Sprite({Entry({0, 0, 16, 16, 1, 2, 14, 12, 16, 16, page}),
                                   Entry({16, 0, 16, 16, 0, 0, 16, 16, 16, 16, page})});
    RValue info = Result("sprite_get_info", {Ref(REFTYPE_SPRITE, sprite)});
    EXPECT_TRUE(HasExactly(
        info, {"width",     "height",        "xoffset",     "yoffset",    "transparent", "smooth",
               "preload",   "type",          "bbox_left",   "bbox_top",   "bbox_right",  "bbox_bottom",
               "name",      "num_subimages", "frame_speed", "frame_type", "use_mask",    "rotated_bounds",
               "num_masks", "frames",        "nineslice",   "messages",   "frame_info"}));
    EXPECT_EQ(Member(info, "num_subimages"), 2);
    RValue frames = MemberValue(info, "frames");
    ASSERT_EQ(RValue_ArrayLength(&frames), 2);
    // Points into the array that frames holds, so it may be used only until frames is destroyed
    // below.
    const RValue* first = Array_GetElement(frames.pArray, 0);
    EXPECT_EQ(Member(*first, "x_offset"), 1);
    EXPECT_EQ(Member(*first, "crop_height"), 12);
    EXPECT_EQ(Member(*Array_GetElement(frames.pArray, 1), "x"), 16);
    // The texture member is the page number from the entry's last field, not a pointer.
    EXPECT_EQ(Member(*first, "texture"), m_page);
    RValue_Destroy(&frames);
    RValue_Destroy(&info);

    // A bitmap sprite whose first frame has no entry has no subimages and an empty frame list.
    const int32_t bare = Sprite({nullptr});
    // info was destroyed above, so assigning to it loses nothing.
    info = Result("sprite_get_info", {Real(bare)});
    EXPECT_EQ(Member(info, "num_subimages"), 0);
    frames = MemberValue(info, "frames");
    EXPECT_EQ(RValue_ArrayLength(&frames), 0);
    RValue_Destroy(&frames);
    RValue_Destroy(&info);
    // A vector sprite has no frame list.
    info = Result("sprite_get_info", {Real(Sprite({nullptr}, SPRITE_KIND_VECTOR))});
    // The kind is checked first so that pObj is read only for a struct. The bitmap sprite above
    // already had a "frames" member, so the lookup gives a real variable id here.
    EXPECT_TRUE(RValue_Kind(&info) == VALUE_OBJECT &&
                !info.pObj->m_pVariables->Contains(Code_Variable_Find("frames")));
    RValue_Destroy(&info);
}

} // namespace

} // namespace function_texture_info_test
