// The gpu builtins against the render state manager they drive: blending, fog, stencil ranges, the
// sampler rows, the whole state through a ds_map, the renderer values, and the scissor on a device.
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Copies the raw bit pattern instead of converting the number, because float states sit in the
// state manager as uint32_t words. Bits(10.5f) is 0x41280000, while a plain cast would give 10.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Calling the family's builtins by name, with arrays kept alive for the call.
class Gpu3D {
public:
    // The returned RValue belongs to whoever calls this. CallReals and ErrorOf free theirs once
    // they have read what they need.
    RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_3D_Register, "gpu_set_blendmode", name, std::move(args));
    }
    double CallReal(const char* name, std::vector<RValue> args) {
        return TakeReal(Call(name, std::move(args)));
    }
    // A result that is not an array gives an empty vector, so a comparison with expected numbers
    // fails instead of reading the wrong member of the value.
    std::vector<double> CallReals(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        std::vector<double> out;
        if (RValue_Kind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < Array_GetLength(r.pArray); ++i)
                out.push_back(Array_GetElement(r.pArray, i)->val);
        // The numbers have been copied out by now; freeing earlier would leave the loop reading a
        // released array.
        RValue_Free(&r);
        return out;
    }
    // The message the call raises, "" when none.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // The lambda hands Call a copy of args and drops the result, so only the message counts.
        // Comparing with "" is therefore how the tests state that a call was accepted.
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
    // Builds a script array from the numbers. The fixture keeps the TestArray, and the returned
    // RValue merely refers to it, so several arrays can sit in one argument list and outlive the
    // call.
    RValue Numbers(const std::vector<double>& values) {
        m_arrays.push_back(std::make_unique<TestArray>());
        RValue array = m_arrays.back()->Value();
        for (size_t i = 0; i < values.size(); ++i) {
            RValue item = Real(values[i]);
            Array_SetElement(&array, &item, nullptr, int32_t(i));
        }
        return array;
    }

private:
    // Held by pointer, so a growing vector moves the pointers and not the TestArray objects that
    // earlier RValues refer to.
    std::vector<std::unique_ptr<TestArray>> m_arrays;
};

// Every requested render and sampler state, to see what a call changed.
struct Snapshot {
    // render is indexed by state number. sampler is one flat list, stage by stage, so state k of
    // stage t is at t * kSamplerStateCount + k; tests that patch an expected snapshot rely on this
    // layout.
    std::vector<uint32_t> render, sampler;
    static Snapshot Take() {
        Snapshot s;
        for (int i = 0; i < kRenderStateCount; ++i)
            s.render.push_back(g_RenderStateManager.GetRenderState(i));
        for (int t = 0; t < kSamplerCount; ++t)
            for (int k = 0; k < kSamplerStateCount; ++k)
                s.sampler.push_back(g_RenderStateManager.GetSamplerState(t, k));
        return s;
    }
    // Compares both lists element by element, so one changed word anywhere makes two snapshots
    // differ.
    bool operator==(const Snapshot&) const = default;
};

// Needs no device: the builtins only write the global state manager and a few globals, which the
// tests read back directly.
class GpuBuiltinsTest : public ::testing::Test, protected Gpu3D {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Runs before and after each test, since all of this is global and would leak into the next
    // one. Depth and sprite culling live outside the manager, so a fresh manager alone would not
    // restore them.
    static void Reset() {
        g_RenderStateManager = RenderStateManager();
        RenderStateManager_ResetCalls();
        g_DrawDepth = 0.0f;
        g_SpriteCullEnabled = true;
    }
    // States go by number here: 6 and 7 are the source and destination factors, 34 and 35 the same
    // for alpha, 36 and 37 the two equations, and 33 the switch for separate alpha.
    static uint32_t State(int i) { return g_RenderStateManager.GetRenderState(i); }
    static uint32_t Sampler(int t, int k) { return g_RenderStateManager.GetSamplerState(t, k); }
};

TEST_F(GpuBuiltinsTest, BlendModesSetFactorsAndEquationsAndReadBackByFactorsAlone) {
    struct Case {
        double mode;
        uint32_t source, destination, equation;
        double readBack;
    };
    // Reading back looks at the factors and ignores the equation. Mode 5 has the factors (5, 2) of
    // mode 1 and so reads as 1, while mode 4 has (2, 2), which matches no mode and reads as -1.
    // The unknown modes 17 and -3 fall back to the factors of mode 0.
    const Case cases[] = {{0, 5, 6, 0, 0},  {1, 5, 2, 0, 1}, {2, 5, 4, 0, 2},  {3, 1, 4, 0, 3},
                          {4, 2, 2, 3, -1}, {5, 5, 2, 2, 1}, {17, 5, 6, 0, 0}, {-3, 5, 6, 0, 0}};
    for (const Case& c : cases) {
        // Raised beforehand so that the 0 expected below shows the call itself clears the switch.
        g_RenderStateManager.SetRenderState(33, 1);
        EXPECT_EQ(CallReal("gpu_set_blendmode", {Real(c.mode)}), -1.0);
        EXPECT_EQ((std::vector<uint32_t>{State(6), State(7), State(34), State(35), State(36), State(37),
                                         State(33)}),
                  (std::vector<uint32_t>{c.source, c.destination, c.source, c.destination, c.equation,
                                         c.equation, 0}))
            << c.mode;
        EXPECT_EQ(CallReal("gpu_get_blendmode", {}), c.readBack) << c.mode;
    }
    // Separate alpha factors are no mode.
    CallReal("gpu_set_blendmode_ext_sepalpha", {Real(5), Real(6), Real(5), Real(2)});
    // The colour pair (5, 6) alone would be mode 0, but the alpha pair is (5, 2), so the answer is
    // -1.
    EXPECT_EQ(CallReal("gpu_get_blendmode", {}), -1.0);
    EXPECT_EQ(State(33), 1u);
    EXPECT_EQ(CallReals("gpu_get_blendmode_ext_sepalpha", {}), (std::vector<double>{5, 6, 5, 2}));
    EXPECT_EQ(CallReal("gpu_get_blendmode_destalpha", {}), 2.0);
}

TEST_F(GpuBuiltinsTest, BlendEquationsAreStoredAsCodesAndReadBackAsScriptValues) {
    // Indexed by script value minus one: script 2 is stored as 4 and script 5 as 2. The getter has
    // to undo this mapping, or scripts would see the stored codes.
    const uint32_t codes[] = {0, 4, 1, 3, 2};
    for (int script = 1; script <= 5; ++script) {
        CallReal("gpu_set_blendequation", {Real(script)});
        EXPECT_EQ(State(36), codes[script - 1]);
        EXPECT_EQ(State(37), codes[script - 1]);
        EXPECT_EQ(CallReal("gpu_get_blendequation", {}), script);
    }
    // A value outside 1 to 5 is not refused but stored as code 0, the same as script value 1.
    CallReal("gpu_set_blendequation", {Real(9)});
    EXPECT_EQ(State(36), 0u);
    // The two equations are mapped separately, 2 to 4 and 5 to 2, and the separate alpha switch
    // goes on.
    CallReal("gpu_set_blendequation_sepalpha", {Real(2), Real(5)});
    EXPECT_EQ((std::vector<uint32_t>{State(36), State(37), State(33)}), (std::vector<uint32_t>{4, 2, 1}));
    EXPECT_EQ(CallReals("gpu_get_blendequation_sepalpha", {}), (std::vector<double>{2, 5}));
}

TEST_F(GpuBuiltinsTest, BlendModeExtTakesTheFirstTwoOfAnArrayAndRefusesAShortOne) {
    // The third number, 9, is ignored. The pair goes to the colour and the alpha factors alike.
    CallReal("gpu_set_blendmode_ext", {Numbers({2, 7, 9})});
    EXPECT_EQ((std::vector<uint32_t>{State(6), State(7), State(34), State(35)}),
              (std::vector<uint32_t>{2, 7, 2, 7}));
    // Taken after the accepted call, so the comparison at the end covers all four refusals
    // together.
    const Snapshot before = Snapshot::Take();
    EXPECT_EQ(ErrorOf("gpu_set_blendmode_ext", {Numbers({4})}),
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    EXPECT_EQ(ErrorOf("gpu_set_blendmode_ext", {Real(4)}),
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    EXPECT_EQ(ErrorOf("gpu_set_blendmode_ext_sepalpha", {Numbers({1, 2, 3})}),
              "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    // The length rule differs here: five numbers are refused where four are wanted, although the
    // blend mode above accepts three for two.
    EXPECT_EQ(ErrorOf("gpu_set_fog", {Numbers({1, 2, 3, 4, 5})}),
              "gpu_set_fog() - invalid array (must be 4 values)");
    EXPECT_EQ(Snapshot::Take(), before);
}

TEST_F(GpuBuiltinsTest, FogOffKeepsItsColourAndRange) {
    // The colour keeps its byte order and gains a full top byte, so 0x123456 becomes 0xFF123456.
    // Start and end are stored as float bits.
    CallReal("gpu_set_fog", {Real(1), Real(0x123456), Real(10.5), Real(300)});
    EXPECT_EQ((std::vector<uint32_t>{State(13), State(15), State(17), State(18)}),
              (std::vector<uint32_t>{1, 0xFF123456u, Bits(10.5f), Bits(300.0f)}));
    // With the first value 0, only the switch in state 13 changes; the new colour and range are
    // dropped.
    CallReal("gpu_set_fog", {Numbers({0, 0x00FF00, 1, 2})});
    EXPECT_EQ((std::vector<uint32_t>{State(13), State(15), State(17), State(18)}),
              (std::vector<uint32_t>{0, 0xFF123456u, Bits(10.5f), Bits(300.0f)}));
    // The getter turns the range words back into floats, but gives the colour as the whole stored
    // word, top byte included.
    EXPECT_EQ(CallReals("gpu_get_fog", {}), (std::vector<double>{0, double(0xFF123456u), 10.5, 300}));
}

TEST_F(GpuBuiltinsTest, StencilCompareAndOperationOutsideOneToEightAreRefused) {
    struct Case {
        const char* name;
        int state;
        const char* message;
    };
    const char* kCmp = "Invalid argument cmp_func - should be one of the cmpfunc_* constants";
    const char* kOp = "Invalid argument stencil_op - should be one of the stencilop_* constants";
    for (const Case& c :
         {Case{"gpu_set_stencil_func", 29, kCmp}, Case{"gpu_set_stencil_fail", 26, kOp},
          Case{"gpu_set_stencil_depth_fail", 27, kOp}, Case{"gpu_set_stencil_pass", 28, kOp}}) {
        // The order matters: 8 comes last and stays in the state, which is what the refused values
        // below are checked against.
        for (double edge : {1.0, 8.0}) {
            EXPECT_EQ(ErrorOf(c.name, {Real(edge)}), "") << c.name;
            EXPECT_EQ(State(c.state), uint32_t(edge)) << c.name;
        }
        // The neighbours of the range, a negative and NaN. Each must raise the message and leave
        // the 8 in place.
        for (double bad : {0.0, 9.0, -1.0, double(NAN)}) {
            EXPECT_EQ(ErrorOf(c.name, {Real(bad)}), c.message) << c.name << " " << bad;
            EXPECT_EQ(State(c.state), 8u) << c.name;
        }
    }
}

TEST_F(GpuBuiltinsTest, SingleStatesReadBackAsSetAndSwitchesAsOneOrZero) {
    struct Case {
        const char* set;
        const char* get;
        int state;
        double value;
        uint32_t stored;
        double read;
    };
    // The value set, the word stored and the number read are listed apart because they can differ:
    // blendenable stores 5 as it is but reads back as 1, while zfunc gives back its 7.
    const Case cases[] = {
        {"gpu_set_blendenable", "gpu_get_blendenable", 12, 5, 5, 1},
        {"gpu_set_ztestenable", "gpu_get_ztestenable", 1, 1, 1, 1},
        {"gpu_set_zwriteenable", "gpu_get_zwriteenable", 4, 1, 1, 1},
        {"gpu_set_zfunc", "gpu_get_zfunc", 9, 7, 7, 7},
        {"gpu_set_cullmode", "gpu_get_cullmode", 8, 2, 2, 2},
        {"gpu_set_alphatestenable", "gpu_get_alphatestenable", 5, 1, 1, 1},
        {"gpu_set_alphatestref", "gpu_get_alphatestref", 10, 128, 128, 128},
        {"gpu_set_stencil_enable", "gpu_get_stencil_enable", 25, 1, 1, 1},
        {"gpu_set_stencil_ref", "gpu_get_stencil_ref", 30, 77, 77, 77},
        {"gpu_set_stencil_read_mask", "gpu_get_stencil_read_mask", 31, 15, 15, 15},
        {"gpu_set_stencil_write_mask", "gpu_get_stencil_write_mask", 32, 240, 240, 240},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallReal(c.set, {Real(c.value)}), -1.0) << c.set;
        EXPECT_EQ(State(c.state), c.stored) << c.set;
        EXPECT_EQ(CallReal(c.get, {}), c.read) << c.get;
    }
    // A NaN reaches no undefined conversion.
    CallReal("gpu_set_stencil_ref", {Real(NAN)});
    // The table above left 77 in this state, so the 0 shows that NaN is written as zero and not
    // skipped.
    EXPECT_EQ(State(30), 0u);
}

TEST_F(GpuBuiltinsTest, ColourWriteEnableUnderBothSpellings) {
    for (const char* name : {"gpu_set_colorwriteenable", "gpu_set_colourwriteenable"}) {
        CallReal(name, {Real(1), Real(0), Real(1), Real(1)});
        // The first argument is bit 0 and the fourth is bit 3, so (1, 0, 1, 1) gives 1 + 4 + 8 =
        // 13.
        EXPECT_EQ(State(24), 0b1101u) << name;
        CallReal(name, {Numbers({0, 1, 0, 0})});
        // The array form uses the same bit order: only the second entry is set, which is bit 1.
        EXPECT_EQ(State(24), 0b0010u) << name;
    }
    for (const char* name : {"gpu_get_colorwriteenable", "gpu_get_colourwriteenable"}) {
        EXPECT_EQ(CallReals(name, {}), (std::vector<double>{0, 1, 0, 0})) << name;
        // Both spellings report the same message, with the same function name in it.
        EXPECT_EQ(ErrorOf(name, {Real(1)}), "gpu_get_colorwriteenable_r() - shouldn't take any arguments")
            << name;
    }
}

TEST_F(GpuBuiltinsTest, RendererValuesOutsideTheStateManager) {
    // The value is kept as a float, and 20000 fits one exactly, so the round trip can be compared
    // for equality.
    CallReal("gpu_set_depth", {Real(20000)});
    EXPECT_EQ(g_DrawDepth, 20000.0f);
    EXPECT_EQ(CallReal("gpu_get_depth", {}), 20000.0);
    // Far above the largest float, about 3.4e38. The depth is expected to become infinite and not
    // to be clamped.
    CallReal("gpu_set_depth", {Real(1e300)});
    EXPECT_TRUE(std::isinf(g_DrawDepth));
    CallReal("gpu_set_sprite_cull", {Bool(false)});
    EXPECT_FALSE(g_SpriteCullEnabled);
    EXPECT_EQ(CallReal("gpu_get_sprite_cull", {}), 0.0);
    CallReal("gpu_set_sprite_cull", {Bool(true)});
    EXPECT_TRUE(g_SpriteCullEnabled);
    EXPECT_EQ(CallReal("gpu_get_sprite_cull", {}), 1.0);
}

TEST_F(GpuBuiltinsTest, SamplerRowsSetEveryStageOrOneAndReadBack) {
    // The calls mix the spellings with and without an underscore after "tex" on purpose, so both
    // are covered.
    CallReal("gpu_set_tex_filter", {Bool(true)});
    CallReal("gpu_set_texrepeat", {Bool(false)});
    CallReal("gpu_set_tex_mip_bias", {Real(0.25)});
    for (int t = 0; t < kSamplerCount; ++t) {
        // States 0 and 1 take the filter and 2 and 3 the repeat switch, stored inverted: repeat
        // off is 1. State 7 holds the bias as float bits.
        EXPECT_EQ((std::vector<uint32_t>{Sampler(t, 0), Sampler(t, 1), Sampler(t, 2), Sampler(t, 3),
                                         Sampler(t, 7)}),
                  (std::vector<uint32_t>{1, 1, 1, 1, Bits(0.25f)}))
            << t;
    }
    CallReal("gpu_set_tex_repeat_ext", {Real(3), Bool(true)});
    CallReal("gpu_set_tex_mip_filter_ext", {Real(5), Real(2)});
    CallReal("gpu_set_tex_max_mip_ext", {Real(8), Real(4)}); // no stage 8: nothing
    // Repeat on is stored as 0. Stage 2 still holds 1, so the call touched only the stage it
    // named.
    EXPECT_EQ(Sampler(3, 2), 0u);
    EXPECT_EQ(Sampler(2, 2), 1u);
    EXPECT_EQ(Sampler(5, 4), 2u);
    EXPECT_EQ(CallReal("gpu_get_tex_repeat_ext", {Real(3)}), 1.0);
    // Stage 3 is the only one that repeats now, and the getter without a stage still answers 0.
    EXPECT_EQ(CallReal("gpu_get_texrepeat", {}), 0.0);
    EXPECT_EQ(CallReal("gpu_get_texfilter_ext", {Real(6)}), 1.0);
    EXPECT_EQ(CallReal("gpu_get_tex_mip_filter_ext", {Real(5)}), 2.0);
    EXPECT_EQ(CallReal("gpu_get_tex_mip_bias", {}), 0.25);
    // Outside 0..7 the getters keep their preset.
    EXPECT_EQ(CallReal("gpu_get_tex_mip_filter_ext", {Real(8)}), -1.0);
    // The preset differs by getter: 0 for the filter switch, -1 for the mip filter and the
    // anisotropy.
    EXPECT_EQ(CallReal("gpu_get_tex_filter_ext", {Real(8)}), 0.0);
    EXPECT_EQ(CallReal("gpu_get_tex_max_aniso_ext", {Real(-1)}), -1.0);
}

TEST_F(GpuBuiltinsTest, AnisotropyOutsideOneToSixteenIsPrintedAndSetsNothing) {
    // Compared only after three calls, two with a bad value and one with a bad stage, so none of
    // them may have stored anything.
    const Snapshot before = Snapshot::Take();
    {
        // Each capture has a scope of its own, so each message is compared by itself.
        CaptureStdout out;
        CallReal("gpu_set_tex_max_aniso", {Real(0)});
        EXPECT_EQ(out.Finish(), "gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    }
    {
        CaptureStdout out;
        CallReal("gpu_set_tex_max_aniso_ext", {Real(9), Real(17)}); // the value is checked first
        EXPECT_EQ(out.Finish(), "gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    }
    // The value is fine but there is no stage 9, so nothing is stored.
    CallReal("gpu_set_tex_max_aniso_ext", {Real(9), Real(4)});
    EXPECT_EQ(Snapshot::Take(), before);
    CallReal("gpu_set_tex_max_aniso", {Real(16)});
    for (int t = 0; t < kSamplerCount; ++t) EXPECT_EQ(Sampler(t, 8), 16u);
    // The lower end of the range is accepted, as 16 was above, and replaces it on this stage only.
    CallReal("gpu_set_tex_max_aniso_ext", {Real(2), Real(1)});
    EXPECT_EQ(Sampler(2, 8), 1u);
    EXPECT_EQ(CallReal("gpu_get_tex_max_aniso_ext", {Real(2)}), 1.0);
}

TEST_F(GpuBuiltinsTest, TheStateMapRestoresEveryRenderAndSamplerState) {
    const int32_t map = int32_t(CallReal("gpu_get_state", {}));
    ASSERT_NE(DsMap_Get(map), nullptr);
    // 26 render keys, plus ten sampler states for each of the eight stages.
    EXPECT_EQ(DsMap_Get(map)->Size(), 26 + 80);
    EXPECT_EQ(DsMapReal(map, "zfunc"), double(State(9)));
    // Float states appear in the map as numbers, not as their stored words, hence the cast before
    // comparing.
    EXPECT_EQ(DsMapReal(map, "maxmip7"), double(std::bit_cast<float>(Sampler(7, 6))));
    const Snapshot saved = Snapshot::Take();

    // The 26 states the map carries. A state the map does not carry must stay out of this list: it
    // would be changed below, not restored, and the last comparison would fail.
    static const int kKeyed[] = {12, 1,  9, 4,  13, 15, 17, 18, 8,  6,  7,  34, 35,
                                 33, 24, 5, 10, 11, 25, 29, 30, 31, 32, 26, 27, 28};
    // Adding to the raw word makes each state differ from the saved one, whatever its value was.
    for (int s : kKeyed) g_RenderStateManager.SetRenderState(s, State(s) + 3);
    for (int t = 0; t < kSamplerCount; ++t)
        for (int k = 0; k < kSamplerStateCount; ++k)
            g_RenderStateManager.SetSamplerState(t, k, Sampler(t, k) + 5);
    // Without this check a map that restored nothing could still pass.
    ASSERT_NE(Snapshot::Take(), saved);

    EXPECT_EQ(CallReal("gpu_set_state", {Real(map)}), -1.0);
    // The words must match bit for bit, so the float states have to survive the trip through the
    // map's numbers without loss.
    EXPECT_EQ(Snapshot::Take(), saved);
    DsMap_Destroy(map);
}

TEST_F(GpuBuiltinsTest, SamplerKeysNeedAWholeNumberFromZeroToSeven) {
    const int32_t map = DsMap_CreateFromPairs(0);
    struct Key {
        const char* key;
        double value;
    };
    // Only stages 3 and 6 may receive a bias: one leading zero is fine, but a stage of 9, trailing
    // letters, no digits or an overlong run of digits is ignored. The rejected keys carry 0.75,
    // which no accepted key uses, so a stray write would show.
    for (const Key& k :
         {Key{"mipbias3", 0.5}, Key{"mipbias9", 0.75}, Key{"mipbias4x", 0.75}, Key{"mipbias", 0.75},
          Key{"mipbias00000000005", 0.75}, Key{"mipbias99999999999999999999", 0.75}, Key{"mipbias06", 0.125},
          Key{"maxaniso1", 4}, Key{"zfunc", 6}, Key{"nosuchkey", 1}})
        DsMap_AddReal(map, k.key, k.value);
    DsMap_AddString(map, "cullmode", "2"); // no number: ignored
    const Snapshot before = Snapshot::Take();
    CallReal("gpu_set_state", {Real(map)});
    Snapshot expected = before;
    // With ten states to a stage this is element 3 * 10 + 7 = 37. A bias is stored as float bits,
    // while the anisotropy below is a plain integer.
    expected.sampler[3 * kSamplerStateCount + 7] = Bits(0.5f);
    expected.sampler[6 * kSamplerStateCount + 7] = Bits(0.125f);
    expected.sampler[1 * kSamplerStateCount + 8] = 4;
    expected.render[9] = 6;
    EXPECT_EQ(Snapshot::Take(), expected);
    DsMap_Destroy(map);

    // The map has just been destroyed, so its old index must be refused like the negative one
    // below.
    EXPECT_EQ(ErrorOf("gpu_set_state", {Real(map)}), "gpu_set_state() - ds_map index is invalid");
    EXPECT_EQ(ErrorOf("gpu_set_state", {Real(-1)}), "gpu_set_state() - ds_map index is invalid");
    EXPECT_EQ(Snapshot::Take(), expected);
}

TEST_F(GpuBuiltinsTest, NaNValuesOfTheStateMapAreStoredWithoutUndefinedConversions) {
    const int32_t map = DsMap_CreateFromPairs(0);
    DsMap_AddReal(map, "stencilref", NAN);
    DsMap_AddReal(map, "fogstart", NAN);
    DsMap_AddReal(map, "mipbias2", NAN);
    CallReal("gpu_set_state", {Real(map)});
    // An integer state takes NaN as 0, while the two float states below keep the NaN itself.
    EXPECT_EQ(State(30), 0u);
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(State(17))));
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(Sampler(2, 7))));
    DsMap_Destroy(map);
}

TEST_F(GpuBuiltinsTest, PushAndPopStateRestoreTheRequestedStates) {
    CallReal("gpu_set_zfunc", {Real(3)});
    // Read instead of assumed, so that setting it to one more below is sure to be a change.
    const uint32_t mipEnable = Sampler(4, 9);
    Call("gpu_push_state", {});
    CallReal("gpu_set_zfunc", {Real(7)});
    CallReal("gpu_set_tex_mip_enable", {Real(mipEnable + 1)});
    ASSERT_EQ(Sampler(4, 9), mipEnable + 1);
    Call("gpu_pop_state", {});
    EXPECT_EQ(State(9), 3u);
    EXPECT_EQ(Sampler(4, 9), mipEnable);
    // The pop must also remove the entry, not just copy its states back.
    EXPECT_EQ(g_RenderStateManager.StackCount(), 0);
}

// The scissor on a device: the batch goes with the old rectangle before the new one is set.
class GpuScissorTest : public GraphicsTest, protected Gpu3D {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked before the device is started.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        g_WindowControl.deviceHeight = 480;
        // Static, so it would otherwise keep the rectangle recorded by the previous test.
        s_drawnWith.clear();
        // Records the target's scissor at the moment the batch is drawn. The lambda captures
        // nothing and can reach s_drawnWith because that member is static.
        g_BatchCalls.drawPrimitives = [](int32_t, int32_t, int32_t, const void*, int32_t) {
            s_drawnWith.assign(g_GLTarget.scissor, g_GLTarget.scissor + 4);
        };
    }
    void TearDown() override {
        Batch_ResetCalls();
        GraphicsTest::TearDown();
    }
    static std::vector<int32_t> Scissor() { return {g_GLTarget.scissor, g_GLTarget.scissor + 4}; }
    static inline std::vector<int32_t> s_drawnWith;
};

TEST_F(GpuScissorTest, SetScissorFlushesFirstAndGetScissorGivesItBack) {
    Graphics::SetScissor(1, 2, 3, 4);
    // Puts vertices into the batch; with nothing pending, the scissor change would have nothing to
    // flush.
    ASSERT_NE(Graphics::AllocVertices(4, nullptr, 24, 3), nullptr);
    Call("gpu_set_scissor", {Real(10), Real(20), Real(30), Real(40)});
    // The old rectangle at draw time shows that the flush came first. In the other order this
    // would read 10, 20, 30, 40.
    EXPECT_EQ(s_drawnWith, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Scissor(), (std::vector<int32_t>{10, 20, 30, 40}));

    RValue got = Call("gpu_get_scissor", {});
    ASSERT_EQ(RValue_Kind(&got), VALUE_OBJECT);
    std::vector<double> members;
    for (const char* name : {"x", "y", "w", "h"}) {
        // A missing member becomes NaN, which equals nothing, so the comparison fails instead of a
        // null pointer being read.
        RValue* m = got.pObj->FindVariable(name);
        members.push_back(m != nullptr ? m->val : NAN);
    }
    EXPECT_EQ(members, (std::vector<double>{10, 20, 30, 40}));

    // One changed member shows that the struct's current values are used when it is passed back as
    // the only argument.
    got.pObj->FindVariable("x")->val = 5;
    Call("gpu_set_scissor", {got});
    EXPECT_EQ(Scissor(), (std::vector<int32_t>{5, 20, 30, 40}));
    RValue_Free(&got);
}

TEST_F(GpuScissorTest, TooFewNumbersOrAStructLackingAMemberChangeNothing) {
    Graphics::SetScissor(1, 2, 3, 4);
    Call("gpu_set_scissor", {Real(10), Real(20), Real(30)});
    Call("gpu_set_scissor", {});
    RValue partial;
    NewStruct(&partial);
    // The member h is left out. The others are 9, so a call that applied members before finding
    // the gap would show in the rectangle.
    for (const char* name : {"x", "y", "w"}) AddNumber(&partial, name, 9);
    Call("gpu_set_scissor", {partial});
    RValue_Free(&partial);
    EXPECT_EQ(Scissor(), (std::vector<int32_t>{1, 2, 3, 4}));
}

} // namespace
