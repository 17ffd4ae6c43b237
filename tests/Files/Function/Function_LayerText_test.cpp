// The text-element builtins, called through the entries the layer family registered: creating text
// elements on a layer of the current room, their fields through the setters and getters, what a
// missing or other-kind element leaves, the text's ownership, and the errors scripts can cause.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Value/Code_String.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/TextFonts.h"
#include "support/ValueMakers.h"

namespace {

// Runs the text builtins on one layer, "words", of the current room. It replaces the id counter,
// the target room and the font table for each test, and also remembers the game data image because
// one test installs its own.
class LayerTextTest : public ErrorStateFixture, protected FamilyCalls<Function_Layer_Register> {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedLastId = g_LayerLastID;
        m_savedTarget = g_LayerTargetRoom;
        m_savedBase = GameData_ImageBase();
        m_savedSize = GameData_ImageSize();
        // A fixed starting point for the id counter, so the ids given out don't depend on which
        // tests ran before.
        g_LayerLastID = 40;
        g_LayerTargetRoom = -1;
        // Starts with no fonts, so the first font a test makes is the only entry; the expected
        // "max is 1" in the font test relies on that.
        Font_EmptyTable();
        m_layer = Layer_Create(&m_world.m_room, 100, "words", LayerKind_Room);
    }
    void TearDown() override {
        // A test may have pointed the image at a buffer of its own, which ended with the test
        // body, so the saved image is put back before anything else.
        GameData_SetImage(m_savedBase, m_savedSize);
        g_LayerTargetRoom = m_savedTarget;
        g_LayerLastID = m_savedLastId;
        Font_EmptyTable();
        // The page texture a test's font was drawn from.
        GR_Texture_FreeAll();
        Layer_FreeQueuedLayers();
        ErrorStateFixture::TearDown();
    }

    // A text element made by the builtin on the test's layer.
    int32_t Create(const char* text, double font = -1) {
        return int32_t(
            CallReal("layer_text_create", {Str("words"), Real(20), Real(30), Real(font), Str(text)}));
    }
    // Gives null both for an id that isn't in the room and for an element that isn't text, so the
    // cast happens only after the kind was checked.
    CLayerTextElement* Element(int32_t id) {
        CLayerElement* e = Layer_FindElementByID(&m_world.m_room, id, nullptr);
        return e != nullptr && e->m_type == LayerElementKind_Text ? static_cast<CLayerTextElement*>(e)
                                                                  : nullptr;
    }
    // An element of another kind on the layer, named as given.
    int32_t AddSprite(const char* name) {
        CLayerElement* e = Layer_AllocElement(LayerElementKind_Sprite);
        e->m_pName = name;
        return Layer_AddElement(&m_world.m_room, m_layer, e, false);
    }

    InstanceWorld m_world;
    CLayer* m_layer = nullptr;

private:
    // What the replaced globals held before the test, for TearDown to restore.
    int32_t m_savedLastId = 0, m_savedTarget = -1;
    uint8_t* m_savedBase = nullptr;
    uint32_t m_savedSize = 0;
};

} // namespace

TEST_F(LayerTextTest, CreatedElementHasTheDefaultsAndTheArguments) {
    const int32_t id = Create("Hi");
    ASSERT_GE(id, 0);
    CLayerTextElement* e = Element(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_pLayer, m_layer);
    // The builtin takes no name, so the element has none; a test that looks up by name has to set
    // one itself.
    EXPECT_EQ(e->m_pName, nullptr);
    EXPECT_STREQ(e->m_pText, "Hi");
    EXPECT_EQ(e->m_x, 20.0f);
    EXPECT_EQ(e->m_y, 30.0f);
    EXPECT_EQ(e->m_font, -1);
    EXPECT_EQ(e->m_frameWidth, -1.0f);
    EXPECT_EQ(e->m_frameHeight, -1.0f);
    EXPECT_FALSE(e->m_wrap);
    EXPECT_EQ(e->m_blend, 0xFFFFFFu);
    EXPECT_EQ(e->m_alpha, 1.0f);
    EXPECT_TRUE(e->m_initialised) << "made in the current room";
    // The layer name is matched without regard to case, and the line below shows that a layer
    // reference works in place of a name.
    EXPECT_EQ(CallReal("layer_text_exists", {Str("WORDS"), Real(id)}), 1.0);
    EXPECT_EQ(CallReal("layer_text_exists", {Ref(REFTYPE_LAYER, m_layer->m_id), Real(id)}), 1.0);
}

TEST_F(LayerTextTest, SettersAndGettersRoundTripEachField) {
    const int32_t id = Create("Hi");
    // Value and expected differ only where the stored form differs from the number passed. A blend
    // of -1 becomes the 32 bits 0xFFFFFFFF and reads back as 4294967295, and a horizontal
    // alignment of 0x102 keeps just its low byte, 2.
    const struct {
        const char* setter;
        const char* getter;
        double value;
        double expected;
    } cases[] = {
        {"layer_text_x", "layer_text_get_x", 12.5, 12.5},
        {"layer_text_y", "layer_text_get_y", -7, -7},
        {"layer_text_xscale", "layer_text_get_xscale", 2, 2},
        {"layer_text_yscale", "layer_text_get_yscale", 0.5, 0.5},
        {"layer_text_angle", "layer_text_get_angle", 45, 45},
        {"layer_text_alpha", "layer_text_get_alpha", 0.25, 0.25},
        {"layer_text_xorigin", "layer_text_get_xorigin", 3, 3},
        {"layer_text_yorigin", "layer_text_get_yorigin", 4, 4},
        {"layer_text_charspacing", "layer_text_get_charspacing", 1.5, 1.5},
        {"layer_text_linespacing", "layer_text_get_linespacing", 6, 6},
        {"layer_text_framew", "layer_text_get_framew", 100, 100},
        {"layer_text_frameh", "layer_text_get_frameh", 50, 50},
        {"layer_text_wrap", "layer_text_get_wrap", 1, 1},
        // Bits above 23 are stored and read back unsigned.
        {"layer_text_blend", "layer_text_get_blend", double(0xFF123456u), double(0xFF123456u)},
        {"layer_text_blend", "layer_text_get_blend", -1, 4294967295.0},
        // The low byte of the alignment.
        {"layer_text_halign", "layer_text_get_halign", 0x102, 2},
    };
    for (const auto& c : cases) {
        RValue r = Call(c.setter, {Real(id), Real(c.value)});
        // The setters don't share one return value: the horizontal alignment setter answers 0 and
        // the others in this table answer -1.
        const double preset = std::strcmp(c.setter, "layer_text_halign") == 0 ? 0.0 : -1.0;
        EXPECT_EQ(TakeReal(std::move(r)), preset) << c.setter;
        EXPECT_EQ(CallReal(c.getter, {Real(id)}), c.expected) << c.getter;
    }
}

// Both alignments share one integer, horizontal in the low byte and vertical above it. Horizontal
// 2 with vertical 1 gives 1 * 256 + 2 = 0x102, and a later horizontal 3 gives 0x103 with the
// vertical part still 1. A setter that wrote the whole integer would wipe the other's half.
TEST_F(LayerTextTest, EachAlignmentKeepsTheOther) {
    const int32_t id = Create("Hi");
    EXPECT_EQ(CallReal("layer_text_halign", {Real(id), Real(2)}), 0.0);
    EXPECT_EQ(CallReal("layer_text_valign", {Real(id), Real(1)}), 0.0);
    EXPECT_EQ(CallReal("layer_text_get_halign", {Real(id)}), 2.0);
    EXPECT_EQ(CallReal("layer_text_get_valign", {Real(id)}), 1.0);
    EXPECT_EQ(Element(id)->m_alignment, 0x102);
    CallReal("layer_text_halign", {Real(id), Real(3)});
    EXPECT_EQ(CallReal("layer_text_get_valign", {Real(id)}), 1.0);
    EXPECT_EQ(Element(id)->m_alignment, 0x103);
}

TEST_F(LayerTextTest, FontIsAReferenceOfTheTableAndOutsideValuesAreReported) {
    // Adds the table's only font, so its index is in range while 7 is not.
    MonoPageFont page;
    MakeMonoPageFont(&page, 0, 0);
    const int32_t id = Create("Hi", page.index);
    EXPECT_EQ(Element(id)->m_font, page.index);
    // The getter answers with a typed font reference and not a plain number, so kind, type and
    // index are checked separately.
    RValue font = Call("layer_text_get_font", {Real(id)});
    EXPECT_EQ(RValue_Kind(&font), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&font), REFTYPE_FONT);
    EXPECT_EQ(RValue_RefIndex(&font), page.index);
    RValue_Free(&font);
    // -1 is the built-in font.
    EXPECT_EQ(ErrorOf("layer_text_font", {Real(id), Real(-1)}), "");
    EXPECT_EQ(Element(id)->m_font, -1);
    EXPECT_EQ(ErrorOf("layer_text_font", {Real(id), Real(7)}),
              "layer_text_font argument 2 invalid reference to (font) - requested 7 max is 1");
    // The setter takes a reference as well as a number, so what the getter returns can be passed
    // straight back.
    EXPECT_EQ(ErrorOf("layer_text_font", {Real(id), Ref(REFTYPE_FONT, page.index)}), "");
    EXPECT_EQ(Element(id)->m_font, page.index);
}

TEST_F(LayerTextTest, TextFromTheGameDataIsReplacedWithoutFreeingItAndCopiesAreFreed) {
    // An element as the room data loads it: its text lies in the game data image.
    std::vector<uint8_t> image(64, 0);
    // Seven bytes take the terminating zero along with the six letters.
    std::memcpy(image.data() + 8, "loaded", 7);
    GameData_SetImage(image.data(), uint32_t(image.size()));
    CLayerTextElement* e = Layer_AllocTextElement();
    // The element now points into the middle of the vector's buffer. This address was never
    // allocated on its own, so the setter has to notice that it lies inside the game data image
    // and must not free it.
    e->m_pText = reinterpret_cast<char*>(image.data() + 8);
    const int32_t id = Layer_AddElement(&m_world.m_room, m_layer, e, false);

    EXPECT_EQ(CallReal("layer_text_text", {Real(id), Str("first")}), 0.0);
    // The old text is left intact in the image: the setter swaps the element's pointer and doesn't
    // write over the characters.
    EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 8), "loaded");
    EXPECT_STREQ(e->m_pText, "first");
    // The second call frees the first copy (the sanitizer build sees a leak otherwise).
    CallReal("layer_text_text", {Real(id), Str("second")});
    RValue text = Call("layer_text_get_text", {Real(id)});
    ASSERT_EQ(RValue_Kind(&text), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&text), "second");
    RValue_Free(&text);
    // An element without text gives the empty string.
    QxFree(e->m_pText);
    // The pointer must not stay behind after the free, or the getter would read released memory
    // and the element's own clean-up could free it again.
    e->m_pText = nullptr;
    text = Call("layer_text_get_text", {Real(id)});
    EXPECT_STREQ(RValue_StringText(&text), "");
    RValue_Free(&text);
}

// Every getter here has a fixed answer for an id it can't use, the same for a sprite as for an id
// that isn't there. It is 0 except for the blend, whose 16777215 is 0xFFFFFF, the colour a new
// element has. The text and font getters also answer with the number 0, not with a string or a
// reference.
TEST_F(LayerTextTest, OtherKindsAndMissingElementsLeaveThePresetResults) {
    const int32_t sprite = AddSprite("thing");
    const struct {
        const char* name;
        double preset;
    } getters[] = {
        {"layer_text_get_x", 0},    {"layer_text_get_alpha", 0},  {"layer_text_get_blend", 16777215},
        {"layer_text_get_wrap", 0}, {"layer_text_get_halign", 0}, {"layer_text_get_text", 0},
        {"layer_text_get_font", 0}, {"layer_text_get_framew", 0},
    };
    for (const auto& g : getters) {
        EXPECT_EQ(CallReal(g.name, {Real(sprite)}), g.preset) << g.name;
        EXPECT_EQ(CallReal(g.name, {Real(9999)}), g.preset) << g.name;
    }
    // The setter refuses the sprite by returning -1, the same value it returns after a successful
    // write, so the result alone doesn't tell a script whether anything changed.
    EXPECT_EQ(CallReal("layer_text_x", {Real(sprite), Real(5)}), -1.0);
    EXPECT_EQ(CallReal("layer_text_exists", {Str("words"), Real(sprite)}), 0.0);
    // An unknown layer name gives 0 without an error.
    EXPECT_EQ(ErrorOf("layer_text_exists", {Str("nothing"), Real(sprite)}), "");
    EXPECT_EQ(CallReal("layer_text_exists", {Str("nothing"), Real(sprite)}), 0.0);
    // Looking up an id on an unknown layer is also silent, unlike creating a text element there,
    // which raises an error.
    EXPECT_EQ(ErrorOf("layer_text_get_id", {Str("nothing"), Str("thing")}), "");
}

TEST_F(LayerTextTest, GetIdStopsAtTheFirstElementOfThatName) {
    const int32_t text = Create("Hi");
    // Set directly, since creation leaves the name null. The lookup then finds it as "LABEL", so
    // element names ignore case too.
    Element(text)->m_pName = "label";
    EXPECT_EQ(CallReal("layer_text_get_id", {Str("words"), Str("LABEL")}), double(text));
    // A sprite of the same name ahead of it in the list hides it.
    AddSprite("label");
    // Guards the setup: the next check means something only while the sprite comes before the text
    // element in the list.
    ASSERT_EQ(m_layer->m_pElementFirst->m_type, LayerElementKind_Sprite);
    // The search ends at the first name that matches and only then looks at the kind. It meets the
    // sprite, answers -1 and doesn't go on to the text element behind it.
    EXPECT_EQ(CallReal("layer_text_get_id", {Str("words"), Str("label")}), -1.0);
    // A number in place of the name gives -1 as well.
    EXPECT_EQ(CallReal("layer_text_get_id", {Str("words"), Real(3)}), -1.0);
}

// Unlike the setters and getters, destroy doesn't check the kind of element: given a sprite's id
// it removes the sprite.
TEST_F(LayerTextTest, DestroyRemovesTheElementOfThatIdWhateverItsKind) {
    const int32_t text = Create("Hi");
    const int32_t sprite = AddSprite("thing");
    EXPECT_EQ(CallReal("layer_text_destroy", {Real(sprite)}), -1.0);
    EXPECT_EQ(Layer_FindElementByID(&m_world.m_room, sprite, nullptr), nullptr);
    CallReal("layer_text_destroy", {Real(text)});
    EXPECT_EQ(Layer_FindElementByID(&m_world.m_room, text, nullptr), nullptr);
    CallReal("layer_text_destroy", {Real(text)}); // gone already: nothing happens
}

TEST_F(LayerTextTest, MisuseRaisesItsErrors) {
    // The creation errors name "layer_textitem_create" although the builtin is called
    // layer_text_create, so the text must be compared as it stands. In the rows with too few
    // arguments the count is checked first: id 0 belongs to no element here, yet the error is
    // about the number of arguments.
    const struct {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {"layer_text_create",
         {Str("words"), Real(0), Real(0), Real(-1)},
         "layer_textitem_create() - wrong number of arguments"},
        {"layer_text_create",
         {Str("nothing"), Real(0), Real(0), Real(-1), Str("x")},
         "layer_textitem_create() - could not find specified layer in current room\n"},
        {"layer_text_x", {Real(0)}, "layer_text_x() - wrong number of arguments"},
        {"layer_text_get_wrap", {}, "layer_text_get_wrap() - wrong number of arguments"},
        {"layer_text_text", {Real(0)}, "layer_text_text() - wrong number of arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;
    // Nothing was made by the failed creations.
    EXPECT_EQ(m_layer->m_pElementFirst, nullptr);
}
