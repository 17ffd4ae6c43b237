/*
 * Drives the vertex batching code and checks what reaches GL by reading back captured draws. A
 * test asks for vertices, writes them into the returned memory, flushes, and then compares the
 * entries of the shared capture list: mode, first vertex, count, stride, texture, program and
 * blend state. Later tests cover vertex buffers, clears, the texture stage and the triangle-list
 * shortcut. Since batch, render state and pending shader are globals, the fixture starts from an
 * empty batch and a cleared list, and tests that loop over cases clear the list again between
 * them.
 */
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Option/CommandLineOptions.h"
#include "Platform/MemoryManager.h"
#include "GLDrawCapture.h"
#include "GraphicsFixture.h"

namespace glbatch_test {

namespace {

// A reference, not a copy: clearing it here empties the very list the capture fills, so sizes
// checked later count the draws made since that clear.
std::vector<CapturedDraw>& s_draws = CapturedDraws();

// GL leaves the output untouched when it rejects a name, so the zero is what a failed query
// returns.
GLint GetInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

} // namespace

namespace {

// Three floats and a four-byte colour make 16 bytes, the same number the helper below passes as
// layout. A new field would break that match, and array indexing in FillStrip would then run past
// the memory asked for.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// Identifies vertex i of a captured stride-16 draw by its x.
float XOf(const CapturedDraw& d, int i) {
    Vertex16 v;
    // Copied out rather than cast, because the capture is a plain byte array and promises no float
    // alignment. The index counts from the start of the captured bytes, so vertex 5 is read at
    // byte 80; the caller must keep it below the captured count.
    std::memcpy(&v, d.bytes.data() + static_cast<size_t>(i) * 16, sizeof v);
    return v.x;
}

// Works for any primitive type, not just strips. Vertex i gets x = firstX + i, so runs with
// different starting values (0 and 100, say) can be told apart after they were merged into one
// draw. The optional pointer receives the index of the run's first vertex within the batch.
void FillStrip(int type, int n, float firstX, int32_t* first = nullptr) {
    auto* v = static_cast<Vertex16*>(Graphics::AllocVertices(type, nullptr, 16, n, first));
    // A fatal assertion leaves only this helper, not the test that called it; it also requires the
    // helper to return void.
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < n; ++i) v[i] = Vertex16{firstX + static_cast<float>(i), 0.0f, 0.0f, 0xFFFFFFFFu};
}

// Reads from the framebuffer bound at the time and returns red, green, blue, alpha in that order.
// Four bytes are exactly one row at GL's default pack alignment.
std::vector<uint8_t> PixelAt(int x, int y) {
    std::vector<uint8_t> p(4, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

} // namespace

// Gives each test a 16 by 16 device that renders into the screen texture's framebuffer, and puts
// the globals these tests alter back afterwards.
class GLBatchTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // An assertion that fails in the base SetUp returns from that function alone, so the
        // failure has to be tested for here before the device is started.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(16, 16));
        // Draws, clears and pixel reads of the tests go to this framebuffer unless a test binds
        // its own.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.width = g_GLTarget.height = 16;
        g_GLTarget.orientation = -1;
        Graphics::SetViewport(0, 0, 16, 16);
        // Flush first, then clear the list: vertices still pending from the start-up would
        // otherwise be drawn later and counted as a draw of the test.
        Graphics::FlushBatch();
        s_draws.clear();
    }
    void TearDown() override {
        // SetUp can return before a context exists, and the calls inside make GL calls or drop
        // GL-backed state, so they run only with a current context. The globals further down are
        // reset either way.
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            VertexFormat_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        g_bIntelClear = false;
        // Every test starts from the empty buffer a new process has: how requests split into batches
        // depends on the buffer's size, which a large request grows.
        MemoryManager::Free(g_Batch.buffer);
        // The free has to come before this assignment, which overwrites the buffer pointer; in the
        // other order the memory could no longer be released.
        g_Batch = BatchState{};
        s_draws.clear();
        GraphicsTest::TearDown();
    }
};

// Two requests with the same type, null texture and layout extend one batch: 6 + 6 vertices give a
// single draw of 12 that starts at vertex 0.
TEST_F(GLBatchTest, TwoQuadsOfOneTextureAreOneDraw) {
    for (int q = 0; q < 2; ++q) {
        void* v = Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 6);
        ASSERT_NE(v, nullptr);
        std::memset(v, 0, 6 * 24);
    }
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].mode, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(s_draws[0].first, 0);
    EXPECT_EQ(s_draws[0].count, 12);
    EXPECT_EQ(s_draws[0].stride, 24);
}

// Two separate strips can share one draw if repeated vertices between them form triangles without
// area. The test checks both the number of join vertices and which vertex each one repeats.
TEST_F(GLBatchTest, StripsJoinThroughDegenerateVertices) {
    struct Case {
        int firstStrip;
        int secondStart;
        int total;
        // Join vertex -> the vertex it repeats.
        std::vector<std::pair<int, int>> repeats;
    };
    // After 4 vertices two joins suffice: index 4 repeats 3, index 5 repeats 6, and 4 + 2 + 4 =
    // 10. After 3 vertices a third join is needed, 3 + 3 + 4 = 10, so that the second strip again
    // starts at the even index 6. Triangles in a strip alternate their winding, so an odd start
    // would turn the second strip's faces round.
    const Case cases[] = {
        {4, 6, 10, {{4, 3}, {5, 6}}},
        {3, 6, 10, {{3, 2}, {4, 6}, {5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstStrip);
        s_draws.clear();
        FillStrip(PRIM_TRIANGLESTRIP, c.firstStrip, 0.0f);
        // Starts at a value no valid index has, so a request that leaves it unwritten fails the
        // comparison below.
        int32_t start = -1;
        FillStrip(PRIM_TRIANGLESTRIP, 4, 100.0f, &start);
        EXPECT_EQ(start, c.secondStart);
        Graphics::FlushBatch();
        ASSERT_EQ(s_draws.size(), 1u);
        const CapturedDraw& d = s_draws[0];
        EXPECT_EQ(d.mode, static_cast<GLenum>(GL_TRIANGLE_STRIP));
        // Fatal on purpose: the reads below index the captured bytes up to this total and would
        // run past their end if the draw were shorter.
        ASSERT_EQ(d.count, c.total);
        for (int i = 0; i < c.firstStrip; ++i) EXPECT_EQ(XOf(d, i), static_cast<float>(i));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(XOf(d, c.secondStart + i), 100.0f + static_cast<float>(i));
        for (auto [join, source] : c.repeats) EXPECT_EQ(XOf(d, join), XOf(d, source)) << join;
    }
}

// Points, lines and triangles are independent groups of vertices, so two requests can be put end
// to end. A line strip or a fan would connect the second run to the first, so each request must
// become its own draw.
TEST_F(GLBatchTest, ListsMergeButLineStripsAndFansStandAlone) {
    struct Case {
        int type;
        GLenum mode;
        size_t draws;
    };
    // The type 99 matches no named primitive here and is expected to behave as a triangle list,
    // merging included.
    const Case cases[] = {
        {PRIM_POINTLIST, GL_POINTS, 1},     {PRIM_LINELIST, GL_LINES, 1},
        {PRIM_LINESTRIP, GL_LINE_STRIP, 2}, {PRIM_TRIANGLEFAN, GL_TRIANGLE_FAN, 2},
        {99, GL_TRIANGLES, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        s_draws.clear();
        FillStrip(c.type, 6, 0.0f);
        FillStrip(c.type, 6, 10.0f);
        Graphics::FlushBatch();
        ASSERT_EQ(s_draws.size(), c.draws);
        for (const CapturedDraw& d : s_draws) {
            EXPECT_EQ(d.mode, c.mode);
            // Either one draw holds 12 vertices or two draws hold 6 each. Six vertices also make
            // whole points, lines and triangles.
            EXPECT_EQ(d.count, static_cast<GLsizei>(12 / c.draws));
        }
    }
}

// Vertices already collected must be drawn with the state they were requested under. In each
// section a first run is pending when something changes, and the two captured draws must show the
// old value and then the new one.
TEST_F(GLBatchTest, AChangeSplitsTheBatchAndTheFirstPartDrawsWithTheOldState) {
    GLTexture* other = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    ASSERT_NE(other, nullptr);

    // A texture change.
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, other, 16, 3), nullptr);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    // A request without a texture draws with the device's white texture bound, so the null pointer
    // does not show up as texture 0.
    EXPECT_EQ(s_draws[0].texture, g_GraphicsDevice.whiteTexture->texture);
    EXPECT_EQ(s_draws[1].texture, other->texture);

    // A layout change.
    s_draws.clear();
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    // The same type and texture with 24 bytes per vertex in place of 16: one draw has one stride,
    // so the runs cannot share it.
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 3), nullptr);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].stride, 16);
    EXPECT_EQ(s_draws[1].stride, 24);

    // A render-state change.
    s_draws.clear();
    // The present value is read from GL so that the change below really flips it; setting the
    // value already in force would be no change to split on.
    bool blendBefore = glIsEnabled(GL_BLEND) == GL_TRUE;
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, blendBefore ? 0 : 1);
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].blend, blendBefore);
    EXPECT_EQ(s_draws[1].blend, !blendBefore);

    // A pending program change: the first part keeps the default program.
    s_draws.clear();
    // The first run of 16-byte vertices is expected to draw with this default untextured program,
    // so its GL name is fetched for the comparison.
    int32_t id = g_DefaultPrograms.untextured[0];
    ShaderProgram* user = ShaderManager_GetProgram(id);
    ASSERT_NE(user, nullptr);
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    GLint before = GetInt(GL_CURRENT_PROGRAM);
    // Set while the first three vertices are pending. The next request must therefore draw them
    // before the new program takes over.
    ShaderManager_SetPending(g_DefaultPrograms.textured[0]);
    FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
    Graphics::FlushBatch();
    // Minus one means no pending program, so the later tests get the default selection back. The
    // flush after it has no vertices left to draw, which the count of two confirms.
    ShaderManager_SetPending(-1);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].program, static_cast<GLint>(user->program));
    EXPECT_NE(before, -1);
    EXPECT_EQ(s_draws[1].program,
              static_cast<GLint>(ShaderManager_GetProgram(g_DefaultPrograms.textured[0])->program));
    GLTexture::Free(other);
}

// Covers a request far larger than the run before it, and then the return of vertices that were
// requested but not needed.
TEST_F(GLBatchTest, LargeRequestsAreOneBatchAndReleaseTakesVerticesBack) {
    FillStrip(PRIM_TRIANGLELIST, 9, 0.0f);
    // At 16 bytes each these are 320000 bytes. The nine vertices before them must come out as
    // their own draw, with their contents intact, and the large run must not be cut into pieces.
    FillStrip(PRIM_TRIANGLELIST, 20000, 1000.0f);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].count, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(XOf(s_draws[0], i), static_cast<float>(i));
    EXPECT_EQ(s_draws[1].count, 20000);
    // The last vertex proves that the whole run was kept. 20999 is a whole number well inside what
    // a float holds exactly, so an exact comparison is fine.
    EXPECT_EQ(XOf(s_draws[1], 19999), 1000.0f + 19999.0f);
    EXPECT_GE(g_Batch.largestBatch, 20000);

    s_draws.clear();
    FillStrip(PRIM_TRIANGLELIST, 6, 0.0f);
    // Vertices are taken back from the end of the batch: 6 requested minus 3 leaves the first 3.
    Graphics::ReleaseVertices(3);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].count, 3);

    // A strip taken back whole leaves no join behind.
    s_draws.clear();
    FillStrip(PRIM_TRIANGLESTRIP, 4, 0.0f);
    FillStrip(PRIM_TRIANGLESTRIP, 4, 10.0f);
    // Before this call the batch holds 4 + 2 joins + 4 = 10 vertices. Taking off four alone would
    // leave 6, so the expected 4 shows that the two joins go as well.
    Graphics::ReleaseVertices(4);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].count, 4);
}

// A refused request returns null, but it still ends the batch that was pending. Callers must test
// the pointer before writing.
TEST_F(GLBatchTest, UnknownLayoutsHandOutNothingAndDrawNothing) {
    struct Case {
        int32_t layout;
        int32_t n;
        const char* message;
    };
    // The first three layouts are refused with a message, in hexadecimal for the format id and in
    // decimal for the others. The last two have a valid layout but an impossible count and are
    // refused silently; 0x7FFFFFFF vertices of 16 bytes come to 34359738352 bytes, more than 32
    // bits can hold.
    const Case cases[] = {
        {0x1000ABC, 4, "Invalid vertex format: 0x1000abc\n"},
        {0, 4, "Invalid vertex layout: 0\n"},
        {-16, 4, "Invalid vertex layout: -16\n"},
        {16, -1, ""},
        {16, 0x7FFFFFFF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        s_draws.clear();
        FillStrip(PRIM_TRIANGLELIST, 3, 0.0f);
        // Opened after the valid run is written, so the text compared belongs to the refused
        // request alone.
        CaptureStdout capture;
        EXPECT_EQ(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, c.layout, c.n), nullptr);
        EXPECT_EQ(capture.Finish(), c.message);
        // What was pending drew; nothing more is pending.
        ASSERT_EQ(s_draws.size(), 1u);
        // Minus one marks a batch without a current run, so the flush that follows finds nothing
        // to draw.
        EXPECT_EQ(g_Batch.type, -1);
        Graphics::FlushBatch();
        EXPECT_EQ(s_draws.size(), 1u);
    }
}

// Having memory handed out does not mean that a draw will follow: the vertices are accepted, and
// the flush drops them when no default program fits their format.
TEST_F(GLBatchTest, AFormatWithoutADefaultProgramDrawsNothing) {
    const int32_t types[] = {VERTEX_FLOAT3};
    const int32_t usages[] = {USAGE_POSITION};
    int32_t id = VertexFormat_Create(types, usages, 1);
    ASSERT_NE(id, 0);
    // The layout argument takes a format id as well as a plain byte stride. One position of three
    // floats is 12 bytes, so three vertices fill the 36 bytes cleared below.
    void* v = Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, id, 3);
    ASSERT_NE(v, nullptr);
    std::memset(v, 0, 36);
    Graphics::FlushBatch();
    EXPECT_TRUE(s_draws.empty());

    // Position and colour fit the untextured program.
    const int32_t types2[] = {VERTEX_FLOAT3, VERTEX_COLOUR};
    const int32_t usages2[] = {USAGE_POSITION, USAGE_COLOUR};
    // The added colour brings a vertex to 12 + 4 = 16 bytes, hence 48 bytes for three, and the
    // captured stride must be that same 16.
    int32_t id2 = VertexFormat_Create(types2, usages2, 2);
    v = Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, id2, 3);
    ASSERT_NE(v, nullptr);
    std::memset(v, 0, 48);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].stride, 16);
}

// Checks how element types turn into GL attribute descriptions. Types 1 to 4 become that many
// floats, while 5 and 6 both become four unsigned bytes, the first normalised and the second not.
TEST_F(GLBatchTest, TheFormatGLTableFollowsTheElementTypes) {
    const int32_t types[] = {1, 2, 3, 4, 5, 6, 9, 2};
    const int32_t usages[] = {USAGE_TEXCOORD, USAGE_TEXCOORD, USAGE_POSITION, USAGE_NORMAL,
                              USAGE_COLOUR,   USAGE_COLOUR,   7,              USAGE_TEXCOORD};
    struct Expected {
        GLenum type;
        int components;
        bool normalised;
        int usageIndex;
    };
    // The usage index counts earlier elements of the same usage. Texture coordinates at positions
    // 0, 1 and 7 get 0, 1 and 2, and the colours at 4 and 5 get 0 and 1. Type 9 is described as
    // four floats.
    const Expected expected[] = {
        {GL_FLOAT, 1, false, 0},        {GL_FLOAT, 2, false, 1},         {GL_FLOAT, 3, false, 0},
        {GL_FLOAT, 4, false, 0},        {GL_UNSIGNED_BYTE, 4, true, 0},  {GL_UNSIGNED_BYTE, 4, false, 1},
        {GL_FLOAT, 4, false, 0},        {GL_FLOAT, 2, false, 2},
    };
    int32_t id = VertexFormat_Create(types, usages, 8);
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->glTable, nullptr);
    // Adds up to 56, one term per element in order. The zero is type 9, which gets a table entry
    // but takes no room in the vertex.
    EXPECT_EQ(f->stride, 4 + 8 + 12 + 16 + 4 + 4 + 0 + 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->glTable[i].glType, expected[i].type);
        EXPECT_EQ(f->glTable[i].components, expected[i].components);
        EXPECT_EQ(f->glTable[i].normalised, expected[i].normalised);
        EXPECT_EQ(f->glTable[i].usageIndex, expected[i].usageIndex);
    }
}

// Draws from a buffer object bypass the batch, so they are captured at once, without a flush.
TEST_F(GLBatchTest, VertexBuffersDrawFromTheirFirstVertex) {
    GLVertexBuffer vb;
    ASSERT_TRUE(GLVertexBuffer_Init(&vb, 24, 0, 0));
    EXPECT_TRUE(GLVertexBuffer_IsValid(&vb));
    std::vector<uint8_t> data(20 * 24, 0);
    GLVertexBuffer_Upload(&vb, data.data(), static_cast<int32_t>(data.size()));
    // The third argument is an offset in bytes. 10 * 24 = 240 divided by the stride of 24 gives
    // first vertex 10.
    GLVertexBuffer_Draw(PRIM_TRIANGLELIST, 3, 10 * 24, 24, nullptr, &vb);
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].first, 10);
    EXPECT_EQ(s_draws[0].count, 3);
    for (int count : {0, -5}) GLVertexBuffer_Draw(PRIM_TRIANGLELIST, count, 0, 24, nullptr, &vb);
    EXPECT_EQ(s_draws.size(), 1u);
    // The draw must leave no buffer bound, since a binding left behind would change how GL reads
    // later vertex pointers.
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0);
    GLVertexBuffer_Release(&vb);
    EXPECT_FALSE(GLVertexBuffer_IsValid(&vb));
    // Drawing from a released buffer must be ignored, so the capture list stays at one entry.
    GLVertexBuffer_Draw(PRIM_TRIANGLELIST, 3, 0, 24, nullptr, &vb);
    EXPECT_EQ(s_draws.size(), 1u);

    CaptureStdout capture;
    EXPECT_FALSE(GLVertexBuffer_Init(&vb, 0x1000777, 0, 0));
    EXPECT_EQ(capture.Finish(), "Invalid vertex format: 0x1000777\n");
}

// A clear can go through GL's own clear or through a drawn quad, selected by g_bIntelClear. Either
// way the caller's render states, state stack depth, world matrix and pending shader must come
// back unchanged.
TEST_F(GLBatchTest, BothClearsLeaveTheManagersStatesAsTheyWere) {
    for (bool drawing : {false, true}) {
        SCOPED_TRACE(drawing);
        g_bIntelClear = drawing;
        s_draws.clear();
        // Scaled by 2 and moved by (1, 2, 3), so it differs from the identity and a clear that
        // forgets to restore the matrix is noticed.
        static const float kWorld[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
        Graphics::SetMatrix(MATRIX_WORLD, kWorld);
        g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, 1);
        g_RenderStateManager.SetRenderState(RS_DEPTH_TEST, 1);
        g_RenderStateManager.SetRenderState(RS_CULL_MODE, 2);
        ShaderManager_SetPending(g_DefaultPrograms.textured[0]);
        // Comes before the states are recorded, so that nothing is still pending when the clear
        // starts.
        Graphics::FlushBatch();
        uint32_t before[kRenderStateCount];
        for (int i = 0; i < kRenderStateCount; ++i) before[i] = g_RenderStateManager.GetRenderState(i);
        // The depth is compared as well as the values, because a push without its pop could leave
        // the values right and the stack one deeper.
        int stack = g_RenderStateManager.StackCount();

        Graphics::Clear(0xFF2040A0u, 0, CLEAR_COLOUR | CLEAR_DEPTH, 0.0f);
        // The colour has red in its lowest byte: 0xFF2040A0 reads back as A0, 40, 20, with alpha
        // FF from the top byte.
        EXPECT_EQ(PixelAt(5, 5), (std::vector<uint8_t>{0xA0, 0x40, 0x20, 0xFF}));
        for (int i = 0; i < kRenderStateCount; ++i) EXPECT_EQ(g_RenderStateManager.GetRenderState(i), before[i]) << i;
        EXPECT_EQ(g_RenderStateManager.StackCount(), stack);
        float world[16];
        Graphics::GetMatrix(MATRIX_WORLD, world);
        EXPECT_EQ(std::memcmp(world, kWorld, sizeof world), 0);
        EXPECT_EQ(g_ShaderManager.pendingId, g_DefaultPrograms.textured[0]);
        // The drawn clear shows up as a strip of four vertices, while GL's own clear is no draw
        // call and leaves the list empty.
        if (drawing) {
            ASSERT_EQ(s_draws.size(), 1u);
            EXPECT_EQ(s_draws[0].mode, static_cast<GLenum>(GL_TRIANGLE_STRIP));
            EXPECT_EQ(s_draws[0].count, 4);
        } else {
            EXPECT_TRUE(s_draws.empty());
        }
        ShaderManager_SetPending(-1);
        Graphics::FlushBatch();
    }

    // The clear by drawing switches programs through the game's shader selection when one is
    // installed: the default programs, then the shader the selection held before. Unset, the device
    // draws with the default programs and puts its own pending program back.
    const ShaderSelectCalls savedCalls = g_ShaderSelectCalls;
    g_bIntelClear = true;
    const int32_t userProgram = g_DefaultPrograms.textured[0];
    ShaderManager_SetPending(userProgram);
    Graphics::FlushBatch();
    // With no selection functions installed the device has to switch programs itself, so the draw
    // must not use the pending one and the pending one must be back afterwards.
    g_ShaderSelectCalls = {};
    s_draws.clear();
    Graphics::Clear(0xFF2040A0u, 0, CLEAR_COLOUR, 0.0f);
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_NE(s_draws[0].program, static_cast<GLint>(ShaderManager_GetProgram(userProgram)->program));
    EXPECT_EQ(PixelAt(5, 5), (std::vector<uint8_t>{0xA0, 0x40, 0x20, 0xFF}));
    EXPECT_EQ(g_ShaderManager.pendingId, userProgram);
    EXPECT_EQ(g_ShaderManager.activeId, userProgram);

    // These are static because the lambdas below have no captures and so can reach them. The int
    // merely lends a distinct non-null address to stand for a shader.
    static int s_gameShader = 0;
    static std::vector<ShaderAsset*> s_selected;
    // A static keeps its contents when the test is repeated in one process, so it is emptied here.
    s_selected.clear();
    g_ShaderSelectCalls = {[] { return reinterpret_cast<ShaderAsset*>(&s_gameShader); },
                           [](ShaderAsset* shader) { s_selected.push_back(shader); }};
    Graphics::Clear(0xFF2040A0u, 0, CLEAR_COLOUR, 0.0f);
    // The order matters: null selects the default programs for the clear, then the shader reported
    // before the clear is selected again.
    EXPECT_EQ(s_selected, (std::vector<ShaderAsset*>{nullptr, reinterpret_cast<ShaderAsset*>(&s_gameShader)}));
    g_ShaderSelectCalls = savedCalls;
    ShaderManager_SetPending(-1);
    Graphics::FlushBatch();
}

// The depth value passed to a clear is given in the range -1 to 1 and must be mapped to the 0 to 1
// of the depth buffer, without touching the colour.
TEST_F(GLBatchTest, ADepthOnlyClearWritesTheMappedDepthAndNoColour) {
    // A framebuffer of the test's own with a depth attachment.
    GLuint fbo = 0, colour = 0, depthBuffer = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 16, 16);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Lays down a known colour first. The depth clear after it passes white, so a colour write by
    // mistake would be visible in the pixel.
    Graphics::Clear(0xFF112233u, 0, CLEAR_COLOUR, 0.0f);
    Graphics::Clear(0xFFFFFFFFu, 0, CLEAR_DEPTH, 0.5f);
    float depth = 0.0f;
    glReadPixels(4, 4, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // (0.5 + 1) / 2 = 0.75. The tolerance covers the rounding of a 24-bit depth buffer.
    EXPECT_NEAR(depth, 0.75f, 1e-3f);
    EXPECT_EQ(PixelAt(4, 4), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0xFF}));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depthBuffer);
}

// The batch binds its texture to a selectable stage, and values outside the usable range fall back
// to stage 0, as -1 and 9 show.
TEST_F(GLBatchTest, TheBatchTextureGoesOnTheBaseTextureStage) {
    GLTexture* t = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    ASSERT_NE(t, nullptr);
    struct Case {
        int32_t asked;
        int32_t stage;
    };
    const Case cases[] = {{2, 2}, {0, 0}, {-1, 0}, {9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // Emptied before each case, because the same texture may still be there from the case
        // before and would make the check pass without a bind.
        g_TextureStages.texture[c.stage] = nullptr;
        g_BaseTextureStage = c.asked;
        ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, t, 16, 3), nullptr);
        Graphics::FlushBatch();
        EXPECT_EQ(g_TextureStages.texture[c.stage], t);
    }
    g_BaseTextureStage = 0;
    // A state reset puts the stage back to 0.
    g_BaseTextureStage = 3;
    GR_D3D_ResetStates();
    EXPECT_EQ(g_BaseTextureStage, 0);

    // Freeing a texture that pending vertices use draws them first; the batch forgets it.
    s_draws.clear();
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, t, 16, 3), nullptr);
    // The GL name is saved now, since the texture object must not be read after it is freed.
    GLint name = t->texture;
    GLTexture::Free(t);
    // There is no flush in between, so this draw came from the free itself.
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_EQ(s_draws[0].texture, name);
    // A pointer left here would refer to a freed object, and a later texture at the same address
    // could be taken for the same one.
    EXPECT_EQ(g_Batch.texture, nullptr);
    EXPECT_EQ(g_Batch.type, -1);
}

// AllocTriangleList must give the same batches as AllocVertices with a triangle list. Each case
// makes a general request, possibly changes something, and then uses the shortcut; one draw means
// joined, two means split.
TEST_F(GLBatchTest, TheTriangleListShortcutJoinsAndSplitsWhereTheGeneralRequestDoes) {
    GLTexture* other = Graphics::AllocTexture(4, 4, 1, 0, GLFORMAT_RGBA8);
    ASSERT_NE(other, nullptr);
    const bool blendBefore = glIsEnabled(GL_BLEND) == GL_TRUE;
    // Where x lies in a vertex of each stride: {x, y, z, colour} or {u, v, colour, x, y, z}.
    auto xOffset = [](int32_t stride) { return stride == 16 ? 0 : 12; };
    auto putX = [&](uint8_t* vertices, int32_t stride, int i, float x) {
        std::memcpy(vertices + i * stride + xOffset(stride), &x, sizeof x);
    };
    auto xAt = [&](const CapturedDraw& d, int i) {
        float x = 0;
        // The captured stride picks both the vertex position and the offset of x: vertex 2 at
        // stride 24 has its x at byte 2 * 24 + 12 = 60.
        std::memcpy(&x, d.bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(d.stride) + xOffset(d.stride),
                    sizeof x);
        return x;
    };
    struct Case {
        const char* what;
        int firstType;
        GLTexture* texture; // of the shortcut's request
        int32_t stride;
        // A plain function pointer, so the lambdas in the table cannot capture; the blend state is
        // handed in as an argument instead.
        void (*between)(bool blendBefore);
        size_t draws;
    };
    const Case cases[] = {
        {"the same run", PRIM_TRIANGLELIST, nullptr, 24, nullptr, 1},
        {"another texture", PRIM_TRIANGLELIST, other, 24, nullptr, 2},
        {"another stride", PRIM_TRIANGLELIST, nullptr, 16, nullptr, 2},
        {"another type", PRIM_POINTLIST, nullptr, 24, nullptr, 2},
        {"a render-state change",
         PRIM_TRIANGLELIST,
         nullptr,
         24,
         [](bool blend) { g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, blend ? 0 : 1); },
         2},
        {"a program change",
         PRIM_TRIANGLELIST,
         nullptr,
         24,
         [](bool) { ShaderManager_SetPending(g_DefaultPrograms.textured[0]); },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_draws.clear();
        auto* first = static_cast<uint8_t*>(Graphics::AllocVertices(c.firstType, nullptr, 24, 6));
        ASSERT_NE(first, nullptr);
        std::memset(first, 0, 6 * 24);
        for (int i = 0; i < 6; ++i) putX(first, 24, i, float(i));
        if (c.between != nullptr) c.between(blendBefore);
        auto* second = static_cast<uint8_t*>(Graphics::AllocTriangleList(c.texture, c.stride, 6));
        ASSERT_NE(second, nullptr);
        std::memset(second, 0, size_t(6 * c.stride));
        for (int i = 0; i < 6; ++i) putX(second, c.stride, i, 100.0f + float(i));
        Graphics::FlushBatch();
        // The program and blend changes are undone before the results are checked, so a failed
        // count does not carry them into other tests and the next case starts from the same state.
        ShaderManager_SetPending(-1);
        g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, blendBefore ? 1 : 0);
        Graphics::FlushBatch();
        ASSERT_EQ(s_draws.size(), c.draws);
        const CapturedDraw& last = s_draws.back();
        EXPECT_EQ(last.mode, static_cast<GLenum>(GL_TRIANGLES));
        EXPECT_EQ(last.stride, c.stride);
        EXPECT_EQ(last.count, c.draws == 1 ? 12 : 6);
        // In a joined draw the first six vertices belong to the general request, so the shortcut's
        // begin at 6; in a split draw they begin the last draw. Either way x must run from 100 to
        // 105.
        const int at = last.first + (c.draws == 1 ? 6 : 0);
        EXPECT_EQ(xAt(last, at), 100.0f);
        EXPECT_EQ(xAt(last, at + 5), 105.0f);
    }

    // A batch without room for the request: what is collected draws first.
    s_draws.clear();
    // Made before the capacity is read, because the test starts from an empty buffer.
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 6), nullptr);
    const int32_t room = g_Batch.capacityVertices - 3;
    // Fills the batch to five below the limit. With a capacity of 100, room is 97, this asks for
    // 86, and 6 + 86 = 92 are held; six more would make 98, one too many, so the shortcut has to
    // flush first.
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, room - 6 - 5), nullptr);
    ASSERT_EQ(g_Batch.count, room - 5);
    ASSERT_NE(Graphics::AllocTriangleList(nullptr, 24, 6), nullptr);
    Graphics::FlushBatch();
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].count, room - 5);
    EXPECT_EQ(s_draws[1].count, 6);
    GLTexture::Free(other);
}

} // namespace glbatch_test
