// Reading vector blocks written by the test writer: what a well-formed block sets on the sprite, the
// bitmap decoders and gradient ramps it builds, and the clear refusal of blocks whose counts, indices
// or blobs do not fit (each beside the edge case that must still load).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Platform/MemoryManager.h"
#include "support/GameImage.h"
#include "support/ImageWriters.h"
#include "support/PngWriter.h"
#include "support/TempDir.h"
#include "support/VectorBlockWriter.h"

namespace {

// Builds a two-stop gradient fill, red at ratio 0 and blue at 255, with red in the low byte of
// each colour word. Kind 0 ends up as a 256 x 1 linear ramp and kind 1 as a 64 x 64 radial one, as
// the ramp checks below expect.
VWFill Gradient(int32_t kind) {
    VWFill f;
    f.kind = 2;
    f.gradientKind = kind;
    f.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    return f;
}

// A shape with a solid, a linear, a radial and a bitmap fill, a 3 x 2 palette bitmap, and ten frames
// of 32 x 24 pixels.
VWSwf FullSwf(int32_t version = 7) {
    // The tests edit this block by position: items[0] is the shape, items[1] the bitmap, and the
    // fills are 0 solid, 1 linear, 2 radial, 3 bitmap. Reordering the pushes breaks the indices
    // used in the cases further down.
    VWSwf swf;
    swf.version = version;
    VWItem shape;
    shape.type = 1;
    shape.id = 1;
    VWSubshape sub = VectorBlock_Solid(0xFF00FF00u, {VectorBlock_Triangle(0, 0, 100, 0, 0, 100)});
    sub.fills.push_back(Gradient(0));
    sub.fills.push_back(Gradient(1));
    VWFill bitmap;
    bitmap.kind = 3;
    // An item id, not a position. The reader turns id 2 into index 1 of the item list, which the
    // first test checks through bitmapItem.
    bitmap.bitmapId = 2;
    sub.fills.push_back(bitmap);
    sub.lines = {0xFF000000u};
    shape.shape.subshapes.push_back(sub);
    swf.items.push_back(shape);
    VWItem palette;
    palette.type = 2;
    palette.id = 2;
    palette.bitmap.format = 5;
    palette.bitmap.width = 3;
    palette.bitmap.height = 2;
    // Each row takes 4 bytes for 3 pixels, so the blob must hold 4 x 2 = 8 bytes, and the fourth
    // byte of a row is padding.
    palette.bitmap.blob[0] = std::string("\x00\x01\x00\x00\x01\x00\x01\x00", 8); // rows of 4
    // Two palette entries of 4 bytes each, so 1 is the largest index a pixel may hold.
    palette.bitmap.blob[2] = std::string("\x10\x20\x30\xFF\x40\x50\x60\x80", 8);
    swf.items.push_back(palette);
    // Bounds are left, right, top, bottom in twentieths of a pixel: 640 / 20 = 32 wide and 480 /
    // 20 = 24 high.
    swf.bounds[0] = 0;
    swf.bounds[1] = 640;
    swf.bounds[2] = 0;
    swf.bounds[3] = 480;
    for (int i = 0; i < 10; ++i) {
        VWFrame f;
        // The left edge moves one pixel per frame, so frame i starts at x = i and a test can tell
        // from the box which frame it was given.
        f.bounds[0] = float(20 * i);
        f.bounds[1] = 640;
        f.bounds[2] = 0;
        f.bounds[3] = 480;
        f.objects.push_back(VWObject{});
        swf.frames.push_back(f);
    }
    return swf;
}

// The part the refusal cases corrupt: the single triangle of the first item, with 3 vertices and
// so valid indices 0 to 2. The reference points into *s and lasts only until those vectors are
// resized.
VWPart& part(VWSwf* s) {
    return s->items[0].shape.subshapes[0].parts[0];
}

class VectorReadTest : public ::testing::Test {
protected:
    // The texture table is shared by the whole program, so each test starts from an empty one and
    // does not depend on what ran before.
    void SetUp() override { GR_Texture_ClearTable(); }
    void TearDown() override {
        // The sprite goes first, while the textures its fills and bitmaps refer to are still in
        // the table.
        m_sprite.Clear();
        GR_Texture_FreeAll();
    }
    // Reads a block into the one sprite of the fixture and returns whether it was accepted. The
    // sprite is not cleared in between, so a test that reads twice also sees what the second read
    // does to the data of the first.
    bool Read(const std::string& block, bool swf, float xo = 0, float yo = 0) {
        // VectorInput only points at the bytes. The member copy keeps them alive after the call
        // even when the caller passes a temporary, such as a truncated substring.
        m_block = block;
        VectorInput in;
        in.base = reinterpret_cast<const uint8_t*>(m_block.data());
        in.size = m_block.size();
        // Emptied so that a message found after a refusal comes from this read and not an earlier
        // one.
        m_error.clear();
        return Vector_ReadBlock(&m_sprite, in, swf, xo, yo, &m_error);
    }
    // Null after a refused block, so check it before following it when the read may have failed.
    const VectorItems* Items() const { return static_cast<const VectorItems*>(m_sprite.m_pVectorItems); }

    CSprite m_sprite;
    std::string m_block;
    std::string m_error;
};

TEST_F(VectorReadTest, AFullSwfBlockSetsTheSpriteAndBuildsItsBitmapAndRamps) {
    m_sprite.m_kind = SPRITE_KIND_VECTOR;
    // The origin 16, 12 is the centre of the 32 x 24 box, which makes every corner equally far:
    // sqrt(16 x 16 + 12 x 12) = 20, the radius expected below.
    ASSERT_TRUE(Read(VectorBlock_WriteSWF(FullSwf()), true, 16, 12)) << m_error;
    EXPECT_EQ(m_sprite.m_frameCount, 10);
    EXPECT_EQ(m_sprite.m_width, 32);
    EXPECT_EQ(m_sprite.m_height, 24);
    EXPECT_EQ(m_sprite.m_bboxLeft, 0.0f);
    EXPECT_EQ(m_sprite.m_bboxRight, 32.0f);
    EXPECT_EQ(m_sprite.m_bboxTop, 0.0f);
    EXPECT_EQ(m_sprite.m_bboxBottom, 24.0f);
    EXPECT_EQ(m_sprite.m_radius, 20); // 16, 12 to any corner
    EXPECT_EQ(m_sprite.m_vectorItemCount, 2);
    const VectorItems* items = Items();
    ASSERT_NE(items, nullptr);
    const VectorSubshape& sub = items->items[0].shape.subshapes[0];
    // Fatal on failure, because the checks below index fills up to 3.
    ASSERT_EQ(sub.fillStyles.size(), 4u);
    const struct {
        int fill;
        int width, height;
    } ramps[] = {{1, 256, 1}, {2, 64, 64}};
    for (const auto& r : ramps) {
        const TextureEntry* e = GR_Texture_GetEntry(sub.fillStyles[size_t(r.fill)].rampTexture);
        ASSERT_NE(e, nullptr) << "fill " << r.fill;
        EXPECT_EQ(e->width, r.width);
        EXPECT_EQ(e->height, r.height);
    }
    // A solid fill has no ramp, and -1 marks that.
    EXPECT_EQ(sub.fillStyles[0].rampTexture, -1);
    EXPECT_EQ(sub.fillStyles[3].bitmapItem, 1);
    const VectorBitmap& bitmap = items->items[1].bitmap;
    const TextureEntry* e = GR_Texture_GetEntry(bitmap.texture);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 3);
    EXPECT_EQ(e->height, 2);
    // Frame boxes in pixels, wrapped like every frame index.
    float l, t, r, b;
    // Frame -1 wraps to frame 9 of 10, whose left bound is 20 x 9 = 180, or 9 pixels.
    Vector_FrameBox(&m_sprite, -1, &l, &t, &r, &b);
    EXPECT_EQ(l, 9.0f);
    EXPECT_EQ(r, 32.0f);
    EXPECT_EQ(b, 24.0f);
}

// A frame list shorter than the timeline is lengthened with empty entries, so that every frame index
// below the frame count names an entry (the bitmap drawing paths index the frames by it).
TEST_F(VectorReadTest, TheFramesArrayCoversEveryFrameOfTheTimeline) {
    uint8_t entry[22] = {};
    // The ownership flag hands this array to the sprite, so it comes from the memory manager. The
    // entry itself is a local array: the sprite owns the list of pointers here, not what they
    // point to.
    m_sprite.m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    m_sprite.m_ownsFrameArray = true;
    m_sprite.m_ppFrames[0] = entry;
    // Before the read, the frame count is the length of the frame array. The read replaces it with
    // the timeline's 10 and records the array's length separately in frameEntries.
    m_sprite.m_frameCount = 1;
    ASSERT_TRUE(Read(VectorBlock_WriteSWF(FullSwf()), true)) << m_error;
    ASSERT_EQ(m_sprite.m_frameCount, 10);
    // Lengthening must carry the existing pointer over. Only the nine added entries are null.
    EXPECT_EQ(m_sprite.m_ppFrames[0], entry);
    for (int32_t f = 1; f < 10; ++f) EXPECT_EQ(m_sprite.m_ppFrames[f], nullptr) << f;
    EXPECT_EQ(Items()->frameEntries, 10);
    // A longer list keeps its length.
    m_sprite.Clear();
    m_sprite.m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(12 * sizeof(uint8_t*)));
    m_sprite.m_ownsFrameArray = true;
    m_sprite.m_frameCount = 12;
    ASSERT_TRUE(Read(VectorBlock_WriteSWF(FullSwf()), true)) << m_error;
    // The timeline decides the frame count even when the array is longer, so the two numbers
    // differ here: 10 frames, 12 entries.
    EXPECT_EQ(m_sprite.m_frameCount, 10);
    EXPECT_EQ(Items()->frameEntries, 12);
}

TEST_F(VectorReadTest, MasksGiveTheSizeAndBuildPreciseMasksOfTheBox) {
    VWSwf swf = FullSwf();
    // A block with masks carries its own size. It replaces the 32 x 24 from the bounds as the
    // sprite's width and height, while the masks are still laid out over the box.
    swf.width = 40;
    swf.height = 30;
    // 32 x 24 box + 1: 33 columns (5 bytes, 40 bits), 25 rows; the first 40 bits set, then clear.
    swf.masks = {std::string("\xA7\x7F\x7F", 3)};
    ASSERT_TRUE(Read(VectorBlock_WriteSWF(swf), true)) << m_error;
    EXPECT_EQ(m_sprite.m_width, 40);
    EXPECT_EQ(m_sprite.m_height, 30);
    ASSERT_EQ(m_sprite.m_maskCount, 1);
    const uint8_t* mask = m_sprite.m_pMasks[0].bytes;
    // With 5 bytes to a row, bytes 0 to 4 are the whole first row and byte 5 opens the second, so
    // these checks catch a wrong row length as well as a wrong run length.
    EXPECT_EQ(mask[0], 0xFF);
    EXPECT_EQ(mask[4], 0xFF);
    EXPECT_EQ(mask[5], 0x00);
}

TEST_F(VectorReadTest, AnSvgBlockHasOneFrameAndTheSizeOfItsBounds) {
    VWSvg svg;
    // Unlike the swf bounds these are already in pixels: 30 - (-10) = 40 wide and 25 - 5 = 20
    // high.
    svg.shape.bounds[0] = -10;
    svg.shape.bounds[1] = 30;
    svg.shape.bounds[2] = 5;
    svg.shape.bounds[3] = 25;
    svg.shape.subshapes.push_back(VectorBlock_Solid(0xFF00FF00u, {VectorBlock_Triangle(0, 0, 10, 0, 0, 10)}));
    ASSERT_TRUE(Read(VectorBlock_WriteSVG(svg), false, 0, 0)) << m_error;
    EXPECT_EQ(m_sprite.m_frameCount, 1);
    EXPECT_EQ(m_sprite.m_width, 40);
    EXPECT_EQ(m_sprite.m_height, 20);
    EXPECT_EQ(m_sprite.m_bboxLeft, -10.0f);
    EXPECT_EQ(m_sprite.m_bboxBottom, 25.0f);
    EXPECT_EQ(m_sprite.m_radius, 40); // to (30, 25): ceil(39.05)
    // An svg block fills m_pVectorShape, with the shape held directly rather than inside an item
    // list.
    ASSERT_NE(m_sprite.m_pVectorShape, nullptr);
    const auto* shape = static_cast<const VectorShape*>(m_sprite.m_pVectorShape);
    EXPECT_EQ(shape->subshapes[0].parts[0].fillTriangles, (std::vector<uint16_t>{0, 1, 2}));
}

// Every proper prefix of a valid block is refused with an offset inside the block, and leaves the
// sprite without vector data.
TEST_F(VectorReadTest, EveryTruncationIsAClearErrorAndKeepsNothing) {
    VWSwf swf = FullSwf();
    // Masks, and a gradient in the svg, are added so that cuts also fall inside those sections.
    swf.masks = {std::string("\x85", 1)};
    swf.width = swf.height = 8;
    VWSvg svg;
    svg.shape.subshapes.push_back(VectorBlock_Solid(0xFF00FF00u, {VectorBlock_Triangle(0, 0, 10, 0, 0, 10)}));
    svg.shape.subshapes[0].fills.push_back(Gradient(0));
    svg.masks = {std::string("\x81", 1)};
    svg.maskWidth = svg.maskHeight = 2;
    for (const bool isSwf : {true, false}) {
        const std::string whole = isSwf ? VectorBlock_WriteSWF(swf) : VectorBlock_WriteSVG(svg);
        // The whole block loads first, which shows that the later refusals come from the cut
        // alone. It also leaves vector data on the sprite, so the null checks below prove that a
        // refused read drops what an earlier one had set.
        ASSERT_TRUE(Read(whole, isSwf)) << m_error;
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE((isSwf ? "swf cut at " : "svg cut at ") + std::to_string(n));
            ASSERT_FALSE(Read(whole.substr(0, n), isSwf));
            // The offset is the number after the last " at ", since the description before it may
            // contain the same word.
            const size_t at = m_error.rfind(" at ");
            ASSERT_NE(at, std::string::npos) << m_error;
            // An offset equal to n is allowed: it is the end of the cut block, where the next read
            // found no bytes left.
            EXPECT_LE(std::stoull(m_error.substr(at + 4)), n) << m_error;
            EXPECT_EQ(m_sprite.m_pVectorItems, nullptr);
            EXPECT_EQ(m_sprite.m_pVectorTimeline, nullptr);
            EXPECT_EQ(m_sprite.m_pVectorShape, nullptr);
        }
    }
}

// Hostile indices and sizes, each beside the largest value that is still valid.
TEST_F(VectorReadTest, IndicesAndBlobsPastWhatTheyNameAreRefusedAndTheirEdgesLoad) {
    // One way to break a block. The edit runs on two fresh copies, once to put the value at its
    // last valid setting and once just past the limit, or further. The message is the part of the
    // error the second must produce; null means only the valid copy is read.
    struct Case {
        const char* what;
        void (*edit)(VWSwf*, bool valid);
        const char* message;
    };
    // Indices are checked after being cut to 16 bits: 0x10002 becomes 2 and loads, 0x10003 becomes
    // 3 and is refused for 3 vertices. In the palette index case, byte 4 is the first pixel of the
    // second row, as rows are 4 bytes apart.
    const Case cases[] = {
        {"fill triangle index", [](VWSwf* s, bool valid) { part(s).fillTriangles[2] = valid ? 2 : 3; },
         "a fill triangle: index 3 of 3 vertices"},
        {"index word above 16 bits keeps its low bits",
         [](VWSwf* s, bool valid) { part(s).fillTriangles[2] = valid ? 0x10002u : 0x10003u; },
         "a fill triangle: index 3 of 3 vertices"},
        {"line triangle index",
         [](VWSwf* s, bool valid) {
             // The part gets a line mesh of its own, drawn with the block's first line style. Its
             // six numbers are three x, y pairs, so line indices are checked against 3 vertices,
             // separately from the fill.
             part(s).lineStyle = 0;
             part(s).lineVertices = {0, 0, 1, 0, 0, 1};
             part(s).lineTriangles = {0, 1, valid ? 2u : 7u};
         },
         "a line triangle: index 7 of 3 vertices"},
        {"fringe edge past the vertices",
         [](VWSwf* s, bool valid) { part(s).fillFringeEdges[5] = valid ? 2 : 3; },
         "a fill fringe edge: index 3 of 3 vertices"},
        {"fringe edge past the offsets",
         [](VWSwf* s, bool valid) {
             // Offsets are x, y pairs too: 6 numbers cover 3 vertices, 4 cover only 2. Edge index
             // 2 is then within the vertices but past the offsets, so an edge must satisfy both
             // limits.
             part(s).fillFringeOffsets.resize(valid ? 6 : 4);
             part(s).fillFringeEdges = {0, 1, 1, 2};
         },
         "a fill fringe edge: index 2 of 2 vertices"},
        {"palette blob shorter than stride x height",
         [](VWSwf* s, bool valid) { s->items[1].bitmap.blob[0].resize(valid ? 8 : 7); },
         "a palette bitmap's pixels"},
        {"palette index past the palette",
         [](VWSwf* s, bool valid) { s->items[1].bitmap.blob[0][4] = valid ? '\x01' : '\x02'; },
         "a palette bitmap's index past its palette"},
        {"raw blob shorter than width x height x 4",
         [](VWSwf* s, bool valid) {
             // Raw pixels have no row padding here: 3 x 2 x 4 = 24 bytes is just enough and 23 is
             // refused.
             s->items[1].bitmap.format = 6;
             s->items[1].bitmap.blob[0] = std::string(valid ? 24 : 23, '\x7F');
         },
         "a raw bitmap's pixels"},
        {"item count past the block",
         [](VWSwf* s, bool valid) {
             if (!valid) s->items.resize(2);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VWSwf good = FullSwf(), bad = FullSwf();
        c.edit(&good, true);
        c.edit(&bad, false);
        // Reading the good block first means the null check after the bad one also covers the
        // release of items that were already loaded.
        EXPECT_TRUE(Read(VectorBlock_WriteSWF(good), true)) << m_error;
        if (c.message == nullptr) continue;
        EXPECT_FALSE(Read(VectorBlock_WriteSWF(bad), true));
        EXPECT_NE(m_error.find(c.message), std::string::npos) << m_error;
        EXPECT_EQ(m_sprite.m_pVectorItems, nullptr);
    }
}

// Counts near 2^32 claim more than the block holds: refused before anything is allocated.
TEST_F(VectorReadTest, HugeCountsAreRefusedBeforeAllocation) {
    const std::string whole = VectorBlock_WriteSWF(FullSwf(8));
    // Item count, then the first shape's subshape count, then the part's vertex count.
    const struct {
        size_t offset;
        const char* message;
    } cases[] = {{8, "the item count"}, {36, "the subshape count"}};
    for (const auto& c : cases) {
        // A fresh copy each time, so that only one count is wrong and the error must name that
        // one.
        std::string bad = whole;
        const uint32_t huge = 0xFFFFFFF0u;
        memcpy(&bad[c.offset], &huge, 4);
        EXPECT_FALSE(Read(bad, true)) << c.message;
        EXPECT_NE(m_error.find(c.message), std::string::npos) << m_error;
    }
    // A part whose counts claim more data than the block holds.
    VWSwf big = FullSwf(8);
    // Two colours give the part header a colour count of 2 straight after the vertex count of 3,
    // the pair of words searched for below.
    big.items[0].shape.subshapes[0].parts[0].fillColours.assign(2, 0);
    std::string more = VectorBlock_WriteSWF(big);
    // The colour count of the part is the fifth header word; make it enormous.
    const size_t header = more.find(std::string("\x03\x00\x00\x00\x02\x00\x00\x00", 8));
    // Without this stop, npos + 4 would wrap round to 3 and the patch would land near the start of
    // the block.
    ASSERT_NE(header, std::string::npos);
    // At four bytes a colour this is exactly 2^32 bytes, which is 0 in 32 bits. A size check done
    // in 32 bits would let it through.
    const uint32_t colours = 0x40000000u;
    memcpy(&more[header + 4], &colours, 4);
    EXPECT_FALSE(Read(more, true));
    EXPECT_NE(m_error.find("a part's data"), std::string::npos) << m_error;
}

// The bitmap decoders a block can name, each giving the texture's pixels.
TEST(VectorBitmapTest, EachFormatDecodesToItsPixels) {
    // Four pixels in R, G, B, A byte order: red, green, blue, white. Decoded words hold red in the
    // low byte and alpha in the top one, so red reads 0xFF0000FF.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const std::string png = EncodePNG_RGBA(2, 2, rgba);
    const std::vector<uint8_t> grey(16, 200);
    const std::string jpeg = EncodeJPEG(4, 4, 1, grey);
    std::string alpha(16, '\x40');
    std::string packed(64, '\0');
    // Goes in as the room available and comes out as the bytes written. The string is then cut to
    // that size so that the blob carries no trailing zeros.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                       reinterpret_cast<const Bytef*>(alpha.data()), alpha.size()),
              Z_OK);
    packed.resize(packedSize);
    const std::string raw(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    // A width and height of 0 are passed for png and jpeg, whose data states its own size. The raw
    // and palette formats have nothing else to go by.
    struct Case {
        const char* what;
        int32_t format, width, height;
        std::string blob[3];
        int32_t outWidth;
        uint32_t first, last; // pixels 0 and n - 1
    };
    // In the palette case the indices are 1, 0 and 0, 1, so the first and last pixels both take
    // entry 1, bytes 05 06 07 08, giving 0x08070605. The 0xEE padding would lie far past the
    // two-entry palette, so it must be neither drawn nor checked.
    const Case cases[] = {
        {"png", 3, 0, 0, {png, "", ""}, 2, 0xFF0000FFu, 0xFFFFFFFFu},
        {"jpeg", 1, 0, 0, {jpeg, "", ""}, 4, 0xFFC8C8C8u, 0xFFC8C8C8u},
        {"jpeg with zlib alpha", 2, 0, 0, {jpeg, packed, ""}, 4, 0x40C8C8C8u, 0x40C8C8C8u},
        {"raw", 7, 2, 2, {raw, "", ""}, 2, 0xFF0000FFu, 0xFFFFFFFFu},
        {"palette, rows padded to 4",
         8,
         2,
         2,
         {std::string("\x01\x00\xEE\xEE\x00\x01\xEE\xEE", 8), "",
          std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
         2,
         0x08070605u,
         0x08070605u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VectorBlobs blobs;
        for (int i = 0; i < 3; ++i) {
            // The blobs only point into the case's strings, which outlive the decoding.
            blobs.blob[i] = reinterpret_cast<const uint8_t*>(c.blob[i].data());
            blobs.blobSize[i] = c.blob[i].size();
        }
        std::vector<uint32_t> pixels;
        int32_t w = 0, h = 0;
        const char* why = nullptr;
        ASSERT_EQ(SWF_DecodeBitmap(blobs, c.format, c.width, c.height, &pixels, &w, &h, &why),
                  VectorBitmapResult::Decoded);
        ASSERT_EQ(w, c.outWidth);
        ASSERT_EQ(pixels.size(), size_t(w) * size_t(h));
        EXPECT_EQ(pixels.front(), c.first);
        EXPECT_EQ(pixels.back(), c.last);
    }
    // A format above 9 and data no decoder reads leave the item without an image, not the block.
    VectorBlobs junk;
    junk.blob[0] = reinterpret_cast<const uint8_t*>("junk");
    junk.blobSize[0] = 4;
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    const char* why = nullptr;
    // Formats 1 and 3 decoded real images above, so here it is the data that yields no image,
    // while 10 is refused for its number.
    for (int32_t format : {0, 1, 3, 4, 10})
        EXPECT_EQ(SWF_DecodeBitmap(junk, format, 1, 1, &pixels, &w, &h, &why), VectorBitmapResult::NoImage)
            << format;
}

TEST(GradientTest, ColourAtFollowsTheStops) {
    // Two stops share ratio 128 to make a hard edge: colours run towards the first of them from
    // the left and away from the second on the right.
    const std::vector<VectorGradientStop> stops = {
        {64, 0xFF0000FFu}, {128, 0x80FF0000u}, {128, 0xFF00FF00u}, {192, 0x00000000u}};
    const struct {
        int32_t ratio;
        uint32_t colour;
    } cases[] = {
        {-5, 0xFF0000FFu},
        {0, 0xFF0000FFu},
        {63, 0xFF0000FFu},
        {64, 0xFF0000FFu},
        // t = (32 << 8) / 64 = 128: each channel (128 c1 >> 8) + (c0 x 128 >> 8).
        {96, 0xBF7F007Fu},
        // the first stop at or past 128 is the one at 128: t = 256.
        {128, 0x80FF0000u},
        // between the second 128 and 192: t = (32 << 8) / 64 = 128.
        {160, 0x7F007F00u},
        {192, 0x00000000u},
        {300, 0x00000000u},
    };
    // At 96 the alpha is (128 x 0x80 >> 8) + (0xFF x 128 >> 8) = 64 + 127 = 0xBF. Each product is
    // rounded down before the sum, so adding first and shifting once could give a value one
    // higher.
    for (const auto& c : cases) EXPECT_EQ(Gradient_ColourAt(stops, c.ratio), c.colour) << c.ratio;
    // Two stops of one ratio: at it the first colour, past it the blend from the second.
    const std::vector<VectorGradientStop> same = {{10, 0xFF000000u}, {10, 0x000000FEu}, {20, 0x0000FE00u}};
    EXPECT_EQ(Gradient_ColourAt(same, 10), 0xFF000000u);
    // t = (5 << 8) / 10 = 128, and 0xFE x 128 >> 8 = 0x7F in both channels. The first stop's full
    // alpha plays no part past the shared ratio.
    EXPECT_EQ(Gradient_ColourAt(same, 15), 0x00007F7Fu);
}

TEST(GradientTest, RampsSampleTheStopsAlongTheirAxis) {
    VectorFillStyle f;
    f.kind = VECTOR_FILL_GRADIENT;
    f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    f.gradientKind = VECTOR_GRADIENT_LINEAR;
    ASSERT_TRUE(Gradient_BuildRamp(f, &pixels, &w, &h));
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 1);
    // The linear ramp is 256 wide so that pixel i is exactly the colour at ratio i.
    for (int32_t i : {0, 100, 255}) EXPECT_EQ(pixels[size_t(i)], Gradient_ColourAt(f.stops, i)) << i;
    f.gradientKind = VECTOR_GRADIENT_RADIAL;
    ASSERT_TRUE(Gradient_BuildRamp(f, &pixels, &w, &h));
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    // The centre is pixel 31, 31, and the index is row x 64 + column. Ratio 255 is reached 31
    // pixels out.
    EXPECT_EQ(pixels[31 * 64 + 31], Gradient_ColourAt(f.stops, 0));
    EXPECT_EQ(pixels[31 * 64 + 62], Gradient_ColourAt(f.stops, 255)); // 31 away
    EXPECT_EQ(pixels[31 * 64 + 46], Gradient_ColourAt(f.stops, 123)); // 15 away: 255 x 15 / 31
    // Neither linear nor radial: the builder returns false instead of falling back to one of them.
    f.gradientKind = 2;
    EXPECT_FALSE(Gradient_BuildRamp(f, &pixels, &w, &h));
}

// Through the sprite record: qxgame's vector= appends the block, SPRT reads it, and a bad block is a
// load error naming SPRT and the offset.
TEST(VectorSpriteRecordTest, TheRecordLoaderReadsTheBlockAndNamesSprtOnError) {
    TempDir dir;
    VWSwf swf = FullSwf(8);
    // Dropping the bitmap item means the bitmap fill must go as well, since it names that item's
    // id. Only the solid fill stays, and the one fault in the bad file is the triangle index set
    // below.
    swf.items.resize(1);
    swf.items[0].shape.subshapes[0].fills.resize(1);
    WriteWholeFile(dir.File("good.bin"), VectorBlock_WriteSWF(swf));
    swf.items[0].shape.subshapes[0].parts[0].fillTriangles[1] = 9;
    WriteWholeFile(dir.File("bad.bin"), VectorBlock_WriteSWF(swf));
    VWSvg svg;
    // Right and bottom bounds only, with no subshapes: an empty shape still loads and takes its 12
    // pixel size from the bounds.
    svg.shape.bounds[1] = 12;
    svg.shape.bounds[3] = 12;
    WriteWholeFile(dir.File("shape.bin"), VectorBlock_WriteSVG(svg));
    for (const char* file : {"good.bin", "bad.bin"}) {
        SCOPED_TRACE(file);
        TestGameImage image;
        std::string error;
        // Both sprites go into one image. The origin 16:12 in the record reaches the block reader,
        // which is why the radius comes out as 20, as in the direct read.
        const std::string source =
            ".project \"v\"\n.sprite swf 1 1 version=1 kind=1 kindword=7 origin=16:12 vector=" +
            dir.File(file) + "\n.sprite svg 1 1 version=1 kind=3 kindword=0 vector=" + dir.File("shape.bin") +
            "\n";
        ASSERT_TRUE(image.Load(source, &error)) << error;
        uint32_t size = 0;
        // The chunk's length is the 4 bytes just before its data. Copying them out avoids reading
        // an integer at an unaligned address.
        memcpy(&size, &image.game[image.Chunk("SPRT") - 4], 4);
        const bool ok = SPRT_Load(image.Chunk("SPRT"), size);
        if (std::string(file) == "good.bin") {
            ASSERT_TRUE(ok) << GameData_GetError();
            const CSprite* s = Sprite_Get(Sprite_Find("swf"));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->m_kind, SPRITE_KIND_VECTOR);
            EXPECT_EQ(s->m_frameCount, 10);
            EXPECT_EQ(s->m_radius, 20);
            const CSprite* shape = Sprite_Get(Sprite_Find("svg"));
            ASSERT_NE(shape, nullptr);
            EXPECT_EQ(shape->m_frameCount, 1);
            EXPECT_EQ(shape->m_width, 12);
        } else {
            EXPECT_FALSE(ok);
            // Both parts of the message matter: the outer one locates the sprite record, the inner
            // one says what in the block was refused and where.
            const std::string message = GameData_GetError();
            EXPECT_NE(message.find("SPRT record at "), std::string::npos) << message;
            EXPECT_NE(message.find("a fill triangle: index 9 of 3 vertices at "), std::string::npos)
                << message;
        }
        // Sprites and textures live in program-wide tables and this test has no fixture to empty
        // them. Without the reset, the second pass would start with the first pass's sprites still
        // registered under the same names.
        Sprite_ResetTable();
        GR_Texture_FreeAll();
    }
}

} // namespace
