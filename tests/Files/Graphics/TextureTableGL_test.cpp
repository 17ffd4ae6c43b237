// The texture table over a real GL context: textures made from raw pixels, encoded images, alpha
// bytes and as targets; external pages decoded and uploaded when read; copies into a page; flushing
// the GPU side of every texture.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/PlatformPaths.h"
#include "support/PngWriter.h"
#include "support/RecordingConsoles.h"

namespace {

// Runs the texture table over a live GL context and checks textures at up to three places: the
// table entry, the pixel bytes kept by the native record, and the level 0 that GL gives back. The
// table is global, so it is emptied once the device has started and freed again after the test. An
// entry holds the image's size beside the native texture's size, and the width and height queries
// give the ratio of the two.
class TextureTableGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (!Ready()) return;
        // A fatal failure here keeps gtest from running the test body, so no test goes on without
        // a device.
        ASSERT_TRUE(StartDevice());
        GR_Texture_ClearTable();
    }
    void TearDown() override {
        // The textures go before the base class tears down, and only with a current context, since
        // GL names can be deleted only there.
        if (m_gl && m_gl->Current()) GR_Texture_FreeAll();
        GraphicsTest::TearDown();
    }

    // The texture's level 0 read back from GL as RGBA bytes.
    static std::vector<uint8_t> ReadBack(const GLTexture* t) {
        // The buffer is sized from the native record, not from the table entry, whose width may be
        // larger. Rows of four-byte pixels meet GL's default pack alignment of 4, so no padding
        // appears between them.
        std::vector<uint8_t> pixels(size_t(t->width) * size_t(t->height) * 4);
        glBindTexture(GL_TEXTURE_2D, GLuint(t->texture));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

TEST_F(TextureTableGLTest, SizesComeFromTheNativeTextureClampedToTheLargestSide) {
    g_GLCapabilities.maxTextureSize = 256;
    // 300 x 4 pixels of 4 bytes are 4800 bytes, exactly the size given, so the data is taken as
    // raw pixels.
    std::vector<uint8_t> wide(300 * 4 * 4, 0xFF);
    const int32_t clamped = GR_Texture_CreateFromPixels(300, 4, wide.data(), uint32_t(wide.size()), 6, 0);
    ASSERT_GE(clamped, 0);
    const TextureEntry* e = GR_Texture_GetEntry(clamped);
    EXPECT_EQ(e->width, 300);
    EXPECT_EQ(e->textureWidth, 256);
    EXPECT_EQ(e->textureHeight, 4);
    // 300 / 256 = 1.171875: the image's width over the clamped one. The height of 4 is under the
    // limit, so its ratio stays 1.
    EXPECT_EQ(GR_Texture_GetWidth(clamped), 1.171875f);
    EXPECT_EQ(GR_Texture_GetHeight(clamped), 1.0f);
    // In the native record pageIndex is the slot the table returned.
    EXPECT_EQ(e->native->pageIndex, clamped);

    // Bytes that are not width x height pixels are an encoded image: its header gives the texture size.
    const std::string png = EncodePNG_RGBA(4, 2, std::vector<uint8_t>(32, 0x40));
    // Raw 8 x 8 pixels would be 256 bytes. The entry keeps the 8 asked for while the native
    // texture gets the 4 of the PNG, hence the ratio 8 / 4 = 2.
    const int32_t encoded = GR_Texture_CreateFromPixels(8, 8, png.data(), uint32_t(png.size()), 6, 0);
    ASSERT_GE(encoded, 0);
    EXPECT_EQ(GR_Texture_GetEntry(encoded)->width, 8);
    EXPECT_EQ(GR_Texture_GetEntry(encoded)->textureWidth, 4);
    EXPECT_EQ(GR_Texture_GetWidth(encoded), 2.0f);

    // A width of 40000 is refused outright, whereas the 300 above was only clamped.
    for (int32_t bad : {0, -1, 40000}) EXPECT_EQ(GR_Texture_CreateFromPixels(bad, 4, wide.data(), 16, 6, 0), -1);
    // 64 bytes is the right size for 4 x 4 pixels, which leaves the null pointer as the reason for
    // the refusal.
    EXPECT_EQ(GR_Texture_CreateFromPixels(4, 4, nullptr, 64, 6, 0), -1);
    EXPECT_EQ(GR_Texture_CreateFromImageData(nullptr, 0), -1);
}

TEST_F(TextureTableGLTest, AlphaBytesTargetsAndCopiedPixels) {
    const uint8_t alpha[2] = {0, 200};
    const int32_t glyphs = GR_Texture_CreateFromAlpha8(2, 1, alpha);
    ASSERT_GE(glyphs, 0);
    // Each alpha byte becomes a white pixel with that alpha; the colour stays white even where
    // alpha is 0.
    const uint8_t white[8] = {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 200};
    EXPECT_EQ(std::memcmp(GR_Texture_GetEntry(glyphs)->native->pixels, white, 8), 0);
    EXPECT_EQ(GR_Texture_CreateFromAlpha8(2, 1, nullptr), -1);

    const int32_t target = GR_Texture_CreateTarget(32, 16, true, 0, 6);
    ASSERT_GE(target, 0);
    EXPECT_NE(GR_Texture_GetEntry(target)->native->framebuffer, -1);
    EXPECT_EQ(GR_Texture_GetEntry(target)->width, 32);
    const int32_t depth = GR_Texture_CreateTarget(8, 8, false, 0, 7);
    ASSERT_GE(depth, 0);
    // Only the depth flag is checked for this target, which is made with 7 as its last argument
    // instead of 6.
    EXPECT_NE(GR_Texture_GetEntry(depth)->native->flags & GLTEX_HAS_DEPTH, 0u);

    const uint32_t before[4] = {0, 0, 0, 0};
    const int32_t page = GR_Texture_CreateFromPixels(2, 2, before, sizeof before, 6, 0);
    const uint32_t after[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80808080u};
    ASSERT_TRUE(GR_Texture_CopyPixels(page, after, sizeof after, 6));
    const GLTexture* native = GR_Texture_GetEntry(page)->native;
    // The comparison is with the pixels the native record holds in memory; nothing is read back
    // from GL here.
    EXPECT_EQ(std::memcmp(native->pixels, after, sizeof after), 0);
    EXPECT_FALSE(GR_Texture_CopyPixels(-1, after, sizeof after, 6));
    for (int32_t format : {6, 11}) EXPECT_TRUE(GR_Surface_IsFormatSupported(format)) << format;
    // 7 is no supported surface format, although a target was made with it above.
    for (int32_t format : {-1, 0, 5, 7, 8, 16, 99}) EXPECT_FALSE(GR_Surface_IsFormatSupported(format)) << format;
}

TEST_F(TextureTableGLTest, BitmapsBecomePagesWithTheirColoursInPlace) {
    // 0x0000FF names red in a bitmap colour; the page must read back red, not blue.
    CBitmap32 solid;
    // The colour has no alpha of its own; the expected bytes show it filled in as 255.
    solid.InitSolid(2, 1, 0x0000FF);
    const int32_t red = GR_Texture_CreateFromBitmap32(&solid);
    ASSERT_GE(red, 0);
    EXPECT_EQ(GR_Texture_GetEntry(red)->width, 2);
    EXPECT_EQ(ReadBack(GR_Texture_GetEntry(red)->native), (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255}));

    // A 24-bit TBitmap (bytes blue, green, red) converted with opaque alpha.
    TBitmap rgb;
    rgb.SetFormat(6);
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    // Lock hands out the address of row 0, and with a height of 1 the stride is not needed to
    // reach another row.
    ASSERT_NE(rgb.Lock(0, &row, &stride), nullptr);
    const uint8_t bgr[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::memcpy(row, bgr, sizeof bgr);
    const int32_t converted = GR_Texture_CreateFromTBitmap(&rgb, false, false);
    ASSERT_GE(converted, 0);
    // The first pixel 0x10, 0x20, 0x30 comes back as 0x30, 0x20, 0x10, 255: outer bytes swapped,
    // alpha added.
    EXPECT_EQ(ReadBack(GR_Texture_GetEntry(converted)->native),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255}));

    // A bitmap that was never initialised is refused in the same way as a null pointer.
    CBitmap32 invalid;
    EXPECT_EQ(GR_Texture_CreateFromBitmap32(nullptr), -1);
    EXPECT_EQ(GR_Texture_CreateFromBitmap32(&invalid), -1);
    EXPECT_EQ(GR_Texture_CreateFromTBitmap(nullptr, false, false), -1);
}

TEST_F(TextureTableGLTest, AnExternalPageIsDecodedAndUploadedWhenRead) {
    TempDir bundle;
    // The project name and the game directory outlive the test, so its last lines put them back.
    Game_SetProjectName("GLPages");
    Platform_ForgetPaths();
    Platform_SetGameDirectory((bundle.Path() + "/").c_str());
    std::vector<uint8_t> rgba(4 * 2 * 4);
    // The 32 bytes run from 0 to 217 without a repeat, so a swapped channel, pixel or row would
    // show in the comparison.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
    WriteWholeFile(bundle.File("texture_0.qxtex"), EncodePNG_RGBA(4, 2, rgba));
    // The PNG signature is whole but no valid chunk follows, so the file is found and then fails
    // to decode.
    WriteWholeFile(bundle.File("texture_1.qxtex"), "\x89PNG\r\n\x1a\n garbled");
    int32_t pages[2];
    for (int32_t i = 0; i < 2; ++i) {
        pages[i] = GR_Texture_AddFromData(nullptr, 0, false);
        // The slot starts without data; pageIndex ties it to its file, 0 to texture_0.qxtex and 1
        // to texture_1.qxtex.
        GR_Texture_GetEntry(pages[i])->pageIndex = i;
    }
    RecordingConsoles log;
    const TextureEntry* good = GR_Texture_Get(pages[0], false, false, true, true);
    ASSERT_NE(good, nullptr);
    ASSERT_NE(good->native, nullptr);
    EXPECT_NE(good->native->texture, -1);
    EXPECT_EQ(ReadBack(good->native), rgba);

    EXPECT_EQ(GR_Texture_Get(pages[1], false, false, true, true), nullptr);
    // A failed decode marks the entry with -1 and leaves it without a native texture.
    EXPECT_EQ(GR_Texture_GetEntry(pages[1])->loadFailed, -1);
    EXPECT_EQ(GR_Texture_GetEntry(pages[1])->native, nullptr);
    EXPECT_EQ(log.Count("Texture page " + std::to_string(pages[1]) + ": cannot decode texture_1.qxtex\n"), 1u);
    Platform_SetGameDirectory(nullptr);
    Game_SetProjectName(nullptr);
    Platform_ForgetPaths();
}

TEST_F(TextureTableGLTest, FlushingReleasesTheGPUSideOfAllButResidentTexturesUnlessForced) {
    const uint32_t pixels[4] = {};
    const int32_t plain = GR_Texture_CreateFromPixels(2, 2, pixels, sizeof pixels, 6, 0);
    const int32_t kept = GR_Texture_CreateFromPixels(2, 2, pixels, sizeof pixels, 6, 0);
    GLTexture* a = GR_Texture_GetEntry(plain)->native;
    GLTexture* b = GR_Texture_GetEntry(kept)->native;
    // The flag is set by hand on one of two otherwise equal textures, so it alone accounts for
    // their different fate below.
    b->flags |= GLTEX_RESIDENT;
    ASSERT_NE(a->texture, -1);
    ASSERT_NE(b->texture, -1);
    GR_Texture_FlushAll(false);
    EXPECT_EQ(a->texture, -1);
    EXPECT_NE(b->texture, -1);
    EXPECT_NE(a->pixels, nullptr); // the record keeps its pixels for the next upload
    GR_Texture_FlushAll(true);
    EXPECT_EQ(b->texture, -1);
    // Even a forced flush drops only the GL texture: the entry still points to the same native
    // record.
    EXPECT_EQ(GR_Texture_GetEntry(kept)->native, b);
}

} // namespace
