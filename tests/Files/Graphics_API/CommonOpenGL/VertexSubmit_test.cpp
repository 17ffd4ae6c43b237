// Script vertex buffers drawn on the renderer: vertex_submit's pieces through the batch, the frozen
// buffer's draw from its GPU buffer, and the submit checks; draws are captured (GLDrawCapture.h).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Value/RValue.h"
#include "Files/Function/Function_VertexBuffer.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"
#include "GLDrawCapture.h"
#include "GraphicsFixture.h"

namespace {

// A reference to the shared capture list, not a copy, so clearing it here empties the list that
// the draws are recorded in.
std::vector<CapturedDraw>& s_draws = CapturedDraws();

RValue Call(const char* name, std::vector<RValue> args) {
    return CallRegistered(Function_VertexBuffer_Register, "vertex_begin", name, std::move(args));
}

std::string ErrorOf(const char* name, std::vector<RValue> args) {
    // An empty string means the call raised no error, which lets the tables below expect "" for
    // calls that must succeed. The result is destroyed only when the call returns.
    return CaptureScriptError([&] {
               RValue r = Call(name, args);
               RValue_Destroy(&r);
           })
        .value_or("");
}

RValue VB(int32_t index) {
    return Ref(REFTYPE_VERTEX_BUFFER, index);
}

class VertexSubmitTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(16, 16));
        // The framebuffer is bound directly through GL, so the target's size and orientation are
        // filled in by hand to go with it.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.width = g_GLTarget.height = 16;
        g_GLTarget.orientation = -1;
        Graphics::SetViewport(0, 0, 16, 16);
        // Anything still waiting in the batch goes out now, before the capture list is cleared, so
        // it cannot turn up among a test's own draws.
        Graphics::FlushBatch();
        // Position (float3), colour, texture coordinate: 24 bytes, a layout the default programs draw.
        const int32_t types[] = {VERTEX_FLOAT3, VERTEX_COLOUR, VERTEX_FLOAT2};
        // Usages pair with the types by index: the float3 is the position, and so on.
        const int32_t usages[] = {USAGE_POSITION, USAGE_COLOUR, USAGE_TEXCOORD};
        m_format = VertexFormat_Create(types, usages, 3);
        s_draws.clear();
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            VertexBuffer_FreeAll();
            VertexFormat_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        // The batch's memory does not depend on the GL context, so it is freed outside the check
        // above. Resetting the whole state then leaves no pointer to the freed block for the next
        // test.
        MemoryManager::Free(g_Batch.buffer);
        g_Batch = BatchState{};
        s_draws.clear();
        GraphicsTest::TearDown();
    }

    // A closed buffer of n vertices of the test's format, vertex i with x = i.
    int32_t Filled(int32_t n) {
        // The 24 is the byte size of one vertex in m_format; the widening to 64 bits comes before
        // the multiplication.
        const int32_t index = VertexBuffer_Create(int64_t(n) * 24);
        VertexBuffer* vb = VertexBuffer_Get(index);
        for (int32_t i = 0; i < n; ++i) {
            const float x = float(i);
            // Only x is written. It names the vertex, so a captured draw shows which one it
            // started from; a float holds whole numbers of this size exactly.
            std::memcpy(vb->data + int64_t(i) * 24, &x, 4);
        }
        // These fields are set directly instead of going through vertex_begin and vertex_end. They
        // have to agree with each other: three elements make up the format, and the write position
        // is the count times 24.
        vb->formatId = m_format;
        vb->writePosition = uint32_t(n) * 24;
        vb->vertexCount = uint32_t(n);
        vb->elementsPerVertex = 3;
        return index;
    }

    std::vector<int32_t> DrawCounts() {
        std::vector<int32_t> counts;
        for (const CapturedDraw& d : s_draws) counts.push_back(d.count);
        return counts;
    }

    int32_t m_format = 0;
};

TEST_F(VertexSubmitTest, LargeListsDrawInBatchSizedPiecesAndLargeStripsNotAtAll) {
    const int32_t b = Filled(20000);
    Call("vertex_submit", {VB(b), Real(PRIM_TRIANGLELIST), Real(-1)});
    Graphics::FlushBatch();
    // 16383 is 3 x 5461, so the first piece ends on a whole triangle and the next can start
    // afresh. The other 3617 follow, including the two vertices left over because 20000 is not a
    // multiple of 3.
    EXPECT_EQ(DrawCounts(), (std::vector<int32_t>{16383, 3617}));
    ASSERT_EQ(s_draws.size(), 2u);
    // The second piece starts where the first ended.
    EXPECT_EQ(s_draws[1].Vertex<float>(s_draws[1].first), 16383.0f);

    s_draws.clear();
    // Too long a strip is reported on standard output and not as a script error, so the text is
    // caught here. A strip cannot be cut like a list, since the triangles spanning the cut would
    // be lost.
    CaptureStdout out;
    Call("vertex_submit", {VB(b), Real(PRIM_TRIANGLESTRIP), Real(-1)});
    Graphics::FlushBatch();
    EXPECT_EQ(out.Finish(), "vertex_submit()::size exceeds maximum allowable size\n");
    EXPECT_TRUE(s_draws.empty());
}

TEST_F(VertexSubmitTest, ARangeIsHeldToTheVerticesThere) {
    const int32_t b = Filled(50);
    // The range asks for 100 vertices from number 10, but the buffer has 50, so 50 - 10 = 40 are
    // drawn.
    Call("vertex_submit_ext", {VB(b), Real(PRIM_POINTLIST), Real(-1), Real(10), Real(100)});
    Graphics::FlushBatch();
    ASSERT_EQ(DrawCounts(), std::vector<int32_t>{40});
    EXPECT_EQ(s_draws[0].Vertex<float>(s_draws[0].first), 10.0f);
    s_draws.clear();
    // A negative offset is an error, while one past the end passes silently. The list was cleared
    // just before, so the check for no draws at the end covers both calls.
    EXPECT_EQ(ErrorOf("vertex_submit_ext", {VB(b), Real(PRIM_POINTLIST), Real(-1), Real(-1), Real(5)}),
              "vertex_submit_ext: offset cannot be a negative number!");
    // A first vertex past the end draws nothing.
    Call("vertex_submit_ext", {VB(b), Real(PRIM_POINTLIST), Real(-1), Real(50), Real(5)});
    Graphics::FlushBatch();
    EXPECT_TRUE(s_draws.empty());
}

TEST_F(VertexSubmitTest, SubmitsRefuseWhatCannotBeDrawn) {
    const int32_t frozen = Filled(3);
    ASSERT_EQ(VertexBuffer_Freeze(VertexBuffer_Get(frozen)), 0);
    // Left as created, with no format set and no vertex_end, which is what the two "Must finish"
    // rows rely on.
    const int32_t unended = VertexBuffer_Create(256);
    const int32_t drawn = Filled(3);
    struct Case {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // A triangle fan is refused for the frozen buffer in the first row but accepted for the
    // unfrozen one in the last, so the check depends on the kind of buffer as well as on the
    // primitive.
    const Case cases[] = {
        {"vertex_submit",
         {VB(frozen), Real(PRIM_TRIANGLEFAN), Real(-1)},
         "vertex_submit: Primitive type error."},
        {"vertex_submit", {VB(drawn), Real(7), Real(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_submit", {VB(drawn), Real(0), Real(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_submit",
         {VB(unended), Real(PRIM_TRIANGLELIST), Real(-1)},
         "vertex_submit: Must finish with vertex_end() before submitting."},
        {"vertex_submit",
         {VB(77), Real(PRIM_TRIANGLELIST), Real(-1)},
         "vertex_submit: Illegal vertex buffer specified."},
        {"vertex_submit", {VB(drawn), Real(PRIM_TRIANGLELIST)}, "vertex_submit: Illegal argument count"},
        {"vertex_submit_ext",
         {VB(unended), Real(PRIM_TRIANGLELIST), Real(-1), Real(0), Real(1)},
         "vertex_submit_ext: Must finish with vertex_end() before submitting."},
        {"vertex_submit",
         {VB(drawn), Real(PRIM_TRIANGLELIST), Real(123456789)},
         "vertex_submit: trying to use a texture that does not exist"},
        // A pointer the texture table does not know is never followed.
        {"vertex_submit",
         {VB(drawn), Real(PRIM_TRIANGLELIST), OfKind(VALUE_PTR, int64_t(0x7F0000001000))},
         "vertex_submit: trying to use a texture that does not exist"},
        // The valid edges.
        {"vertex_submit", {VB(frozen), Real(PRIM_TRIANGLESTRIP), Real(-1)}, ""},
        {"vertex_submit", {VB(drawn), Real(PRIM_TRIANGLEFAN), Real(-1)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ErrorOf(c.name, c.args), c.error);
    }
}

TEST_F(VertexSubmitTest, AFormatWithoutElementsIsNoFormatToDrawIn) {
    const int32_t b = Filled(3);
    // Ending at once, with nothing added, gives a format that has an id but no elements.
    ASSERT_TRUE(VertexFormat_Begin());
    const int32_t empty = VertexFormat_End();
    // The rest of the buffer stays valid, so the format alone can be the cause of the refusals
    // below. The failed freeze must also leave the buffer unfrozen.
    VertexBuffer_Get(b)->formatId = empty;
    EXPECT_EQ(ErrorOf("vertex_submit", {VB(b), Real(PRIM_TRIANGLELIST), Real(-1)}),
              "vertex_submit: vertex format invalid");
    EXPECT_EQ(VertexBuffer_Freeze(VertexBuffer_Get(b)), -1);
    EXPECT_FALSE(VertexBuffer_Get(b)->frozen);
}

TEST_F(VertexSubmitTest, AFrozenBufferDrawsFromItsGPUBufferAndKeepsItsSize) {
    const int32_t b = Filled(12);
    const double size = TakeReal(Call("vertex_get_buffer_size", {VB(b)}));
    Call("vertex_begin", {VB(b), Ref(REFTYPE_VERTEX_FORMAT, m_format)});
    // The buffer was opened again by vertex_begin, so freezing has to wait until vertex_end.
    EXPECT_EQ(ErrorOf("vertex_freeze", {VB(b)}), "vertex_freeze: must end the vertex builder first");
    Call("vertex_end", {VB(b)});
    // vertex_begin started the buffer again; give it back its vertices.
    VertexBuffer_Get(b)->writePosition = 12 * 24;
    VertexBuffer_Get(b)->vertexCount = 12;
    EXPECT_EQ(TakeReal(Call("vertex_freeze", {VB(b)})), 0.0);
    const VertexBuffer* vb = VertexBuffer_Get(b);
    EXPECT_TRUE(vb->frozen);
    // Freezing gives up the client copy, so from here on the size has to be reported without it
    // and the draw has to read the GPU buffer.
    EXPECT_EQ(vb->data, nullptr);
    EXPECT_TRUE(GLVertexBuffer_IsValid(vb->gpuBuffer));
    EXPECT_EQ(TakeReal(Call("vertex_get_buffer_size", {VB(b)})), size);
    EXPECT_EQ(ErrorOf("vertex_freeze", {VB(b)}), "vertex_freeze: Illegal vertex buffer specified.");

    // Vertices waiting in the batch draw first.
    void* v = Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 3);
    ASSERT_NE(v, nullptr);
    std::memset(v, 0, 72);
    Call("vertex_submit_ext", {VB(b), Real(PRIM_TRIANGLELIST), Real(-1), Real(3), Real(6)});
    // No flush is called after the submit: the frozen draw has to send out the waiting vertices
    // itself, or the drawing order would be wrong.
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_EQ(s_draws[0].count, 3);
    EXPECT_EQ(s_draws[1].mode, GLenum(GL_TRIANGLES));
    // The range is passed on as given, since 3 + 6 = 9 lies within the 12 vertices.
    EXPECT_EQ(s_draws[1].first, 3);
    EXPECT_EQ(s_draws[1].count, 6);
    EXPECT_TRUE(s_draws[1].bytes.empty()); // drawn from the GPU buffer, not client memory
}

TEST_F(VertexSubmitTest, ATextureIsALoadedIndexOrAKnownPageEntry) {
    const uint32_t pixels[16] = {};
    const int32_t page = GR_Texture_CreateFromPixels(4, 4, pixels, sizeof pixels, 6, 0);
    ASSERT_GE(page, 0);
    const GLint native = GLint(GR_Texture_GetEntry(page)->native->texture);
    uint8_t entry[22] = {};
    const int16_t fields[11] = {1, 2, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(page)};
    for (int i = 0; i < 11; ++i) {
        // Each field is stored low byte first, so field i fills bytes 2i and 2i + 1, and the page
        // index ends up in bytes 20 and 21.
        entry[2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
        entry[2 * i + 1] = static_cast<uint8_t>((fields[i] >> 8) & 0xFF);
    }
    const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(entry));
    // Registering makes this address one the submit accepts as a texture. The entry is a local
    // array, so it has to be unregistered before the function ends.
    GR_Texture_RegisterPageEntry(entry);
    const int32_t b = Filled(3);
    // The page index and the pointer to its entry are two names for one texture, so both draws
    // must bind the same GL texture.
    for (const RValue& texture : {Real(page), OfKind(VALUE_PTR, address)}) {
        s_draws.clear();
        EXPECT_EQ(ErrorOf("vertex_submit", {VB(b), Real(PRIM_TRIANGLELIST), texture}), "");
        Graphics::FlushBatch();
        ASSERT_EQ(s_draws.size(), 1u);
        EXPECT_EQ(s_draws[0].texture, native);
    }
    // The array itself is still there and unchanged, so the refusal that follows comes from the
    // table having forgotten the address, not from the bytes.
    GR_Texture_UnregisterPageEntry(entry);
    // Once forgotten the entry names nothing, nor does a free slot.
    for (const RValue& texture : {OfKind(VALUE_PTR, address), Real(page + 1)}) {
        s_draws.clear();
        EXPECT_EQ(ErrorOf("vertex_submit", {VB(b), Real(PRIM_TRIANGLELIST), texture}),
                  "vertex_submit: trying to use a texture that does not exist");
        Graphics::FlushBatch();
        EXPECT_TRUE(s_draws.empty());
    }
    GR_Texture_Free(page);
}

} // namespace
