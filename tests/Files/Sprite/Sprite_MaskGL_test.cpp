// Frame pixels read back from real texture pages on a GL context (Xvfb, llvmpipe): placement and
// nearest sampling of pages scaled when the game was built, the cases that give no bitmap, the format
// error, and masks and boxes of game-data sprites made from read-back pixels.
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"
#include "support/ScriptErrors.h"

namespace sprite_mask_gl_test {

namespace {

constexpr int kPage = 16;

// The page's texel (x, y) as R, G, B, A bytes: every texel different, alpha 255 except a
// transparent texel at (5, 6).
void Texel(int x, int y, uint8_t* out) {
    out[0] = uint8_t(10 * x + 1);
    out[1] = uint8_t(10 * y + 2);
    out[2] = uint8_t(x * y + 3);
    out[3] = x == 5 && y == 6 ? 0 : 255;
}
// The same texel as a bitmap word 0xAARRGGBB.
uint32_t Word(int x, int y) {
    uint8_t t[4];
    Texel(x, y, t);
    return uint32_t(t[3]) << 24 | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2];
}

struct Entry {
    uint8_t bytes[22];
};
Entry MakeEntry(std::initializer_list<int16_t> fields) {
    Entry e{};
    int i = 0;
    for (int16_t f : fields) {
        e.bytes[2 * i] = uint8_t(uint16_t(f) & 0xFF);
        e.bytes[2 * i + 1] = uint8_t(uint16_t(f) >> 8);
        ++i;
    }
    return e;
}

class SpriteMaskGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(64, 64));
        std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
        for (int y = 0; y < kPage; ++y)
            for (int x = 0; x < kPage; ++x) Texel(x, y, &rgba[(size_t(y) * kPage + x) * 4]);
        m_page = GR_Texture_CreateFromPixels(kPage, kPage, rgba.data(), uint32_t(rgba.size()), 6, 0);
        ASSERT_GE(m_page, 0);
        // Not on the GPU until something reads or draws it.
        ASSERT_NE(GR_Texture_GetEntry(m_page), nullptr);
    }
    void TearDown() override {
        // Frees the frame array (the entries are the test's) and any bitmaps and masks.
        m_sprite.Clear();
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            GR_Texture_FreeAll();
        }
        GraphicsTest::TearDown();
    }

    // A game-data-like sprite of one frame showing the entry (frames not owned).
    void ShowEntry(const Entry& e, int32_t w, int32_t h) {
        m_entry = e;
        m_sprite.m_width = w;
        m_sprite.m_height = h;
        m_sprite.m_frameCount = 1;
        m_sprite.m_ppFrames = static_cast<uint8_t**>(QX_MALLOC(sizeof(uint8_t*)));
        m_sprite.m_ppFrames[0] = m_entry.bytes;
        m_sprite.m_ownsFrames = false;
    }
    void TearDownFrames() {
        QX_FREE(m_sprite.m_ppFrames);
        m_sprite.m_ppFrames = nullptr;
    }

    int32_t m_page = -1;
    Entry m_entry{};
    CSprite m_sprite;
};

TEST_F(SpriteMaskGLTest, APageAtItsOwnSizeIsCopiedToItsPlace) {
    // Source (2, 3, 5 x 4), placed at (1, 2) in an 8 x 8 frame.
    ShowEntry(MakeEntry({2, 3, 5, 4, 1, 2, 5, 4, 8, 8, int16_t(m_page)}), 8, 8);
    CBitmap32* b = m_sprite.GenerateBitmapDataForFrame(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->width, 8);
    ASSERT_EQ(b->height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 6 && y >= 2 && y < 6;
            const uint32_t want = inside ? Word(2 + x - 1, 3 + y - 2) : 0u;
            ASSERT_EQ(b->pixels[y * 8 + x], want) << x << "," << y;
        }
    delete b;
    TearDownFrames();
}

// The expected frame of a page scaled at build time, worked out from the sampling rule: the image
// goes to (int(tx * sx), int(ty * sy)), pulled back inside the bitmap, and target pixel (c, r) takes
// source (int(fx), int(fy)), fx from the fraction of tx * sx in steps of 1 / sx.
std::vector<uint32_t> ExpectedScaled(int sx0, int sy0, int sw, int sh, int tx, int ty, int tw, int th, int bw,
                                     int bh, int* W, int* H) {
    const float sx = float(tw) / float(sw), sy = float(th) / float(sh);
    *W = std::max(int(float(bw) * sx), tw);
    *H = std::max(int(float(bh) * sy), th);
    int ox = int(float(tx) * sx), oy = int(float(ty) * sy);
    if (ox + tw > *W) ox = *W - tw;
    if (oy + th > *H) oy = *H - th;
    std::vector<uint32_t> out(size_t(*W) * size_t(*H), 0);
    float fy = float(ty) * sy - std::floor(float(ty) * sy);
    for (int r = 0; r < th; ++r, fy += 1.0f / sy) {
        float fx = float(tx) * sx - std::floor(float(tx) * sx);
        for (int c = 0; c < tw; ++c, fx += 1.0f / sx)
            out[size_t(oy + r) * size_t(*W) + size_t(ox + c)] =
                Word(sx0 + std::min(int(fx), sw - 1), sy0 + std::min(int(fy), sh - 1));
    }
    return out;
}

TEST_F(SpriteMaskGLTest, APageScaledAtBuildTimeIsSampledNearest) {
    struct Case {
        int sx, sy, sw, sh, tx, ty, tw, th, bw, bh;
    } cases[] = {
        {0, 0, 8, 8, 3, 1, 4, 4, 10, 10},  // halved
        {4, 2, 4, 4, 3, 3, 8, 8, 6, 6},    // doubled, pulled back inside the bitmap
        {1, 1, 6, 3, 0, 5, 4, 6, 12, 12},  // shrunk across, stretched down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) + "x" +
                     std::to_string(c.th));
        ShowEntry(MakeEntry({int16_t(c.sx), int16_t(c.sy), int16_t(c.sw), int16_t(c.sh), int16_t(c.tx),
                             int16_t(c.ty), int16_t(c.tw), int16_t(c.th), int16_t(c.bw), int16_t(c.bh),
                             int16_t(m_page)}),
                  c.bw, c.bh);
        int W = 0, H = 0;
        const std::vector<uint32_t> want =
            ExpectedScaled(c.sx, c.sy, c.sw, c.sh, c.tx, c.ty, c.tw, c.th, c.bw, c.bh, &W, &H);
        CBitmap32* b = m_sprite.GenerateBitmapDataForFrame(0);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->width, W);
        ASSERT_EQ(b->height, H);
        EXPECT_EQ(std::vector<uint32_t>(b->pixels, b->pixels + size_t(W) * size_t(H)), want);
        delete b;
        TearDownFrames();
    }
}

TEST_F(SpriteMaskGLTest, NoBitmapWithoutAPageOfItsOwn) {
    ShowEntry(MakeEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(m_page)}), 4, 4);
    // A borrowed fallback holds another page's pixels.
    GR_Texture_GetEntry(m_page)->borrowed = 1;
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
    GR_Texture_GetEntry(m_page)->borrowed = 0;
    // Frames outside the sprite, other kinds, a missing page, a source outside the page.
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(1), nullptr);
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(-1), nullptr);
    m_sprite.m_kind = SPRITE_KIND_VECTOR_SHAPE;
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
    m_sprite.m_kind = SPRITE_KIND_BITMAP;
    m_entry = MakeEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 999});
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
    m_entry = MakeEntry({12, 0, 8, 4, 0, 0, 8, 4, 8, 4, int16_t(m_page)});
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
    m_entry = MakeEntry({0, 0, 0, 4, 0, 0, 4, 4, 4, 4, int16_t(m_page)});
    EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
    // The same entry reads again once the page is its own.
    m_entry = MakeEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(m_page)});
    CBitmap32* b = m_sprite.GenerateBitmapDataForFrame(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pixels[5], Word(1, 1));
    delete b;
    TearDownFrames();
}

TEST_F(SpriteMaskGLTest, APageThatIsNotRGBARaisesTheFormatError) {
    std::vector<uint8_t> rgba4(size_t(8) * 8 * 2, 0xFF);
    const int32_t page = GR_Texture_CreateFromPixels(8, 8, rgba4.data(), uint32_t(rgba4.size()), 11, 0);
    ASSERT_GE(page, 0);
    ShowEntry(MakeEntry({0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)}), 8, 8);
    const std::optional<std::string> error = CaptureScriptError([&] { delete m_sprite.GenerateBitmapDataForFrame(0); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "GenerateBitmapDataForFrame() - can't use texture with format surface_rgba4unorm, must be "
                      "surface_rgba8unorm");
    {
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(m_sprite.GenerateBitmapDataForFrame(0), nullptr);
        EXPECT_TRUE(suppressed.Raised());
    }
    TearDownFrames();
}

TEST_F(SpriteMaskGLTest, AnErrorPartWayLeavesNoTemporaryBitmapsBehind) {
    // Frame 0 reads back; frame 1's page is not RGBA and raises. The bitmap already made for frame 0
    // is freed as the error unwinds (the leak checker of the sanitizer build would see it).
    std::vector<uint8_t> rgba4(size_t(8) * 8 * 2, 0xFF);
    const int32_t page4 = GR_Texture_CreateFromPixels(8, 8, rgba4.data(), uint32_t(rgba4.size()), 11, 0);
    ASSERT_GE(page4, 0);
    m_sprite.m_width = m_sprite.m_height = 8;
    m_sprite.m_frameCount = 2;
    m_sprite.m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(2 * sizeof(uint8_t*)));
    m_sprite.m_ownsFrames = true;
    m_sprite.m_ownedFrameCount = 2;
    const Entry entries[2] = {MakeEntry({0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(m_page)}),
                              MakeEntry({0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page4)})};
    for (int i = 0; i < 2; ++i) {
        m_sprite.m_ppFrames[i] = static_cast<uint8_t*>(QX_MALLOC(22));
        std::memcpy(m_sprite.m_ppFrames[i], entries[i].bytes, 22);
    }
    const std::optional<std::string> error = CaptureScriptError(
        [&] { m_sprite.SetCollisionMask(true, 0, {0, 0, 0, 0}, 0, 0); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("surface_rgba4unorm"), std::string::npos);
    EXPECT_EQ(m_sprite.m_maskCount, 0);
    m_sprite.m_bboxMode = 1;
    const std::optional<std::string> again = CaptureScriptError([&] { m_sprite.SetBBoxMode(0); });
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(m_sprite.m_bitmapCount, 0);
}

TEST_F(SpriteMaskGLTest, GameDataMasksThatNoLongerFitAreMadeFromThePage) {
    // The frame is the page's top-left 8 x 8: everything opaque but (5, 6).
    ShowEntry(MakeEntry({0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(m_page)}), 8, 8);
    // Stored masks of the record's box (0, 0, 3, 3), deliberately empty.
    const uint8_t stored[4] = {0, 0, 0, 0};
    m_sprite.m_pStoredMasks = stored;
    m_sprite.m_storedMaskCount = 1;
    m_sprite.m_storedMaskBox = {0, 0, 3, 3};
    m_sprite.m_bboxRight = m_sprite.m_bboxBottom = 3;
    m_sprite.m_bboxMode = 2;
    ASSERT_EQ(m_sprite.GetFrameMask(0), stored);

    m_sprite.SetBBox({0, 0, 7, 7});
    const SpriteMaskView v = SpriteMaskView::Of(&m_sprite, 0);
    ASSERT_NE(v.bits, nullptr);
    EXPECT_TRUE(v.SolidPixel(4, 4));
    EXPECT_TRUE(v.SolidPixel(7, 7));
    EXPECT_FALSE(v.SolidPixel(5, 6));
    EXPECT_FALSE(m_sprite.PointInMask(0, 0, 0, 1, 1, 0, 5.5f, 6.5f));
    EXPECT_TRUE(m_sprite.PointInMask(0, 0, 0, 1, 1, 0, 4.5f, 6.5f));

    // Back to the record's box: the stored masks fit again.
    m_sprite.SetBBox({0, 0, 3, 3});
    EXPECT_EQ(m_sprite.GetFrameMask(0), stored);
    EXPECT_FALSE(m_sprite.PointInMask(0, 0, 0, 1, 1, 0, 1.5f, 1.5f));
    TearDownFrames();
}

TEST_F(SpriteMaskGLTest, AutomaticBoxesAndFrameBitmapsComeFromThePage) {
    // Frame: the page's (3, 4) .. (6, 7) placed at (2, 2) of a 10 x 10 frame, (5, 6) transparent.
    ShowEntry(MakeEntry({3, 4, 4, 4, 2, 2, 4, 4, 10, 10, int16_t(m_page)}), 10, 10);
    m_sprite.m_bboxMode = 1;
    m_sprite.SetBBoxMode(0);
    EXPECT_EQ(m_sprite.m_bboxLeft, 2.0f);
    EXPECT_EQ(m_sprite.m_bboxTop, 2.0f);
    EXPECT_EQ(m_sprite.m_bboxRight, 5.0f);
    EXPECT_EQ(m_sprite.m_bboxBottom, 5.0f);
    EXPECT_EQ(m_sprite.m_bitmapCount, 0); // the bitmaps were temporary

    ASSERT_TRUE(m_sprite.GenerateFrameBitmaps());
    ASSERT_EQ(m_sprite.m_bitmapCount, 1);
    EXPECT_EQ(m_sprite.m_ppBitmaps[0]->pixels[2 * 10 + 2], Word(3, 4));
    EXPECT_EQ(m_sprite.m_ppBitmaps[0]->pixels[4 * 10 + 4], Word(5, 6));
    EXPECT_EQ(m_sprite.m_ppBitmaps[0]->pixels[0], 0u);
    TearDownFrames();
}

} // namespace

} // namespace sprite_mask_gl_test
