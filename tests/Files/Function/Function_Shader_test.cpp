// The shader builtins on a device: selection and queries by handle, the uniform setters read back
// from GL, their argument errors, and the texture-stage and texel builtins.
#include "Files/Function/Function_Shader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Shader/ShaderGame.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Value/Array.h"
#include "support/BuiltinCall.h"
#include "support/GameImage.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

using namespace shader_game;

namespace {

// Slots: 0 shd_colour, 1 shd_broken, 2 shd_full, 3 empty.
class ShaderBuiltinsTest : public ShaderGameTest {
protected:
    // Starts the four-slot game on top of the base fixture. When the base is not ready this
    // returns early, leaving m_full null and m_buffers empty. The ProgramOf check is an assertion
    // because Floats and Ints dereference that program without testing it.
    void SetUp() override {
        ShaderGameTest::SetUp();
        if (!Ready()) return;
        ASSERT_TRUE(StartWithShaders(std::string(kColour) + kBroken + kFull + ".shaderempty\n"));
        m_full = Shader_Get(2);
        ASSERT_NE(ProgramOf(m_full), nullptr);
    }
    // The buffers go before the base fixture is torn down. m_buffers is filled by the Buffer
    // helper, so a test that creates its buffers there needs no clean-up of its own.
    void TearDown() override {
        for (int32_t b : m_buffers) Buffer_Free(b);
        ShaderGameTest::TearDown();
    }
    // Finds the builtin by name through the module's own registration function, so a test also
    // covers the name a script would use. The result is a raw RValue; tests that want a number or
    // a text pass it to TakeReal or TakeText.
    RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Function_Shader_Register, "shader_set", name, std::move(args));
    }
    double CallReal(const char* name, std::vector<RValue> args) {
        return TakeReal(Call(name, std::move(args)));
    }
    // The message the call raises, "" when it raises none.
    std::string ErrorOf(const char* name, std::vector<RValue> args) {
        // The lambda copies args instead of moving them, so the rows of a case table keep their
        // values. The result is freed inside the lambda, a step that is reached when the call
        // returns without raising.
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
    // The handle is fixed at slot 2, so the index belongs to m_full whichever shader is selected
    // at the time. An unknown name gives -1.
    double Uniform(const char* name) { return CallReal("shader_get_uniform", {Real(2), Str(name)}); }
    // Reads the uniform back from GL itself, not from any state the setters keep. GL writes as
    // many floats as the uniform has components and knows nothing of the vector's size, so count
    // must not be smaller than that: 2 for a vec2, 4 for a vec4, 16 for a 4 by 4 matrix.
    std::vector<float> Floats(const char* name, size_t count) const {
        // If GL refuses the query it writes nothing, and the -99 left behind cannot be mistaken
        // for a value the tests expect.
        std::vector<float> out(count, -99.0f);
        const ShaderProgram* p = ProgramOf(m_full);
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), out.data());
        return out;
    }
    // The integer counterpart of Floats, with the same rule for count. GL fills GLint values,
    // which are then copied to int32_t for comparison.
    std::vector<int32_t> Ints(const char* name, size_t count) const {
        std::vector<GLint> out(count, -99);
        const ShaderProgram* p = ProgramOf(m_full);
        glGetUniformiv(p->program, glGetUniformLocation(p->program, name), out.data());
        return std::vector<int32_t>(out.begin(), out.end());
    }
    // An array value of the numbers (kept alive by the test's array holders).
    RValue Numbers(const std::vector<double>& values) {
        // The holders sit behind unique_ptr, so they stay at the same address when m_arrays grows.
        // A case table can therefore build several arrays in one expression.
        m_arrays.emplace_back(std::make_unique<TestArray>());
        RValue value = m_arrays.back()->Value();
        for (size_t i = 0; i < values.size(); ++i) {
            RValue item = Real(values[i]);
            Array_SetElement(&value, &item, nullptr, int32_t(i));
        }
        return value;
    }
    // Makes a fixed-size buffer, so its size is the limit that the range checks of the buffer
    // setter are tested against.
    int32_t Buffer(int32_t size) {
        const int32_t b = Buffer_Create(size, BUFFER_FIXED, 1);
        m_buffers.push_back(b);
        return b;
    }

    // Slot 2, shd_full, as looked up in SetUp; the fixture does not free it.
    ShaderAsset* m_full = nullptr;
    std::vector<std::unique_ptr<TestArray>> m_arrays;
    std::vector<int32_t> m_buffers;
};

} // namespace

TEST_F(ShaderBuiltinsTest, SelectingByHandleOrIndex) {
    RValue current = Call("shader_set", {Real(2)});
    RValue_Free(&current);
    // Pending before anything draws; the switch happened at once.
    current = Call("shader_current", {});
    // The builtin answers with a typed reference, not a plain number, so kind, type and index are
    // checked one by one.
    ASSERT_EQ(RValue_Kind(&current), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&current), REFTYPE_SHADER);
    EXPECT_EQ(RValue_RefIndex(&current), 2);
    EXPECT_EQ(g_ActiveShader, m_full);

    // The table has slots 0 to 3, so 5 lies outside it and is refused, while the empty slot 3 is
    // accepted further down. A buffer reference with index 0 is refused as well, although shader 0
    // exists: the type of the reference counts, not just its index.
    EXPECT_EQ(ErrorOf("shader_set", {Real(5)}), "Illegal shader handle");
    EXPECT_NE(ErrorOf("shader_set", {Ref(REFTYPE_BUFFER, 0)}).find("incorrect type"), std::string::npos);
    EXPECT_NE(ErrorOf("shader_set", {Undefined()}).find("incorrect type"), std::string::npos);
    EXPECT_EQ(g_PendingShader, m_full) << "a refused handle changes nothing";

    EXPECT_EQ(ErrorOf("shader_set", {Ref(REFTYPE_SHADER, 0)}), "");
    EXPECT_EQ(g_PendingShader, Shader_Get(0));
    EXPECT_EQ(ErrorOf("shader_set", {Real(3)}), "") << "an empty slot selects the default programs";
    EXPECT_EQ(g_PendingShader, nullptr);

    // A shader is selected again first, because the empty slot has just left none pending and the
    // reset would have nothing to undo. Afterwards shader_current gives the number -1 in place of
    // a reference.
    Call("shader_set", {Real(2)});
    Call("shader_reset", {Real(0)});
    EXPECT_EQ(CallReal("shader_current", {}), -1.0);
    EXPECT_EQ(g_BaseTextureStage, 0);
    EXPECT_EQ(g_ShaderManager.activeId, -1);
}

TEST_F(ShaderBuiltinsTest, QueriesByHandle) {
    EXPECT_EQ(TakeText(Call("shader_get_name", {Real(0)})), "shd_colour");
    EXPECT_EQ(TakeText(Call("shader_get_name", {Ref(REFTYPE_SHADER, 2)})), "shd_full");
    EXPECT_EQ(CallReal("shader_is_compiled", {Real(0)}), 1.0);
    EXPECT_EQ(CallReal("shader_is_compiled", {Real(1)}), 0.0);
    // The expected index comes from a direct lookup on the asset, so the test does not depend on
    // the order in which the program lists its uniforms.
    EXPECT_EQ(CallReal("shader_get_uniform", {Real(2), Str("u_vec2")}),
              Shader_GetUniformIndex(m_full, "u_vec2"));
    EXPECT_EQ(CallReal("shader_get_uniform", {Real(2), Str("u_never")}), -1.0);
    EXPECT_EQ(CallReal("shader_get_sampler_index", {Real(2), Str("mv_BaseTexture")}), 0.0);
    EXPECT_EQ(CallReal("shader_get_sampler_index", {Real(2), Str("s_second")}), 1.0);
    // u_vec2 is a uniform of this shader but not a sampler, so the sampler query answers -1 just
    // as it would for an unknown name.
    EXPECT_EQ(CallReal("shader_get_sampler_index", {Real(2), Str("u_vec2")}), -1.0);
    EXPECT_EQ(CallReal("shaders_are_supported", {}), 1.0);
    // An empty slot or an index outside the table is the out-of-table reference error.
    for (const char* name : {"shader_get_name", "shader_is_compiled"})
        for (double index : {3.0, 4.0, -1.0})
            EXPECT_NE(ErrorOf(name, {Real(index)}).find("invalid reference to (shader)"), std::string::npos)
                << name << " " << index;
    // A name the shader lacks answers -1, but a slot with no shader raises an error. The name is
    // one that shd_full has, so the empty slot is what is refused.
    for (const char* name : {"shader_get_uniform", "shader_get_sampler_index"})
        EXPECT_NE(ErrorOf(name, {Real(3), Str("u_vec2")}).find("invalid reference to (shader)"),
                  std::string::npos);
}

TEST_F(ShaderBuiltinsTest, UniformSettersReachTheProgram) {
    Call("shader_set", {Real(2)});
    const double vec2 = Uniform("u_vec2"), ivec = Uniform("u_ivec"), arr = Uniform("u_arr"),
                 mat = Uniform("u_mat"), mats = Uniform("u_mats");
    // An index of -1 makes a setter do nothing without an error, so a uniform that was not found
    // has to stop the test here; later it would show up as a puzzling value.
    for (double u : {vec2, ivec, arr, mat, mats}) ASSERT_GE(u, 0.0);
    // Fills all four vec4 elements with 9 (16 floats), so that a later write reaching too far can
    // be seen.
    Call("shader_set_uniform_f_array", {Real(arr), Numbers(std::vector<double>(16, 9.0))});
    // The matrix scales y by 2 and has 7 and 8 in its last four values. It differs from the
    // identity and from its own transpose, so a default or transposed matrix would fail the
    // comparison.
    const float world[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 7, 8, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, world);
    std::vector<double> twenty;
    // Twenty values, 0.5 to 19.5, are one whole matrix and four left over. Both matrices are set
    // to 3 first, so the second one shows whether the spare four were dropped.
    for (int i = 0; i < 20; ++i) twenty.push_back(i + 0.5);
    Call("shader_set_uniform_matrix_array", {Real(mats), Numbers(std::vector<double>(32, 3.0))});

    // The rows run in order and build on each other. Six floats on u_arr fill element 0 with 1 to
    // 4 and element 1 with 5, 6, 0, 0; the next row then makes a harmless call on u_vec2 just to
    // check that element 2 still holds 9. Those harmless calls leave u_vec2 at 0, 0, which is what
    // the last two rows expect to find unchanged, so moving a row can break others.
    const struct {
        const char* label;
        const char* builtin;
        std::vector<RValue> args;
        const char* uniform;
        std::vector<float> expected;
    } cases[] = {
        {"f with 3 arguments: a vec2",
         "shader_set_uniform_f",
         {Real(vec2), Real(1.5), Real(2.5)},
         "u_vec2",
         {1.5f, 2.5f}},
        {"f with 2: the rest 0", "shader_set_uniform_f", {Real(vec2), Real(4)}, "u_vec2", {4, 0}},
        {"f array of 6 on vec4[4]: 2 elements",
         "shader_set_uniform_f_array",
         {Real(arr), Numbers({1, 2, 3, 4, 5, 6})},
         "u_arr[1]",
         {5, 6, 0, 0}},
        {"the third element untouched",
         "shader_set_uniform_f",
         {Real(vec2), Real(0)},
         "u_arr[2]",
         {9, 9, 9, 9}},
        {"matrix: the world matrix",
         "shader_set_uniform_matrix",
         {Real(mat)},
         "u_mat",
         std::vector<float>(world, world + 16)},
        {"matrix array of 20: one matrix",
         "shader_set_uniform_matrix_array",
         {Real(mats), Numbers(twenty)},
         "u_mats[0]",
         std::vector<float>(twenty.begin(), twenty.begin() + 16)},
        {"the second matrix untouched",
         "shader_set_uniform_f",
         {Real(vec2), Real(0)},
         "u_mats[1]",
         std::vector<float>(16, 3.0f)},
        {"index -1 sets nothing", "shader_set_uniform_f", {Real(-1), Real(8), Real(8)}, "u_vec2", {0, 0}},
        {"an index past the program's table sets nothing",
         "shader_set_uniform_f",
         {Real(ProgramOf(m_full)->uniformCount), Real(8), Real(8)},
         "u_vec2",
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An assertion, because later rows rely on the state this call leaves behind.
        ASSERT_EQ(ErrorOf(c.builtin, c.args), "");
        EXPECT_EQ(Floats(c.uniform, c.expected.size()), c.expected);
    }
    // The negative value tells truncation from rounding down: -2.9 becomes -2, where rounding down
    // would give -3.
    EXPECT_EQ(ErrorOf("shader_set_uniform_i", {Real(ivec), Real(1.9), Real(-2.9), Real(3.5)}), "");
    EXPECT_EQ(Ints("u_ivec", 3), (std::vector<int32_t>{1, -2, 3})) << "truncated";
    EXPECT_EQ(ErrorOf("shader_set_uniform_i_array", {Real(ivec), Numbers({4.7, 5, 6})}), "");
    EXPECT_EQ(Ints("u_ivec", 3), (std::vector<int32_t>{4, 5, 6}));
}

TEST_F(ShaderBuiltinsTest, ASetterAfterAPendingChangeReachesTheNewProgram) {
    Call("shader_set", {Real(0)});
    // Marks m_full as pending without going through shader_set, so the shader selected just before
    // is shd_colour and the setter has to apply the change itself. Had it written to the old
    // program, the values read back from m_full would be wrong.
    Shader_SetPending(m_full);
    const double vec2 = Uniform("u_vec2");
    ASSERT_EQ(ErrorOf("shader_set_uniform_f", {Real(vec2), Real(6), Real(7)}), "");
    EXPECT_EQ(g_ActiveShader, m_full);
    EXPECT_EQ(Floats("u_vec2", 2), (std::vector<float>{6, 7}));
}

TEST_F(ShaderBuiltinsTest, TheBufferSetterReadsFloatsAtTheOffset) {
    Call("shader_set", {Real(2)});
    const double arr = Uniform("u_arr");
    // Sixteen bytes hold the four floats 10, 11, 12 and 13 at offsets 0, 4, 8 and 12.
    const int32_t b = Buffer(16);
    for (int32_t k = 0; k < 4; ++k) {
        RValue v = Real(10.0 + k);
        Buffer_Get(b)->Poke(4 * k, BUFFER_F32, &v);
    }
    // The offset counts bytes and the last argument counts floats: offset 4 skips the 10, and two
    // floats give 11 and 12. The rest of the vec4 becomes 0. The buffer is given as a reference
    // here and as a plain number below; both are accepted.
    ASSERT_EQ(ErrorOf("shader_set_uniform_f_buffer", {Real(arr), Ref(REFTYPE_BUFFER, b), Real(4), Real(2)}),
              "");
    EXPECT_EQ(Floats("u_arr[0]", 4), (std::vector<float>{11, 12, 0, 0}));
    // The last whole float of the buffer is still inside it.
    ASSERT_EQ(ErrorOf("shader_set_uniform_f_buffer", {Real(arr), Real(b), Real(12), Real(1)}), "");
    EXPECT_EQ(Floats("u_arr[0]", 4), (std::vector<float>{13, 0, 0, 0}));
}

TEST_F(ShaderBuiltinsTest, BadArgumentsRaiseTheirMessages) {
    Call("shader_set", {Real(2)});
    const double arr = Uniform("u_arr");
    // Twelve bytes are three floats. A count of 4 from offset 0 would need 16 bytes, and one float
    // from offset 10 would end at byte 14, so both are refused.
    const int32_t twelve = Buffer(12);
    const int32_t freed = Buffer(4);
    Buffer_Free(freed);
    // The message carries the index of the buffer just freed, which is known only at run time.
    const std::string index = "Illegal Buffer Index " + std::to_string(freed);
    const struct {
        const char* builtin;
        std::vector<RValue> args;
        std::string message;
    } cases[] = {
        {"shader_set_uniform_f", {}, "Illegal argument count"},
        {"shader_set_uniform_i", {}, "Illegal argument count"},
        {"shader_set_uniform_f_array", {Real(arr), Real(5)}, "Illegal argument type"},
        {"shader_set_uniform_i_array", {Real(arr), Str("x")}, "Illegal argument type"},
        {"shader_set_uniform_matrix_array", {Real(arr), Real(1)}, "Illegal argument type"},
        {"shader_set_uniform_f_array", {Real(arr), Numbers({})}, "Illegal array count"},
        {"shader_set_uniform_i_array", {Real(arr), Numbers({})}, "Illegal array count"},
        {"shader_set_uniform_matrix_array",
         {Real(arr), Numbers(std::vector<double>(15, 1))},
         "Illegal array count"},
        {"shader_set_uniform_f_buffer", {Real(arr), Real(freed), Real(0), Real(1)}, index},
        {"shader_set_uniform_f_buffer",
         {Real(arr), Real(twelve), Real(-1), Real(1)},
         "Illegal Buffer Offset -1"},
        {"shader_set_uniform_f_buffer",
         {Real(arr), Real(twelve), Real(0), Real(4)},
         "Illegal Buffer Count 4. Trying to read outside of the buffer."},
        {"shader_set_uniform_f_buffer",
         {Real(arr), Real(twelve), Real(0), Real(0)},
         "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {"shader_set_uniform_f_buffer",
         {Real(arr), Real(twelve), Real(10), Real(1)},
         "Illegal Buffer Count 1. Trying to read outside of the buffer."},
        {"texture_set_stage",
         {Real(0), Ref(REFTYPE_SHADER, 0)},
         "texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer"},
    };
    // Puts a known value in the array before the refused calls. Reading 9 after each row shows
    // that the arguments were rejected before anything was written.
    Call("shader_set_uniform_f_array", {Real(arr), Numbers(std::vector<double>(16, 9.0))});
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.builtin, c.args), c.message) << c.builtin;
        EXPECT_EQ(Floats("u_arr[0]", 4), (std::vector<float>{9, 9, 9, 9}))
            << c.builtin << ": nothing was set";
    }
}

TEST_F(ShaderBuiltinsTest, TexturesOnStagesAndTheirTexelSizes) {
    // The sides differ, 8 by 4, so that a mix-up of width and height is noticed.
    const uint32_t pixels[8 * 4] = {};
    const int32_t page = GR_Texture_CreateFromPixels(8, 4, pixels, sizeof pixels, 6, 0);
    ASSERT_GE(page, 0);
    const TextureEntry* e = GR_Texture_GetEntry(page);
    ASSERT_NE(e, nullptr);
    // A stand-alone page entry with just the field this test needs: the 16-bit texture index at
    // byte 20, which ends the 22 bytes. memcpy writes it without assuming any alignment of the
    // byte array.
    uint8_t entry[22] = {};
    const int16_t texture = int16_t(page);
    memcpy(entry + 20, &texture, 2);
    GR_Texture_RegisterPageEntry(entry);
    // Scripts pass a page entry as its address in a number. A double holds whole numbers exactly
    // up to 2 to the 53rd, so an address below that survives the trip.
    const double known = double(reinterpret_cast<intptr_t>(entry));

    ASSERT_EQ(ErrorOf("texture_set_stage", {Real(2), Real(page)}), "");
    EXPECT_EQ(g_TextureStages.texture[2], GR_Texture_GetNative(page));
    // Setting -1 does not leave the stage empty: the device's white texture takes the place of the
    // page.
    ASSERT_EQ(ErrorOf("texture_set_stage", {Real(2), Real(-1)}), "");
    EXPECT_EQ(g_TextureStages.texture[2], g_GraphicsDevice.whiteTexture);

    // A texture index and the address of a registered entry lead to the same texel sizes. The
    // other values give 1: -1, a number far past the table, and the address of pixels, which is
    // real memory but was never registered as an entry.
    const struct {
        double value;
        double width, height;
    } cases[] = {
        {double(page), e->invTextureWidth, e->invTextureHeight},
        {known, e->invTextureWidth, e->invTextureHeight},
        {-1, 1, 1},
        {1e9, 1, 1},
        {double(reinterpret_cast<intptr_t>(pixels)), 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallReal("texture_get_texel_width", {Real(c.value)}), float(c.width)) << c.value;
        EXPECT_EQ(CallReal("texture_get_texel_height", {Real(c.value)}), float(c.height)) << c.value;
    }
    EXPECT_NE(e->invTextureWidth, e->invTextureHeight) << "the two sides are told apart";
    // The entry lives on this function's stack, so its address must leave the registry before the
    // function returns.
    GR_Texture_UnregisterPageEntry(entry);
}
