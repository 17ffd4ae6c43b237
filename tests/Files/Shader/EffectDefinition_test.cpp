// Effect types: definitions read from JSON (parameters with their sizes, defaults, limits and
// options), the definitions the manager finds, loads from a global "_info" text or makes from the name,
// and the FEDS chunk read through the runner's own chunk pass, good and damaged.
#include "Files/Shader/EffectDefinition.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/RValue.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Variable/Variable_Global.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// A definition parsed from a JSON text, freed with the test.
struct Parsed {
    // The block starts zeroed, so a member the text leaves out reads as null or 0 afterwards. Give
    // this helper text that parses without raising; text that raises is tested through
    // CaptureScriptError, with the definition held outside the call.
    explicit Parsed(const std::string& json) {
        definition = static_cast<EffectDefinition*>(calloc(1, sizeof(EffectDefinition)));
        EffectDefinition_ParseJson(definition, json.c_str());
    }
    ~Parsed() {
        // The definition block itself comes from calloc here; what it owns from the memory manager.
        auto* copy = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        // A byte copy moves the pointers without duplicating what they point at. The calloc block
        // is then released as plain memory, and the strings and blocks are freed once, through the
        // copy.
        std::memcpy(copy, definition, sizeof(EffectDefinition));
        free(definition);
        EffectDefinition_Free(copy);
    }
    // k is not checked, so a test asserts paramCount first.
    const EffectParameterDef& Param(int32_t k) const { return definition->params[k]; }
    EffectDefinition* definition;
};

// Null gives an empty vector, which lets a case tell a missing block from a block of zeros.
// Otherwise n floats are read, so the block must hold at least that many.
std::vector<float> Floats(const void* block, int32_t n) {
    const float* f = static_cast<const float*>(block);
    return f != nullptr ? std::vector<float>(f, f + n) : std::vector<float>();
}

// Wraps the fields as the single parameter "p" of a filter "fx". The fields follow the name
// directly, so they start with a member and bring no outer comma or brace.
std::string Param(const std::string& fields) {
    return R"({"name": "fx", "type": "filter", "parameters": [{"name": "p", )" + fields + "}]}";
}

class EffectDefinitionTest : public ErrorStateFixture {
protected:
    // GetDefinition and EffectDefinitions_Insert keep definitions in a map shared by the whole
    // process. Emptying it here stops one test from finding another's types.
    void TearDown() override {
        EffectDefinitions_Clear();
        ErrorStateFixture::TearDown();
    }
    // Stands in for the main console during the test, so that reports can be counted by their
    // text.
    RecordingSlot m_console{g_MainConsole};
};

} // namespace

// The value count is elements times arraysize: 3 elements with an arraysize of 2 make 6 values. A
// shorter list is padded with zeros and a longer one is cut, so [1, 2, 3, 4] gains two zeros and
// [7, 8, 9] for 2 elements keeps 7 and 8. A bare number is accepted for a single element under
// either spelling, "default" or "defaults", and with 2 elements it makes no block.
TEST_F(EffectDefinitionTest, ParameterBlocksTakeTheirSizeFromElementsAndArraySize) {
    const struct {
        const char* fields;
        int32_t type, valueCount;
        std::vector<float> defaults; // empty: no defaults block
    } cases[] = {
        {R"("type": "float", "elements": 4, "default": [1, 0, 0, 1])", 1, 4, {1, 0, 0, 1}},
        {R"("type": "float", "elements": 3, "arraysize": 2, "defaults": [1, 2, 3, 4])",
         1,
         6,
         {1, 2, 3, 4, 0, 0}},
        {R"("type": "float", "elements": 1, "default": 0.5)", 1, 1, {0.5f}},
        {R"("type": "float", "elements": 2, "default": 0.5)", 1, 2, {}},
        {R"("type": "float", "elements": 2, "defaults": [7, 8, 9])", 1, 2, {7, 8}},
        {R"("type": "float", "elements": 1, "defaults": 0.25)", 1, 1, {0.25f}},
        {R"("type": "float", "elements": 1)", 1, 1, {}},
        {R"("type": "curve", "elements": 1, "default": 3)", 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        Parsed parsed(Param(c.fields));
        ASSERT_EQ(parsed.definition->paramCount, 1);
        const EffectParameterDef& p = parsed.Param(0);
        EXPECT_STREQ(p.name, "p");
        // The unknown type "curve" reads as 0. Its default is dropped, yet its value count is
        // still 1.
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(EffectParameter_ValueCount(&p), c.valueCount);
        // The comparison covers the full value count, so zeros that pad a short list are checked
        // as well.
        EXPECT_EQ(Floats(p.defaults, c.valueCount), c.defaults);
    }
}

// Blocks are untyped pointers whose layout follows the parameter's type: int32 for int, one byte
// for bool, char pointers for sampler and float for float. A reader has to cast by type, as the
// checks below do.
TEST_F(EffectDefinitionTest, TypedDefaultsLimitsAndSamplerOptions) {
    Parsed parsed(R"({"name": "fx", "type": "filter", "parameters": [
        {"name": "count", "displayname": "Count", "type": "int", "elements": 2, "default": [3, -4],
         "min": [0, -10], "max": 9, "options": "repeat|filter"},
        {"name": "flags", "type": "bool", "elements": 2, "defaults": [true, false], "min": [1, 1]},
        {"name": "tex", "type": "sampler", "elements": 1, "default": "spr_noise", "options": "filter|x|repeat"},
        {"name": "plain", "type": "sampler", "elements": 1, "options": "mirror"},
        {"name": "ramp", "type": "float", "elements": 1, "convertValueToTimeModulated": 2.5,
         "default": 3, "min": -1, "max": 1}]})");
    ASSERT_EQ(parsed.definition->paramCount, 5);
    const EffectParameterDef& count = parsed.Param(0);
    EXPECT_STREQ(count.displayName, "Count");
    // Both items are read as whole int32 values, sign included, so -4 must come back unchanged.
    EXPECT_EQ(static_cast<int32_t*>(count.defaults)[0], 3);
    EXPECT_EQ(static_cast<int32_t*>(count.defaults)[1], -4);
    EXPECT_EQ(static_cast<int32_t*>(count.minimum)[1], -10);
    EXPECT_EQ(count.maximum, nullptr);         // a single limit needs one element
    EXPECT_EQ(count.repeat + count.filter, 0); // options belong to samplers only

    const EffectParameterDef& flags = parsed.Param(1);
    EXPECT_EQ(static_cast<uint8_t*>(flags.defaults)[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(flags.defaults)[1], 0);
    EXPECT_EQ(static_cast<uint8_t*>(flags.minimum)[0], 0); // bool limits stay zero

    const EffectParameterDef& tex = parsed.Param(2);
    // A sampler's default is the sprite's name, kept as text. Nothing is looked up while parsing,
    // so the name need not belong to a sprite.
    EXPECT_STREQ(static_cast<char**>(tex.defaults)[0], "spr_noise");
    // The options are split at the bar. Their order does not matter and the unknown "x" is passed
    // over, so "filter|x|repeat" sets both flags, while "mirror" on the next sampler sets neither.
    EXPECT_EQ(tex.repeat, 1);
    EXPECT_EQ(tex.filter, 1);
    EXPECT_EQ(parsed.Param(3).repeat + parsed.Param(3).filter, 0);

    const EffectParameterDef& ramp = parsed.Param(4);
    // The JSON member convertValueToTimeModulated ends up in timePeriod. The default and limits of
    // the same parameter are still read as ordinary floats.
    EXPECT_FLOAT_EQ(ramp.timePeriod, 2.5f);
    EXPECT_EQ(Floats(ramp.defaults, 1), std::vector<float>{3});
    EXPECT_EQ(Floats(ramp.minimum, 1), std::vector<float>{-1});
    // A bare number works as a limit here because ramp has one element; the same form was refused
    // for count, which has two.
    EXPECT_EQ(Floats(ramp.maximum, 1), std::vector<float>{1});
}

// A filter's implementation is its name plus "_shader", while an effect uses its scriptname and
// stays null without one. A missing or unknown type gives no kind but still the shader form of the
// name. Without a name the suffix stands alone, and a top-level array leaves the definition empty.
TEST_F(EffectDefinitionTest, KindAndImplementationFollowTheType) {
    const struct {
        const char* json;
        uint32_t kind;
        // EXPECT_STREQ treats null as equal to null only, so a null here demands a null pointer
        // and would not accept an empty string.
        const char* name;
        const char* implName;
    } cases[] = {
        {R"({"name": "glow", "type": "filter"})", EffectKind_Filter, "glow", "glow_shader"},
        {R"({"name": "wave", "type": "effect", "scriptname": "wave_make"})", EffectKind_Effect, "wave",
         "wave_make"},
        {R"({"name": "wave", "type": "effect"})", EffectKind_Effect, "wave", nullptr},
        {R"({"name": "odd"})", EffectKind_None, "odd", "odd_shader"},
        {R"({"name": "odd", "type": "shader"})", EffectKind_None, "odd", "odd_shader"},
        {R"({"type": "filter"})", EffectKind_Filter, nullptr, "_shader"},
        {R"([1, 2])", EffectKind_None, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Parsed parsed(c.json);
        EXPECT_EQ(parsed.definition->kind, c.kind);
        EXPECT_STREQ(parsed.definition->name, c.name);
        EXPECT_STREQ(parsed.definition->implName, c.implName);
        EXPECT_EQ(parsed.definition->paramCount, 0);
    }
}

// The first list entry is the number 3, not an object. It takes no slot, so the valid entry after
// it becomes parameter 0 and paramCount is 1.
TEST_F(EffectDefinitionTest, AMalformedParameterIsReportedOnceAndDropped) {
    Parsed parsed(R"({"name": "fx", "type": "filter",
                      "parameters": [3, {"name": "n", "type": "int", "elements": 1, "default": 2}]})");
    // The report names the definition, so "name" has to be known by the time the parameters are
    // read.
    EXPECT_EQ(m_console.Count("Malformed parameter in filter/effect fx\n"), 1u);
    ASSERT_EQ(parsed.definition->paramCount, 1);
    EXPECT_STREQ(parsed.Param(0).name, "n");
    EXPECT_EQ(parsed.Param(0).type, EffectParam_Int);
    EXPECT_EQ(static_cast<int32_t*>(parsed.Param(0).defaults)[0], 2);
}

TEST_F(EffectDefinitionTest, BadTextAndWrongMemberKindsRaiseAndKeepWhatWasRead) {
    // Declared outside the lambda so that the pointer survives the raise and the half-read
    // definition can be inspected and freed.
    EffectDefinition* definition = nullptr;
    std::optional<std::string> error = CaptureScriptError([&] {
        definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        EffectDefinition_ParseJson(definition, "{\"name\": ");
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("JSON parse error"), std::string::npos) << *error;
    // The text breaks off before the value of "name", so the zeroed block is still as it was
    // allocated.
    EXPECT_EQ(definition->name, nullptr);
    EXPECT_EQ(definition->kind, EffectKind_None);
    EffectDefinition_Free(definition);

    definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    error = CaptureScriptError([&] {
        // "elements" must be a number; the list [2] raises after the parameter's name and type
        // have been given.
        EffectDefinition_ParseJson(definition, Param(R"("type": "float", "elements": [2])").c_str());
    });
    EXPECT_TRUE(error.has_value());
    // The parameter read so far stays owned by the definition and is freed with it.
    EXPECT_STREQ(definition->name, "fx");
    // The count already includes the parameter being read when the error struck. Without that,
    // EffectDefinition_Free would have no way to reach its name.
    ASSERT_EQ(definition->paramCount, 1);
    EXPECT_STREQ(definition->params[0].name, "p");
    EffectDefinition_Free(definition);

    // An item of the wrong kind part way through a block: the block belongs to the parameter by then,
    // with the items read before it, and is freed with the definition, not lost.
    const struct {
        const char* fields;
        // Items stored before the bad one: in [1.5, [], 2] only 1.5 is read before the empty list
        // raises.
        int32_t readItems;
    } halfRead[] = {
        {R"("type": "float", "elements": 3, "defaults": [1.5, [], 2])", 1},
        {R"("type": "int", "elements": 1, "default": "x")", 0},
        {R"("type": "float", "elements": 2, "defaults": [0, 0], "min": [4, []])", 1},
    };
    for (const auto& c : halfRead) {
        SCOPED_TRACE(c.fields);
        definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        error = CaptureScriptError([&] { EffectDefinition_ParseJson(definition, Param(c.fields).c_str()); });
        EXPECT_TRUE(error.has_value());
        ASSERT_EQ(definition->paramCount, 1);
        const EffectParameterDef& p = definition->params[0];
        // In the third case the defaults are complete and the error falls in "min", so the
        // interrupted block is the minimum. In the other cases there is no minimum and the
        // defaults are the block to look at.
        void* block = p.minimum != nullptr ? p.minimum : p.defaults;
        ASSERT_NE(block, nullptr) << "the block read so far is owned by the parameter";
        // The items read first are 1.5 and 4, both nonzero, so a block that was merely zeroed
        // would fail. The int case stops at its first item and has no value to compare.
        if (p.type == EffectParam_Float && c.readItems > 0) {
            EXPECT_NE(static_cast<float*>(block)[0], 0.0f);
        }
        // Frees the definition together with its interrupted block, which is why the block must
        // hang on the parameter before its items are read.
        EffectDefinition_Free(definition);
    }
}

// The prefix "effect_" or "_effect_", underscore included, makes an effect whose implementation is
// the name unchanged. Other names become filters with "_shader" added, which is why "effectwave"
// turns into the filter "effectwave_shader".
TEST_F(EffectDefinitionTest, GetDefinitionMakesDefaultsFromTheName) {
    const struct {
        const char* name;
        uint32_t kind;
        const char* implName;
    } cases[] = {
        {"effect_wave", EffectKind_Effect, "effect_wave"},
        {"_effect_ripple", EffectKind_Effect, "_effect_ripple"},
        {"blur", EffectKind_Filter, "blur_shader"},
        {"_filter_glow", EffectKind_Filter, "_filter_glow_shader"},
        {"effectwave", EffectKind_Filter, "effectwave_shader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EffectDefinition* definition = g_EffectsManager.GetDefinition(c.name);
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->kind, c.kind);
        EXPECT_STREQ(definition->implName, c.implName);
        EXPECT_STREQ(definition->name, c.name);
        EXPECT_STREQ(definition->displayName, c.name);
        // Kept: asked again, the same definition comes back.
        EXPECT_EQ(g_EffectsManager.GetDefinition(c.name), definition);
    }
}

TEST_F(EffectDefinitionTest, AGlobalInfoTextDescribesTheType) {
    // The global object is swapped for one owned by this test, and the old pointer must be put
    // back before that object goes out of scope.
    QxObjectBase* savedGlobal = g_GlobalObject;
    TestObject global;
    g_GlobalObject = global.Get();
    const char* text =
        R"({"name": "glow", "type": "filter", "parameters": [{"name": "radius", "type": "float", "elements": 1, "default": 4}]})";
    RValue info = Str(text);
    // The variable's name is the type's name followed by "_info", so "glow" is described by
    // "glow_info".
    global.Get()->SetVariable(Code_Variable_FindOrAdd("glow_info"), ARRAY_INDEX_NONE, &info);
    // The lookup comes after this release, so the text must still be reachable through the object
    // itself.
    RValue_Destroy(&info);

    EffectDefinition* definition = g_EffectsManager.GetDefinition("glow");
    // Restored before the checks, because a failing ASSERT leaves the test early and would
    // otherwise leave the global pointing at a destroyed object.
    g_GlobalObject = savedGlobal;
    EXPECT_EQ(m_console.Count(std::string("Info string found for filter/effect \"glow\":\n") + text + "\n"),
              1u);
    EXPECT_EQ(definition->kind, EffectKind_Filter);
    EXPECT_STREQ(definition->implName, "glow_shader");
    // A definition made from the name alone has no parameters, so the count of 1 proves that the
    // text was used.
    ASSERT_EQ(definition->paramCount, 1);
    EXPECT_EQ(Floats(definition->params[0].defaults, 1), std::vector<float>{4});
    // Without a global object the name alone decides.
    EXPECT_EQ(g_EffectsManager.GetDefinition("glow2")->paramCount, 0);
}

// Inserting hands the definition over to the map. Inserting under the same key frees the one held
// before, so "first" must not be touched after the second insertion.
TEST_F(EffectDefinitionTest, AReplacedDefinitionIsFreedWithItsKey) {
    auto* first = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    EffectDefinition_ParseJson(first, R"({"name": "a", "type": "filter"})");
    EffectDefinitions_Insert("a", first);
    auto* second = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    EffectDefinition_ParseJson(second, R"({"name": "a", "type": "effect", "scriptname": "s"})");
    EffectDefinitions_Insert("a", second);
    EXPECT_EQ(EffectDefinitions().Count(), 1);
    EXPECT_EQ(EffectDefinitions_Find("a"), second);
    // Made from the name alone, "a" would be a filter. Getting an effect shows that an inserted
    // definition takes precedence over the naming rule.
    EXPECT_EQ(g_EffectsManager.GetDefinition("a")->kind, EffectKind_Effect);
    // The map grows past its first capacity and still finds every name.
    for (int32_t k = 0; k < 40; ++k) g_EffectsManager.GetDefinition(("n" + std::to_string(k)).c_str());
    EXPECT_EQ(EffectDefinitions().Count(), 41);
    // Looks up a name from the middle of the run, which has to stay reachable after the map has
    // moved its entries.
    EXPECT_STREQ(EffectDefinitions_Find("n33")->implName, "n33_shader");
}

// ---------------------------------------------------------------------------------------------
// The FEDS chunk, assembled with qxgame: a skipped word, the count, record offsets, then records of
// two text offsets pointing at the game's strings.

namespace {

// A FEDS chunk with one record per (name string, JSON string) pair of STRG indices (-1: offset 0).
std::string FedsSource(const std::vector<std::string>& strings,
                       const std::vector<std::pair<int, int>>& records) {
    // With n records the data holds two leading words, n record offsets from byte 8, then n
    // records of 8 bytes from byte 8 + 4n. For n = 2 the offsets sit at 8 and 12 and the records
    // at 16 and 24, so the second record's text word is at 28.
    std::string source;
    for (const std::string& s : strings) source += ".string \"" + s + "\"\n";
    const size_t n = records.size();
    source += ".chunk FEDS 0 " + std::to_string(n);
    // Reserves the words to be patched: one offset and two record words for each record, 3n in
    // all. A word that gets no patch stays 0.
    for (size_t k = 0; k < 3 * n; ++k) source += " 0";
    source += "\n";
    for (size_t k = 0; k < n; ++k) {
        const std::string slot = "chunk.FEDS+" + std::to_string(8 + 4 * k);
        const std::string record = "chunk.FEDS+" + std::to_string(8 + 4 * n + 8 * k);
        const std::string text = "chunk.FEDS+" + std::to_string(8 + 4 * n + 8 * k + 4);
        source += ".patch " + slot + " " + record + "\n";
        // Fills the offset slot with the position of the record it stands for.
        if (records[k].first >= 0)
            source += ".patch " + record + " string." + std::to_string(records[k].first) + "+4\n";
        if (records[k].second >= 0)
            source += ".patch " + text + " string." + std::to_string(records[k].second) + "+4\n";
    }
    return source;
}

// Adds an assembled game image to the definition tests; the inherited TearDown empties the map
// that the loader fills.
class FedsChunkTest : public EffectDefinitionTest {
protected:
    // Loads the FEDS chunk of the assembled source through the registered loader; its result.
    bool LoadFeds(const std::string& source) {
        std::string error;
        EXPECT_TRUE(m_image.Load(source, &error)) << error;
        m_base = m_image.Chunk("FEDS");
        // An offset of 0 would mean that the image has no such chunk.
        EXPECT_NE(m_base, 0u);
        uint32_t size = 0;
        // The word just before a chunk's data holds its size, and the loader needs it to bound the
        // record count.
        std::memcpy(&size, m_image.game.data() + m_base - 4, 4);
        return FEDS_Load(m_base, size);
    }
    // Overwrites one word at an offset counted from the start of the image, not of the chunk. The
    // offset is not checked.
    void Poke(uint32_t at, uint32_t value) { std::memcpy(m_image.game.data() + at, &value, 4); }

    TestGameImage m_image;
    uint32_t m_base = 0;
};

} // namespace

TEST_F(FedsChunkTest, RecordsLoadInOrderAndALaterNameWins) {
    // The quotes are escaped once more because each text is placed inside a quoted .string line of
    // the assembler source.
    const std::vector<std::string> strings = {
        "ripple",
        R"({\"name\": \"ripple\", \"type\": \"filter\"})",
        R"({\"name\": \"ripple\", \"type\": \"effect\", \"scriptname\": \"ripple_make\"})",
        "empty",
        "broken",
        "{",
        "odd",
        R"({\"name\": \"odd\", \"type\": \"filter\", \"parameters\": [{\"name\": \"n\", \"elements\": [1]}]})",
        "after"};
    // Seven records give five names: the second "ripple" replaces the first and the record without
    // a name is skipped, leaving ripple, empty, broken, odd and after. The last record reuses the
    // JSON that names itself "ripple", yet it is stored under "after", so the record's name is the
    // key.
    ASSERT_TRUE(LoadFeds(FedsSource(strings, {{0, 1}, {0, 2}, {3, -1}, {-1, 1}, {4, 5}, {6, 7}, {8, 1}})));
    EXPECT_EQ(EffectDefinitions().Count(), 5);
    // A member of the wrong kind is reported, not thrown: the definition keeps what was read, and the
    // records after it still load.
    EXPECT_EQ(EffectDefinitions_Find("odd")->kind, EffectKind_Filter);
    EXPECT_EQ(EffectDefinitions_Find("odd")->paramCount, 1);
    EXPECT_EQ(EffectDefinitions_Find("after")->kind, EffectKind_Filter);
    // Still the effect from the second record, although the last record's JSON also says "ripple"
    // and describes a filter.
    EXPECT_EQ(EffectDefinitions_Find("ripple")->kind, EffectKind_Effect);
    EXPECT_STREQ(EffectDefinitions_Find("ripple")->implName, "ripple_make");
    // No text: an empty definition, which creates nothing.
    EXPECT_EQ(EffectDefinitions_Find("empty")->kind, EffectKind_None);
    // Bad JSON during loading is reported, not thrown, and loading went on.
    EXPECT_EQ(EffectDefinitions_Find("broken")->kind, EffectKind_None);
    // Both reports were shown on the console as the load went on.
    EXPECT_EQ(m_console.Count("JSON parse error"), 1u) << m_console.Text();
    EXPECT_EQ(m_console.Count("incorrect type (array) expecting a Number"), 1u) << m_console.Text();
}

TEST_F(FedsChunkTest, DamagedChunksFailNamingFedsAndTheOffset) {
    // The image ends in bytes that are not a terminator: a text starting there runs off the end.
    const std::string source =
        FedsSource({"a", R"({\"type\": \"filter\"})"}, {{0, 1}}) + ".chunk PADD 0x78787878\n";
    const struct {
        const char* what;
        // With one record, byte 4 is the count, 8 the record's offset, 12 the offset of its name
        // and 16 that of its JSON text.
        uint32_t at;    // from the chunk's data
        uint32_t value; // UINT32_MAX: the image size
    } cases[] = {
        {"count beyond the chunk", 4, 1000},
        {"record outside the image", 8, UINT32_MAX},
        {"name outside the image", 12, UINT32_MAX},
        {"text without a terminator", 16, UINT32_MAX - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Loaded afresh for each case, so the damage from the case before is gone and just one
        // word is wrong.
        ASSERT_TRUE(m_image.Load(source, &error)) << error;
        m_base = m_image.Chunk("FEDS");
        const uint32_t size = uint32_t(m_image.game.size());
        // Turns the placeholders into real offsets now that the image size is known: size + 8 lies
        // past the end, and size - 1 is the last byte, a nonzero one from PADD with no terminator
        // after it.
        Poke(m_base + c.at, c.value == UINT32_MAX       ? size + 8
                            : c.value == UINT32_MAX - 1 ? size - 1
                                                        : c.value);
        uint32_t chunkSize = 0;
        std::memcpy(&chunkSize, m_image.game.data() + m_base - 4, 4);
        EXPECT_FALSE(FEDS_Load(m_base, chunkSize));
        const std::string message = GameData_GetError();
        // The offset named is that of the chunk's data, the same for each kind of damage, not that
        // of the damaged word.
        EXPECT_NE(message.find("FEDS chunk at " + std::to_string(m_base)), std::string::npos) << message;
        EffectDefinitions_Clear();
    }
}
