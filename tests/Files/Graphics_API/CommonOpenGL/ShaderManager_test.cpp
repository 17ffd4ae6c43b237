/*
 * Checks the shader manager against a live GL context by building small GLSL 1.20 programs and
 * comparing its tables with what GL reports for the same program object. A build yields an id. The
 * id is made pending, and a separate apply step, which some setters and a batch flush also
 * trigger, makes it the active program that the uniform setters address. The tests share two
 * pieces of global state: g_ShaderManager, which holds the pending and active ids, and GLCallSeam,
 * which counts GL calls and can force object creation to fail. Counts are therefore reset just
 * before the stretch a test measures.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "GLCallSeam.h"
#include "GraphicsFixture.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"

namespace {

const char kVertex[] = "#version 120\n"
                       "attribute vec3 in_Position;\n"
                       "void main() { gl_Position = vec4(in_Position, 1.0); }\n";

// Places the declarations at global scope and the colour expression in main. A uniform or sampler
// has to be used in that expression as well as declared, because the GLSL linker may drop unused
// ones, and they would then be missing from the tables being tested.
std::string Fragment(const std::string& declarations, const std::string& colour) {
    return "#version 120\n" + declarations + "\nvoid main() { gl_FragColor = " + colour + "; }\n";
}

// Uniforms of every shape the setters handle, each kept active by the fragment shader.
const std::string kSetterFragment = Fragment(
    "uniform vec2 u_v2; uniform vec4 u_v4; uniform vec4 u_arr[4]; uniform mat4 u_m[2]; uniform ivec2 u_i2;"
    "uniform int u_ia[3]; uniform float u_fa[4]; uniform mat3 u_m3; uniform vec3 u_v3;",
    "vec4(u_v2, 0.0, 0.0) + u_v4 + u_arr[0] + u_arr[1] + u_arr[2] + u_arr[3] + u_m[0][0] + u_m[1][0]"
    " + vec4(float(u_i2.x + u_i2.y + u_ia[0] + u_ia[1] + u_ia[2]))"
    " + vec4(u_fa[0] + u_fa[1] + u_fa[2] + u_fa[3]) + vec4(u_m3[0], 0.0) + vec4(u_v3, 0.0)");

} // namespace

// Fixture that starts every test with a cleared call seam and offers helpers to build, activate
// and read back programs.
class ShaderManagerTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so this one
        // has to check for it before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        // Drops whatever the base set-up counted. EmptySourcesAreRefusedWithoutAGLCall relies on
        // this, since it expects a total of zero and does no reset of its own.
        GLCallSeam::Reset();
    }
    void TearDown() override {
        // Runs here as well because a failed ASSERT leaves a test body early, past any reset of
        // its own.
        GLCallSeam::Reset();
        GraphicsTest::TearDown();
    }

    // Builds a program that must link.
    int32_t Build(const std::string& fragment, const std::vector<const char*>& attribs = {},
                  const std::string& vertex = kVertex) {
        // Captures the main console while in scope, so a failed build can show its log in the
        // expectation message below.
        RecordingSlot console(g_MainConsole);
        int32_t id = ShaderManager_CreateProgram(vertex.c_str(), fragment.c_str(), nullptr, nullptr,
                                                 static_cast<int32_t>(attribs.size()),
                                                 attribs.empty() ? nullptr : attribs.data());
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. On failure the caller gets -1, for which ShaderManager_GetProgram returns null, so
        // a caller's own null check can end the test.
        EXPECT_NE(id, -1) << console.Text();
        return id;
    }

    // Builds and activates a program (through the pending id, as a flush does).
    ShaderProgram* Activate(const std::string& fragment) {
        int32_t id = Build(fragment);
        ShaderManager_SetPending(id);
        ShaderManager_ApplyPending();
        return ShaderManager_GetProgram(id);
    }

    // Returns a position in uniformTable, which is what the setters take, not a GL location.
    // Arrays are listed under their first element, so "u_arr[0]" is found while "u_arr" gives -1.
    static int32_t UniformIndex(const ShaderProgram* p, const std::string& name) {
        for (int32_t i = 0; i < p->uniformCount; ++i)
            if (name == p->uniformTable[i].name) return i;
        return -1;
    }
    // Reads one uniform element back from GL. The buffer holds 16 floats because GL writes the
    // whole element whatever n is, and a mat4 is the largest. The -99 fill makes values GL did not
    // write stand out. n must not exceed 16, or the resize would append zeros that look like data.
    static std::vector<float> ReadFloats(const ShaderProgram* p, const char* name, int n) {
        std::vector<float> v(16, -99.0f);
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), v.data());
        v.resize(static_cast<size_t>(n));
        return v;
    }
    static std::vector<int> ReadInts(const ShaderProgram* p, const char* name, int n) {
        std::vector<int> v(16, -99);
        glGetUniformiv(p->program, glGetUniformLocation(p->program, name), v.data());
        v.resize(static_cast<size_t>(n));
        return v;
    }
    // Fills a uniform with 9s directly, so that what a setter leaves alone shows.
    static void Prefill(const ShaderProgram* p) {
        // glUniform calls act on the program in use, so this one has to be made current first.
        ShaderManager_UseProgram(p->program);
        // 32 floats cover the largest upload here, two mat4 of 16 each. The vec4 array needs 16
        // and the single vec4 needs 4.
        std::vector<float> nines(32, 9.0f);
        glUniform4fv(glGetUniformLocation(p->program, "u_v4"), 1, nines.data());
        glUniform4fv(glGetUniformLocation(p->program, "u_arr"), 4, nines.data());
        glUniformMatrix4fv(glGetUniformLocation(p->program, "u_m"), 2, GL_FALSE, nines.data());
        // Forgets the uploads above, so that the caller counts only the calls its setter makes.
        GLCallSeam::Reset();
    }
};

// The base texture takes stage 0 wherever it is declared and moves the other samplers up by one.
// Without it the others start at 0, so s_first is at stage 0 in the second case and at stage 1 in
// the third.
TEST_F(ShaderManagerTest, SamplerStagesFollowTheBaseTexture) {
    struct Case {
        const char* label;
        const char* declarations;
        const char* colour;
        // Expected stage for each sampler name. Its size is also the expected samplerCount, so a
        // sampler the manager should leave out is simply not listed, as with s_cube.
        std::map<std::string, int> stages;
    };
    const Case cases[] = {
        {"base texture alone", "uniform sampler2D mv_BaseTexture;", "texture2D(mv_BaseTexture, vec2(0.5))",
         {{"mv_BaseTexture", 0}}},
        {"two others, no base texture", "uniform sampler2D s_first; uniform sampler2D s_second;",
         "texture2D(s_first, vec2(0.5)) + texture2D(s_second, vec2(0.5))", {{"s_first", 0}, {"s_second", 1}}},
        {"base texture declared after them",
         "uniform sampler2D s_first; uniform sampler2D s_second; uniform sampler2D mv_BaseTexture;",
         "texture2D(s_first, vec2(0.5)) + texture2D(s_second, vec2(0.5)) + texture2D(mv_BaseTexture, vec2(0.5))",
         {{"s_first", 1}, {"s_second", 2}, {"mv_BaseTexture", 0}}},
        {"a cube sampler is in neither table", "uniform sampler2D s_flat; uniform samplerCube s_cube;",
         "texture2D(s_flat, vec2(0.5)) + textureCube(s_cube, vec3(1.0))", {{"s_flat", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShaderProgram* p = ShaderManager_GetProgram(Build(Fragment(c.declarations, c.colour)));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->samplerCount, static_cast<int32_t>(c.stages.size()));
        EXPECT_EQ(p->uniformCount, 0) << "samplers are not uniforms";
        for (int32_t i = 0; i < p->samplerCount; ++i) {
            auto it = c.stages.find(p->samplers[i].name);
            ASSERT_NE(it, c.stages.end()) << p->samplers[i].name;
            EXPECT_EQ(p->samplers[i].stage, it->second) << it->first;
            // Starts at a value no stage has, so a read that writes nothing cannot pass as stage
            // 0.
            GLint bound = -1;
            glGetUniformiv(p->program, p->samplers[i].location, &bound);
            EXPECT_EQ(bound, it->second) << it->first << " is bound to its stage at link time";
        }
        // The fixed slot for the base texture holds -1 exactly when the shader has no such
        // sampler.
        EXPECT_EQ(p->uniforms[SU_BASE_TEXTURE] != -1, c.stages.count("mv_BaseTexture") == 1);
    }
}

TEST_F(ShaderManagerTest, AttributeTableGivesUsagesAndUsageIndices) {
    // Every attribute feeds the position or the varying, and the fragment shader reads the
    // varying, so the linker has reason to keep all four.
    const char vertex[] = "#version 120\n"
                          "attribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;"
                          "attribute vec4 in_Colour1; varying vec4 v;\n"
                          "void main() { v = in_Colour + in_Colour1 + vec4(in_TextureCoord, 0.0, 0.0);"
                          " gl_Position = vec4(in_Position, 1.0); }\n";
    // "foo" is not in the shader. It shows that an unmatched name keeps its table row, with
    // location -1.
    std::vector<const char*> names = {"in_Position", "in_Colour", "in_TextureCoord", "in_Colour1", "foo"};
    ShaderProgram* p = ShaderManager_GetProgram(Build(Fragment("varying vec4 v;", "v"), names, vertex));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->attribCount, 5);
    const int usages[] = {1, 2, 4, 2, 4};
    // A usage index counts the earlier names with the same usage. in_Colour1 is the second name
    // with usage 2, so it gets 1. foo falls back to usage 4, which in_TextureCoord already has, so
    // it also gets 1 although its name has no digit.
    const int indices[] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[static_cast<size_t>(i)]);
        EXPECT_EQ(p->attribUsages[i], usages[i]);
        EXPECT_EQ(p->attribUsageIndices[i], indices[i]);
        EXPECT_EQ(p->attribLocations[i], glGetAttribLocation(p->program, names[static_cast<size_t>(i)]));
        EXPECT_EQ(p->attribLocations[i] == -1, i == 4) << "only the unused name has no location";
    }
    EXPECT_EQ(p->attribPosition, glGetAttribLocation(p->program, "in_Position"));
    EXPECT_EQ(p->attribColour, glGetAttribLocation(p->program, "in_Colour"));
    // The shader has no normal attribute and none was named, so the shortcut field stays at -1.
    EXPECT_EQ(p->attribNormal, -1);
}

// Each of the two stems is accepted bare and with the suffixes 0 to 16, which makes 2 * (1 + 17) =
// 36 names.
TEST_F(ShaderManagerTest, ThirtySixColourSpellings) {
    int colours = 0;
    for (const char* stem : {"in_Colour", "in_Color"}) {
        EXPECT_EQ(Shader_AttributeUsage(stem), USAGE_COLOUR) << stem;
        ++colours;
        for (int i = 0; i <= 16; ++i) {
            std::string name = stem + std::to_string(i);
            EXPECT_EQ(Shader_AttributeUsage(name.c_str()), USAGE_COLOUR) << name;
            ++colours;
        }
    }
    EXPECT_EQ(colours, 36);
    // Near misses must not count as colours. A suffix above 16, a leading zero, an extra letter or
    // a cut-off stem all fall back to the texture coordinate usage.
    const std::pair<const char*, int> others[] = {
        {"in_Position", USAGE_POSITION}, {"in_Normal", USAGE_NORMAL}, {"in_TextureCoord", USAGE_TEXCOORD},
        {"in_Colour17", USAGE_TEXCOORD}, {"in_Colour01", USAGE_TEXCOORD}, {"in_Colours", USAGE_TEXCOORD},
        {"in_Colo", USAGE_TEXCOORD},     {"in_Color20", USAGE_TEXCOORD}, {"", USAGE_TEXCOORD},
    };
    for (const auto& [name, usage] : others) EXPECT_EQ(Shader_AttributeUsage(name), usage) << name;
}

TEST_F(ShaderManagerTest, UniformTableRecordsShapes) {
    ShaderProgram* p = ShaderManager_GetProgram(Build(kSetterFragment));
    ASSERT_NE(p, nullptr);
    // Expected layout of one table row. floats is components times columns, so a mat3 has 3 * 3 =
    // 9 and a vec3 has 3 * 1 = 3. arraySize counts elements, not floats.
    struct Shape {
        const char* name;
        uint32_t type;
        int components, columns, floats, arraySize;
    };
    const Shape shapes[] = {
        {"u_v3", GL_FLOAT_VEC3, 3, 1, 3, 1},      {"u_m3", GL_FLOAT_MAT3, 3, 3, 9, 1},
        {"u_fa[0]", GL_FLOAT, 1, 1, 1, 4},        {"u_v2", GL_FLOAT_VEC2, 2, 1, 2, 1},
        {"u_m[0]", GL_FLOAT_MAT4, 4, 4, 16, 2},   {"u_i2", GL_INT_VEC2, 2, 1, 2, 1},
        {"u_arr[0]", GL_FLOAT_VEC4, 4, 1, 4, 4},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // Rows are looked up by name because GL is free to list active uniforms in any order.
        int32_t i = UniformIndex(p, s.name);
        ASSERT_NE(i, -1);
        const ShaderUniform& u = p->uniformTable[i];
        EXPECT_EQ(u.type, s.type);
        EXPECT_EQ(u.components, s.components);
        EXPECT_EQ(u.columns, s.columns);
        EXPECT_EQ(u.floatsPerElement, s.floats);
        EXPECT_EQ(u.arraySize, s.arraySize);
        EXPECT_EQ(u.location, glGetUniformLocation(p->program, s.name));
    }
    // A default-constructed row describes a single vec4 without a location, so its field defaults
    // have to agree with one another.
    ShaderUniform fresh;
    EXPECT_EQ(fresh.location, -1);
    EXPECT_EQ(fresh.type, static_cast<uint32_t>(GL_FLOAT_VEC4));
    EXPECT_EQ(fresh.components, 4);
    EXPECT_EQ(fresh.columns, 1);
    EXPECT_EQ(fresh.floatsPerElement, 4);
    EXPECT_EQ(fresh.arraySize, 1);
}

// Vectors and matrices treat a partial last element differently. Six floats on a vec4 array round
// up to two elements, the second padded to 5, 6, 0, 0. Twenty floats on a mat4 array round down to
// 20 / 16 = 1 element and the other four are dropped.
TEST_F(ShaderManagerTest, SettersSendWholeElementsFromExactlyTheGivenValues) {
    enum Kind { F, I, FARRAY, IARRAY, MATRIX };
    struct Read {
        const char* name;
        std::vector<float> expected;
    };
    struct Case {
        const char* label;
        const char* uniform;
        Kind kind;
        std::vector<double> values;
        std::vector<Read> reads;
        // Number of glUniform calls expected. It may be 0 while the setter still returns true, as
        // when 10 floats do not fill one mat4.
        int uniformCalls;
    };
    std::vector<float> nines(4, 9.0f);
    std::vector<float> matrix(16);
    // The values 1 to 16 are all different, so a transposed or shifted upload would show. GL
    // returns a matrix column by column, so reading back the same sequence means it was sent
    // without transposing.
    for (int i = 0; i < 16; ++i) matrix[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    const Case cases[] = {
        {"3 floats on a vec2 send 2", "u_v2", F, {1, 2, 3}, {{"u_v2", {1, 2}}}, 1},
        {"1 float on a vec4 pads with 0", "u_v4", F, {5}, {{"u_v4", {5, 0, 0, 0}}}, 1},
        {"6 floats on a vec4[4] send 2 elements",
         "u_arr[0]",
         FARRAY,
         {1, 2, 3, 4, 5, 6},
         {{"u_arr[0]", {1, 2, 3, 4}}, {"u_arr[1]", {5, 6, 0, 0}}, {"u_arr[2]", nines}},
         1},
        {"16 floats on a vec4[4] send 4",
         "u_arr[0]",
         FARRAY,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {{"u_arr[0]", {1, 2, 3, 4}}, {"u_arr[3]", {13, 14, 15, 16}}},
         1},
        {"integers are truncated reals", "u_i2", I, {2.9, -3.7}, {{"u_i2", {2, -3}}}, 1},
        {"reals beyond the int range saturate", "u_i2", I, {1e12, std::nan("")}, {{"u_i2", {2147483647.0f, 0}}}, 1},
        {"an int array of 2 on int[3]", "u_ia[0]", IARRAY, {7, 8}, {{"u_ia[0]", {7}}, {"u_ia[1]", {8}}}, 1},
        {"20 floats on mat4[2] send 1 element",
         "u_m[0]",
         FARRAY,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         {{"u_m[0]", matrix}, {"u_m[1]", std::vector<float>(16, 9.0f)}},
         1},
        {"10 floats on mat4[2] send nothing", "u_m[0]", FARRAY, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {{"u_m[0]", std::vector<float>(16, 9.0f)}}, 0},
        {"the matrix setter sends its elements", "u_m[0]", MATRIX,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {{"u_m[0]", matrix}}, 1},
    };
    ShaderProgram* p = Activate(kSetterFragment);
    ASSERT_NE(p, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one program, so values left by an earlier case are overwritten before
        // each new one.
        Prefill(p);
        int32_t index = UniformIndex(p, c.uniform);
        ASSERT_NE(index, -1);
        // Exactly as many values as given, so a read past them is caught by the address sanitizer.
        size_t n = c.values.size();
        std::vector<float> floats(c.values.begin(), c.values.end());
        // The integer arrays take the values held to int32's range (a real beyond it would be
        // undefined to convert).
        std::vector<int32_t> ints;
        // NaN is tested first because its comparisons are all false, so std::clamp would pass it
        // through to the cast.
        for (double v : c.values)
            ints.push_back(std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)));
        int32_t count = static_cast<int32_t>(n);
        bool ok = false;
        switch (c.kind) {
        case F: ok = Shader_SetUniformF(index, count, floats.data()); break;
        // Takes the doubles as given, so truncation and saturation are the setter's own work: 2.9
        // becomes 2, -3.7 becomes -3 and 1e12 becomes 2147483647.
        case I: ok = Shader_SetUniformI(index, count, c.values.data()); break;
        case FARRAY: ok = Shader_SetUniformFArray(index, count, floats.data()); break;
        case IARRAY: ok = Shader_SetUniformIArray(index, count, ints.data()); break;
        // The count here is in matrices, not floats, so 1 stands for all 16 values.
        case MATRIX: ok = Shader_SetUniformMatrixArray(index, 1, floats.data()); break;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(GLCallSeam::UniformCalls(), c.uniformCalls);
        for (const Read& r : c.reads) {
            SCOPED_TRACE(r.name);
            int size = static_cast<int>(r.expected.size());
            if (c.kind == I || c.kind == IARRAY) {
                std::vector<int> got = ReadInts(p, r.name, size);
                // Both sides are compared as floats. 2147483647 has no exact float form and rounds
                // to 2147483648 on either side, so the saturated value still compares equal.
                for (int k = 0; k < size; ++k) EXPECT_EQ(static_cast<float>(got[static_cast<size_t>(k)]), r.expected[static_cast<size_t>(k)]);
            } else {
                // Exact comparison works because the expected values are small whole numbers,
                // which a float holds without rounding.
                EXPECT_EQ(ReadFloats(p, r.name, size), r.expected);
            }
        }
    }
}

TEST_F(ShaderManagerTest, SettersRefuseWithoutAGLCall) {
    float v[4] = {1, 2, 3, 4};
    double d[4] = {1, 2, 3, 4};
    int32_t iv[4] = {1, 2, 3, 4};
    // Calls all five setters with one index and adds up their results, so 0 means that each of
    // them refused.
    auto all = [&](int32_t index) {
        int accepted = 0;
        accepted += Shader_SetUniformF(index, 4, v);
        accepted += Shader_SetUniformI(index, 4, d);
        accepted += Shader_SetUniformFArray(index, 4, v);
        accepted += Shader_SetUniformIArray(index, 4, iv);
        accepted += Shader_SetUniformMatrixArray(index, 1, nullptr);
        return accepted;
    };
    int32_t id = Build(kSetterFragment);
    GLCallSeam::Reset();
    // Index 0 exists in the program just built, but building does not activate it, so the setters
    // have nothing to address.
    EXPECT_EQ(all(0), 0) << "no user program is active";
    ShaderManager_SetPending(id);
    ShaderManager_ApplyPending();
    ShaderProgram* p = ShaderManager_GetProgram(id);
    // Activating the program made GL calls of its own. They are cleared so that the total at the
    // end covers the refused setters alone.
    GLCallSeam::Reset();
    // Covers both ends of the range. uniformCount is the first index past the table, since valid
    // ones run from 0 to uniformCount - 1.
    for (int32_t index : {-1, p->uniformCount, p->uniformCount + 5, INT32_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(all(index), 0);
    }
    EXPECT_EQ(GLCallSeam::TotalCalls(), 0);
}

TEST_F(ShaderManagerTest, IntegerAndMatrixSettersFlushFirst) {
    // A flush applies the pending program change (here: back to the default programs), after
    // which the setter has no user program to address.
    struct Case {
        const char* label;
        bool (*set)(int32_t index);
        bool flushes;
    };
    // Static so that the lambdas can use the arrays without capturing them. Only a lambda without
    // captures converts to the plain function pointer in Case.
    static float f[16] = {};
    static double d[4] = {};
    static int32_t iv[4] = {};
    const Case cases[] = {
        {"float", [](int32_t i) { return Shader_SetUniformF(i, 4, f); }, false},
        {"float array", [](int32_t i) { return Shader_SetUniformFArray(i, 4, f); }, false},
        {"int", [](int32_t i) { return Shader_SetUniformI(i, 4, d); }, true},
        {"int array", [](int32_t i) { return Shader_SetUniformIArray(i, 4, iv); }, true},
        {"matrix", [](int32_t i) { return Shader_SetUniformMatrixArray(i, 1, f); }, true},
    };
    int32_t id = Build(kSetterFragment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case leaves -1 pending or active, so the program is activated again before the next
        // one.
        ShaderManager_SetPending(id);
        ShaderManager_ApplyPending();
        ASSERT_EQ(g_ShaderManager.activeId, id);
        ShaderManager_SetPending(-1);
        int32_t index = UniformIndex(ShaderManager_GetProgram(id), "u_m[0]");
        // A setter that does not flush still sees the old program and succeeds. One that flushes
        // applies the pending -1 first, finds no active program and returns false.
        EXPECT_EQ(c.set(index), !c.flushes);
        EXPECT_EQ(g_ShaderManager.activeId, c.flushes ? -1 : id);
    }
}

TEST_F(ShaderManagerTest, ActiveProgramChangesThroughThePendingId) {
    int32_t a = Build(kSetterFragment);
    int32_t b = Build(Fragment("", "vec4(1.0)"));
    GLCallSeam::Reset();
    ShaderManager_SetPending(a);
    EXPECT_EQ(GLCallSeam::Count("glUseProgram"), 0) << "pending reaches GL only at the flush";
    ShaderManager_ApplyPending();
    EXPECT_EQ(GLCallSeam::Count("glUseProgram"), 1);
    EXPECT_EQ(g_ShaderManager.activeId, a);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), ShaderManager_GetProgram(a)->program);

    // Neither call should reach GL: the first has no pending change to apply, and the second names
    // the object already in use. The count therefore stays at 1.
    ShaderManager_ApplyPending();
    ShaderManager_UseProgram(ShaderManager_GetProgram(a)->program);
    EXPECT_EQ(GLCallSeam::Count("glUseProgram"), 1) << "nothing pending, the cached object: no call";

    // The second call cancels the first, because a change is judged against the active id and not
    // against the previous pending one.
    ShaderManager_SetPending(b);
    ShaderManager_SetPending(a);
    EXPECT_FALSE(g_ShaderManager.pendingChanged) << "back to the active one";

    // Only ids 0 and 1 exist here, so each of these has the same effect as -1. Activating a first
    // in every round makes sure the -1 seen afterwards comes from this id and not from the round
    // before.
    for (int32_t outside : {7, -5, INT32_MAX}) {
        ShaderManager_SetPending(a);
        ShaderManager_ApplyPending();
        ShaderManager_SetPending(outside);
        ShaderManager_ApplyPending();
        EXPECT_EQ(g_ShaderManager.activeId, -1) << outside;
        EXPECT_EQ(ShaderManager_ActiveProgram(), nullptr);
    }
    EXPECT_EQ(ShaderManager_GetProgram(2), nullptr);
    EXPECT_EQ(ShaderManager_GetProgram(-1), nullptr);
}

TEST_F(ShaderManagerTest, LostProgramsAreLinkedAgainFromTheirSources) {
    std::vector<const char*> names = {"in_Position", "foo"};
    int32_t a = Build(kSetterFragment, names);
    int32_t b = Build(Fragment("uniform sampler2D s_tex;", "texture2D(s_tex, vec2(0.5))"));
    ShaderManager_SetPending(a);
    ShaderManager_ApplyPending();
    ShaderProgram* pa = ShaderManager_GetProgram(a);
    ShaderProgram* pb = ShaderManager_GetProgram(b);
    // Saved by value because pa points at the live record, which relinking fills in again.
    int32_t uniforms = pa->uniformCount;

    // Drops the GL objects as after a lost context, while the records and the sources they are
    // rebuilt from stay.
    ShaderManager_DeleteGLObjects();
    EXPECT_EQ(pa->program, kNoGLObject);
    EXPECT_EQ(pb->vertexShader, kNoGLObject);
    EXPECT_EQ(ShaderManager_ProgramCount(), 2) << "the records stay";

    ShaderManager_Reapply();
    // Programs are rebuilt in place, so ids and record pointers that callers hold remain valid.
    EXPECT_EQ(ShaderManager_GetProgram(a), pa);
    EXPECT_EQ(ShaderManager_GetProgram(b), pb);
    EXPECT_EQ(ShaderManager_ProgramCount(), 2);
    EXPECT_NE(pa->program, kNoGLObject);
    EXPECT_TRUE(glIsProgram(pa->program));
    EXPECT_TRUE(glIsProgram(pb->program));
    EXPECT_EQ(pa->uniformCount, uniforms);
    EXPECT_EQ(pa->attribCount, 2);
    // A new link may hand out different locations, so the stored ones are compared with a fresh
    // query and not with the earlier values.
    EXPECT_EQ(pa->attribLocations[0], glGetAttribLocation(pa->program, "in_Position"));
    ASSERT_EQ(pb->samplerCount, 1);
    EXPECT_EQ(pb->samplers[0].location, glGetUniformLocation(pb->program, "s_tex"));
    EXPECT_EQ(g_ShaderManager.activeId, a);
    EXPECT_EQ(g_ShaderManager.pendingId, a);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), pa->program) << "the active program is in use again";
}

TEST_F(ShaderManagerTest, EmptySourcesAreRefusedWithoutAGLCall) {
    const char* good = kVertex;
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, good}, {good, nullptr}, {"", good}, {good, ""}, {nullptr, nullptr}};
    for (const auto& [vs, fs] : cases) {
        char* error = nullptr;
        // Starts non-zero to show that the flag is written even when the sources are refused. The
        // error slot, by contrast, stays null.
        uint8_t flag = 7;
        EXPECT_EQ(ShaderManager_CreateProgram(vs, fs, &error, &flag, 0, nullptr), -1);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(GLCallSeam::TotalCalls(), 0);
    EXPECT_EQ(ShaderManager_ProgramCount(), 0);
}

TEST_F(ShaderManagerTest, BuildFailuresAreLoggedStoredAndCleanedUp) {
    // Uses an undeclared name, so it fails to compile in either stage. The table below uses it
    // once as the vertex and once as the fragment source.
    const std::string badStage = "#version 120\nvoid main() { gl_Position = nonsense; }\n";
    // Valid on its own, so it compiles, but without a main the failure comes at link time.
    const std::string noMain = "#version 120\nvoid helper() {}\n";
    const std::string fragment = Fragment("", "vec4(1.0)");
    struct Case {
        const char* label;
        std::string vertex, fragment;
        bool failShader, failProgram;
        const char* logged; // first line printed
        // Expected flag value. It is 1 only when the fragment stage fails to compile; vertex, link
        // and object creation failures all leave 0.
        uint8_t fragmentFailed;
        const char* stored; // exact stored text, or null for the driver's log
    };
    const Case cases[] = {
        {"vertex compile", badStage, fragment, false, false, "Error compiling shader:\n", 0, nullptr},
        {"fragment compile", kVertex, badStage, false, false, "Error compiling shader:\n", 1, nullptr},
        {"link", noMain, fragment, false, false, "Error linking program:\n", 0, nullptr},
        {"no shader object", kVertex, fragment, true, false, "Copying error ", 0, "Could not create GL shader object\n"},
        {"no program object", kVertex, fragment, false, true, "Copying error ", 0,
         "Could not create GL program object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GLCallSeam::FailCreateShader(c.failShader);
        GLCallSeam::FailCreateProgram(c.failProgram);
        char* error = nullptr;
        uint8_t flag = 9;
        // A new recorder for each case, so the prefix and count checks below see this case's
        // output alone.
        RecordingSlot console(g_MainConsole);
        EXPECT_EQ(ShaderManager_CreateProgram(c.vertex.c_str(), c.fragment.c_str(), &error, &flag, 0, nullptr), -1);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(flag, c.fragmentFailed);
        // rfind with position 0 is a starts-with test: it gives 0 only when the text begins with
        // the expected line.
        EXPECT_EQ(console.Text().rfind(c.logged, 0), 0u) << console.Text();
        EXPECT_EQ(console.Count(std::string("Copying error ") + error + "\n"), 1u) << console.Text();
        if (c.stored != nullptr) {
            EXPECT_STREQ(error, c.stored);
        } else {
            EXPECT_GT(std::strlen(error), 0u);
            EXPECT_EQ(console.Count(std::string("\n") + error + "\n"), 1u) << "the driver's log is printed";
        }
        if (std::string(c.logged) == "Error compiling shader:\n") {
            const std::string& source = c.fragmentFailed ? c.fragment : c.vertex;
            EXPECT_EQ(console.Count("\n" + source + "\n"), 1u) << "the source follows the log";
        }
        // A second failure into the same slot replaces the text (the leak check sees the first).
        GLCallSeam::FailCreateShader(c.failShader);
        GLCallSeam::FailCreateProgram(c.failProgram);
        // Passes the slot still holding the first message, and null for the flag, which is
        // optional.
        EXPECT_EQ(ShaderManager_CreateProgram(c.vertex.c_str(), c.fragment.c_str(), &error, nullptr, 0, nullptr), -1);
        ASSERT_NE(error, nullptr);
        // The stored text belongs to the caller and is released through MemoryManager.
        MemoryManager::Free(error);
        GLCallSeam::Reset();
    }
    EXPECT_EQ(ShaderManager_ProgramCount(), 0);
    // The half-built programs' objects are gone: the names handed out so far are all free again.
    for (GLuint name = 1; name < 64; ++name) {
        EXPECT_FALSE(glIsShader(name)) << name;
        EXPECT_FALSE(glIsProgram(name)) << name;
    }
}

TEST_F(ShaderManagerTest, ProgramIdsAreTableIndicesNeverReused) {
    std::string fragment = Fragment("", "vec4(1.0)");
    int32_t first = Build(fragment);
    RecordingSlot console(g_MainConsole);
    // A failing build placed between two good ones, to show whether it uses up an id. The recorder
    // above takes its log.
    EXPECT_EQ(ShaderManager_CreateProgram("#version 120\nbroken", fragment.c_str(), nullptr, nullptr, 0, nullptr), -1);
    int32_t second = Build(fragment);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1) << "a failure takes no id";
    EXPECT_NE(ShaderManager_GetProgram(first), ShaderManager_GetProgram(second));
    // One broken shader must not turn shader support off as a whole.
    EXPECT_TRUE(Graphics::ShadersSupported());
}

TEST_F(ShaderManagerTest, ABatchFlushAppliesThePendingProgram) {
    int32_t id = Build(Fragment("", "vec4(1.0)"));
    ShaderManager_SetPending(id);
    EXPECT_EQ(g_ShaderManager.activeId, -1);
    // Nothing has been drawn in this test, so the pending program has to be applied even when the
    // flush has no geometry to send.
    Graphics::FlushBatch();
    EXPECT_EQ(g_ShaderManager.activeId, id);
    EXPECT_FALSE(g_ShaderManager.pendingChanged);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), ShaderManager_GetProgram(id)->program);
}
