// Render targets and read-back on a real context: the target stack with its attachments, the
// viewport and scissor flip, and the copies between GL and memory (back buffer, surfaces, textures,
// depth textures).
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLCallSeam.h"
#include "GraphicsFixture.h"
#include "Platform/MemoryManager.h"
#include "support/PngWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v low byte first and grows the block when it ends too early, so a header can be written
// field by field into an empty vector. 0x20574152 becomes the bytes 52 41 57 20.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// w x h RGBA pixels whose bytes all differ from their neighbours': (x, y) holds x, y, x + y, 255.
Bytes Pattern(int w, int h) {
    // The factors keep the values apart without wrapping at the sizes used here: in a 16 x 16
    // pattern the largest are 15 * 9 = 135 and 15 * 13 = 195. Pixel (4, 4) holds 36, 52, 8, 255.
    Bytes b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.insert(b.end(), {uint8_t(x * 9), uint8_t(y * 13), uint8_t(x + y), 255});
    return b;
}

// The w x h rectangle at (x, y) of a pattern of the given width.
Bytes Rect(const Bytes& pixels, int width, int x, int y, int w, int h) {
    Bytes out;
    for (int row = y; row < y + h; ++row) {
        // Byte offset of the row's first pixel. For the 8 x 8 part at (4, 4) of a 16 wide pattern
        // the first row starts at (4 * 16 + 4) * 4 = 272 and gives 32 bytes. The rectangle must
        // lie inside the pattern, as nothing is clamped.
        const size_t at = (size_t(row) * width + x) * 4;
        out.insert(out.end(), pixels.begin() + long(at), pixels.begin() + long(at + size_t(w) * 4));
    }
    return out;
}

// Takes a memory-manager buffer of n bytes over (null stays empty).
Bytes Take(uint8_t* p, size_t n) {
    // n has to match what the read allocated, w * h * 4 for RGBA8, because that many bytes are
    // copied before the buffer is released.
    if (p == nullptr) return {};
    Bytes out(p, p + n);
    QX_FREE(p);
    return out;
}

GLint Binding() {
    // Starts at -1 so that a query that writes nothing cannot pass for the back buffer, which is
    // 0.
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

// What the bound framebuffer has at an attachment point: (type, name).
std::pair<GLint, GLint> AttachedAt(GLenum point) {
    GLint type = GL_NONE, name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    // The name is asked for only when something is attached, so an empty point compares as
    // (GL_NONE, 0).
    if (type != GL_NONE)
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &name);
    return {type, name};
}

// Fixture for tests that push targets. It gives the window a known size, collects the textures a
// test makes, and unwinds the target stack before freeing them, so that no surface is freed while
// it is still the current target.
class GLTargetTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // The base fixture may have skipped or failed, and then there is no device to start.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        // Tests compute from these numbers: the size restored for the back buffer, and the scissor
        // flip that counts from the lower edge of 480 rows.
        g_WindowControl.deviceWidth = 640;
        g_WindowControl.deviceHeight = 480;
        // Pending state is applied before the seam is reset, so the GL calls it causes are not
        // among those a test looks at.
        g_RenderStateManager.ApplyDirty();
        GLCallSeam::Reset();
    }
    void TearDown() override {
        // After a skipped SetUp there may be no context, and popping and freeing both make GL
        // calls.
        if (m_gl && m_gl->Current()) {
            while (Graphics::PopRenderTarget()) {
            }
            for (GLTexture* t : m_textures) GLTexture::Free(t);
        }
        // The stack is global, so the next test would otherwise start from whatever this one left
        // in it.
        g_GLTargetStack = GLTargetStack();
        GLCallSeam::Reset();
        GraphicsTest::TearDown();
    }
    GLTexture* Keep(GLTexture* t) {
        if (t != nullptr) m_textures.push_back(t);
        return t;
    }
    GLTexture* Surface(int w, int h) {
        return Keep(Graphics::AllocTexture(w, h, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8));
    }
    GLTexture* Depth(int w, int h) {
        return Keep(Graphics::AllocTexture(w, h, 1, GLALLOC_DEPTH, GLFORMAT_RGBA8));
    }
    GLTexture* FromPixels(int w, int h, const Bytes& rgba) {
        return Keep(Graphics::CreateTextureFromPixels(rgba.data(), uint32_t(rgba.size()), w, h, nullptr,
                                                      GLFORMAT_RGBA8, 0));
    }
    GLTexture* FromData(const Bytes& data) {
        // The record takes the memory over, so it gets its own copy from the memory manager and
        // not the vector's storage.
        auto* copy = static_cast<uint8_t*>(QX_MALLOC(data.size()));
        std::memcpy(copy, data.data(), data.size());
        return Keep(Graphics::CreateTextureFromImageData(copy, data.size(), nullptr, GLFORMAT_RGBA8, true));
    }
    // A push takes two steps: the hook opens a stack entry and the bind puts the surface at colour
    // attachment 0 of it. The order matters, as the bind works on the entry just opened. Null
    // depth leaves the surface with its own depth/stencil buffer.
    static bool Push(GLTexture* surface, GLTexture* depth = nullptr) {
        return GLFramebuffer_SetTargetHook() != nullptr && GLFramebuffer_BindTarget(0, surface, depth);
    }
    // The whole level 0 of a texture as RGBA8.
    static Bytes Texels(GLTexture* t) {
        Bytes out(size_t(t->width) * t->height * 4);
        glBindTexture(GL_TEXTURE_2D, GLuint(t->texture));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        // The bind above went straight to GL, past the stage cache. Marking the stage makes the
        // next SetTexture bind again instead of trusting a stale entry.
        g_TextureStages.disturbed[g_TextureStages.current] = true;
        return out;
    }
    static void ClearDepth(float value) {
        // glClear obeys both the scissor and the depth mask, so either could leave part of the
        // buffer uncleared. The scissor test is switched on again afterwards whatever it was
        // before.
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearDepth(value);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
    }

    std::vector<GLTexture*> m_textures;
};

// Two targets of different sizes are stacked so that a pop that kept the upper one's size or
// framebuffer would show. Orientation is -1 on a surface and 1 on the back buffer.
TEST_F(GLTargetTest, PoppingReturnsToTheTargetBelowWithItsSizeThenToTheBackBuffer) {
    GLTexture* a = Surface(32, 16);
    GLTexture* b = Surface(8, 8);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    ASSERT_TRUE(Push(a));
    ASSERT_TRUE(Push(b));
    EXPECT_EQ(Binding(), b->framebuffer);
    EXPECT_EQ(GLFramebuffer_GetTargetFormat(), GLFORMAT_RGBA8);

    ASSERT_TRUE(Graphics::PopRenderTarget());
    EXPECT_EQ(Binding(), a->framebuffer);
    EXPECT_EQ(g_GLTarget.framebuffer, a->framebuffer);
    EXPECT_EQ(g_GLTarget.width, 32);
    EXPECT_EQ(g_GLTarget.height, 16);
    EXPECT_EQ(GLFramebuffer_GetOrientation(), -1);

    ASSERT_TRUE(Graphics::PopRenderTarget());
    EXPECT_EQ(Binding(), 0);
    EXPECT_EQ(g_GLTarget.framebuffer, 0);
    EXPECT_EQ(g_GLTarget.width, 640);
    EXPECT_EQ(g_GLTarget.height, 480);
    EXPECT_EQ(GLFramebuffer_GetOrientation(), 1);
    // A pop with nothing pushed reports false and changes nothing, which is what ends the loop in
    // TearDown.
    EXPECT_FALSE(Graphics::PopRenderTarget());
    EXPECT_EQ(GLFramebuffer_GetOrientation(), 1);
}

TEST_F(GLTargetTest, TheHundredAndFirstPushGivesNull) {
    for (int i = 0; i < kTargetStackSize; ++i) {
        ASSERT_NE(GLFramebuffer_SetTargetHook(), nullptr) << i;
    }
    EXPECT_EQ(GLFramebuffer_SetTargetHook(), nullptr);
    // top is the index of the current entry, so a full stack has it at size - 1. The refused push
    // must not move it, or the pops below would not come out at exactly kTargetStackSize.
    EXPECT_EQ(g_GLTargetStack.top, kTargetStackSize - 1);
    for (int i = 0; i < kTargetStackSize; ++i) {
        ASSERT_TRUE(Graphics::PopRenderTarget()) << i;
    }
    EXPECT_FALSE(Graphics::PopRenderTarget());
}

TEST_F(GLTargetTest, AFurtherColourAttachmentJoinsTheDrawBuffersUntilThePop) {
    GLTexture* surface = Surface(16, 16);
    GLTexture* extra = Surface(16, 16);
    ASSERT_TRUE(surface != nullptr && extra != nullptr);
    ASSERT_TRUE(Push(surface));
    ASSERT_TRUE(GLFramebuffer_BindTarget(2, extra, nullptr));
    const auto drawBuffers = GLCallSeam::Arguments("glDrawBuffers");
    ASSERT_FALSE(drawBuffers.empty());
    // Only the last call counts, since the list is sent again as attachments change. It names the
    // occupied points, so the empty point 1 does not appear between 0 and 2.
    EXPECT_EQ(drawBuffers.back(), (std::vector<long long>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT2}));
    EXPECT_EQ(AttachedAt(GL_COLOR_ATTACHMENT2), std::make_pair(GLint(GL_TEXTURE), GLint(extra->texture)));

    GLint most = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &most);
    // The accepted indices run from 0 to the smaller of the driver's maximum and 4, less one. With
    // a driver maximum of 8 the limit is 4: index 4 and -1 are refused, 3 is taken.
    const int32_t limit = most < 4 ? most : 4;
    EXPECT_FALSE(GLFramebuffer_BindTarget(limit, extra, nullptr));
    EXPECT_FALSE(GLFramebuffer_BindTarget(-1, extra, nullptr));
    EXPECT_TRUE(GLFramebuffer_BindTarget(limit - 1, extra, nullptr));

    // The pop leaves the surface's framebuffer as it was made: attachment 0 alone.
    ASSERT_TRUE(Graphics::PopRenderTarget());
    // The pop went back to the back buffer, so the surface's framebuffer is bound by hand to look
    // at its attachments.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(surface->framebuffer));
    EXPECT_EQ(AttachedAt(GL_COLOR_ATTACHMENT2).first, GL_NONE);
    EXPECT_EQ(AttachedAt(GL_COLOR_ATTACHMENT0 + GLenum(limit - 1)).first, GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GLTargetTest, ScissorIsFlippedOnTheBackBufferOnly) {
    GLTexture* surface = Surface(128, 64);
    ASSERT_NE(surface, nullptr);
    struct Case {
        bool onSurface;
        std::vector<long long> sent;
    };
    // GL counts rows from the bottom: a box 50 high at the top of 480 rows starts at 480 - (0 +
    // 50) = 430. On the surface y stays 0. The back buffer case comes first because the push of
    // the second stays in force until TearDown.
    for (const Case& c : {Case{false, {0, 430, 100, 50}}, Case{true, {0, 0, 100, 50}}}) {
        if (c.onSurface) {
            ASSERT_TRUE(Push(surface));
        }
        GLCallSeam::Reset();
        Graphics::SetScissor(0, 0, 100, 50);
        const auto calls = GLCallSeam::Arguments("glScissor");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.sent) << c.onSurface;
        // The target keeps the rectangle as the caller gave it, in both cases, and only the values
        // sent to GL are flipped.
        EXPECT_EQ(std::vector<int32_t>(g_GLTarget.scissor, g_GLTarget.scissor + 4),
                  (std::vector<int32_t>{0, 0, 100, 50}));
    }
}

TEST_F(GLTargetTest, ABackBufferReadGivesTheUpperRowFirst) {
    // This test reads real pixels, so the 640 x 480 of SetUp will not do: the flip has to count
    // from the height the window really has.
    g_WindowControl.deviceWidth = g_WindowControl.deviceHeight = 64; // the test window's size
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 64, 64);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 63, 64, 1); // GL's top row
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    int32_t kind = -1;
    // The upper left column, two pixels high: red from GL row 63 first, then blue from row 62, 4
    // bytes each. Without the flip both would be blue.
    Bytes rows = Take(Graphics::ReadBackBufferRect(0, 0, 1, 2, &kind), 8);
    EXPECT_EQ(kind, GLFORMAT_RGBA8);
    EXPECT_EQ(rows, (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    // Columns 63 and 64 are asked for and the last one is 63, so the read is refused as a whole,
    // not clipped.
    EXPECT_EQ(Graphics::ReadBackBufferRect(63, 0, 2, 1, &kind), nullptr);
}

TEST_F(GLTargetTest, ADepthReadGivesEveryValueMappedToMinusOneToOneAndKeepsTheAttachments) {
    GLTexture* surface = Surface(64, 32);
    GLTexture* depth = Depth(64, 32);
    ASSERT_TRUE(surface != nullptr && depth != nullptr);
    ASSERT_NE(depth->texture, -1);
    ASSERT_TRUE(Push(surface, depth));
    EXPECT_EQ(g_GLTarget.depthTexture, depth->texture);
    // The clear goes through the attached depth texture. GL stores 0 to 1 and the read maps it to
    // 2 * d - 1, so 1 stays 1.
    ClearDepth(1.0f);
    ASSERT_TRUE(Graphics::PopRenderTarget());
    // Pushing without the depth texture brings the surface's renderbuffer back, so reading the
    // texture now has to attach it for a while and then restore what was there.
    ASSERT_TRUE(Push(surface)); // its own depth/stencil again
    const auto depthBefore = AttachedAt(GL_DEPTH_ATTACHMENT);
    const auto stencilBefore = AttachedAt(GL_STENCIL_ATTACHMENT);
    ASSERT_EQ(depthBefore.first, GL_RENDERBUFFER);

    float* values = GLTexture_ReadPixels(depth);
    ASSERT_NE(values, nullptr);
    std::vector<float> read(values, values + 64 * 32);
    QX_FREE(values);
    EXPECT_EQ(read.size(), 2048u);
    for (float v : read) {
        ASSERT_FLOAT_EQ(v, 1.0f);
    }
    EXPECT_EQ(AttachedAt(GL_DEPTH_ATTACHMENT), depthBefore);
    EXPECT_EQ(AttachedAt(GL_STENCIL_ATTACHMENT), stencilBefore);

    // What WriteAll stores reads back.
    std::vector<float> written(64 * 32);
    // A ramp from -0.9 to just under 0.9, which stays clear of both ends of the range. One row of
    // 64 texels is about 0.056 apart from the next, far more than the tolerance, so swapped or
    // flipped rows would fail.
    for (size_t i = 0; i < written.size(); ++i) written[i] = -0.9f + 1.8f * float(i) / float(written.size());
    ASSERT_TRUE(GLTexture_WriteAll(written.data(), depth));
    values = GLTexture_ReadPixels(depth);
    ASSERT_NE(values, nullptr);
    for (size_t i = 0; i < written.size(); ++i) {
        ASSERT_NEAR(values[i], written[i], 1e-3) << i;
    }
    QX_FREE(values);
    EXPECT_EQ(AttachedAt(GL_DEPTH_ATTACHMENT), depthBefore);

    // A colour texture has no depth to read.
    EXPECT_EQ(GLTexture_ReadPixels(surface), nullptr);
}

// Nothing is pushed here, so there is no surface framebuffer to borrow for the depth texture. The
// binding has to be 0 again once the read is done.
TEST_F(GLTargetTest, ADepthReadOnTheBackBufferUsesAFramebufferOfItsOwn) {
    GLTexture* depth = Depth(16, 8);
    ASSERT_NE(depth, nullptr);
    std::vector<float> written(16 * 8, -0.5f);
    ASSERT_TRUE(GLTexture_WriteAll(written.data(), depth));
    float* values = GLTexture_ReadPixels(depth);
    ASSERT_NE(values, nullptr);
    for (int i = 0; i < 16 * 8; ++i) {
        EXPECT_NEAR(values[i], -0.5f, 1e-3);
    }
    QX_FREE(values);
    EXPECT_EQ(Binding(), 0);
}

TEST_F(GLTargetTest, WriteRegionWritesOnlyThePartInsideTheTexture) {
    struct Case {
        int x, y;
        int fromX, fromY, toX, toY, w, h; // block part (fromX, fromY) lands at (toX, toY), w x h of it
        bool written;
    };
    // The overlap follows from the position. At (-5, -5) the block covers -5 to 4, so its column 5
    // lands on column 0 and 5 columns fit. At (3, 4) there is room for 8 - 3 = 5 columns and 8 - 4
    // = 4 rows.
    const Case cases[] = {
        {-5, -5, 5, 5, 0, 0, 5, 5, true},  // the lower-right 5 x 5 at the origin
        {3, 4, 0, 0, 3, 4, 5, 4, true},    // the upper-left 5 x 4 up to the far edges
        {1, 1, 0, 0, 1, 1, 7, 7, true},    // inside but for the far edges
        {8, 0, 0, 0, 0, 0, 0, 0, false},   // wholly right of it
        {-10, 2, 0, 0, 0, 0, 0, 0, false}, // wholly left of it
    };
    const Bytes block = Pattern(10, 10);
    for (const Case& c : cases) {
        // A fresh zeroed texture for each case, so texels outside the written part must read back
        // as 0.
        GLTexture* t = FromPixels(8, 8, Bytes(8 * 8 * 4, 0));
        ASSERT_NE(t, nullptr);
        Graphics::SetTexture(0, t);
        EXPECT_EQ(GLTexture_WriteRegion(block.data(), t, c.x, c.y, 10, 10), c.written) << c.x << "," << c.y;
        Bytes expected(8 * 8 * 4, 0);
        // For the refused cases h is 0, so the expected texture stays all zero and a stray write
        // would show.
        for (int row = 0; row < c.h; ++row)
            std::memcpy(&expected[(size_t(c.toY + row) * 8 + c.toX) * 4],
                        &block[(size_t(c.fromY + row) * 10 + c.fromX) * 4], size_t(c.w) * 4);
        EXPECT_EQ(Texels(t), expected) << c.x << "," << c.y;
    }
}

TEST_F(GLTargetTest, CopyTextureToSurfaceShowsTheRectangleAndPutsTheStateBack) {
    const Bytes pattern = Pattern(16, 16);
    GLTexture* source = FromPixels(16, 16, pattern);
    GLTexture* surface = Surface(32, 32);
    ASSERT_TRUE(source != nullptr && surface != nullptr);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity); // as the device's start sets it
    Graphics::SetTexture(0, source);
    // An unusual viewport, so that a copy that put back a default one instead of the caller's
    // would be noticed.
    Graphics::SetViewport(1, 2, 30, 20);
    float before[3][16];
    for (int m = 0; m < 3; ++m) Graphics::GetMatrix(m, before[m]);
    GLint viewportBefore[4];
    glGetIntegerv(GL_VIEWPORT, viewportBefore);

    Graphics::CopyTextureToSurface(surface, 10, 10, source, 4, 4, 8, 8);

    // The read covers just the destination rectangle and must give the source part from (4, 4) in
    // the same row order, so neither the draw nor the read may turn it over.
    Bytes shown = Take(Graphics::ReadSurfaceRect(surface, 10, 10, 8, 8), 8 * 8 * 4);
    EXPECT_EQ(shown, Rect(pattern, 16, 4, 4, 8, 8));
    Bytes outside = Take(Graphics::ReadSurfaceRect(surface, 0, 0, 1, 1), 4);
    EXPECT_EQ(outside, (Bytes{0, 0, 0, 0}));
    for (int m = 0; m < 3; ++m) {
        float after[16];
        Graphics::GetMatrix(m, after);
        EXPECT_EQ(std::memcmp(after, before[m], sizeof after), 0) << m;
    }
    GLint viewportAfter[4];
    glGetIntegerv(GL_VIEWPORT, viewportAfter);
    EXPECT_EQ(std::vector<GLint>(viewportAfter, viewportAfter + 4),
              std::vector<GLint>(viewportBefore, viewportBefore + 4));
    EXPECT_EQ(Binding(), 0);
    EXPECT_EQ(GLFramebuffer_GetOrientation(), 1);
    // Columns 30 to 33 of a surface 32 wide: a rectangle that leaves the surface gives null.
    EXPECT_EQ(Graphics::ReadSurfaceRect(surface, 30, 0, 4, 1), nullptr);
}

TEST_F(GLTargetTest, ATextureNeverUploadedIsReadFromMemory) {
    Bytes raw;
    // Four 32-bit fields make a 16 byte header, and 4 x 3 RGBA pixels add 48 bytes. The last case
    // thus has 63 of the 64 bytes it needs.
    PutU32(raw, 0, 0x20574152);
    PutU32(raw, 4, 4);
    PutU32(raw, 8, 3);
    PutU32(raw, 12, 0);
    const Bytes pixels = Pattern(4, 3);
    raw.insert(raw.end(), pixels.begin(), pixels.end());
    const std::string png = EncodePNG_RGBA(4, 3, pixels);
    struct Case {
        const char* name;
        Bytes data;
        bool readable;
    };
    const Case cases[] = {
        {"raw", raw, true},
        {"png", Bytes(png.begin(), png.end()), true},
        {"raw short by one byte", Bytes(raw.begin(), raw.end() - 1), false},
    };
    for (const Case& c : cases) {
        GLTexture* t = FromData(c.data);
        ASSERT_NE(t, nullptr) << c.name;
        t->width = 4; // what the header says, even of data too short to hold it
        t->height = 3;
        Bytes read = Take(Graphics::ReadTextureRect(t, 1, 1, 2, 2), 16);
        EXPECT_EQ(read, c.readable ? Rect(pixels, 4, 1, 1, 2, 2) : Bytes{}) << c.name;
        // Reading works from the encoded bytes and must not upload the texture as a side effect,
        // whether it succeeds or not.
        EXPECT_EQ(t->texture, -1) << c.name;
        EXPECT_EQ(Graphics::ReadTextureRect(t, 3, 0, 2, 1), nullptr) << c.name;
    }
    // CPU pixels are read as they are.
    GLTexture* cpu = Keep(Graphics::AllocTexture(4, 3, 1, 0, GLFORMAT_RGBA8));
    ASSERT_NE(cpu, nullptr);
    std::memcpy(cpu->pixels, pixels.data(), pixels.size());
    EXPECT_EQ(Take(Graphics::ReadTextureRect(cpu, 0, 2, 4, 1), 16), Rect(pixels, 4, 0, 2, 4, 1));
    EXPECT_EQ(cpu->texture, -1);
}

TEST_F(GLTargetTest, AnUploadedTextureIsReadFromTheGpu) {
    const Bytes pattern = Pattern(8, 8);
    GLTexture* t = FromPixels(8, 8, pattern);
    ASSERT_NE(t, nullptr);
    // The bind makes sure that the GL texture exists before the copy in memory is dropped.
    Graphics::SetTexture(0, t);
    ASSERT_NE(t->texture, -1);
    QX_FREE(t->pixels); // only the GPU holds them now
    // Cleared so that freeing the record in TearDown does not free the same pixels again.
    t->pixels = nullptr;
    EXPECT_EQ(Take(Graphics::ReadTextureRect(t, 2, 3, 4, 2), 32), Rect(pattern, 8, 2, 3, 4, 2));
    EXPECT_EQ(Binding(), 0);
}

// Needs no context, as the answer depends on the global capability flags alone; those are reset at
// both ends so that other tests do not see the values set here.
TEST(GLTargetFormats, SupportFollowsTheCapabilities) {
    struct Case {
        int32_t kind;
        bool GLCapabilities::*flag; // null: no flag decides
        bool always;
    };
    // Kinds 9 and 10 appear twice because each needs two flags: with all the others on, taking
    // away either one is enough to lose the format.
    const Case cases[] = {
        {6, nullptr, true},
        {11, nullptr, true},
        {9, &GLCapabilities::halfFloat4, false},
        {9, &GLCapabilities::halfFloat12, false},
        {10, &GLCapabilities::float4, false},
        {10, &GLCapabilities::float12, false},
        {12, &GLCapabilities::norm8x12, false},
        {13, &GLCapabilities::norm8x12, false},
        {14, &GLCapabilities::halfFloat4, false},
        {15, &GLCapabilities::float4, false},
    };
    GLCapabilities_Reset(g_GLCapabilities);
    GLCapabilities& caps = g_GLCapabilities;
    const auto allFlags = [](bool on) {
        GLCapabilities& all = g_GLCapabilities;
        all.halfFloat4 = all.halfFloat12 = all.float4 = all.float12 = all.norm8x12 = on;
    };
    for (const Case& c : cases) {
        allFlags(true);
        EXPECT_TRUE(GLTexture_IsFormatSupported(c.kind)) << c.kind;
        // Three states are tried: all flags on, only the deciding flag off, and all off. The
        // middle one ties the format to that flag, and the last shows which formats need none.
        if (c.flag != nullptr) {
            caps.*c.flag = false;
            EXPECT_FALSE(GLTexture_IsFormatSupported(c.kind)) << c.kind;
        }
        allFlags(false);
        EXPECT_EQ(GLTexture_IsFormatSupported(c.kind), c.always) << c.kind;
    }
    allFlags(true);
    // With each of the flags on, these kinds are still refused, so an unknown or out of range
    // number is never taken for a format.
    for (int32_t kind : {-1, 0, 5, 7, 8, 16, 1000}) EXPECT_FALSE(GLTexture_IsFormatSupported(kind)) << kind;
    GLCapabilities_Reset(g_GLCapabilities);
}

} // namespace
