/*
 * Checks on a real context how texture records get their pixels into GL and when. A record made
 * from encoded bytes has no GL texture until SetTexture binds it; that bind decodes, uploads and
 * builds levels as the mip mode on stage 0 says. Tests then read levels back and compare them, or
 * reset GLCallSeam before a bind and count the calls to see whether it uploaded. SetTexture caches
 * its binding per stage, so helpers that bind directly mark the stage disturbed, and tests bind
 * null first when they need a real second bind.
 */
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "GLCallSeam.h"
#include "GraphicsFixture.h"
#include "Platform/MemoryManager.h"
#include "support/CaptureStdout.h"
#include "support/ImageWriters.h"
#include "support/PngWriter.h"
#include "qoif/QoifEncoder.h"

namespace gltexture_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v low byte first and lengthens the block if needed, which serves both for building a
// header in order and for spoiling one field of a finished block later.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A "RAW " block: header, then w x h pixels of 2 (flag 1) or 4 bytes, each byte its index.
Bytes RawBlock(uint32_t w, uint32_t h, uint32_t flag) {
    Bytes b;
    PutU32(b, 0, 0x20574152);
    PutU32(b, 4, w);
    PutU32(b, 8, h);
    PutU32(b, 12, flag);
    size_t n = size_t{w} * h * (flag == 1 ? 2 : 4);
    // Byte i holds i * 7 + 1 cut to 8 bits, so the payload begins 1, 8, 15. It starts at offset
    // 16, and a 2 x 2 block with flag 0 is 32 bytes long in all.
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 1));
    return b;
}

// A DXT5 DDS of w x h with the given level count, payload bytes counting up.
Bytes DdsBlock(uint32_t w, uint32_t h, uint32_t levels) {
    Bytes b(128, 0);
    PutU32(b, 0, 0x20534444);
    PutU32(b, 4, 124);
    PutU32(b, 12, h);
    PutU32(b, 16, w);
    PutU32(b, 28, levels);
    PutU32(b, 84, 0x35545844);
    for (uint32_t l = 0; l < levels; ++l) {
        // DXT5 stores 4 x 4 texel blocks of 16 bytes, and a partly filled block counts as a whole
        // one. Levels of 8, 4, 2 and 1 take 64 + 16 + 16 + 16 = 112 bytes, so the file has 240.
        size_t n = size_t((w + 3) / 4) * ((h + 3) / 4) * 16;
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i));
        w = w > 1 ? (w + 1) / 2 : 1;
        h = h > 1 ? (h + 1) / 2 : 1;
    }
    return b;
}

// A memory-manager copy the texture record takes over.
const uint8_t* Owned(const Bytes& b) {
    auto* p = static_cast<uint8_t*>(QX_MALLOC(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Fixture for tests of single textures. Those handed to Keep live until TearDown, which frees them
// while the device is still up; a texture that a test frees itself must not stay in the list.
class GLTextureTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartDevice());
        g_RenderStateManager.ApplyDirty();
        // Starting the device uploads and binds textures of its own, so the counts begin after it.
        GLCallSeam::Reset();
    }
    void TearDown() override {
        for (GLTexture* t : m_textures) GLTexture::Free(t);
        GLCallSeam::Reset();
        GraphicsTest::TearDown();
    }

    // The mip-map use applied on stage 0.
    static void MipMode(uint32_t m) {
        // As the tests below show, mode 0 keeps no mipmaps, 1 builds them, and 2 builds them for
        // textures flagged GLTEX_MIPS_WANTED. The setting has to be applied before a bind, since
        // the bind decides by it.
        g_RenderStateManager.SetSamplerState(0, 9, m);
        g_RenderStateManager.ApplyDirty();
    }
    GLTexture* Keep(GLTexture* t) {
        if (t != nullptr) m_textures.push_back(t);
        return t;
    }
    GLTexture* FromData(const Bytes& b) {
        return Keep(Graphics::CreateTextureFromImageData(Owned(b), b.size(), nullptr, GLFORMAT_RGBA8, true));
    }
    GLTexture* FromPixels(int w, int h, const Bytes& rgba) {
        return Keep(Graphics::CreateTextureFromPixels(rgba.data(), static_cast<uint32_t>(rgba.size()), w, h,
                                                      nullptr, GLFORMAT_RGBA8, 0));
    }
    // Level `level` of the texture bound on the current stage, as RGBA8.
    static Bytes Level(GLTexture* t, int level) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        Bytes out(static_cast<size_t>(w) * h * 4);
        // A level that does not exist reports 0 x 0 and gives an empty result instead of a GL
        // read.
        if (!out.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        // GL was given a binding the stage cache does not know of, so the next SetTexture must not
        // skip its own.
        g_TextureStages.disturbed[g_TextureStages.current] = true;
        return out;
    }
    // Gives 0 for a level that was never specified, which is how the tests find the end of a mip
    // chain.
    static int LevelWidth(GLTexture* t, int level) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        g_TextureStages.disturbed[g_TextureStages.current] = true;
        return w;
    }
    static GLuint Bound() {
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return static_cast<GLuint>(name);
    }

    std::vector<GLTexture*> m_textures;
};

// 13 is odd, so the values repeat only after 256 bytes. All patterns used here are at most 8 x 8 x
// 4 = 256 bytes long, so no byte occurs twice and a shifted or swapped texel shows.
Bytes Pattern(int w, int h) {
    Bytes p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 13 + 5);
    return p;
}

} // namespace

TEST_F(GLTextureTest, RawDataUploadsAsItsFlagSays) {
    MipMode(1);
    // Flag 1 means 2 bytes a pixel, kept as RGBA4 down to GL's internal format. Mode 1 asks for
    // mipmaps, yet this format gets none, and its flags must say so.
    GLTexture* rgba4 = FromData(RawBlock(4, 2, 1));
    EXPECT_EQ(rgba4->format, GLFORMAT_RGBA4);
    Graphics::SetTexture(0, rgba4);
    ASSERT_NE(rgba4->texture, -1);
    EXPECT_EQ(rgba4->flags & (GLTEX_HAS_MIPS | GLTEX_RGBA8_UPLOAD), 0u);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_RGBA4);
    // Bound again under mode 1, it is not uploaded again: it can never have mipmaps.
    GLCallSeam::Reset();
    // The null bind clears the cached binding, so the next call really reaches the decision
    // whether to upload.
    Graphics::SetTexture(0, nullptr);
    Graphics::SetTexture(0, rgba4);
    EXPECT_EQ(GLCallSeam::Count("glTexImage2D"), 0);

    Bytes raw = RawBlock(4, 2, 0);
    GLTexture* rgba8 = FromData(raw);
    EXPECT_EQ(rgba8->format, GLFORMAT_RGBA8);
    Graphics::SetTexture(0, rgba8);
    EXPECT_EQ(rgba8->flags & (GLTEX_RGBA8_UPLOAD | GLTEX_HAS_MIPS), GLTEX_RGBA8_UPLOAD | GLTEX_HAS_MIPS);
    // Level 0 must equal what follows the 16 byte header.
    EXPECT_EQ(Level(rgba8, 0), Bytes(raw.begin() + 16, raw.end()));
}

TEST_F(GLTextureTest, APngsLevelZeroIsItsDecodedPixels) {
    MipMode(0);
    Bytes pixels = Pattern(5, 3);
    std::string png = EncodePNG_RGBA(5, 3, pixels);
    GLTextureInfo info;
    GLTexture* t = Keep(Graphics::CreateTextureFromImageData(Owned(Bytes(png.begin(), png.end())), png.size(),
                                                             &info, GLFORMAT_RGBA8, true));
    // Size and depth are known from the header at creation, before anything is decoded.
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(t->texture, -1); // nothing before the first bind
    Graphics::SetTexture(0, t);
    EXPECT_EQ(Level(t, 0), pixels);
    // 5 x 3 has no side that is a power of two.
    EXPECT_NE(t->flags & GLTEX_NOT_POW2, 0u);
    EXPECT_NE(t->flags & GLTEX_GPU_PRESENT, 0u);
}

// Software levels average 2 x 2 texels (2 along a side of 1) down to 1 x 1.
TEST_F(GLTextureTest, ModeOneBuildsAveragedLevelsDownToOneByOne) {
    MipMode(1);
    // Level 1 averages neighbours: (0 + 100) / 2 = 50 and (50 + 250) / 2 = 150 in the first
    // channel. Level 2 gives (50 + 150) / 2 = 100, and (60 + 155) / 2 = 107.5 becomes 107, so
    // halves are rounded down.
    const Bytes px = {0, 10, 20, 30, 100, 110, 120, 130, 50, 60, 70, 80, 250, 250, 250, 250};
    GLTexture* t = FromPixels(4, 1, px);
    Graphics::SetTexture(0, t);
    EXPECT_NE(t->flags & GLTEX_HAS_MIPS, 0u);
    EXPECT_EQ(Level(t, 1), (Bytes{50, 60, 70, 80, 150, 155, 160, 165}));
    EXPECT_EQ(Level(t, 2), (Bytes{100, 107, 115, 122}));
    // Level 2 is already 1 x 1, so there must be nothing after it.
    EXPECT_EQ(LevelWidth(t, 3), 0);
}

TEST_F(GLTextureTest, MipModesDecideWhetherABindUploadsAgain) {
    struct Case {
        uint32_t mode;
        bool wanted;
        bool uploads;
        bool mips;
    };
    // Each row binds after the previous one; the texture starts with no GL texture.
    const Case rows[] = {
        {1, false, true, true},   // first bind, mode 1: levels built
        {1, false, false, true},  // nothing changed
        {0, false, true, false},  // mode 0 drops them
        {0, false, false, false}, //
        {2, false, false, false}, // mode 2, not wanted: as it is
        {2, true, true, true},    // mode 2, wanted: built
        {2, true, false, true},   //
        {2, false, true, false},  // present but no longer wanted
    };
    GLTexture* t = FromPixels(8, 8, Pattern(8, 8));
    // Creating the texture from pixels may already have made a GL texture; dropping it makes the
    // first row a true first upload.
    GLTexture::ReleaseGPU(t);
    int row = 0;
    for (const Case& c : rows) {
        MipMode(c.mode);
        // The flag is set by hand on the record, as nothing else in this test touches it. It
        // matters in mode 2 alone: the rows with modes 0 and 1 leave it clear.
        if (c.wanted) {
            t->flags |= GLTEX_MIPS_WANTED;
        } else {
            t->flags &= ~GLTEX_MIPS_WANTED;
        }
        // Without this the second bind of the same texture would be answered from the cache and no
        // row could upload.
        Graphics::SetTexture(0, nullptr);
        GLCallSeam::Reset();
        Graphics::SetTexture(0, t);
        // Whether it uploaded is all that counts here; building levels may take several calls.
        EXPECT_EQ(GLCallSeam::Count("glTexImage2D") > 0, c.uploads) << row;
        EXPECT_EQ((t->flags & GLTEX_HAS_MIPS) != 0, c.mips) << row;
        EXPECT_EQ(Bound(), static_cast<GLuint>(t->texture)) << row;
        ++row;
    }
}

TEST_F(GLTextureTest, ADdsWithItsOwnLevelsKeepsThemUnderModeTwo) {
    ASSERT_TRUE(g_GLCapabilities.s3tc) << "llvmpipe compresses S3TC";
    MipMode(2);
    // Four levels bring 8 x 8 down to 1 x 1. The wanted flag is not set, so mode 2 would build
    // nothing, but levels that come with the data are uploaded all the same.
    GLTexture* t = FromData(DdsBlock(8, 8, 4));
    EXPECT_EQ(t->levels, 4);
    EXPECT_NE(t->flags & GLTEX_SOURCE_MIPS, 0u);
    Graphics::SetTexture(0, t);
    ASSERT_NE(t->texture, -1);
    // One compressed upload for each level in the data, and width 1 at level 3 shows that the
    // chain is complete.
    EXPECT_EQ(GLCallSeam::Count("glCompressedTexImage2D"), 4);
    EXPECT_EQ(LevelWidth(t, 3), 1);
    GLint compressed = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    EXPECT_EQ(compressed, GL_TRUE);
    GLCallSeam::Reset();
    Graphics::SetTexture(0, nullptr);
    Graphics::SetTexture(0, t);
    // Having its levels without being flagged as wanting them must not look like a change, or each
    // bind would upload the texture again.
    EXPECT_EQ(GLCallSeam::Count("glCompressedTexImage2D"), 0);
}

TEST_F(GLTextureTest, ASideThatIsNoPowerOfTwoIsFlagged) {
    struct Case {
        int w, h;
        bool npot;
    };
    // One odd side is enough, as 64 x 60 shows, and 1 counts as a power of two. The flag is there
    // from creation, with no bind.
    for (const Case& c : {Case{100, 60, true}, Case{64, 64, false}, Case{64, 60, true}, Case{1, 1, false}}) {
        GLTexture* t = FromPixels(c.w, c.h, Bytes(static_cast<size_t>(c.w) * c.h * 4, 1));
        EXPECT_EQ((t->flags & GLTEX_NOT_POW2) != 0, c.npot) << c.w << "x" << c.h;
    }
}

TEST_F(GLTextureTest, CopySurfaceZeroesWhatItDoesNotCoverAndUploadsOnlyATextureWithoutOne) {
    GLTexture* t = Keep(Graphics::AllocTexture(16, 16, 1, 0, GLFORMAT_RGBA8));
    // Filled with a value that is in neither source, so pixels the copy left alone would be told
    // apart from zeroed ones.
    std::memset(t->pixels, 0x55, 16 * 16 * 4);
    Bytes small(8 * 8 * 4, 0xEE);
    // The 8 x 8 source lands in the upper left quarter. Its rows are 32 bytes and the texture's
    // 64, so the copy has to go row by row.
    ASSERT_TRUE(
        Graphics::CopySurface(t, 8, 8, small.data(), static_cast<uint32_t>(small.size()), GLFORMAT_RGBA8));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(t->pixels[(y * 16 + x) * 4], x < 8 && y < 8 ? 0xEE : 0) << x << "," << y;
        }
    }
    ASSERT_NE(t->texture, -1); // uploaded now
    EXPECT_EQ(Level(t, 0), Bytes(t->pixels, t->pixels + 16 * 16 * 4));
    // Taken before the second copy, which finds a GL texture present: it changes the pixels in
    // memory but leaves the GL side as it was.
    Bytes before = Level(t, 0);
    Bytes other(16 * 16 * 4, 0x11);
    ASSERT_TRUE(
        Graphics::CopySurface(t, 16, 16, other.data(), static_cast<uint32_t>(other.size()), GLFORMAT_RGBA8));
    EXPECT_EQ(Level(t, 0), before); // the GL copy keeps its contents
    EXPECT_EQ(t->pixels[0], 0x11);
}

TEST_F(GLTextureTest, BindingIsCachedPerStageAndNullBindsTheWhiteTexture) {
    GLTexture* t = FromPixels(2, 2, Pattern(2, 2));
    Graphics::SetTexture(0, t);
    GLCallSeam::Reset();
    Graphics::SetTexture(0, t);
    // Bound already by the call before the reset, so the repeat sends nothing.
    EXPECT_EQ(GLCallSeam::Count("glBindTexture"), 0);
    Graphics::SetTexture(0, nullptr);
    EXPECT_EQ(Bound(), static_cast<GLuint>(g_GraphicsDevice.whiteTexture->texture));
    Graphics::SetTexture(0, t);
    Graphics::SetTexture(0, t);
    // The null bind and the first bind of t make one call each, and the repeat makes none.
    EXPECT_EQ(GLCallSeam::Count("glBindTexture"), 2);

    // An upload on the stage binds another texture: the next bind of t binds it again.
    GLTexture* other = FromPixels(2, 2, Pattern(2, 2));
    // Released first so that Upload has to create a GL texture, which leaves it bound on the
    // stage.
    GLTexture::ReleaseGPU(other);
    GLTexture::Upload(other, false, 0);
    EXPECT_EQ(Bound(), static_cast<GLuint>(other->texture));
    Graphics::SetTexture(0, t);
    EXPECT_EQ(Bound(), static_cast<GLuint>(t->texture));
}

TEST_F(GLTextureTest, TheSurfaceBeingDrawnToIsNotBound) {
    GLTexture* before = FromPixels(2, 2, Pattern(2, 2));
    GLTexture* surface = Keep(Graphics::AllocTexture(8, 8, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8));
    ASSERT_NE(surface, nullptr);
    Graphics::SetTexture(0, before);
    // A pushed target is imitated by filling in the stack entry; no framebuffer is bound, because
    // the refusal goes by the framebuffer name in the stack.
    g_GLTargetStack.top = 0;
    g_GLTargetStack.entries[0].framebuffer = surface->framebuffer;
    CaptureStdout capture;
    Graphics::SetTexture(0, surface);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "Trying to set texture that is also bound as surface2 - bailing...%p\n",
                  static_cast<void*>(surface));
    EXPECT_EQ(capture.Finish(), expected);
    // The binding query answers for the active texture unit, so stage 0 is selected before asking.
    GLTexture_SelectStage(0);
    EXPECT_EQ(Bound(), static_cast<GLuint>(before->texture));
    // This fixture's own TearDown does not reset the stack, so the imitated entry is taken out
    // here.
    g_GLTargetStack = GLTargetStack();
}

TEST_F(GLTextureTest, ReleasingTheGpuSideKeepsTheRecordAndTheNextBindUploadsAgain) {
    MipMode(1);
    Bytes raw = RawBlock(2, 2, 0);
    GLTexture* t = FromData(raw);
    Graphics::SetTexture(0, t);
    // Both flags are there first, so that finding them gone after the release means something.
    ASSERT_EQ(t->flags & (GLTEX_GPU_PRESENT | GLTEX_HAS_MIPS), GLTEX_GPU_PRESENT | GLTEX_HAS_MIPS);
    GLTexture::ReleaseGPU(t);
    EXPECT_EQ(t->texture, -1);
    EXPECT_EQ(t->flags & (GLTEX_GPU_PRESENT | GLTEX_HAS_MIPS), 0u);
    // The encoded bytes stay with the record, unchanged, and are what the next bind decodes again.
    ASSERT_NE(t->data, nullptr);
    EXPECT_EQ(std::memcmp(t->data, raw.data(), raw.size()), 0);
    Graphics::SetTexture(0, t);
    ASSERT_NE(t->texture, -1);
    EXPECT_EQ(Level(t, 0), Bytes(raw.begin() + 16, raw.end()));
}

// Data inside the game data image belongs to the image: freeing the texture leaves it alone
// (AddressSanitizer reports a free of it).
TEST_F(GLTextureTest, DataInsideTheGameImageIsNeverFreed) {
    Bytes image(64, 0);
    Bytes raw = RawBlock(2, 2, 0);
    std::memcpy(image.data() + 8, raw.data(), raw.size());
    GameData_SetImage(image.data(), static_cast<uint32_t>(image.size()));
    // Not passed to Keep, since the test frees it itself. The 32 byte block sits at 8 to 39 of the
    // 64 byte image, so it starts inside the range and not at its edge.
    GLTexture* t =
        Graphics::CreateTextureFromImageData(image.data() + 8, raw.size(), nullptr, GLFORMAT_RGBA8, true);
    Graphics::SetTexture(0, t);
    EXPECT_NE(t->texture, -1);
    // Freed while the image is still registered, since the data counts as the image's own only as
    // long as that range is known.
    GLTexture::Free(t);
    GameData_SetImage(nullptr, 0);
    EXPECT_EQ(image[8], raw[0]);
}

// A colour target's framebuffer has a packed depth/stencil buffer, freed with the target; a driver
// that leaves the framebuffer incomplete with it gives the target without one, logged once.
TEST_F(GLTextureTest, ColourTargetsHaveADepthStencilBufferWhenTheDriverTakesIt) {
    struct Case {
        bool refuse;
        int logged; // lines over two targets
    };
    const std::string line = "No depth/stencil buffer on surfaces: text frames and masks do not clip there\n";
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.refuse ? "refused" : "taken");
        // The refusal is remembered across targets, so each case starts with it cleared.
        g_GraphicsDevice.targetDepthStencilRefused = false;
        GLCallSeam::Reset();
        GLCallSeam::FailRenderbufferStorage(c.refuse);
        CaptureStdout capture;
        // Two targets, because the message must come once and not once for each: after the first
        // refusal the second target is made without another line.
        GLTexture* targets[2] = {Graphics::AllocTexture(32, 16, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8),
                                 Graphics::AllocTexture(48, 24, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8)};
        const std::string log = capture.Finish();
        // Lifts the forced failure and clears the counts before the checks make GL calls of their
        // own.
        GLCallSeam::Reset();
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        EXPECT_EQ(count, size_t(c.logged)) << log;
        for (GLTexture* t : targets) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->depthBuffer == -1, c.refuse);
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(t->framebuffer));
            // Complete in both cases: a refused depth/stencil buffer has to be detached again, not
            // left on as a broken attachment.
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
            // What is attached as depth and as stencil: none, or the target's buffer with 24 and 8 bits.
            for (const GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
                // Starting from -1 makes a query that writes nothing fail the comparisons below.
                GLint type = -1, name = -1, bits = -1;
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
                EXPECT_EQ(type, c.refuse ? GL_NONE : GL_RENDERBUFFER);
                // With nothing attached there is no object whose name or bit sizes could be asked
                // for.
                if (c.refuse) continue;
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
                glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                                      attachment == GL_DEPTH_ATTACHMENT
                                                          ? GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE
                                                          : GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                                                      &bits);
                EXPECT_EQ(name, t->depthBuffer);
                EXPECT_EQ(bits, attachment == GL_DEPTH_ATTACHMENT ? 24 : 8);
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            // The name is kept apart because the record is gone after Free, and the check that the
            // buffer was deleted still needs it.
            const GLint buffer = t->depthBuffer;
            GLTexture::Free(t);
            if (buffer != -1) {
                EXPECT_FALSE(glIsRenderbuffer(static_cast<GLuint>(buffer)));
            }
        }
    }
}

TEST_F(GLTextureTest, AllocationFlagsGiveTheirKindOfTexture) {
    GLTexture* target = Keep(Graphics::AllocTexture(32, 16, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8));
    ASSERT_NE(target, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target->framebuffer));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    GLTexture* depth = Keep(Graphics::AllocTexture(32, 16, 1, GLALLOC_DEPTH, GLFORMAT_RGBA8));
    ASSERT_NE(depth, nullptr);
    EXPECT_NE(depth->flags & GLTEX_HAS_DEPTH, 0u);
    const GLCapabilities& caps = g_GLCapabilities;
    // A depth texture is preferred; without support for one a renderbuffer stands in, so exactly
    // one of the two exists. A separate stencil buffer appears only where depth and stencil cannot
    // be packed together and the driver has an 8-bit stencil format.
    EXPECT_EQ(depth->texture != -1, caps.depthTexture || caps.packedDepthStencil);
    EXPECT_EQ(depth->depthBuffer != -1, !(caps.depthTexture || caps.packedDepthStencil));
    EXPECT_EQ(depth->stencilBuffer != -1, !caps.packedDepthStencil && caps.separateStencil8);
    EXPECT_EQ(depth->pixels, nullptr);

    GLTexture* record = Keep(Graphics::AllocTexture(32, 16, 1, GLALLOC_RECORD_ONLY, GLFORMAT_RGBA8));
    EXPECT_EQ(record->texture, -1);
    EXPECT_EQ(record->pixels, nullptr);
    EXPECT_EQ(record->width, 32);

    // One side of 0 makes an empty record with both sides 0, whereas a negative side below gives
    // no record at all.
    GLTexture* empty = Keep(Graphics::AllocTexture(0, 16, 1, 0, GLFORMAT_RGBA8));
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->height, 0);
    EXPECT_EQ(empty->pixels, nullptr);

    EXPECT_EQ(Graphics::AllocTexture(-1, 16, 1, 0, GLFORMAT_RGBA8), nullptr);

    // CPU pixels start cleared; sides above the limit are clamped to it.
    GLTexture* cpu = Keep(Graphics::AllocTexture(caps.maxTextureSize + 44, 2, 1, 0, GLFORMAT_RGBA8));
    EXPECT_EQ(cpu->width, caps.maxTextureSize);
    for (size_t i = 0; i < static_cast<size_t>(cpu->width) * 2 * 4; ++i) ASSERT_EQ(cpu->pixels[i], 0) << i;
    // The limit holds for the height too, and for a record that gets no pixels.
    GLTexture* big =
        Keep(Graphics::AllocTexture(2, caps.maxTextureSize + 1, 1, GLALLOC_RECORD_ONLY, GLFORMAT_RGBA8));
    EXPECT_EQ(big->height, caps.maxTextureSize);
}

TEST_F(GLTextureTest, UpdateRegionSendsOnlyItsRectangle) {
    GLTexture* t = FromPixels(4, 4, Bytes(4 * 4 * 4, 0));
    // Rows 1 and 2 are changed in memory but only part of row 1 is sent, so anything sent beyond
    // the rectangle would show up as 0x77.
    for (int y = 1; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) std::memset(t->pixels + (y * 4 + x) * 4, 0x77, 4);
    }
    GLCallSeam::Reset();
    EXPECT_TRUE(GLTexture_UpdateRegion(t, 2, 1, 10, 1)); // clamped to x 2..3
    EXPECT_EQ(GLCallSeam::Count("glTexSubImage2D"), 1);
    EXPECT_EQ(GLCallSeam::Count("glTexImage2D"), 0);
    Bytes got = Level(t, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(got[(y * 4 + x) * 4], y == 1 && x >= 2 ? 0x77 : 0) << x << "," << y;
    }
    // The origin (5, 5) is outside 4 x 4, so nothing remains after clamping. That is a success,
    // and the count stays at 1 from the call before; only a null texture is a failure.
    EXPECT_TRUE(GLTexture_UpdateRegion(t, 5, 5, 2, 2)); // empty: nothing sent
    EXPECT_EQ(GLCallSeam::Count("glTexSubImage2D"), 1);
    EXPECT_FALSE(GLTexture_UpdateRegion(nullptr, 0, 0, 1, 1));
}

TEST_F(GLTextureTest, FormatTriplesFollowTheCapabilities) {
    int32_t i = 0, f = 0, ty = 0;
    // These need no capability flag to be turned on by the test. The kinds in the next loop have
    // no triple whatever the driver offers.
    for (int32_t kind : {6, 11, 16, 20}) EXPECT_TRUE(GLTexture_GetFormatTriple(kind, &i, &f, &ty)) << kind;
    for (int32_t kind : {0, 1, 2, 3, 4, 5, 7, 8})
        EXPECT_FALSE(GLTexture_GetFormatTriple(kind, &i, &f, &ty)) << kind;
    struct Case {
        int32_t kind;
        bool GLCapabilities::*cap;
    };
    for (const Case& c : {Case{9, &GLCapabilities::halfFloat12}, Case{10, &GLCapabilities::float12},
                          Case{14, &GLCapabilities::halfFloat4}, Case{15, &GLCapabilities::float4}}) {
        // The flags are global and describe the real driver, so the four changed here are put back
        // after each case. The others are on while one is off, which pins each kind to its own
        // flag.
        GLCapabilities saved = g_GLCapabilities;
        g_GLCapabilities.halfFloat4 = g_GLCapabilities.halfFloat12 = true;
        g_GLCapabilities.float4 = g_GLCapabilities.float12 = true;
        EXPECT_TRUE(GLTexture_GetFormatTriple(c.kind, &i, &f, &ty)) << c.kind;
        g_GLCapabilities.*c.cap = false;
        EXPECT_FALSE(GLTexture_GetFormatTriple(c.kind, &i, &f, &ty)) << c.kind;
        g_GLCapabilities.halfFloat4 = saved.halfFloat4;
        g_GLCapabilities.halfFloat12 = saved.halfFloat12;
        g_GLCapabilities.float4 = saved.float4;
        g_GLCapabilities.float12 = saved.float12;
    }
}

TEST_F(GLTextureTest, BadEncodedDataIsRefusedWithOneLineAndNoGLTexture) {
    Bytes dds = DdsBlock(8, 8, 1);
    Bytes dx10 = DdsBlock(8, 8, 1);
    // Changing the format code makes a longer header necessary: 128 + 20 = 148 bytes, of which
    // only 140 are given.
    PutU32(dx10, 84, 0x30315844);
    dx10.resize(140);
    // Has 16 + 4 * 4 * 4 = 80 bytes, but a width of 40 would need 16 + 40 * 4 * 4 = 656.
    Bytes lyingRaw = RawBlock(4, 4, 0);
    PutU32(lyingRaw, 4, 40); // claims 40 x 4
    Bytes hugeRaw = RawBlock(1, 1, 0);
    // Multiplied out in 32 bits this size could wrap to a small number and seem to fit, so it must
    // be refused by its sides.
    PutU32(hugeRaw, 4, 0xFFFFFFFF);
    PutU32(hugeRaw, 8, 0xFFFFFFFF);
    Bytes scaled(12, 0);
    PutU32(scaled, 0, 0x5CA1AB13);
    Bytes shortDdsLevels = dds;
    // One 8 x 8 level needs 128 + 64 = 192 bytes, so the header is whole here and the payload is
    // cut short.
    shortDdsLevels.resize(150);
    struct Case {
        const char* name;
        Bytes data;
        std::string line;
    };
    const Case cases[] = {
        {"unknown", {1, 2, 3, 4, 5}, "FAILED: Unknown texture format. 04030201\n"},
        {"raw lying", lyingRaw,
         "FAILED: RAW texture data is shorter than its header says (80 bytes, needs 656)\n"},
        {"raw huge", hugeRaw, "FAILED: RAW texture data claims an impossible size 4294967295x4294967295\n"},
        {"raw header", Bytes(lyingRaw.begin(), lyingRaw.begin() + 10),
         "FAILED: RAW texture data is shorter than its header says (10 bytes, needs 16)\n"},
        {"scaled", scaled,
         "FAILED: scaled texture data is shorter than its header says (12 bytes, needs 13)\n"},
        {"dds header", Bytes(dds.begin(), dds.begin() + 100),
         "FAILED: DDS texture data is shorter than its header says (100 bytes, needs 128)\n"},
        {"dx10 header", dx10,
         "FAILED: DDS texture data is shorter than its header says (140 bytes, needs 148)\n"},
        {"dds levels", shortDdsLevels, "LoadTextureFromDDS: error occurred reading from DDS data"},
        {"png", {0x89, 'P', 'N', 'G', 1, 2, 3}, "LoadTextureFromPNG :: a PNG error occured"},
    };
    for (const Case& c : cases) {
        GLTexture* t = FromData(c.data);
        // Bound twice, because a refusal is not remembered: the second bind tries again, prints
        // its line again and shows the white texture again.
        for (int bind = 0; bind < 2; ++bind) {
            CaptureStdout capture;
            Graphics::SetTexture(0, t);
            std::string out = capture.Finish();
            // The decoder may say more first; the texture's own line ends the output.
            ASSERT_GE(out.size(), c.line.size()) << c.name << ": " << out;
            EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line) << c.name;
            EXPECT_EQ(t->texture, -1) << c.name;
            EXPECT_EQ(Bound(), static_cast<GLuint>(g_GraphicsDevice.whiteTexture->texture)) << c.name;
            // Unbinds between the rounds so that the second bind is not taken for a repeat.
            Graphics::SetTexture(0, nullptr);
        }
    }
}

TEST_F(GLTextureTest, PngRowsBecomeATextureWithHalvedLevels) {
    GLTexture* rec = Keep(Graphics::AllocTexture(8, 8, 1, GLALLOC_RECORD_ONLY, GLFORMAT_RGBA8));
    // Each row holds 10 * 3 = 30 bytes of which 8 * 3 = 24 are pixels, so the rows have to be
    // walked by the stride and not by the width.
    Bytes rows(8 * 10 * 3, 0x40); // RGB with a stride of 10 pixels
    CaptureStdout capture;
    GLTexture_CreateFromPNGRows(rec, 2, 8, 8, 30, 8, rows.data());
    EXPECT_EQ(capture.Finish(), "width=8, height=8, stride=30 bit_depth=8, color_type=2");
    ASSERT_NE(rec->texture, -1);
    EXPECT_EQ(LevelWidth(rec, 1), 4);
    EXPECT_EQ(LevelWidth(rec, 2), 2);
    // The chain stops at 2 x 2 here, unlike the levels built on a bind, which go down to 1 x 1.
    EXPECT_EQ(LevelWidth(rec, 3), 0);
    // A single colour stays the same when averaged, so this checks that RGB gained an alpha of 255
    // in the smallest level.
    EXPECT_EQ(Level(rec, 2), (Bytes{0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF,
                                    0x40, 0x40, 0x40, 0xFF}));
}

namespace {

// Interleaved vertex: position at offset 0, colour at 12, texture coordinates at 16.
struct TexturedVertex {
    float x, y, z;
    uint8_t rgba[4];
    float u, v;
};
// The attribute calls below pass 24 as a plain number, so padding or a new member has to fail
// here.
static_assert(sizeof(TexturedVertex) == 24);

} // namespace

// Drawn over the whole 64 x 64 screen texture with the default textured program and point
// filtering, each texel of a 2 x 2 texture fills its quadrant exactly; once the texture is freed a
// null bind draws white.
TEST_F(GLTextureTest, FourTexelsBoundThroughTheStageFillTheirQuadrants) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With identity matrices the corners at -1 and 1 are clip coordinates and cover the whole
    // viewport.
    for (int i = 0; i < 3; ++i) Graphics::SetMatrix(i, identity);
    g_RenderStateManager.SetAllSamplerFilters(false);
    g_RenderStateManager.ApplyDirty();
    // Red and green in the first row, blue and yellow in the second. GL puts the first row at v =
    // 0, which the corners place at the bottom.
    const Bytes texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    GLTexture* t =
        Keep(Graphics::CreateTextureFromPixels(texels.data(), 16, 2, 2, nullptr, GLFORMAT_RGBA8, 0));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
    glViewport(0, 0, 64, 64);
    glScissor(0, 0, 64, 64);

    auto draw = [] {
        // Static because the attributes point into client memory, which must stay valid as long as
        // GL may read it.
        static TexturedVertex v[4];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            // Maps a corner of -1 to texture coordinate 0 and of 1 to 1. White vertex colour
            // leaves the texel's colour as it is in case the program multiplies by it.
            v[i] = TexturedVertex{corners[i][0],
                                  corners[i][1],
                                  0.0f,
                                  {255, 255, 255, 255},
                                  corners[i][0] < 0 ? 0.0f : 1.0f,
                                  corners[i][1] < 0 ? 0.0f : 1.0f};
        }
        ShaderProgram* p = Graphics::SelectProgram(24);
        // A failing ASSERT leaves just this lambda; the test goes on and then fails at the pixels
        // too.
        ASSERT_NE(p, nullptr);
        glVertexAttribPointer(p->attribPosition, 3, GL_FLOAT, GL_FALSE, 24, &v->x);
        // The program may have no colour input, and -1 is no index to hand to GL.
        if (p->attribColour != -1)
            glVertexAttribPointer(p->attribColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, v->rgba);
        ASSERT_NE(p->attribTexCoord, -1);
        glVertexAttribPointer(p->attribTexCoord, 2, GL_FLOAT, GL_FALSE, 24, &v->u);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        Graphics::DisableAttributes();
        glFinish();
    };
    auto pixel = [](int x, int y) {
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return Bytes{p[0], p[1], p[2]};
    };

    Graphics::SetTexture(0, t);
    draw();
    // Each texel covers 32 x 32 pixels, and 16 and 48 lie in the middle of the halves, away from
    // the edge where rounding could matter.
    EXPECT_EQ(pixel(16, 16), (Bytes{255, 0, 0}));
    EXPECT_EQ(pixel(48, 16), (Bytes{0, 255, 0}));
    EXPECT_EQ(pixel(16, 48), (Bytes{0, 0, 255}));
    EXPECT_EQ(pixel(48, 48), (Bytes{255, 255, 0}));

    GLTexture::Free(t);
    // Freed just above, so the list must forget it or TearDown would free it a second time.
    m_textures.clear();
    Graphics::SetTexture(0, nullptr);
    draw();
    for (auto [x, y] : {std::pair{16, 16}, std::pair{48, 16}, std::pair{16, 48}, std::pair{48, 48}})
        EXPECT_EQ(pixel(x, y), (Bytes{255, 255, 255})) << x << "," << y;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Every encoded format reaches GL as its decoder's output: level 0 read back equals the pixels the
// decoder gives for the same bytes (DDS: the payload, as the compressed level).
TEST_F(GLTextureTest, EachFormatUploadsWhatItsDecoderGives) {
    // Without mipmaps only level 0 is uploaded, which is all that gets compared.
    MipMode(0);
    // Odd sides that differ from each other, so mixed up width and height or padded rows would
    // show.
    const int w = 7, h = 5;
    Bytes rgba = Pattern(w, h);
    std::string png = EncodePNG_RGBA(w, h, rgba);
    Bytes qoif = Qoif_Encode(rgba.data(), w, h);
    Bytes packed = Qoif_EncodePacked(rgba.data(), w, h);
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 11);
    std::string jpeg = EncodeJPEG(w, h, 3, rgb);
    // One byte a pixel, so the first 35 bytes of the colour data serve as the grey picture.
    std::string grey = EncodeJPEG(w, h, 1, Bytes(rgb.begin(), rgb.begin() + w * h));
    GifImage gif;
    gif.screenWidth = gif.width = w;
    gif.screenHeight = gif.height = h;
    gif.globalColours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    gif.controls = {{1, 3}};
    // Goes through the four palette entries in turn, so neighbouring pixels differ.
    for (int i = 0; i < w * h; ++i) gif.indices.push_back(static_cast<uint8_t>(i % 4));
    std::string gifFile = EncodeGIF(gif);
    struct Case {
        const char* name;
        Bytes data;
        std::function<uint8_t*(const Bytes&, int32_t*, int32_t*)> decode;
    };
    auto qoifDecode = [](const Bytes& d, int32_t* dw, int32_t* dh) {
        return DecodeQOIF(d.data(), d.size(), dw, dh, false);
    };
    const Case cases[] = {
        {"png", Bytes(png.begin(), png.end()),
         [](const Bytes& d, int32_t* dw, int32_t* dh) {
             PngDecoder decoder;
             uint8_t* px = DecodePNGWith(&decoder, d.data(), d.size(), dw, dh, false);
             // The decoder still refers to the pixels it returned; detaching them lets the release
             // clean up the rest without taking them along.
             decoder.pixels = nullptr;
             PngDecoder_Release(&decoder, false);
             return px;
         }},
        {"qoif", qoif, qoifDecode},
        {"packed qoif", packed, qoifDecode},
        {"jpeg", Bytes(jpeg.begin(), jpeg.end()),
         [](const Bytes& d, int32_t* dw, int32_t* dh) { return DecodeJPEG(d.data(), d.size(), dw, dh, false); }},
        {"grey jpeg", Bytes(grey.begin(), grey.end()),
         [](const Bytes& d, int32_t* dw, int32_t* dh) { return DecodeJPEG(d.data(), d.size(), dw, dh, false); }},
        {"gif, transparent colours filled", Bytes(gifFile.begin(), gifFile.end()),
         [](const Bytes& d, int32_t* dw, int32_t* dh) { return ReadGIF(d.data(), d.size(), dw, dh, false, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t dw = 0, dh = 0;
        // The same bytes are decoded directly first. Lossy JPEG would not give the original pixels
        // back, so the decoder's output is the measure and not the picture that was encoded.
        uint8_t* px = c.decode(c.data, &dw, &dh);
        ASSERT_NE(px, nullptr);
        Bytes want(px, px + static_cast<size_t>(dw) * dh * 4);
        QX_FREE(px);
        GLTextureInfo info;
        GLTexture* t = Keep(Graphics::CreateTextureFromImageData(Owned(c.data), c.data.size(), &info,
                                                                 GLFORMAT_RGBA8, true));
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        // Swallows what the decoders print during the bind, which is of no interest here.
        CaptureStdout quiet;
        Graphics::SetTexture(0, t);
        quiet.Finish();
        ASSERT_NE(t->texture, -1);
        EXPECT_EQ(t->width, dw);
        EXPECT_EQ(t->height, dh);
        EXPECT_EQ(Level(t, 0), want);
    }

    ASSERT_TRUE(g_GLCapabilities.s3tc) << "llvmpipe compresses S3TC";
    // One 8 x 8 DXT5 level: 2 x 2 blocks of 16 bytes make the 64 byte payload.
    Bytes dds = DdsFile(8, 8, 1, 0x35545844, 0, 64);
    size_t n = 0;
    uint8_t* payload = DDS_CopyPayload(dds.data(), dds.size(), &n);
    ASSERT_NE(payload, nullptr);
    // Copied out before the payload is released, as the comparison comes only after the upload.
    Bytes want(payload, payload + n);
    DDS_FreePayload(payload);
    GLTexture* t = FromData(dds);
    Graphics::SetTexture(0, t);
    ASSERT_NE(t->texture, -1);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    GLint size = 0;
    // The compressed size comes from GL, so a level stored with another size already makes the
    // vectors differ.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    Bytes got(static_cast<size_t>(size));
    // Reads the blocks as stored. Fetching RGBA would compare decompressed texels and not the
    // bytes that were sent.
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, got.data());
    g_TextureStages.disturbed[g_TextureStages.current] = true;
    EXPECT_EQ(got, want);
}

// Data that the decoders refuse gives no texture, and the next bind tries again.
TEST_F(GLTextureTest, UndecodableFormatsAreRefusedWithTheirLine) {
    Bytes qoif = {'f', 'i', 'o', 'q', 0, 0, 1, 0, 0, 0, 0, 0};
    // Ends after 11 bytes, while a GIF's signature and screen descriptor alone take 6 + 7 = 13.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0};
    struct Case {
        const char* name;
        Bytes data;
        std::string line;
    };
    const Case cases[] = {
        {"qoif", qoif, "LoadTextureFromQOIF :: a QOIF error occured"},
        {"gif", gif, "LoadTextureFromGIF :: a GIF error occured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLTexture* t = FromData(c.data);
        CaptureStdout capture;
        Graphics::SetTexture(0, t);
        std::string out = capture.Finish();
        ASSERT_GE(out.size(), c.line.size()) << out;
        // Only the end of the output is compared, so a message from the decoder itself may come
        // before the texture's line.
        EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line);
        EXPECT_EQ(t->texture, -1);
        Graphics::SetTexture(0, nullptr);
    }
}

} // namespace gltexture_test
