// Sprites made and copied at run time drawn on a real GL context (Xvfb, llvmpipe) and read back: a
// copy of a game-data sprite draws as the original, a merge into a sprite without bitmaps copies the
// source's texture and scales its records, and the fallback circle is a disc in the drawing colour.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Platform/TBitmap.h"
#include "support/FileAreas.h"
#include "support/GameImage.h"
#include "support/PngWriter.h"
#include "support/RunTimeSprites.h"

namespace {

// Width and height of the square target. It is also the row length used to index the pixels that
// are read back.
constexpr int kSide = 64;

// Four quadrants of 8 x 8 in different colours, so a flipped, shifted or swapped frame shows up in
// the pixels. The last quadrant is half transparent, which brings blending into the comparison
// too.
Rgba8 Texel(int x, int y) {
    if (y < 8) return x < 8 ? Rgba8{255, 0, 0, 255} : Rgba8{0, 255, 0, 255};
    return x < 8 ? Rgba8{0, 0, 255, 255} : Rgba8{255, 255, 0, 128};
}

class SpriteEditGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal failure in the base's SetUp only leaves that function, so it has to be checked
        // here before anything uses the context.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        GR_Texture_ClearTable();
        m_tables = std::make_unique<RunTimeSpriteTables>();
        // A page with one 16 x 16 frame at (16, 0), and a sprite showing it.
        m_areas.PutSave("page.png", RunTimePng(32, 16, [](int x, int y) {
                            return x < 16 ? Rgba8{9, 9, 9, 255} : Texel(x - 16, y);
                        }));
        // The .tpag numbers follow the order of a page entry: page rectangle, crop offset, crop
        // size, original size, texture. The left half of the page is filler, so a frame read from
        // x = 0 instead of 16 would come out almost black.
        const std::string source = ".project \"copies\"\n.texture 32 16 file=" + m_areas.Save() + "page.png" +
                                   "\n.tpag 16 0 16 16 0 0 16 16 16 16 0\n"
                                   ".sprite quads 16 16 version=3 frames=0 origin=0:0\n";
        std::string error;
        ASSERT_TRUE(m_image.Load(source, &error)) << error;
        ASSERT_TRUE(TPAG_Load(m_image.Chunk("TPAG"), Size("TPAG"))) << GameData_GetError();
        ASSERT_TRUE(TXTR_Load(m_image.Chunk("TXTR"), Size("TXTR"))) << GameData_GetError();
        ASSERT_TRUE(SPRT_Load(m_image.Chunk("SPRT"), Size("SPRT"))) << GameData_GetError();
    }
    // Textures and other GL objects can only be released while their context is current, so the
    // sprite tables and the texture table go first and the base's TearDown comes last.
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            m_tables.reset();
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        TexturePage_Forget();
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // A chunk's length is stored in the four bytes just before its data, and Chunk returns the
    // offset of the data. The copy avoids an unaligned read.
    uint32_t Size(const char* tag) const {
        uint32_t n;
        memcpy(&n, &m_image.game[m_image.Chunk(tag) - 4], 4);
        return n;
    }
    // The sprite drawn at (x, y) over black, the whole target read back (row 0 the room's top).
    std::vector<Rgba8> DrawAlone(CSprite* s, float x, float y) {
        Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
        s->Draw(0xFFFFFF, 0, x, y, 1, 1, 0, 1);
        // The quad may still be waiting in the batch; without the flush the pixels read next would
        // lack it.
        Graphics::FlushBatch();
        std::vector<Rgba8> room(size_t(kSide) * kSide);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, room.data());
        return room;
    }
    // Leaves out alpha, so comparisons made through it judge the visible colour only.
    static std::string Describe(const std::vector<Rgba8>& room, int x, int y) {
        const Rgba8 c = room[size_t(y) * kSide + size_t(x)];
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }

    TestGameImage m_image;
    std::unique_ptr<RunTimeSpriteTables> m_tables;
    FileAreas m_areas;
};

TEST_F(SpriteEditGLTest, ACopyOfAGameDataSpriteReadsItsPagesBackAndDrawsTheSame) {
    const int32_t original = Sprite_Find("quads");
    ASSERT_GE(original, 0);
    const int32_t copy = Sprite_Duplicate(original);
    ASSERT_GE(copy, 0);
    const CSprite* c = Sprite_Get(copy);
    // The original has its pixels only on the texture page, so the copy can have a bitmap only if
    // they were fetched back from there.
    ASSERT_EQ(c->m_bitmapCount, 1) << "frame bitmaps read back from the page";
    EXPECT_TRUE(c->m_ownsFrames);
    ASSERT_EQ(c->m_textureCount, 1);
    EXPECT_GE(c->m_pTextures[0], 0);
    EXPECT_NE(c->m_ppFrames, Sprite_Get(original)->m_ppFrames) << "the copy shares nothing";
    // Both are drawn at the same place on a freshly cleared target, so any difference comes from
    // the sprites themselves.
    const std::vector<Rgba8> a = DrawAlone(Sprite_Get(original), 20, 30);
    const std::vector<Rgba8> b = DrawAlone(Sprite_Get(copy), 20, 30);
    // Counts every differing pixel but describes only the first four, to keep a total mismatch
    // readable.
    int differing = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (Describe(a, x, y) != Describe(b, x, y) && ++differing < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << Describe(a, x, y) << " vs "
                              << Describe(b, x, y);
    EXPECT_EQ(differing, 0);
    // Guards against two equally empty pictures: (21, 31) is texel (1, 1), red, and (34, 31) is
    // texel (14, 1), green.
    EXPECT_EQ(Describe(b, 21, 31), "255,0,0");
    EXPECT_EQ(Describe(b, 34, 31), "0,255,0");
}

TEST_F(SpriteEditGLTest, AMergeIntoASpriteWithoutBitmapsCopiesTheTextureAndDoublesTheRecords) {
    m_areas.PutSave("big.png", RunTimePng(64, 64, [](int, int) { return Rgba8{255, 0, 0, 255}; }));
    m_areas.PutSave("small.png", RunTimePng(32, 32, [](int, int) { return Rgba8{0, 0, 255, 255}; }));
    const int32_t destination = Sprite_Add("big.png", 1, false, false, false, 0, 0);
    const int32_t source = Sprite_Add("small.png", 1, false, false, false, 0, 0);
    ASSERT_GE(destination, 0);
    ASSERT_GE(source, 0);
    CSprite* d = Sprite_Get(destination);
    // Textures and records only, as sprite_add_ext leaves a sprite.
    for (int32_t i = 0; i < d->m_bitmapCount; ++i) delete d->m_ppBitmaps[i];
    // The bitmaps were deleted one by one above; the array, the pointer and the count must follow,
    // or the sprite would still claim bitmaps that are gone.
    QX_FREE(d->m_ppBitmaps);
    d->m_ppBitmaps = nullptr;
    d->m_bitmapCount = 0;
    // A record cut to part of its frame.
    uint8_t* record = Sprite_Get(source)->m_ppFrames[0];
    TexturePageEntryFields f = GR_Texture_ReadPageEntry(record);
    // The destination is 64 pixels wide and the source 32, so the merge doubles every number here:
    // offset (6, 10) and crop 40 x 20.
    f.xOffset = 3, f.yOffset = 5, f.cropWidth = 20, f.cropHeight = 10;
    memcpy(record, &f, sizeof f);

    ASSERT_TRUE(d->AddFromSprite(Sprite_Get(source)));
    ASSERT_EQ(d->m_frameCount, 2);
    EXPECT_EQ(d->m_ownedFrameCount, 2) << "a record for every frame";
    const TexturePageEntryFields merged = RecordOf(d, 1);
    EXPECT_EQ(merged.xOffset, 6);
    EXPECT_EQ(merged.yOffset, 10);
    EXPECT_EQ(merged.cropWidth, 40);
    EXPECT_EQ(merged.cropHeight, 20);
    ASSERT_GE(merged.texture, 0);
    EXPECT_NE(merged.texture, Sprite_Get(source)->m_pTextures[0]);
    // The copied texture keeps its 32 pixels. The doubling exists in the record alone and happens
    // when the frame is drawn.
    EXPECT_EQ(GR_Texture_GetEntry(merged.texture)->width, 32);
    // The merged frame draws the source's blue, doubled, at its scaled offset.
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    d->Draw(0xFFFFFF, 1, 0, 0, 1, 1, 0, 1);
    Graphics::FlushBatch();
    std::vector<Rgba8> room(size_t(kSide) * kSide);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, room.data());
    // The scaled crop covers x from 6 to 46 and y from 10 to 30. The first two points lie just
    // inside opposite corners, the other two just outside the left and right edges.
    EXPECT_EQ(Describe(room, 7, 11), "0,0,255");
    EXPECT_EQ(Describe(room, 45, 29), "0,0,255");
    EXPECT_EQ(Describe(room, 5, 11), "0,0,0");
    EXPECT_EQ(Describe(room, 47, 11), "0,0,0");
}

TEST_F(SpriteEditGLTest, ASurfaceAddedToAGameDataSpriteReadsItsFrameBackAndLeavesTheImagesRecord) {
    CSprite* s = Sprite_Get(Sprite_Find("quads"));
    ASSERT_NE(s, nullptr);
    // Taken before the add, because the sprite switches to records of its own and its frame array
    // no longer leads to this one afterwards.
    const uint8_t* record = s->m_ppFrames[0];
    std::vector<uint8_t> before(record, record + 22);
    TBitmap* surface = SolidTBitmap(4, 4, {0, 0, 255, 255});
    ASSERT_TRUE(s->AddFromSurface(surface, false, false, true));
    // Deleted before the checks, so the new frame has to live on its own pixels and not on the
    // surface's.
    delete surface;
    ASSERT_EQ(s->m_frameCount, 2);
    ASSERT_EQ(s->m_bitmapCount, 2);
    EXPECT_EQ(s->m_ownedFrameCount, 2);
    EXPECT_TRUE(s->m_ownsFrames);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 22), before) << "the game data's record is untouched";
    EXPECT_EQ(BitmapPixel(s, 0, 1, 1).r, 255) << "frame 0 read back from its page";
    // The surface is only 4 x 4, so pixel (15, 15) can be blue only if it was scaled to the
    // sprite's size.
    EXPECT_EQ(BitmapPixel(s, 1, 15, 15).b, 255) << "the surface stretched to 16 x 16";
    const std::vector<Rgba8> room = DrawAlone(s, 20, 30);
    EXPECT_EQ(Describe(room, 21, 31), "255,0,0");
}

TEST_F(SpriteEditGLTest, TheFallbackCircleIsADiscInTheDrawingColour) {
    const int32_t index = Sprite_AddEmpty();
    g_DrawColour = 0xFF00FF00u; // opaque green (alpha in the top byte, then 0xBBGGRR)
    ASSERT_EQ(Sprite_SetFallbackCircle(index), index);
    const CSprite* s = Sprite_Get(index);
    ASSERT_EQ(s->m_frameCount, 1);
    EXPECT_EQ(s->m_width, 64);
    EXPECT_EQ(s->m_height, 64);
    EXPECT_EQ(s->m_maskKind, SPRITE_MASK_PRECISE);
    const Rgba8 centre = BitmapPixel(s, 0, 32, 32);
    EXPECT_EQ(centre.g, 255);
    EXPECT_EQ(centre.r, 0);
    EXPECT_EQ(centre.a, 255);
    // The corners are about 45 pixels from the centre, beyond the 32 that fit in a 64-pixel
    // square, so a disc leaves them transparent where a filled square would not.
    EXPECT_EQ(BitmapPixel(s, 0, 0, 0).a, 0);
    EXPECT_EQ(BitmapPixel(s, 0, 63, 63).a, 0);
    EXPECT_EQ(GR_Surface_StackDepth(), 0) << "the target was put back";
}

} // namespace
