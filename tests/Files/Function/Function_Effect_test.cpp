// The effect builtins over effect objects of a defined type with two parameters, and the layer effect
// builtins over layers of the current room: what each hands to the effect, what it reads back, and
// the room's list of layers that carry an effect.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Function/Function_Effect.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_effect_test {

// Calls the effect builtins directly as functions on one effect instance made from this definition
// and on one layer, "glow", in a test room. The fx_ tests compare what goes into the instance with
// what the builtins read back; the layer_ tests follow the instance onto the layer and into the
// room's list of effect layers. SetUp builds the manager, definition, instance and layer in that
// order, and TearDown takes the effect off the layer before freeing it. The last test runs the
// refused calls and checks both the message and the value left as the result.
const char kDefinition[] = R"({"name": "fx_tint", "type": "filter", "parameters": [
    {"name": "g_Col", "type": "float", "elements": 4, "default": [1, 1, 1, 1]},
    {"name": "g_A", "type": "float", "elements": 1, "default": 1}]})";

// A call whose result is not looked at.
void Invoke(BuiltinFunction f, std::vector<RValue> args) {
    DescribeResult(CallBuiltin(f, std::move(args)));
}

class EffectBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The global manager is saved by value and replaced by a new one, so the tests start
        // without effects from elsewhere.
        m_saved = g_EffectsManager;
        g_EffectsManager = EffectsManager();
        // No constructor runs on this memory, so it is allocated zeroed before the parser fills it
        // in.
        m_definition = static_cast<EffectDefinition*>(QX_CALLOC(sizeof(EffectDefinition)));
        EffectDefinition_ParseJson(m_definition, kDefinition);
        m_effect = g_EffectsManager.MakeInstance(m_impl.Get(), m_definition);
        m_layer = Layer_Create(&m_world.m_room, 100, "glow", LayerKind_Room);
    }
    void TearDown() override {
        const RValue undefined = Undefined();
        // An undefined value takes the effect off the layer. This comes first, so that the layer
        // does not hold a pointer to an instance freed below.
        m_layer->SetEffect(&undefined);
        // The object behind m_pImpl belongs to the fixture's m_impl, so the link is cut before the
        // instance is freed. The definition goes after the instance that was made from it.
        m_effect->m_pImpl = nullptr;
        m_effect->Free(false);
        EffectDefinition_Free(m_definition);
        g_EffectsManager = m_saved;
        ErrorStateFixture::TearDown();
    }

    RValue Fx() { return ObjectOf(m_effect); }
    // The room's list holds layer ids, not pointers, so the comparison is by id. ListCount goes
    // with it, because a layer listed twice would still be found here.
    bool Listed() const {
        for (int32_t k = 0; k < m_world.m_room.m_effectLayerCount; ++k)
            if (m_world.m_room.m_pEffectLayers[k] == m_layer->m_id) return true;
        return false;
    }
    int32_t ListCount() const { return m_world.m_room.m_effectLayerCount; }

    InstanceWorld m_world;
    TestObject m_impl;
    EffectsManager m_saved;
    EffectDefinition* m_definition = nullptr;
    EffectInstance* m_effect = nullptr;
    CLayer* m_layer = nullptr;
};

TEST_F(EffectBuiltinsTest, SeveralValuesAreHandedAsOneArrayAndASingleValueAsItIs) {
    // The four numbers after the name reach the effect as one array, 1, 0, 0, 1, to fit the four
    // elements of g_Col. The single 0.5 for g_A below stays a real and is not wrapped in an array.
    Invoke(F_FxSetParameter, {Fx(), Str("g_Col"), Real(1), Real(0), Real(0), Real(1)});
    Invoke(F_FxSetParameter, {Fx(), Str("g_A"), Real(0.5)});
    EXPECT_EQ(NumbersOf(m_effect->GetParameter("g_Col")), (std::vector<double>{1, 0, 0, 1}));
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(m_effect->GetParameter("g_A"), nullptr);
    EXPECT_EQ(RValue_Kind(m_effect->GetParameter("g_A")), VALUE_REAL);
    EXPECT_EQ(TakeReal(CallBuiltin(F_FxGetParameter, {Fx(), Str("g_A")})), 0.5);
    // A name that the effect does not have gives -1 and not an undefined value.
    EXPECT_EQ(TakeReal(CallBuiltin(F_FxGetParameter, {Fx(), Str("g_Missing")})), -1.0);
    EXPECT_EQ(TakeText(CallBuiltin(F_FxGetName, {Fx()})), "fx_tint");
    EXPECT_EQ(TakeTexts(CallBuiltin(F_FxGetParameterNames, {Fx()})),
              (std::vector<std::string>{"g_Col", "g_A"}));
}

// Written to true and back to false, since the flag starts at 0 and a setter that only switches on
// would otherwise pass.
TEST_F(EffectBuiltinsTest, TheSingleLayerFlagReadsBackAsWritten) {
    EXPECT_EQ(TakeReal(CallBuiltin(F_FxGetSingleLayer, {Fx()})), 0.0);
    Invoke(F_FxSetSingleLayer, {Fx(), Bool(true)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_FxGetSingleLayer, {Fx()})), 1.0);
    Invoke(F_FxSetSingleLayer, {Fx(), Bool(false)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_FxGetSingleLayer, {Fx()})), 0.0);
}

TEST_F(EffectBuiltinsTest, ALayersEffectIsSetReadClearedAndListedOnce) {
    // A layer without an effect answers -1.
    EXPECT_EQ(DescribeResult(CallBuiltin(F_LayerGetFx, {Str("glow")})), "-1");
    Invoke(F_LayerSetFx, {Str("glow"), Fx()});
    // The same effect is set again on the same layer, now by reference instead of by name. The
    // list must still hold one entry.
    Invoke(F_LayerSetFx, {Ref(REFTYPE_LAYER, m_layer->m_id), Fx()});
    EXPECT_TRUE(Listed());
    EXPECT_EQ(ListCount(), 1);
    RValue got = CallBuiltin(F_LayerGetFx, {Str("glow")});
    EXPECT_EQ(RValue_Kind(&got), VALUE_OBJECT);
    // The layer hands back the very instance it was given, not a copy.
    EXPECT_EQ(got.pObj, m_effect);
    RValue_Free(&got);
    Invoke(F_LayerClearFx, {Str("glow")});
    EXPECT_EQ(DescribeResult(CallBuiltin(F_LayerGetFx, {Str("glow")})), "-1");
    // Clearing must also take the layer out of the room's list, not only drop its effect.
    EXPECT_FALSE(Listed());
}

TEST_F(EffectBuiltinsTest, EnablingSurvivesTheEffectsStepAndAMissingLayerReadsEnabled) {
    Invoke(F_LayerSetFx, {Str("glow"), Fx()});
    Invoke(F_LayerEnableFx, {Str("glow"), Bool(false)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_LayerFxIsEnabled, {Str("glow")})), 0.0);
    // A step runs between the two reads, so it must not turn the disabled effect on again.
    g_EffectsManager.StepAll(&m_world.m_room);
    EXPECT_EQ(TakeReal(CallBuiltin(F_LayerFxIsEnabled, {Str("glow")})), 0.0);
    Invoke(F_LayerEnableFx, {Str("glow"), Bool(true)});
    EXPECT_EQ(TakeReal(CallBuiltin(F_LayerFxIsEnabled, {Str("glow")})), 1.0);
    // The name matches no layer, and the answer is 1, the same as for an enabled effect.
    EXPECT_EQ(TakeReal(CallBuiltin(F_LayerFxIsEnabled, {Str("no_such_layer")})), 1.0);
}

TEST_F(EffectBuiltinsTest, CountAndKindErrorsLeaveTheDefaultAndTouchNothing) {
    const RValue fx = Fx();
    // Arguments are made afresh for each call: a call releases the strings it was given.
    struct Case {
        BuiltinFunction function;
        std::function<std::vector<RValue>()> args;
        const char* message;
        double fallback;
    };
    // The last column is the value left after the error: -1 for most, 0 for fx_get_single_layer
    // and 1 for layer_fx_is_enabled.
    const Case cases[] = {
        {F_FxCreate, [] { return std::vector<RValue>{}; }, "fx_create() - wrong number of arguments", -1},
        {F_FxGetName, [] { return std::vector<RValue>{Real(3)}; },
         "fx_get_name() - parameter should be an FX object", -1},
        {F_FxGetParameter, [&] { return std::vector<RValue>{fx}; },
         "fx_get_parameter() - wrong number of arguments", -1},
        {F_FxSetParameter,
         [&] {
             return std::vector<RValue>{fx, Str("g_A")};
         },
         "fx_set_parameter() - wrong number of arguments", -1},
        {F_FxSetParameter,
         [] {
             // The count is right here, so the call gets past that check and is refused for the
             // kind of its first argument.
             return std::vector<RValue>{Real(0), Str("g_A"), Real(1)};
         },
         "fx_set_parameter() - first parameter should be an FX object", -1},
        {F_FxSetParameters,
         [&] {
             return std::vector<RValue>{fx, Real(1)};
         },
         "fx_set_parameters() - second parameter should be a parameter struct", -1},
        {F_FxGetSingleLayer, [] { return std::vector<RValue>{}; },
         "fx_get_single_layer() - wrong number of arguments", 0},
        {F_LayerSetFx,
         [] {
             // The layer exists, so only the second argument can be at fault.
             return std::vector<RValue>{Str("glow"), Real(1)};
         },
         "layer_set_fx() - second parameter should be an FX object", -1},
        {F_LayerGetFx, [] { return std::vector<RValue>{}; }, "layer_get_fx() - wrong number of arguments",
         -1},
        {F_LayerFxIsEnabled, [] { return std::vector<RValue>{}; },
         "layer_fx_is_enabled() - wrong number of arguments", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case is called twice: once to catch the message, then with errors suppressed so
        // that the returned value can be read.
        EXPECT_EQ(CaptureScriptError([&] { Invoke(c.function, c.args()); }), std::string(c.message));
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(TakeReal(CallBuiltin(c.function, c.args())), c.fallback);
        // Shows that the second call raised its error too, so the fallback was read from a refused
        // call.
        EXPECT_TRUE(suppressed.Raised());
    }
    // The refused layer_set_fx named a real layer, so an empty list shows it stopped before
    // changing the room.
    EXPECT_EQ(ListCount(), 0);
}

} // namespace function_effect_test
