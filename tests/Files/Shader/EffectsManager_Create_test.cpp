// Making effects: filters over the game's shaders and effects built by constructor scripts, the
// effects room layers get from their descriptions or names, the parameters written into an effect's
// implementation and read back by scripts, the manager's root, the collector's view of effects held
// by layers, and the ramp that time-modulated parameters become.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Instance/CollectorFixture.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Conversions.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Code/JS_Construct.h"
#include "Files/Value/JS_Object.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/FilterHost.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Variable/Variable_Global.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"
#include "support/VMPrograms.h"

namespace {

// Filters are created only when their shader exists. The first name serves the layer "filter_glow"
// and the second the definition "fx".
const char kShaders[] = ".shader _filter_glow_shader\n.shader fx_shader\n";

// Covers the float, bool, int and sampler types. "strength" has no default, to show a parameter
// that stays absent, and "noise" names a sprite that does not exist.
const char kFxDefinition[] = R"({"name": "fx", "type": "filter", "parameters": [
    {"name": "tint", "type": "float", "elements": 4, "default": [1, 0.5, 0, 1]},
    {"name": "strength", "type": "float", "elements": 1},
    {"name": "on", "type": "bool", "elements": 1, "default": true},
    {"name": "steps", "type": "int", "elements": 2, "default": [2, 3]},
    {"name": "noise", "type": "sampler", "elements": 1, "default": "spr_nothing"}]})";

// Loads the game shaders of a source (names only: no device, nothing is compiled).
void LoadShaders(TestGameImage& image, const char* source) {
    // The ASSERTs return from this helper alone, so after a failure the calling test goes on and
    // fails at its own checks.
    std::string error;
    ASSERT_TRUE(image.Load(source, &error)) << error;
    const uint32_t base = image.Chunk("SHDR");
    uint32_t size = 0;
    std::memcpy(&size, image.game.data() + base - 4, 4);
    ASSERT_TRUE(SHDR_Load(base, size));
}

void AddDefinition(const char* json) {
    // Allocated with the memory manager because the map takes the definition over and frees it
    // later with EffectDefinition_Free.
    auto* definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
    EffectDefinition_ParseJson(definition, json);
    // The definition's own name is the key, so the JSON must give one.
    EffectDefinitions_Insert(definition->name, definition);
}

class EffectCreateTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Tests work on a fresh manager without a root. The one found here is put back at the end,
        // so a test may change the global freely.
        m_saved = g_EffectsManager;
        g_EffectsManager = EffectsManager();
        LoadShaders(m_image, kShaders);
        // Inserted ahead of any lookup; otherwise asking for "fx" would make a definition without
        // parameters from the name.
        AddDefinition(kFxDefinition);
    }
    void TearDown() override {
        const RValue undefined = Undefined();
        // Layers let go of their effects first, so that none still refers to an object freed
        // below.
        for (CLayer* layer : m_layers) layer->SetEffect(&undefined);
        // Without the collector nothing else frees them: the effects and their implementations go.
        for (EffectInstance* effect : m_effects) {
            // The implementation is reached through the effect, so it has to be freed before the
            // effect itself.
            if (effect->m_pImpl != nullptr) effect->m_pImpl->Free(false);
            effect->Free(false);
        }
        // Comes after the effects because their hosts point into the shader table and the effects
        // into the definitions.
        Shader_FreeTable();
        EffectDefinitions_Clear();
        g_EffectsManager = m_saved;
        ErrorStateFixture::TearDown();
    }

    EffectInstance* Create(const char* name) {
        // A null result is passed on without being listed, so tests can use this for names that
        // are expected to fail.
        EffectInstance* effect = g_EffectsManager.CreateEffect(name);
        if (effect != nullptr) m_effects.push_back(effect);
        return effect;
    }
    CLayer* Layer(const char* name) {
        // Ids run from 100 by the number of layers made so far, which keeps them distinct within a
        // test and lets Listed tell the layers apart.
        CLayer* layer = Layer_Create(&m_world.m_room, 100 + int32_t(m_layers.size()), name, LayerKind_Room);
        m_layers.push_back(layer);
        return layer;
    }
    // The effect a layer got, kept for TearDown.
    EffectInstance* Applied(CLayer* layer) {
        // Use it once for a layer that gets an effect. A second call would list the same effect
        // again, and TearDown would free it twice.
        g_EffectsManager.ApplyLayerEffect(&m_world.m_room, layer);
        // The cast below is valid only after this check, since a layer without an effect holds
        // undefined.
        if (!Effect_IsInstanceValue(&layer->m_effect)) return nullptr;
        auto* effect = static_cast<EffectInstance*>(layer->m_effect.pObj);
        m_effects.push_back(effect);
        return effect;
    }
    // The room keeps a list of the ids of its layers with effects, so the search compares ids, not
    // pointers.
    bool Listed(const CLayer* layer) const {
        const CRoom& room = m_world.m_room;
        for (int32_t k = 0; k < room.m_effectLayerCount; ++k)
            if (room.m_pEffectLayers[k] == layer->m_id) return true;
        return false;
    }

    InstanceWorld m_world;
    TestGameImage m_image;
    EffectsManager m_saved;
    // Holds the effects TearDown must free; an effect made without Create or Applied has to be
    // freed by the test itself.
    std::vector<EffectInstance*> m_effects;
    std::vector<CLayer*> m_layers;
};

} // namespace

// The prefix must open the layer's name, which rules out "myfilter_glow". The type asked for is
// the layer's name with an underscore in front, so "filter_glow" leads to the definition
// "_filter_glow" and on to the shader "_filter_glow_shader".
TEST_F(EffectCreateTest, LayerNamesAskForFiltersWhoseShadersExist) {
    const struct {
        const char* layer;
        const char* shader; // null: the layer gets no effect
    } cases[] = {
        {"filter_glow", "_filter_glow_shader"},
        {"filter_missing", nullptr},
        {"effect_missing", nullptr}, // no constructor script of that name
        {"background", nullptr},
        {"myfilter_glow", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        CLayer* layer = Layer(c.layer);
        EffectInstance* effect = Applied(layer);
        // The layer is entered in the room's list exactly when it gets an effect; a failed attempt
        // must leave no entry behind.
        EXPECT_EQ(Listed(layer), c.shader != nullptr);
        if (c.shader == nullptr) {
            EXPECT_EQ(effect, nullptr);
            EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
            continue;
        }
        ASSERT_NE(effect, nullptr);
        ASSERT_NE(effect->m_pImpl, nullptr);
        EXPECT_EQ(effect->m_pImpl->m_objectKind, OBJECT_KIND_FILTER_HOST);
        EXPECT_STREQ(effect->m_pImpl->m_pClassName, "FilterHost");
        // The cast relies on the object kind checked above.
        EXPECT_STREQ(static_cast<FilterHost*>(effect->m_pImpl)->m_pShader->name, c.shader);
        EXPECT_STREQ(effect->m_pDefinition->name, ("_" + std::string(c.layer)).c_str());
        // A layer that gets its effect by name has no description to set the flag, so it reads 0.
        EXPECT_EQ(NumbersOf(effect->GetSingleLayer("mvAffectsSingleLayerOnly")), std::vector<double>{0});
    }
    // A layer already holding an effect keeps it.
    CLayer* held = m_layers[0];
    // This is the "filter_glow" layer of the first case, which got an effect there.
    const RValue before = held->m_effect;
    // Called directly instead of through Applied, because the effect is already listed for
    // TearDown.
    g_EffectsManager.ApplyLayerEffect(&m_world.m_room, held);
    EXPECT_EQ(held->m_effect.pObj, before.pObj);
}

// A new host has its methods as members and one variable for each parameter that has a default.
// Single values are stored plain and several as an array, so "steps" becomes [2, 3].
TEST_F(EffectCreateTest, FilterHostsCarryTheirMembersAndDefaults) {
    EffectInstance* effect = Create("fx");
    ASSERT_NE(effect, nullptr);
    QxObjectBase* host = effect->m_pImpl;
    for (const char* member :
         {"cleanup", "step", "layer_begin", "layer_end", "room_start", "room_end", "@@Dispose@@"}) {
        // The methods are found as ordinary variables, which is what lets them be called by name
        // further down.
        const RValue* slot = host->FindVariable(member);
        ASSERT_NE(slot, nullptr) << member;
        EXPECT_TRUE(JS_IsFunctionObject(slot->pObj)) << member;
    }
    ASSERT_NE(host->m_pPrototype, nullptr);
    EXPECT_STREQ(host->m_pPrototype->m_pClassName, "FilterHostPrototype");
    EXPECT_EQ(NumbersOf(host->FindVariable("tint")), (std::vector<double>{1, 0.5, 0, 1}));
    EXPECT_EQ(host->FindVariable("strength"), nullptr); // no default: absent until set
    const RValue* on = host->FindVariable("on");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(RValue_Kind(on), VALUE_INT32); // a single bool becomes an int32
    EXPECT_EQ(NumbersOf(on), std::vector<double>{1});
    EXPECT_EQ(NumbersOf(host->FindVariable("steps")), (std::vector<double>{2, 3}));
    // The sprite's name is turned into an index when the default is applied, and an unknown name
    // gives -1.
    EXPECT_EQ(NumbersOf(host->FindVariable("noise")), std::vector<double>{-1}); // names no sprite

    // The host's own members: step starts and then measures the clock; cleanup and room_end forget
    // the temporary surface.
    auto* filter = static_cast<FilterHost*>(host);
    // Before the first step the elapsed time is -1 microsecond, which reads as -0.000001 seconds.
    EXPECT_DOUBLE_EQ(filter->Seconds(), -0.000001);
    // The first step only records its time as the start and leaves the elapsed time at -1.
    filter->Step(5000000);
    EXPECT_EQ(filter->m_startTime, 5000000);
    EXPECT_EQ(filter->m_elapsed, -1);
    // 5250000 less the start of 5000000 is 250000 microseconds, or 0.25 seconds.
    filter->Step(5250000);
    EXPECT_DOUBLE_EQ(filter->Seconds(), 0.25);
    // An arbitrary id other than -1, so that the reset by the method shows.
    filter->m_tempSurface = 7;
    Struct_CallMethodByName(host, "cleanup", 0, nullptr);
    EXPECT_EQ(filter->m_tempSurface, -1);
    filter->m_tempSurface = 7;
    // Disposing of the host has the same effect on the surface as calling cleanup.
    Struct_CallMethodByName(host, "@@Dispose@@", 0, nullptr);
    EXPECT_EQ(filter->m_tempSurface, -1);
}

// The description names the type, so the layer's own name plays no part. Its parameters are
// written over the definition's defaults, and those it leaves out keep them.
TEST_F(EffectCreateTest, ADescribedLayerGetsItsParametersAndSingleLayerFlag) {
    CLayer* layer = Layer("described");
    auto* info = new LayerEffectInfo();
    layer->m_pEffectInfo = info;
    info->name = QxStrDup("fx");
    info->singleLayerOnly = true;
    info->paramCount = 3;
    info->params = new LayerEffectParam[3];
    const float strength = 0.75f;
    const uint8_t off = 0;
    // Three values although the definition gives "steps" two elements: the count in the
    // description decides, and an array of three comes out below.
    const int32_t steps[3] = {4, 5, 6};
    // Each entry is a name, then the type, the number of values and the data. Here 1 stands for
    // float, 2 for int and 3 for bool.
    const std::pair<const char*, std::pair<int32_t, std::pair<int32_t, const void*>>> described[3] = {
        {"strength", {1, {1, &strength}}}, {"on", {3, {1, &off}}}, {"steps", {2, {3, steps}}}};
    for (int32_t k = 0; k < 3; ++k) {
        LayerEffectParam& p = info->params[k];
        p.name = QxStrDup(described[k].first);
        p.type = described[k].second.first;
        p.count = described[k].second.second.first;
        // A bool takes one byte and the other types used here four, so "steps" needs 12 bytes and
        // "on" needs 1.
        const size_t bytes = size_t(p.count) * (p.type == 3 ? 1 : 4);
        p.values = QX_MALLOC(bytes);
        std::memcpy(p.values, described[k].second.second.second, bytes);
    }
    EffectInstance* effect = Applied(layer);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(Listed(layer));
    QxObjectBase* host = effect->m_pImpl;
    EXPECT_EQ(NumbersOf(host->FindVariable("strength")), std::vector<double>{0.75});
    EXPECT_EQ(NumbersOf(host->FindVariable("on")), std::vector<double>{0});
    // The whole array is replaced, not merged with the default [2, 3].
    EXPECT_EQ(NumbersOf(host->FindVariable("steps")), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(NumbersOf(host->FindVariable("tint")),
              (std::vector<double>{1, 0.5, 0, 1})); // the default stays
    // The flag comes from singleLayerOnly in the description and reads as the number 1.
    EXPECT_EQ(NumbersOf(effect->GetSingleLayer("mvAffectsSingleLayerOnly")), std::vector<double>{1});

    // A description of a type that creates nothing leaves the layer without an effect.
    CLayer* other = Layer("filter_glow");
    // The layer's name alone would have produced a filter. With a description present there is no
    // falling back to the name, so an unknown type leaves the layer bare.
    other->m_pEffectInfo = new LayerEffectInfo();
    other->m_pEffectInfo->name = QxStrDup("no_such_shader_type");
    EXPECT_EQ(Applied(other), nullptr);
    EXPECT_FALSE(Listed(other));
}

// The definition decides which names count as parameters. Other names are refused on writing, give
// null on reading and are ignored in a struct that is written back.
TEST_F(EffectCreateTest, ScriptsReadAndWriteParametersByTheDefinitionsNames) {
    EffectInstance* effect = Create("fx");
    ASSERT_NE(effect, nullptr);
    RValue names = Undefined();
    effect->GetParameterNames(&names);
    ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
    std::vector<std::string> texts;
    for (int32_t k = 0; k < names.pArray->m_length; ++k)
        texts.push_back(RValue_StringText(&names.pArray->m_pItems[k]));
    // The names come in the definition's order and include "strength", which has no value on the
    // host yet.
    EXPECT_EQ(texts, (std::vector<std::string>{"tint", "strength", "on", "steps", "noise"}));
    RValue_Destroy(&names);

    RValue two = Real(2.5);
    EXPECT_TRUE(effect->SetParameter("strength", &two));
    // Refused because the definition has no such parameter; the value itself is fine, as the line
    // before shows.
    EXPECT_FALSE(effect->SetParameter("unknown", &two));
    EXPECT_EQ(effect->GetParameter("unknown"), nullptr);
    EXPECT_EQ(NumbersOf(effect->GetParameter("strength")), std::vector<double>{2.5});

    // The struct is a separate object filled with the current values. This test frees it, together
    // with its prototype, further down.
    QxObjectBase* values = effect->GetParameters();
    ASSERT_NE(values, nullptr);
    EXPECT_STREQ(values->m_pClassName, "EffectParameterObject");
    ASSERT_NE(values->m_pPrototype, nullptr);
    EXPECT_STREQ(values->m_pPrototype->m_pClassName, "[[EffectParameterObject]]");
    EXPECT_EQ(values->m_pPrototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
    EXPECT_NE(values->m_pPrototype->FindVariable("toString"), nullptr);
    EXPECT_EQ(NumbersOf(values->FindVariable("strength")), std::vector<double>{2.5});
    EXPECT_EQ(NumbersOf(values->FindVariable("steps")), (std::vector<double>{2, 3}));

    // Writing a struct back copies only the parameters it holds.
    TestObject update;
    // Despite its name, newSteps is written to the bool parameter "on"; "steps" is not touched.
    RValue newSteps = Real(9), stray = Real(1);
    update.Get()->AddRValue("on", &newSteps, 7);
    update.Get()->AddRValue("stray", &stray, 7);
    EXPECT_TRUE(effect->SetParameters(update.Get()));
    // The 9 arrives unchanged: a value written by a script is not reduced to 0 or 1, unlike raw
    // bool data.
    EXPECT_EQ(NumbersOf(effect->m_pImpl->FindVariable("on")), std::vector<double>{9});
    EXPECT_EQ(effect->m_pImpl->FindVariable("stray"), nullptr);
    EXPECT_EQ(NumbersOf(effect->m_pImpl->FindVariable("strength")), std::vector<double>{2.5});
    EXPECT_FALSE(effect->SetParameters(nullptr));
    // The prototype goes first because it is reached through the struct.
    values->m_pPrototype->Free(false);
    values->Free(false);

    // Without parameters there is nothing to hand out.
    EffectInstance* bare = Create("_filter_glow");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetParameters(), nullptr);
    // Any value that is not an array would do. Finding it still real shows that the call leaves
    // its result argument alone when there are no names.
    RValue untouched = Real(4);
    bare->GetParameterNames(&untouched);
    EXPECT_EQ(RValue_Kind(&untouched), VALUE_REAL);
}

// The types are 1 for float, 2 for int, 3 for bool and 4 for sampler. One value is stored plain
// and more become an array. A bool is reduced to 0 or 1, so the byte 3 gives 1. The unknown type 0
// gives undefined for one value and zeros for three.
TEST_F(EffectCreateTest, RawDataBecomesValuesOfItsType) {
    EffectInstance* effect = Create("_filter_glow");
    ASSERT_NE(effect, nullptr);
    const float f[2] = {1.5f, -2.0f};
    const int32_t i[2] = {7, -8};
    const uint8_t b[2] = {3, 0};
    const char* sprites[1] = {"spr_not_there"};
    const struct {
        int32_t type, count;
        const void* data;
        int32_t kind;
        std::vector<double> numbers;
    } cases[] = {
        {1, 1, f, VALUE_REAL, {1.5}},       {1, 2, f, VALUE_ARRAY, {1.5, -2}},
        {2, 1, i, VALUE_INT32, {7}},        {2, 2, i, VALUE_ARRAY, {7, -8}},
        {3, 1, b, VALUE_INT32, {1}},        {3, 2, b, VALUE_ARRAY, {1, 0}},
        {4, 1, sprites, VALUE_INT32, {-1}}, {0, 1, f, VALUE_UNDEFINED, {}},
        {0, 3, f, VALUE_ARRAY, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " x " + std::to_string(c.count));
        // The cases share the name "p", so each call also has to replace the value and kind left
        // by the one before. The definition has no parameter "p", so raw data is written without
        // that check.
        effect->SetParameterData("p", c.type, c.count, c.data);
        const RValue* slot = effect->m_pImpl->FindVariable("p");
        // Holds for the undefined case as well: the variable exists and its value is undefined.
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(RValue_Kind(slot), c.kind);
        if (c.kind != VALUE_UNDEFINED) {
            EXPECT_EQ(NumbersOf(slot), c.numbers);
        }
    }
    effect->SetParameterData("q", 1, 1, nullptr); // no data: nothing written
    EXPECT_EQ(effect->m_pImpl->FindVariable("q"), nullptr);
}

// The whole part of the value scales the share of the period that has passed: 3 over 2 seconds at
// 0.5 is 3 * 0.25 = 0.75, and 3.9 gives the same. Time wraps at the period, so 1 at 2.5 seconds
// gives 0.25. Values between -1 and 1, and periods of zero or less, return the value unchanged.
// The slightly negative time before a host's first step stays slightly negative.
TEST(FilterTimeModulation, FloatsBecomeRampsOverTheirPeriod) {
    const struct {
        double value;
        float period;
        double seconds;
        double expected;
    } cases[] = {
        {3, 2.0f, 0.5, 0.75},    {-1, 2.0f, 0.5, -0.25}, {3, 0.0f, 0.5, 3},  {0.5, 2.0f, 0.5, 0.5},
        {1, 2.0f, 2.5, 0.25},    {3.9, 2.0f, 0.5, 0.75}, {2, -1.0f, 0.5, 2}, {3, 2.0f, -0.000001, -0.0000015},
        {-0.5, 2.0f, 0.5, -0.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Filter_TimeModulate(c.value, c.period, c.seconds), c.expected, 1e-9)
            << c.value << " over " << c.period << " at " << c.seconds;
}

// ---------------------------------------------------------------------------------------------
// Effects built by constructor scripts

namespace {

// The native functions below have a fixed signature with no room for test data, so they report
// through this one static object.
struct ConstructorProbe {
    int32_t calls = 0;
    QxObjectBase* self = nullptr;
    QxObjectBase* other = nullptr;
    int32_t cleanups = 0;
} s_probe;

// Keeps who was being built and who asked for it, so the test can compare both with the effect's
// implementation and the manager's root.
void RecordConstruction(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    ++s_probe.calls;
    s_probe.self = reinterpret_cast<QxObjectBase*>(self);
    s_probe.other = reinterpret_cast<QxObjectBase*>(other);
    RValue_SetReal(&result, 0);
}

void RecordCleanup(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_probe.cleanups;
}

class ScriptEffectTest : public EffectCreateTest {
protected:
    void SetUp() override {
        // The base comes first, since it installs the fresh manager and the shaders.
        EffectCreateTest::SetUp();
        // Cleared for each test because the counts would otherwise carry over.
        s_probe = ConstructorProbe();
        Script_Free();
        // The returned number is what the script's call instruction refers to, so the probe must
        // be registered before the code is made.
        const int32_t probe = vmprog::Builtin("test_effect_constructor_probe", RecordConstruction);
        vmprog::Builtin("@@NewMVLObject@@", F_JSNewMVLObject);
        m_savedGlobal = g_GlobalObject;
        // The constructor script runs against this test's own global object; the previous one
        // returns in TearDown.
        g_GlobalObject = m_global.Get();
        // The script has the effect's name, which is how the manager finds it. Its code calls the
        // probe without arguments and returns, and the constructor flag lets it be used to build a
        // struct.
        vmprog::AddScript("effect_wave",
                          vmprog::MakeCode({vmprog::CallI(0), uint32_t(probe), vmprog::kRetV}, 0, 0,
                                           CODE_FLAG_CONSTRUCTOR, "effect_wave"),
                          true);
    }
    void TearDown() override {
        // Put back before the base restores the rest, while m_global is still alive.
        g_GlobalObject = m_savedGlobal;
        EffectCreateTest::TearDown();
        // The scripts outlast the effects, which the base TearDown has just freed.
        Script_Free();
    }
    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
};

} // namespace

TEST_F(ScriptEffectTest, TheConstructorBuildsTheImplementationAndDisposeCallsCleanup) {
    // The fresh manager has no root, and the constructor is to see one as its other, so the test
    // supplies it and deletes it at the end.
    g_EffectsManager.m_pRoot = new CInstance(0.0f, 0.0f, 0, -1, false);
    EffectInstance* effect = Create("effect_wave");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(s_probe.calls, 1);
    QxObjectBase* impl = effect->m_pImpl;
    // The struct the constructor ran on is the very object kept as the implementation, not a copy.
    EXPECT_EQ(s_probe.self, impl);
    EXPECT_EQ(s_probe.other, g_EffectsManager.m_pRoot); // the manager's root asked for it
    EXPECT_EQ(effect->m_pDefinition->kind, EffectKind_Effect);
    EXPECT_EQ(NumbersOf(effect->GetSingleLayer("mvAffectsSingleLayerOnly")), std::vector<double>{0});

    Struct_CallMethodByName(impl, "@@Dispose@@", 0, nullptr); // no cleanup member yet: nothing
    // Added after construction, so the dispose method has to look up "cleanup" when it is called
    // and cannot rely on what existed when the struct was built.
    impl->AddObject("cleanup", JS_NewNativeFunction(RecordCleanup, 0, false), 7);
    Struct_CallMethodByName(impl, "@@Dispose@@", 0, nullptr);
    // Two disposals but one cleanup: the first found no member to call.
    EXPECT_EQ(s_probe.cleanups, 1);

    EXPECT_EQ(Create("effect_unknown"), nullptr); // no such script
    EXPECT_EQ(Create(nullptr), nullptr);
    // Deleted by hand because Init and Shutdown were not used. The pointer is cleared so that the
    // manager does not keep a dead root.
    delete g_EffectsManager.m_pRoot;
    g_EffectsManager.m_pRoot = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The collector

using collector_test::CollectorTest;

// Here the collector frees the effects, unlike in the tests above that free them by hand. The
// layer must therefore count as a holder, and the host must be reached through its effect.
TEST_F(CollectorTest, AnEffectHeldOnlyByALayerLivesAsLongAsTheLayerHoldsIt) {
    TestGameImage image;
    LoadShaders(image, kShaders);
    // This test runs on the collector's fixture, which does not save the manager, so it is saved
    // and restored here.
    const EffectsManager saved = g_EffectsManager;
    g_EffectsManager = EffectsManager();
    InstanceWorld world;
    CLayer* layer = Layer_Create(&world.m_room, 0, "filter_glow", LayerKind_Room);
    g_EffectsManager.ApplyLayerEffect(&world.m_room, layer);
    ASSERT_TRUE(Effect_IsInstanceValue(&layer->m_effect));
    {
        // Watches the object without being what keeps it alive; the checks below rely on that.
        AliveWatch effect(layer->m_effect.pObj);
        AliveWatch host(Effect_GetInstance(&layer->m_effect));
        GC_Collect(4);
        // A second pass shows that the effect is kept each time and does not merely outlast one
        // collection.
        GC_Collect(4);
        EXPECT_TRUE(effect.Alive());
        EXPECT_TRUE(host.Alive());
        // Resets the layer's value to undefined, which removes the last hold on the effect and,
        // through it, on the host.
        g_EffectsManager.ClearAllLayerEffects();
        EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
        GC_Collect(4);
        EXPECT_FALSE(effect.Alive());
        EXPECT_FALSE(host.Alive());
    }
    // The root lives from Init to Shutdown.
    g_EffectsManager.Init();
    ASSERT_NE(g_EffectsManager.m_pRoot, nullptr);
    // The watch is taken while the pointer is still set, because Shutdown clears m_pRoot and the
    // object could not be reached afterwards.
    AliveWatch root(g_EffectsManager.m_pRoot);
    GC_Collect(4);
    EXPECT_TRUE(root.Alive());
    // Shutdown gives up the root, and the collection after it must find nothing else holding the
    // object.
    g_EffectsManager.Shutdown();
    EXPECT_EQ(g_EffectsManager.m_pRoot, nullptr);
    GC_Collect(4);
    EXPECT_FALSE(root.Alive());
    // Follows the collection that freed the host, which pointed at one of these shaders.
    Shader_FreeTable();
    EffectDefinitions_Clear();
    g_EffectsManager = saved;
}
