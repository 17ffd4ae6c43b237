// Every builtin of the 3D family against a wrong argument count: the exact message its family gives
// and no change to any state the family keeps. Builtins that name no count message take the count
// they are registered with (the virtual machine gives them that many values); their rows check that
// count.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_3D.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// One table drives both tests. The first compares the registered count of each row with the
// builtin's entry; the second makes the calls in wrongCounts and expects the message. A row with a
// null message takes part only in the first, so its wrongCounts stays empty.
struct Row {
    // The name looked up and called, which can differ from the one inside the message:
    // gpu_set_colorwriteenable answers as gpu_set_colourwriteenable(), and gpu_set_tex_filter as
    // gpu_set_texfilter(). The message is therefore written out in full in each row and not built
    // from this field.
    const char* name;
    // For a builtin registered with -1 the entry gives no count to go by, so the refusals in
    // wrongCounts are what pins its rule. gpu_set_blendmode_ext, for example, is tried with 0 and
    // 3.
    int32_t registered; // -1: any number
    // Counts to try, one call each. They must not be negative, because each becomes the size of an
    // argument vector. A fixed count is tried from both sides where that is possible: matrix_build
    // takes 9 and is tried with 8 and 10, while a getter that takes 0 is tried only with 1. A row
    // with a message but an empty list would make no call.
    std::vector<int32_t> wrongCounts;
    // Used as a printf format with the count as its single argument, so a literal percent sign
    // would have to be doubled and no second conversion may appear. Formats without a conversion
    // ignore the count, which printf permits. The finished text has to fit 255 characters.
    const char* message; // null: no count message; "%d" takes the count given
};

// clang-format off
const Row kRows[] = {
    {"gpu_set_blendenable", 1, {0, 2}, "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_blendenable", 0, {1}, "gpu_get_blendenable() - shouldn't take any arguments"},
    {"gpu_set_ztestenable", 1, {0, 2}, "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_ztestenable", 0, {1}, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {"gpu_set_zwriteenable", 1, {0, 2}, "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_zwriteenable", 0, {1}, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {"gpu_set_zfunc", 1, {0, 2}, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_get_zfunc", 0, {1}, "gpu_get_zfunc() - shouldn't take any arguments"},
    {"gpu_set_cullmode", 1, {0, 2}, "gpu_set_cullmode() - should be passed a single parameter"},
    {"gpu_get_cullmode", 0, {1}, "gpu_get_cullmode() - shouldn't take any arguments"},
    {"gpu_set_alphatestenable", 1, {0, 2}, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)"},
    {"gpu_get_alphatestenable", 0, {1}, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {"gpu_set_alphatestref", 1, {0, 2}, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_get_alphatestref", 0, {1}, "gpu_get_alphatestref() - shouldn't take any arguments"},
    {"gpu_set_stencil_enable", 1, {0, 2}, "gpu_set_stencil_enable() - should be passed a single parameter"},
    {"gpu_get_stencil_enable", 0, {1}, "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {"gpu_set_stencil_func", 1, {0, 2}, "gpu_set_stencil_func() - should be given a single parameter"},
    {"gpu_get_stencil_func", 0, {1}, "gpu_get_stencil_func() - shouldn't take any arguments"},
    {"gpu_set_stencil_ref", 1, {0, 2}, "gpu_set_stencil_ref() - should be given a single parameter"},
    {"gpu_get_stencil_ref", 0, {1}, "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {"gpu_set_stencil_read_mask", 1, {0, 2}, "gpu_set_stencil_read_mask() - should be given a single parameter"},
    {"gpu_get_stencil_read_mask", 0, {1}, "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {"gpu_set_stencil_write_mask", 1, {0, 2}, "gpu_set_stencil_write_mask() - should be given a single parameter"},
    {"gpu_get_stencil_write_mask", 0, {1}, "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
    {"gpu_set_stencil_fail", 1, {0, 2}, "gpu_set_stencil_fail() - should be passed a single parameter"},
    {"gpu_get_stencil_fail", 0, {1}, "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_depth_fail", 1, {0, 2}, "gpu_set_stencil_depth_fail() - should be passed a single parameter"},
    {"gpu_get_stencil_depth_fail", 0, {1}, "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {"gpu_set_stencil_pass", 1, {0, 2}, "gpu_set_stencil_pass() - should be passed a single parameter"},
    {"gpu_get_stencil_pass", 0, {1}, "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {"gpu_set_depth", 1, {0, 2}, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"},
    {"gpu_get_depth", 0, {1}, "gpu_get_depth() - shouldn't take any arguments"},
    {"gpu_set_sprite_cull", 1, {0, 2}, "gpu_set_sprite_cull() - should be given a single parameter"},
    {"gpu_get_sprite_cull", 0, {1}, "gpu_get_sprite_cull() - shouldn't take any arguments"},
    {"gpu_set_fog", -1, {0, 2, 3, 5}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
    {"gpu_set_blendmode", 1, {0, 2}, "gpu_set_blendmode() - should be passed a single parameter"},
    {"gpu_set_blendmode_ext", -1, {0, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
    {"gpu_set_blendmode_ext_sepalpha", -1, {0, 2, 3, 5}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
    {"gpu_set_blendequation", 1, {0, 2}, "gpu_set_blendequation() - should be passed a single parameter"},
    {"gpu_set_blendequation_sepalpha", 2, {1, 3}, "gpu_set_blendequation_sepalpha() - should be passed two parameters"},
    {"gpu_set_colorwriteenable", -1, {0, 2, 3, 5}, "gpu_set_colourwriteenable() - should be passed four parameters"},
    {"gpu_set_colourwriteenable", -1, {0, 2, 3, 5}, "gpu_set_colourwriteenable() - should be passed four parameters"},
    {"gpu_get_blendmode", 0, {1}, "gpu_get_blendmode() - shouldn't take any arguments"},
    {"gpu_get_blendmode_ext", 0, {1}, "gpu_get_blendmode_ext() - shouldn't take any arguments"},
    {"gpu_get_blendmode_ext_sepalpha", 0, {1}, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_src", 0, {1}, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {"gpu_get_blendmode_dest", 0, {1}, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {"gpu_get_blendmode_srcalpha", 0, {1}, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {"gpu_get_blendmode_destalpha", 0, {1}, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
    {"gpu_get_blendequation", 0, {1}, "gpu_get_blendequation() - shouldn't take any arguments"},
    {"gpu_get_blendequation_sepalpha", 0, {1}, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments"},
    {"gpu_get_colorwriteenable", 0, {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
    {"gpu_get_colourwriteenable", 0, {1}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
    {"gpu_set_tex_filter", 1, {0, 2}, "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_tex_filter_ext", 2, {1, 3}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_get_tex_filter", 0, {1}, "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_filter_ext", 1, {0, 2}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_texfilter", 1, {0, 2}, "gpu_set_texfilter() - should be passed a single parameter"},
    {"gpu_set_texfilter_ext", 2, {1, 3}, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {"gpu_get_texfilter", 0, {1}, "gpu_get_texfilter() - shouldn't take any arguments"},
    {"gpu_get_texfilter_ext", 1, {0, 2}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_tex_repeat", 1, {0, 2}, "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_tex_repeat_ext", 2, {1, 3}, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_get_tex_repeat", 0, {1}, "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_tex_repeat_ext", 1, {0, 2}, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_texrepeat", 1, {0, 2}, "gpu_set_texrepeat() - should be passed a single parameter"},
    {"gpu_set_texrepeat_ext", 2, {1, 3}, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {"gpu_get_texrepeat", 0, {1}, "gpu_get_texrepeat() - shouldn't take any arguments"},
    {"gpu_get_texrepeat_ext", 1, {0, 2}, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_tex_mip_filter", 1, {0, 2}, "gpu_set_texmipfilter() - should be passed a single parameter"},
    {"gpu_set_tex_mip_filter_ext", 2, {1, 3}, "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {"gpu_get_tex_mip_filter", 0, {1}, "gpu_get_texmipfilter() - shouldn't take any arguments"},
    {"gpu_get_tex_mip_filter_ext", 1, {0, 2}, "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_mip_bias", 1, {0, 2}, "gpu_set_texmipbias() - should be passed a single parameter"},
    {"gpu_set_tex_mip_bias_ext", 2, {1, 3}, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {"gpu_get_tex_mip_bias", 0, {1}, "gpu_get_texmipbias() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_bias_ext", 1, {0, 2}, "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_min_mip", 1, {0, 2}, "gpu_set_texminmip() - should be passed a single parameter"},
    {"gpu_set_tex_min_mip_ext", 2, {1, 3}, "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {"gpu_get_tex_min_mip", 0, {1}, "gpu_get_texminmip() - shouldn't take any parameters"},
    {"gpu_get_tex_min_mip_ext", 1, {0, 2}, "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_max_mip", 1, {0, 2}, "gpu_set_texmaxmip() - should be passed a single parameter"},
    {"gpu_set_tex_max_mip_ext", 2, {1, 3}, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {"gpu_get_tex_max_mip", 0, {1}, "gpu_get_texmaxmip() - shouldn't take any parameters"},
    {"gpu_get_tex_max_mip_ext", 1, {0, 2}, "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_set_tex_max_aniso", 1, {0, 2}, "gpu_set_texmaxaniso() - should be passed a single parameter"},
    {"gpu_set_tex_max_aniso_ext", 2, {1, 3}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {"gpu_get_tex_max_aniso", 0, {1}, "gpu_get_texmaxaniso() - shouldn't take any parameters"},
    {"gpu_get_tex_max_aniso_ext", 1, {0, 2}, "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_set_tex_mip_enable", 1, {0, 2}, "gpu_set_texmipenable() - should be passed a single parameter"},
    {"gpu_set_tex_mip_enable_ext", 2, {1, 3}, "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
    {"gpu_get_tex_mip_enable", 0, {1}, "gpu_get_texmipenable() - shouldn't take any parameters"},
    {"gpu_get_tex_mip_enable_ext", 1, {0, 2}, "gpu_get_texmipenable_ext() - should take stage index"},
    {"gpu_set_state", 1, {0, 2}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
    {"matrix_build", 9, {8, 10}, "Illegal argument count or type"},
    {"matrix_multiply", 2, {1, 3}, "Illegal argument count expected 2 got %d"},
    {"matrix_inverse", 1, {0, 2}, "matrix_inverse: Illegal argument count expected 1 got %d"},
    {"matrix_stack_set", 1, {0, 2}, "matrix_stack_set() - expects matrix"},
    {"draw_light_get", 1, {0, 2}, "draw_light_get() - wrong number of arguments - should take light index"},
    {"matrix_get", 1, {}, nullptr},
    {"matrix_set", 2, {}, nullptr},
    {"matrix_build_identity", 0, {}, nullptr},
    {"matrix_build_lookat", 9, {}, nullptr},
    {"matrix_build_projection_ortho", 4, {}, nullptr},
    {"matrix_build_projection_perspective", 4, {}, nullptr},
    {"matrix_build_projection_perspective_fov", 4, {}, nullptr},
    {"matrix_transform_vertex", 4, {}, nullptr},
    {"draw_texture_flush", 0, {}, nullptr},
    {"draw_flush", 0, {}, nullptr},
    {"matrix_stack_push", 0, {}, nullptr},
    {"matrix_stack_pop", 0, {}, nullptr},
    {"matrix_stack_clear", 0, {}, nullptr},
    {"matrix_stack_top", 0, {}, nullptr},
    {"matrix_stack_is_empty", 0, {}, nullptr},
    {"gpu_get_fog", 0, {}, nullptr},
    {"gpu_push_state", 0, {}, nullptr},
    {"gpu_pop_state", 0, {}, nullptr},
    {"gpu_get_state", 0, {}, nullptr},
    {"gpu_set_scissor", -1, {}, nullptr},
    {"gpu_get_scissor", 0, {}, nullptr},
    {"draw_light_define_ambient", 1, {}, nullptr},
    {"draw_light_define_direction", 5, {}, nullptr},
    {"draw_light_define_point", 6, {}, nullptr},
    {"draw_light_enable", 2, {}, nullptr},
    {"draw_set_lighting", 1, {}, nullptr},
    {"draw_light_get_ambient", 0, {}, nullptr},
    {"draw_get_lighting", 0, {}, nullptr},
};
// clang-format on

// Everything the family keeps, to see that a refused call changed nothing.
struct FamilyState {
    // Both are flat lists in index order. The value of state k of sampler t sits at t *
    // kSamplerStateCount + k in the sampler list.
    std::vector<uint32_t> render, sampler;
    // Compared exactly, with no tolerance: a refused call should leave the very same value behind.
    float depth;
    bool spriteCull;
    std::vector<int32_t> scissor;
    // The elements of the matrix on top of the stack, copied out as numbers so that the snapshot
    // holds no reference to a script array. It stays empty when matrix_stack_top gives something
    // other than an array.
    std::vector<double> stackTop;
    // Compared as raw bytes, so the type has to stay plain data. With a member that owns memory,
    // the comparison would look at pointers and not at what they point to.
    ScriptLightTable lights;
    uint32_t ambient;
    bool lighting;

    // Reads the globals directly, but reaches the matrix stack through the builtin
    // matrix_stack_top, so taking a snapshot is itself a script call and relies on that builtin
    // leaving the state alone. The plain members have no initial value: a new one must be filled
    // here and also compared in operator==, or it is either indeterminate or ignored.
    static FamilyState Take() {
        FamilyState s;
        for (int i = 0; i < kRenderStateCount; ++i)
            s.render.push_back(g_RenderStateManager.GetRenderState(i));
        // Samplers on the outside, states on the inside. Two snapshots match only if both are
        // filled in the same order, which holds because this is the one place that fills them.
        for (int t = 0; t < kSamplerCount; ++t)
            for (int k = 0; k < kSamplerStateCount; ++k)
                s.sampler.push_back(g_RenderStateManager.GetSamplerState(t, k));
        s.depth = g_DrawDepth;
        s.spriteCull = g_SpriteCullEnabled;
        // Copies the four values out, so a later change to the target's scissor does not reach the
        // snapshot.
        s.scissor.assign(g_GLTarget.scissor, g_GLTarget.scissor + 4);
        // matrix_stack_top takes no arguments, hence the empty list. The returned value belongs to
        // this function and is freed below.
        RValue top = CallRegistered(Function_3D_Register, "matrix_get", "matrix_stack_top", {});
        // The kind is tested first, and the && keeps pArray from being read when the result is not
        // an array.
        for (int32_t i = 0; RValue_Kind(&top) == VALUE_ARRAY && i < Array_GetLength(top.pArray); ++i)
            s.stackTop.push_back(Array_GetElement(top.pArray, i)->val);
        // Has to come after the loop, which still reads the elements through top.pArray.
        RValue_Free(&top);
        // A copy of the whole table, not a pointer to it; otherwise before and after would be the
        // same object and always match.
        s.lights = g_ScriptLights;
        s.ambient = g_LightAmbientWord;
        s.lighting = g_LightingSwitch;
        return s;
    }
    // The vectors compare length as well as content, so a stack top that was an array before the
    // call and is none afterwards counts as a change.
    bool operator==(const FamilyState& o) const {
        return render == o.render && sampler == o.sampler && depth == o.depth && spriteCull == o.spriteCull &&
               scissor == o.scissor && stackTop == o.stackTop &&
               std::memcmp(&lights, &o.lights, sizeof lights) == 0 && ambient == o.ambient &&
               lighting == o.lighting;
    }
};

// Only the render state manager is put back around each test. The depth, scissor, lights and
// matrix stack are not assigned here, so a test should compare them with a snapshot of its own and
// not with fixed start values.
class Function3DArgumentCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Assigns a freshly constructed manager, which drops whatever render and sampler states an
        // earlier test in the same process had set.
        g_RenderStateManager = RenderStateManager();
        RenderStateManager_ResetCalls();
    }
    // Leaves a fresh manager for tests of other fixtures that run later in the same process.
    void TearDown() override { g_RenderStateManager = RenderStateManager(); }
};

TEST_F(Function3DArgumentCountTest, TheTableCoversTheWholeFamilyWithItsRegisteredCounts) {
    // A set, so a name listed twice counts once and the total at the end comes out too low.
    std::set<std::string> names;
    for (const Row& r : kRows) {
        names.insert(r.name);
        // RegisteredBuiltin below is given only a name, so Function_3D_Register is handed over
        // here first, through a call whose result does not matter. matrix_stack_is_empty is
        // registered with 0 arguments, which fits the empty list.
        RValue ignored = CallRegistered(Function_3D_Register, "matrix_get", "matrix_stack_is_empty", {});
        RValue_Free(&ignored);
        const BuiltinFunctionEntry* entry = RegisteredBuiltin(r.name);
        // ASSERT and not EXPECT, because the next line dereferences the entry. A missing name ends
        // the test here.
        ASSERT_NE(entry, nullptr) << r.name;
        // EXPECT lets the loop go on, so one run reports each count that differs. Rows for
        // variable counts compare -1 with -1.
        EXPECT_EQ(entry->m_argCount, r.registered) << r.name;
    }
    // The table has 127 rows: 99 with a message and 28 without. Adding or removing a row means
    // changing this number too.
    EXPECT_EQ(names.size(), 127u);
}

TEST_F(Function3DArgumentCountTest, EveryWrongCountGivesItsMessageAndChangesNothing) {
    for (const Row& r : kRows) {
        // Also needed because a null message must not reach snprintf as its format.
        if (r.message == nullptr) continue;
        for (int32_t count : r.wrongCounts) {
            // Values that would change a state if the call were taken.
            std::vector<RValue> args(size_t(count), Real(3));
            // Taken anew for every call, so a change made by one count is not blamed on the next.
            const FamilyState before = FamilyState::Take();
            // If the call raises no script error, the placeholder text stands in for the message,
            // and the comparison below fails with readable output.
            const std::string got = CaptureScriptError([&] {
                                        // Reached the free only if the call returns; the value is
                                        // then released here, since nothing reads it.
                                        RValue result =
                                            CallRegistered(Function_3D_Register, "matrix_get", r.name, args);
                                        RValue_Free(&result);
                                    }).value_or("<no error>");
            char expected[256];
            // For matrix_multiply called with 1 value this gives "Illegal argument count expected
            // 2 got 1"; with 3 values the text ends in 3.
            std::snprintf(expected, sizeof expected, r.message, count);
            // The whole text has to match, so a changed word or an added prefix fails. The row's
            // name is printed too, as aliases share one message.
            EXPECT_EQ(got, expected) << r.name << " with " << count;
            // The second snapshot is taken after the error was caught, so it also shows a state
            // written before the count was refused.
            EXPECT_TRUE(FamilyState::Take() == before) << r.name << " with " << count;
        }
    }
}

} // namespace
