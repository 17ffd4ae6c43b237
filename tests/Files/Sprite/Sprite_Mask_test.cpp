// Collision masks and boxes: the mask layout, which mask a frame uses, masks made from pixels, shapes
// and run-length streams, the box modes and the scaled box.
#include "Files/Sprite/Sprite_Mask.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Runner/GameData.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sprite/Sprite_Collision.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "SpriteMaskFixtures.h"
#include "support/GameImage.h"

namespace sprite_mask_test {

namespace {

// Alpha 255 over black. The masks and boxes tested here depend on alpha alone, so the colour bits
// can stay zero.
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Whether the frame's mask has pixel (x, y) solid (false without a mask).
bool MaskBit(const CSprite& s, int32_t frame, int32_t x, int32_t y) {
    // x and y are frame coordinates, not offsets into the box; the view takes off the box's left
    // and top edges. False can mean a clear bit or no usable mask, so a test that must tell them
    // apart also checks GetFrameMask.
    const SpriteMaskView v = SpriteMaskView::Of(&s, frame);
    return v.bits != nullptr && v.SolidPixel(x, y);
}

// Copies as many bytes as the sprite's current box calls for, so the box has to be set before the
// call. An empty vector stands for a frame without a mask.
std::vector<uint8_t> MaskCopy(const CSprite& s, int32_t frame) {
    const uint8_t* m = s.GetFrameMask(frame);
    if (m == nullptr) return {};
    return std::vector<uint8_t>(m, m + MaskBytes(&s));
}

// Box edges are inclusive: 2 to 9 is 8 pixels and fits one byte a row, while 0 to 8 is 9 pixels
// and needs two. The largest accepted box has 8192 bytes a row and 8192 rows; the rejected ones
// are reversed, not finite or too big.
TEST(SpriteMaskLayoutTest, TableOfBoxes) {
    struct Case {
        SpriteRect box;
        bool has;
        int32_t stride, rows;
    } cases[] = {
        {{2, 3, 9, 4}, true, 1, 2},
        {{0, 0, 8, 0}, true, 2, 1},           // 9 pixels wide
        {{0, 0, 7, 7}, true, 1, 8},
        {{0.5f, 0, 8.5f, 0}, true, 2, 1},     // a fractional box keeps its width
        {{5, 0, 4, 0}, false, 0, 0},          // right < left
        {{0, 5, 0, 4}, false, 0, 0},          // bottom < top
        {{kNaN, 0, 4, 4}, false, 0, 0},
        {{0, 0, kInf, 4}, false, 0, 0},
        {{-kInf, 0, 4, 4}, false, 0, 0},
        {{0, 0, 65535, 8191}, true, 8192, 8192}, // exactly 64 MiB
        {{0, 0, 65535, 8192}, false, 0, 0},      // one row more
        {{0, 0, 3.0e9f, 0}, false, 0, 0},
        {{-2.0e9f, -2.0e9f, 2.0e9f, 2.0e9f}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SpriteMaskLayout layout{};
        const bool has = Sprite_MaskLayout(c.box, &layout);
        SCOPED_TRACE(std::to_string(c.box.left) + "," + std::to_string(c.box.top) + "," +
                     std::to_string(c.box.right) + "," + std::to_string(c.box.bottom));
        ASSERT_EQ(has, c.has);
        // For a rejected box only the return value counts; nothing is expected of the layout
        // fields.
        if (!has) continue;
        EXPECT_EQ(layout.stride, c.stride);
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.bytes, int64_t(c.stride) * c.rows);
    }
}

// The box is 8 pixels wide and 2 rows high, one byte a row. Pixel (9, 4) is column 9 - 2 = 7 of
// row 4 - 3 = 1, and since column 0 is the top bit of a byte, it becomes 0x80 >> 7 = 0x01 in byte
// 1.
TEST(SpriteMaskLayoutTest, PixelNineFourOfBoxTwoThreeNineFourIsBitZeroOfByteOne) {
    CSprite s;
    CBitmap32* b = MakeBitmap(10, 10);
    Put(b, 9, 4, kOpaque);
    GiveBitmaps(&s, 10, 10, {b});
    SetBox(&s, 2, 3, 9, 4);
    s.BuildMasks();
    EXPECT_EQ(MaskCopy(s, 0), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_TRUE(MaskBit(s, 0, 9, 4));
    EXPECT_FALSE(MaskBit(s, 0, 8, 4));
    EXPECT_FALSE(MaskBit(s, 0, 9, 3));
}

TEST(SpriteMaskLayoutTest, PaddingBitsAfterTheRightEdgeAreNeverRead) {
    // A 9-pixel box: byte 1 holds pixel 8 in bit 7 and seven padding bits.
    CSprite s;
    s.m_width = 16;
    s.m_height = 1;
    s.m_frameCount = 1;
    SetBox(&s, 0, 0, 8, 0);
    // Every padding bit is set and pixel 8 is clear, so a hit at any x could only come from
    // reading the padding. The frame is 16 wide, which puts x = 9 to 15 inside the frame but
    // outside the box.
    GiveMasks(&s, {{0x00, 0x7F}});
    const SpriteRect ib{0, 0, 16, 1};
    for (int32_t x = 0; x < 16; ++x) {
        SCOPED_TRACE(x);
        // Half a pixel is added to sample the middle of the pixel, away from the rounding at its
        // edges.
        EXPECT_FALSE(s.PointInMask(0, 0, 0, 1, 1, 0, float(x) + 0.5f, 0.5f));
        EXPECT_FALSE(s.RectInMaskPixel(0, ib, 0, 0, {float(x), 0, float(x), 0}, 1, 1, 0));
    }
    // The opposite pattern: pixel 8 solid and the padding clear. It shows that byte 1 is really
    // consulted and that the misses above were not just a box cut short at 8 pixels.
    GiveMasks(&s, {{0x00, 0x80}});
    EXPECT_TRUE(s.PointInMask(0, 0, 0, 1, 1, 0, 8.5f, 0.5f));
    EXPECT_FALSE(s.PointInMask(0, 0, 0, 1, 1, 0, 9.5f, 0.5f));
}

// ---- Which mask a frame uses ----

TEST(SpriteFrameMaskTest, StoredMasksWrapByFrame) {
    CSprite s;
    s.m_width = s.m_height = 8;
    s.m_frameCount = 5;
    SetBox(&s, 0, 0, 7, 1); // 2 bytes a mask
    const uint8_t stored[4] = {0xA0, 0xA1, 0xB0, 0xB1};
    s.m_pStoredMasks = stored;
    s.m_storedMaskCount = 2;
    // Stored masks are used only while the sprite's box equals the box they were made for, so the
    // two must be set alike.
    s.m_storedMaskBox = {0, 0, 7, 1};
    s.m_maskPerFrame = true;
    // The frame number wraps around the number of masks, not of frames: with two masks, frame 4
    // uses mask 0. Negative frames wrap upwards, so -3 uses mask 1, where the plain % operator
    // would give -1 and an address before the array.
    struct Case {
        int32_t frame;
        int32_t mask;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {-1, 1}, {-2, 0}, {-3, 1}};
    for (const Case& c : cases) EXPECT_EQ(s.GetFrameMask(c.frame), stored + 2 * c.mask) << c.frame;
    // Without a mask per frame, mask 0 serves every frame, whatever the count of stored masks.
    s.m_maskPerFrame = false;
    for (const Case& c : cases) EXPECT_EQ(s.GetFrameMask(c.frame), stored) << c.frame;
    // The array is a local declared after the sprite and so goes away first. Dropping the pointer
    // here keeps the sprite from holding a dead address when it is destroyed.
    s.m_pStoredMasks = nullptr;
    s.m_storedMaskCount = 0;
}

// The two sets hold different bytes, so the value read tells which one was chosen.
TEST(SpriteFrameMaskTest, GeneratedMasksWinOverStoredOnes) {
    CSprite s;
    s.m_width = s.m_height = 8;
    s.m_frameCount = 2;
    SetBox(&s, 0, 0, 7, 0);
    const uint8_t stored[2] = {0x11, 0x22};
    s.m_pStoredMasks = stored;
    s.m_storedMaskCount = 2;
    s.m_storedMaskBox = {0, 0, 7, 0};
    GiveMasks(&s, {{0x33}, {0x44}});
    EXPECT_EQ(*s.GetFrameMask(0), 0x33);
    EXPECT_EQ(*s.GetFrameMask(1), 0x44);
    // Generated masks wrap by frame as stored ones do: 3 modulo 2 is mask 1.
    EXPECT_EQ(*s.GetFrameMask(3), 0x44);
    // Freeing the generated masks uncovers the stored ones again, as long as their box still fits.
    s.FreeGeneratedMasks();
    EXPECT_EQ(*s.GetFrameMask(1), 0x22);
    s.m_pStoredMasks = nullptr;
    s.m_storedMaskCount = 0;
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
}

// A mask carries no size of its own; its layout follows from the sprite's box. Reading it with a
// larger box would run past its end, so a mismatch has to give null for stored and generated masks
// alike.
TEST(SpriteFrameMaskTest, MasksOfAnotherBoxAreNotRead) {
    CSprite s;
    s.m_width = s.m_height = 8;
    s.m_frameCount = 1;
    SetBox(&s, 0, 0, 7, 0);
    const uint8_t stored[1] = {0xFF};
    s.m_pStoredMasks = stored;
    s.m_storedMaskCount = 1;
    s.m_storedMaskBox = {0, 0, 7, 0};
    ASSERT_NE(s.GetFrameMask(0), nullptr);
    // A bigger box would read past the stored mask.
    SetBox(&s, 0, 0, 7, 7);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
    // Eight rows of one byte, exactly what the 8 x 8 box needs, so these generated masks are
    // accepted where the stored one was refused.
    GiveMasks(&s, {std::vector<uint8_t>(8, 0xFF)});
    ASSERT_NE(s.GetFrameMask(0), nullptr);
    // 16 pixels by 8 rows need 16 bytes, twice what the generated mask holds, so neither set may
    // be used now.
    SetBox(&s, 0, 0, 15, 7);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
    s.m_pStoredMasks = nullptr;
    s.m_storedMaskCount = 0;
}

// Runs the loader on a built image rather than filling in the fields by hand. The fill value 170
// is binary 10101010, so even columns are solid and odd ones clear.
TEST(SpriteFrameMaskTest, LoadedMasksFitTheRecordsBoxOnly) {
    TestGameImage image;
    std::string error;
    ASSERT_TRUE(image.Load(".project \"masks\"\n.tpag 0\n.tpag 0\n"
                           ".sprite s 8 8 version=1 frames=0:1 masks=2 maskfill=170 bbox=0:0:7:1 bboxmode=2\n",
                           &error))
        << error;
    const uint32_t sprt = image.Chunk("SPRT");
    uint32_t size = 0;
    // The chunk's length sits in the four bytes just before its data. Copying it out avoids a read
    // through a pointer that may not be aligned.
    std::memcpy(&size, &image.game[sprt - 4], 4);
    ASSERT_TRUE(SPRT_Load(sprt, size)) << GameData_GetError();
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    // Masks lie one after another in the loaded data, each 2 bytes long for a box of 8 x 2 pixels.
    EXPECT_EQ(s->GetFrameMask(1), s->GetFrameMask(0) + 2);
    EXPECT_TRUE(MaskBit(*s, 1, 0, 1));
    EXPECT_FALSE(MaskBit(*s, 1, 1, 1));
    // A manual box of another size: the stored masks do not fit it, and without a page to read the
    // frames back from, the box decides.
    s->SetBBox({0, 0, 7, 7});
    EXPECT_EQ(s->GetFrameMask(0), nullptr);
    // Column 1 is clear in the stored fill and row 6 lies below the stored box, so this hit can
    // only come from the box test.
    EXPECT_TRUE(s->PointInMask(0, 0, 0, 1, 1, 0, 1.5f, 6.5f));
    s->SetBBox({0, 0, 7, 1});
    EXPECT_NE(s->GetFrameMask(0), nullptr);
    // The sprite came from the global sprite table, so the table is reset to keep it out of later
    // tests.
    Sprite_ResetTable();
}

// ---- SetCollisionMask ----

// A 4 x 4 sprite, one frame: alpha 1 at (1, 1), alpha 128 at (2, 2), alpha 255 at (3, 1).
CBitmap32* AlphaSteps() {
    CBitmap32* b = MakeBitmap(4, 4);
    Put(b, 1, 1, 0x01000000u);
    Put(b, 2, 2, 0x80000000u);
    Put(b, 3, 1, 0xFF000000u);
    return b;
}

// The tolerance sits in the top byte, like alpha, and a pixel counts only when its alpha is
// strictly greater: alpha 128 passes at 127 and fails at 128. The automatic box encloses the
// pixels that pass, and is all zeros when none do.
TEST(SpriteCollisionMaskTest, ToleranceDecidesWhichPixelsCount) {
    struct Case {
        uint32_t tolerance;
        SpriteRect box;
        bool at11, at22, at31;
    } cases[] = {
        {0u << 24, {1, 1, 3, 2}, true, true, true},
        {1u << 24, {2, 1, 3, 2}, false, true, true},
        {127u << 24, {2, 1, 3, 2}, false, true, true},
        {128u << 24, {3, 1, 3, 1}, false, false, true},
        {254u << 24, {3, 1, 3, 1}, false, false, true},
        {255u << 24, {0, 0, 0, 0}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance >> 24);
        CSprite s;
        GiveBitmaps(&s, 4, 4, {AlphaSteps()});
        // The box passed in is not used in automatic mode; the edges checked below are worked out
        // from the pixels.
        s.SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, c.tolerance);
        EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_AUTOMATIC);
        EXPECT_EQ(s.m_bboxLeft, c.box.left);
        EXPECT_EQ(s.m_bboxTop, c.box.top);
        EXPECT_EQ(s.m_bboxRight, c.box.right);
        EXPECT_EQ(s.m_bboxBottom, c.box.bottom);
        EXPECT_EQ(MaskBit(s, 0, 1, 1), c.at11);
        EXPECT_EQ(MaskBit(s, 0, 2, 2), c.at22);
        EXPECT_EQ(MaskBit(s, 0, 3, 1), c.at31);
    }
}

// The bitmap has no pixels put into it, so the solid bits come from the shape fitted to the box.
// With an even width and height the centre falls between pixels, which is why both (9, 4) and (10,
// 5) are checked.
TEST(SpriteCollisionMaskTest, EllipseAndDiamondSetTheCentreAndNotTheCorners) {
    for (int32_t kind : {SPRITE_COLLISION_ELLIPSE, SPRITE_COLLISION_DIAMOND}) {
        SCOPED_TRACE(kind);
        CSprite s;
        GiveBitmaps(&s, 20, 10, {MakeBitmap(20, 10)});
        s.SetCollisionMask(true, SPRITE_BBOX_MANUAL, {0, 0, 19, 9}, kind, 0);
        ASSERT_NE(s.GetFrameMask(0), nullptr);
        EXPECT_TRUE(MaskBit(s, 0, 9, 4));
        EXPECT_TRUE(MaskBit(s, 0, 10, 5));
        // Near the middles of the edges (the diamond's tips are thinner).
        EXPECT_EQ(MaskBit(s, 0, 0, 4), kind == SPRITE_COLLISION_ELLIPSE);
        // From the middle of the 20 x 10 box this pixel's centre is 0.95 of the half width and 0.1
        // of the half height away. The squares add up to about 0.91, inside an ellipse, but the
        // plain sum is 1.05, outside a diamond.
        EXPECT_EQ(MaskBit(s, 0, 19, 5), kind == SPRITE_COLLISION_ELLIPSE);
        // One pixel further in, the distances are 0.85 and 0.1. Their sum of 0.95 is inside the
        // diamond too.
        EXPECT_TRUE(MaskBit(s, 0, 1, 4));
        EXPECT_TRUE(MaskBit(s, 0, 9, 0));
        for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 9}, {19, 9}}) EXPECT_FALSE(MaskBit(s, 0, x, y)) << x << "," << y;
        // The diamond is thinner than the ellipse near the corners.
        EXPECT_EQ(MaskBit(s, 0, 3, 1), kind == SPRITE_COLLISION_ELLIPSE);
    }
}

TEST(SpriteCollisionMaskTest, ShapesOfAnUnclampedManualBoxAreStoredAsGiven) {
    CSprite s;
    GiveBitmaps(&s, 8, 8, {MakeBitmap(8, 8)});
    // The box reaches past the 8 x 8 frame on all four sides. Its middle is at pixel (3, 3) and
    // (4, 4), so a shape fitted to the clamped box would not be told apart there; the edges below
    // are what show that it was kept.
    s.SetCollisionMask(true, SPRITE_BBOX_MANUAL, {-4, -2, 11, 9}, SPRITE_COLLISION_ELLIPSE, 0);
    EXPECT_EQ(s.m_bboxLeft, -4.0f);
    EXPECT_EQ(s.m_bboxRight, 11.0f);
    EXPECT_TRUE(MaskBit(s, 0, 3, 3));
    // Other kinds clamp into the frame; NaN and negative edges become 0.
    s.SetCollisionMask(true, SPRITE_BBOX_MANUAL, {-4, kNaN, 11, 9}, SPRITE_COLLISION_PRECISE, 0);
    // After clamping, the left edge goes from -4 to 0, the NaN top becomes 0, and the far edges 11
    // and 9 stop at the last pixel, 7.
    EXPECT_EQ(s.m_bboxLeft, 0.0f);
    EXPECT_EQ(s.m_bboxTop, 0.0f);
    EXPECT_EQ(s.m_bboxRight, 7.0f);
    EXPECT_EQ(s.m_bboxBottom, 7.0f);
}

TEST(SpriteCollisionMaskTest, BoxesWithoutLayoutGetNoMaskAndTheBoxDecides) {
    // The first two boxes are reversed, the next two have a NaN or infinite edge, and the last two
    // are far too big: 70001 pixels square would take over 600 million bytes, against the limit of
    // 64 MiB.
    const SpriteRect boxes[] = {
        {9, 0, 2, 5}, {0, 9, 5, 2}, {kNaN, 0, 5, 5}, {0, 0, kInf, 5}, {-1.0e9f, -1.0e9f, 1.0e9f, 1.0e9f},
        {0, 0, 70000, 70000}};
    for (const SpriteRect& box : boxes) {
        for (int32_t kind : {SPRITE_COLLISION_ELLIPSE, SPRITE_COLLISION_DIAMOND}) {
            CSprite s;
            GiveBitmaps(&s, 8, 8, {MakeBitmap(8, 8)});
            s.SetCollisionMask(true, SPRITE_BBOX_MANUAL, box, kind, 0);
            EXPECT_EQ(s.m_maskCount, 0);
            EXPECT_EQ(s.GetFrameMask(0), nullptr);
            // Without a mask the box alone decides.
            const bool inside = box.left <= 4 && 4 <= box.right && box.top <= 4 && 4 <= box.bottom;
            // The expected value uses plain comparisons, so the NaN box contains nothing, while
            // the infinite and oversized boxes do contain the point.
            EXPECT_EQ(s.PointInMask(0, 0, 0, 1, 1, 0, 4.5f, 4.5f), inside);
        }
    }
}

// Each frame has one solid pixel at a place of its own, so a set bit shows which frame it came
// from.
TEST(SpriteCollisionMaskTest, JoinedMasksHoldFrameZeroSeparateOnesOnlyTheirOwn) {
    for (bool separate : {true, false}) {
        SCOPED_TRACE(separate);
        CSprite s;
        CBitmap32* f0 = MakeBitmap(8, 8);
        CBitmap32* f1 = MakeBitmap(8, 8);
        CBitmap32* f2 = MakeBitmap(8, 8);
        Put(f0, 1, 1, kOpaque);
        Put(f1, 6, 6, kOpaque);
        Put(f2, 3, 5, kOpaque);
        GiveBitmaps(&s, 8, 8, {f0, f1, f2});
        s.SetCollisionMask(separate, SPRITE_BBOX_FULL_IMAGE, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, 0);
        EXPECT_TRUE(MaskBit(s, 0, 1, 1));
        EXPECT_FALSE(MaskBit(s, 0, 6, 6));
        EXPECT_TRUE(MaskBit(s, 1, 6, 6));
        // When joined, a later frame's mask is its own pixels together with those of frame 0.
        EXPECT_EQ(MaskBit(s, 1, 1, 1), !separate);
        EXPECT_EQ(MaskBit(s, 2, 1, 1), !separate);
        // Joining does not build up from frame to frame: frame 2 takes over frame 0's pixel but
        // not frame 1's.
        EXPECT_FALSE(MaskBit(s, 2, 6, 6));
    }
}

TEST(SpriteCollisionMaskTest, RectangleKindMakesNoMasks) {
    CSprite s;
    GiveBitmaps(&s, 4, 4, {AlphaSteps()});
    s.SetCollisionMask(true, SPRITE_BBOX_FULL_IMAGE, {0, 0, 0, 0}, SPRITE_COLLISION_RECTANGLE, 0);
    EXPECT_EQ(s.m_maskCount, 0);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
    // The box is still worked out for this kind: full image on a 4 pixel wide frame ends at 3.
    EXPECT_EQ(s.m_bboxRight, 3.0f);
}

// A sprite with page entries it does not own and no bitmaps takes neither the new box nor the new
// mode from this call. Its generated masks are dropped, and the box from before the call stays.
TEST(SpriteCollisionMaskTest, GameDataSpritesOnlyLoseTheirMasks) {
    CSprite s;
    uint8_t entry[22] = {};
    uint8_t* frames[1] = {entry};
    s.m_ppFrames = frames;
    s.m_ownsFrames = false;
    s.m_frameCount = 1;
    s.m_width = s.m_height = 8;
    SetBox(&s, 1, 2, 3, 4);
    // The box is 3 pixels wide and 3 rows high, so one byte a row and three bytes in all.
    GiveMasks(&s, {{0xFF, 0xFF, 0xFF}});
    s.SetCollisionMask(true, SPRITE_BBOX_FULL_IMAGE, {0, 0, 0, 0}, SPRITE_COLLISION_ELLIPSE, 0);
    EXPECT_EQ(s.m_maskCount, 0);
    EXPECT_FALSE(s.m_masksValid);
    EXPECT_EQ(s.m_bboxLeft, 1.0f);
    EXPECT_EQ(s.m_bboxBottom, 4.0f);
    EXPECT_EQ(s.m_bboxMode, 0);
}

TEST(SpriteCollisionMaskTest, OtherSpriteKindsAreLeftAlone) {
    CSprite s;
    GiveBitmaps(&s, 4, 4, {AlphaSteps()});
    SetBox(&s, 0, 0, 3, 3);
    GiveMasks(&s, {{0xF0, 0xF0, 0xF0, 0xF0}});
    // The kind is changed after the setup, so the sprite still has bitmaps and a mask that the
    // call could have replaced.
    s.m_kind = SPRITE_KIND_VECTOR;
    s.SetCollisionMask(true, SPRITE_BBOX_FULL_IMAGE, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, 0);
    EXPECT_EQ(s.m_maskCount, 1);
    EXPECT_EQ(s.m_bboxRight, 3.0f);
}

// Little-endian fields of a 22-byte page entry.
void PutEntry(uint8_t* e, std::initializer_list<int16_t> fields) {
    int i = 0;
    for (int16_t f : fields) {
        // The value goes through uint16_t so that a negative field is split by its bit pattern: -1
        // gives FF FF, and 300 gives 2C 01.
        e[2 * i] = uint8_t(uint16_t(f) & 0xFF);
        e[2 * i + 1] = uint8_t(uint16_t(f) >> 8);
        ++i;
    }
}

// Two limits are at work here: the page entry is cropped to pixels with any alpha at all, while
// the collision box counts only those above the tolerance.
TEST(SpriteCollisionMaskTest, OwnedFrameRecordsAreCroppedToTheirVisiblePixels) {
    CSprite s;
    CBitmap32* f0 = MakeBitmap(8, 8);
    Put(f0, 2, 3, 0x01000000u); // alpha 1: visible, below the tolerance
    Put(f0, 5, 4, kOpaque);
    CBitmap32* f1 = MakeBitmap(8, 8); // nothing visible
    GiveBitmaps(&s, 8, 8, {f0, f1});
    s.m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(2 * sizeof(uint8_t*)));
    for (int i = 0; i < 2; ++i) {
        s.m_ppFrames[i] = static_cast<uint8_t*>(QX_CALLOC(22));
        // The entries start as full 8 x 8 frames at x = 10 and x = 18 of the page, with no offset
        // inside the frame.
        PutEntry(s.m_ppFrames[i], {int16_t(10 + 8 * i), 20, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    }
    s.m_ownsFrames = true;
    s.m_ownedFrameCount = 2;
    s.SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, {0, 0, 0, 0}, SPRITE_COLLISION_PRECISE, 10u << 24);
    const TexturePageEntryFields e0 = GR_Texture_ReadPageEntry(s.m_ppFrames[0]);
    // The visible pixels (2, 3) and (5, 4) span 4 x 2. The source moves by the same amount as the
    // offset, 10 + 2 = 12 and 20 + 3 = 23, so the picture stays at its place in the frame; the
    // original size does not change.
    EXPECT_EQ(e0.x, 12);
    EXPECT_EQ(e0.y, 23);
    EXPECT_EQ(e0.w, 4);
    EXPECT_EQ(e0.h, 2);
    EXPECT_EQ(e0.xOffset, 2);
    EXPECT_EQ(e0.yOffset, 3);
    EXPECT_EQ(e0.cropWidth, 4);
    EXPECT_EQ(e0.cropHeight, 2);
    EXPECT_EQ(e0.originalWidth, 8);
    const TexturePageEntryFields e1 = GR_Texture_ReadPageEntry(s.m_ppFrames[1]);
    // A frame with nothing visible keeps its position and shrinks to a single pixel, so its entry
    // never has a zero size.
    EXPECT_EQ(e1.x, 18);
    EXPECT_EQ(e1.xOffset, 0);
    EXPECT_EQ(e1.yOffset, 0);
    EXPECT_EQ(e1.cropWidth, 1);
    EXPECT_EQ(e1.cropHeight, 1);
    // The box counts only the pixel above the tolerance.
    EXPECT_EQ(s.m_bboxLeft, 5.0f);
    EXPECT_EQ(s.m_bboxTop, 4.0f);
    EXPECT_EQ(s.m_bboxRight, 5.0f);
    EXPECT_EQ(s.m_bboxBottom, 4.0f);
}

// ---- Box settings ----

TEST(SpriteBBoxTest, SetBBoxActsOnlyInManualMode) {
    CSprite s;
    CBitmap32* b = MakeBitmap(8, 8);
    Put(b, 4, 4, kOpaque);
    GiveBitmaps(&s, 8, 8, {b});
    SetBox(&s, 0, 0, 7, 7);
    s.BuildMasks();
    const uint8_t* before = s.GetFrameMask(0);
    ASSERT_NE(before, nullptr);
    s.m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    s.SetBBox({1, 1, 5, 5});
    EXPECT_EQ(s.m_bboxRight, 7.0f);
    // The pointer is compared, not the bytes, so a rebuild with the same result would normally
    // show up as well.
    EXPECT_EQ(s.GetFrameMask(0), before);

    s.m_bboxMode = SPRITE_BBOX_MANUAL;
    s.SetBBox({0, 0, 7, 7}); // unchanged: the masks stay
    EXPECT_EQ(s.GetFrameMask(0), before);
    s.SetBBox({2, 2, 5, 5});
    EXPECT_EQ(s.m_bboxLeft, 2.0f);
    ASSERT_NE(s.GetFrameMask(0), nullptr);
    // Column 2 is 0x80 >> 2 = 0x20. The box is 4 pixels wide, so each of its four rows still takes
    // a whole byte.
    EXPECT_EQ(MaskCopy(s, 0), (std::vector<uint8_t>{0x00, 0x00, 0x20, 0x00})); // (4, 4) is column 2, row 2
    const SpriteMask* masks = s.m_pMasks;
    s.SetBBox({2, 2, 5, kNaN}); // a NaN counts as a change: masks rebuilt, and this box has none
    // A new allocation may land at the old address, so the pointer alone proves nothing; an empty
    // mask table counts as rebuilt too.
    EXPECT_TRUE(s.m_pMasks != masks || s.m_maskCount == 0);
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
    // NaN is not equal to itself, so repeating the same box is a change again. This second call
    // starts from a sprite that already has no masks.
    s.SetBBox({2, 2, 5, kNaN});
    EXPECT_EQ(s.GetFrameMask(0), nullptr);
}

TEST(SpriteBBoxTest, SetBBoxModeStoresKnownModesAndRecomputesTheBox) {
    CSprite s;
    CBitmap32* b = MakeBitmap(8, 6);
    Put(b, 2, 1, kOpaque);
    Put(b, 5, 3, kOpaque);
    GiveBitmaps(&s, 8, 6, {b});
    s.m_bboxMode = SPRITE_BBOX_MANUAL;
    SetBox(&s, 1, 1, 2, 2);
    // An unknown mode is ignored altogether: neither the stored mode nor the box changes.
    for (int32_t bad : {-1, 3, 99}) {
        s.SetBBoxMode(bad);
        EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_MANUAL);
        EXPECT_EQ(s.m_bboxRight, 2.0f);
    }
    s.SetBBoxMode(SPRITE_BBOX_FULL_IMAGE);
    EXPECT_EQ(s.m_bboxMode, SPRITE_BBOX_FULL_IMAGE);
    EXPECT_EQ(s.m_bboxRight, 7.0f);
    EXPECT_EQ(s.m_bboxBottom, 5.0f);
    s.SetBBoxMode(SPRITE_BBOX_AUTOMATIC);
    EXPECT_EQ(s.m_bboxLeft, 2.0f);
    EXPECT_EQ(s.m_bboxTop, 1.0f);
    EXPECT_EQ(s.m_bboxRight, 5.0f);
    EXPECT_EQ(s.m_bboxBottom, 3.0f);
    // No masks were made along the way.
    EXPECT_EQ(s.m_maskCount, 0);
    // Going to manual computes nothing; the box left by the automatic mode is the starting point
    // for later edits.
    s.SetBBoxMode(SPRITE_BBOX_MANUAL);
    EXPECT_EQ(s.m_bboxRight, 5.0f);
}

// Unlike the sprite in the test above, this one has masks before the mode changes, so they must be
// made again for the new box rather than left unusable.
TEST(SpriteBBoxTest, SetBBoxModeRemakesMasksThatNoLongerFit) {
    CSprite s;
    CBitmap32* b = MakeBitmap(8, 8);
    Put(b, 6, 6, kOpaque);
    Put(b, 1, 1, kOpaque);
    GiveBitmaps(&s, 8, 8, {b});
    s.m_bboxMode = SPRITE_BBOX_MANUAL;
    // This box leaves out the pixel at (6, 6), so only a mask rebuilt from the bitmap can have it
    // solid later.
    SetBox(&s, 0, 0, 3, 3);
    s.BuildMasks();
    ASSERT_TRUE(MaskBit(s, 0, 1, 1));
    s.SetBBoxMode(SPRITE_BBOX_FULL_IMAGE);
    EXPECT_TRUE(MaskBit(s, 0, 6, 6));
    EXPECT_TRUE(MaskBit(s, 0, 1, 1));
}

TEST(SpriteBBoxTest, ComputeBoundingBoxByMode) {
    CSprite s;
    CBitmap32* f0 = MakeBitmap(10, 10);
    CBitmap32* f1 = MakeBitmap(10, 10);
    Put(f0, 3, 4, kOpaque);
    Put(f1, 6, 2, kOpaque);
    GiveBitmaps(&s, 10, 10, {f0, f1});
    s.m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    // The automatic box encloses the visible pixels of all frames together: (3, 4) and (6, 2) give
    // left 3, top 2, right 6 and bottom 4.
    s.ComputeBoundingBox();
    EXPECT_EQ(s.m_bboxLeft, 3.0f);
    EXPECT_EQ(s.m_bboxTop, 2.0f);
    EXPECT_EQ(s.m_bboxRight, 6.0f);
    EXPECT_EQ(s.m_bboxBottom, 4.0f);
    // With transparency off, alpha is not looked at and the automatic box is the whole frame.
    s.m_transparent = false;
    s.ComputeBoundingBox();
    EXPECT_EQ(s.m_bboxRight, 9.0f);
    s.m_transparent = true;
    s.m_bboxMode = SPRITE_BBOX_MANUAL;
    SetBox(&s, 1, 1, 2, 2);
    s.ComputeBoundingBox();
    EXPECT_EQ(s.m_bboxRight, 2.0f);
    s.m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    // With no frames to look at, the automatic box falls back to zeros instead of keeping the old
    // edges.
    s.m_frameCount = 0;
    s.ComputeBoundingBox();
    EXPECT_EQ(s.m_bboxRight, 0.0f);
    EXPECT_EQ(s.m_bboxBottom, 0.0f);
    // Brings the count back in line with the two bitmaps the sprite still holds.
    s.m_frameCount = 2;
    EXPECT_GT(s.m_radius, 0);
}

// No skeleton data is attached, so there are no bounds to take the box from. The edges given must
// survive as they are, with top and bottom neither swapped nor changed in sign.
TEST(SpriteBBoxTest, ASkeletonWithoutBoundsKeepsItsBoxUnnegated) {
    CSprite s;
    s.m_kind = SPRITE_KIND_SKELETON;
    s.m_frameCount = SPRITE_SKELETON_FRAMES;
    s.m_bboxMode = SPRITE_BBOX_FULL_IMAGE;
    SetBox(&s, -10, -20, 30, 40);
    s.ComputeBoundingBox();
    EXPECT_EQ(s.m_bboxTop, -20.0f);
    EXPECT_EQ(s.m_bboxBottom, 40.0f);
    // Arbitrary starting values, there to show that a failed call leaves its outputs untouched.
    int32_t w = 7, h = 9;
    EXPECT_FALSE(s.GetSkeletonSize(&w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    // Turned back into an empty bitmap sprite before it is destroyed, since there are no skeleton
    // frames behind the count.
    s.m_kind = SPRITE_KIND_BITMAP;
    s.m_frameCount = 0;
}

// ---- Run-length masks ----

TEST(SpriteRunMaskTest, RunsFillBitsInMaskOrderPaddingIncluded) {
    CSprite s;
    s.m_width = 10;
    s.m_height = 2;
    SetBox(&s, 0, 0, 9, 1); // 2 bytes a row, 2 rows: 32 bits
    // 3 ones, 5 zeros, 4 ones (ending inside the padding of row 0), 2 zeros, then 200 ones (cut at 32).
    const uint8_t a[] = {0x82, 0x04, 0x83, 0x01, 0xFF, 0xC7};
    // A stream that ends early leaves the rest clear.
    const uint8_t b[] = {0x80};
    const uint8_t* streams[] = {a, b};
    const uint32_t lengths[] = {sizeof a, sizeof b};
    // In each run byte the top bit is the value and the low seven bits are the length less one:
    // 0x82 is three ones, 0x04 five zeros. One byte covers at most 128 bits, so the 200 ones take
    // two, 128 + 72.
    s.BuildMasksFromRuns(streams, lengths, 2);
    ASSERT_EQ(s.m_maskCount, 2);
    EXPECT_TRUE(s.m_masksValid);
    const std::vector<uint8_t> m0(s.m_pMasks[0].bytes, s.m_pMasks[0].bytes + 4);
    EXPECT_EQ(m0, (std::vector<uint8_t>{0xE0, 0xF3, 0xFF, 0xFF}));
    const std::vector<uint8_t> m1(s.m_pMasks[1].bytes, s.m_pMasks[1].bytes + 4);
    EXPECT_EQ(m1, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00}));
    // Only for precise sprites.
    s.m_maskKind = SPRITE_MASK_RECTANGLE;
    // The call also drops the two masks made above, rather than leaving them in place for a kind
    // that does not use them.
    s.BuildMasksFromRuns(streams, lengths, 2);
    EXPECT_EQ(s.m_maskCount, 0);
}

// ---- Scaled boxes ----

TEST(SpriteScaledBBoxTest, PlainScalesAndMirrors) {
    CSprite s;
    s.m_width = s.m_height = 32;
    SetBox(&s, 0, 0, 31, 31);
    s.m_xOrigin = s.m_yOrigin = 16;
    struct Case {
        float xs, ys;
        SpriteRect out;
    } cases[] = {
        {-2, 1, {-32, -16, 32, 16}},
        {1, 1, {-16, -16, 16, 16}},
        {2, -0.5f, {-32, -8, 32, 8}},
        {0.5f, 3, {-8, -48, 8, 48}},
    };
    for (const Case& c : cases) {
        // The far edge is inclusive, so one is added before scaling: at -2 the edges 0 - 16 and 32
        // - 16 become 32 and -32. A negative scale swaps them, and the result is put back in
        // order.
        const SpriteRect r = s.GetScaledBBox(c.xs, c.ys);
        EXPECT_EQ(r.left, c.out.left) << c.xs << "," << c.ys;
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
    s.m_xOrigin = 0;
    SetBox(&s, 4, 0, 11, 31);
    // Mirrored about an origin of 0, the left edge 4 becomes the right edge -4, and the right edge
    // 11 + 1 becomes the left edge -12.
    const SpriteRect mirrored = s.GetScaledBBox(-1, 1);
    EXPECT_EQ(mirrored.left, -12.0f);
    EXPECT_EQ(mirrored.right, -4.0f);
}

TEST(SpriteScaledBBoxTest, NineSliceBordersKeepTheirSize) {
    const bool saved = g_GameOptions.wholePixels;
    CSprite s;
    s.m_width = 30;
    s.m_height = 20;
    auto* ns = new CNineSliceData();
    ns->m_left = 5;
    ns->m_right = 5;
    ns->m_top = 4;
    ns->m_bottom = 6;
    ns->m_enabled = true;
    s.SetNineSlice(ns);
    struct Case {
        bool wholePixels;
        SpriteRect box;
        float xs, ys;
        int32_t ox, oy;
        SpriteRect out;
    } cases[] = {
        // The full box under whole pixels scales plainly (the box ends at width - 1, so r = width).
        {true, {0, 0, 29, 19}, 2, 3, 0, 0, {0, 0, 60, 60}},
        // Without whole pixels the same box maps through the borders: the far edge lands on W.
        {false, {0, 0, 29, 19}, 2, 3, 0, 0, {0, 0, 60, 60}},
        // Inside the left border a coordinate stays; inside the right border it keeps its distance to
        // the far edge; in between it stretches over the centre.
        {false, {2, 1, 26, 15}, 2, 1, 0, 0, {2, 1, 57, 16}},
        {false, {10, 10, 19, 13}, 2, 2, 0, 0, {17.5f, 22, 42.5f, 34}},
        // The origin comes off scaled.
        {false, {2, 1, 26, 15}, 2, 1, 3, 2, {-4, -1, 51, 14}},
        // Borders wider than the stretched size: no centre, values capped.
        {false, {2, 1, 26, 15}, 0.25f, 0.25f, 0, 0, {2, 1, 7, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.box.left) + " " + std::to_string(c.xs) + " " + std::to_string(c.wholePixels));
        // The option is a global setting that affects the scaled box, so it has to be set before
        // each call.
        g_GameOptions.wholePixels = c.wholePixels;
        SetBox(&s, c.box.left, c.box.top, c.box.right, c.box.bottom);
        s.m_xOrigin = c.ox;
        s.m_yOrigin = c.oy;
        // For the box from 10 to 19 at scale 2, the centre 5..25 stretches to 5..55, a factor of
        // 2.5. So left is 5 + 5 * 2.5 = 17.5 and right, taken at 20, is 5 + 15 * 2.5 = 42.5.
        const SpriteRect r = s.GetScaledBBox(c.xs, c.ys);
        EXPECT_FLOAT_EQ(r.left, c.out.left);
        EXPECT_FLOAT_EQ(r.top, c.out.top);
        EXPECT_FLOAT_EQ(r.right, c.out.right);
        EXPECT_FLOAT_EQ(r.bottom, c.out.bottom);
    }
    // The loop uses only EXPECT checks, which do not leave the test, so the setting is restored
    // even when a case fails.
    g_GameOptions.wholePixels = saved;
}

} // namespace

} // namespace sprite_mask_test
