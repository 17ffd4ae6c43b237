// Sprites loaded at run time on the main thread: files of the save area and the bundle, "data:" texts,
// strips, every image magic, ASTC, vector and skeleton files, bad bytes, replacing and deleting, and
// sprite_add over HTTP from a loopback server. Textures come from pixels held in memory (no device).
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Base64.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Platform/TBitmap.h"
#include "support/FileAreas.h"
#include "support/ImageWriters.h"
#include "support/InstanceWorld.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"
#include "support/SkeletonFixture.h"
#include "support/VectorBlockWriter.h"

namespace {

// Small images are built in memory, put in the save area, in the bundle or on a loopback server,
// and loaded through Sprite_Add; the tests then inspect the sprite slot, its bitmaps and its frame
// records. A local load is complete when the call returns, so its result is checked right away. An
// address gives an index to an empty sprite first, and the test has to pump events until event 60
// before the frames exist. A failed local add gives its slot back, while a failed transfer leaves
// the slot with no frames.
Rgba8 Red(int, int) {
    return {255, 0, 0, 255};
}

std::string Base64(const std::string& bytes) {
    // Base64 needs 4 characters for each 3 bytes, so twice the size plus 8 leaves room for the
    // text and a terminator; the vector starts zeroed and the string returned below ends at the
    // first zero.
    std::vector<char> text(bytes.size() * 2 + 8);
    EXPECT_TRUE(Base64_Encode(bytes.data(), int32_t(bytes.size()), text.data(), int32_t(text.size())));
    return text.data();
}

// The header is 16 bytes: four of magic, three for the block size 4 x 4 x 1, then width, height
// and depth as three bytes each, lowest first. A width of 40 is written as 28 00 00 in hex. The
// payload is filler, so a test can check what is taken from the header alone.
std::string Astc(uint32_t width, uint32_t height, size_t payload) {
    std::string s = {'\x13', '\xAB', '\xA1', '\x5C', 4, 4, 1};
    for (uint32_t v : {width, height, 1u})
        for (int i = 0; i < 3; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s + std::string(payload, '\x55');
}

// JPEG is lossy, so the 250 written here may come back slightly different and is compared with a
// tolerance.
std::string Jpeg(int w, int h) {
    std::vector<uint8_t> samples(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < samples.size(); i += 3) samples[i] = 250; // red
    return EncodeJPEG(w, h, 3, samples);
}

std::string Gif(int w, int h) {
    GifImage g;
    g.screenWidth = g.width = w;
    g.screenHeight = g.height = h;
    // Two palette entries, blue and white. Each index is 0, so the whole first image is blue.
    g.globalColours = {0, 0, 255, 255, 255, 255};
    g.indices.assign(size_t(w) * size_t(h), 0);
    g.secondFrame = true; // only the first image is read
    return EncodeGIF(g);
}

class SpriteAddTest : public ::testing::Test {
protected:
    FileAreas m_areas;
    RunTimeSpriteTables m_tables;
    // Console output is collected here; tests search its text for a log line or print it when a
    // load fails.
    RecordingSlot m_console{g_MainConsole};
};

TEST_F(SpriteAddTest, AMissingNameGivesMinusOneAndTheNextAddTakesTheSameIndex) {
    m_areas.PutSave("there.png", RunTimePng(2, 2, Red));
    // The count before the failing add is also the index the next successful add must get, which
    // shows that the failure used up no slot.
    const int32_t before = g_Sprites.count;
    EXPECT_EQ(Sprite_Add("nowhere.png", 1, false, false, false, 0, 0), -1);
    EXPECT_EQ(g_Sprites.count, before);
    EXPECT_EQ(Sprite_Find("__newsprite0"), -1) << "the given-back slot's name left the map";
    const int32_t index = Sprite_Add("there.png", 1, false, false, false, 0, 0);
    EXPECT_EQ(index, before);
    // The name is made from the index, so a slot given back and taken again has the same name, and
    // the map must lead to the new sprite.
    EXPECT_STREQ(Sprite_GetName(index), ("__newsprite" + std::to_string(index)).c_str());
    EXPECT_EQ(Sprite_Find(Sprite_GetName(index)), index);
}

TEST_F(SpriteAddTest, ADataTextDecodesWhatFollowsTheFirstComma) {
    // Whatever lies between "data:" and the comma is not read.
    const std::string text = "data:anything;base64,x," + Base64(RunTimePng(3, 2, Red));
    // The same image with a single comma. In the text above, the part after the first comma begins
    // with "x,", which is not Base64.
    const std::string first = "data:image/png;base64," + Base64(RunTimePng(3, 2, Red));
    EXPECT_EQ(Sprite_Add(text.c_str(), 1, false, false, false, 0, 0), -1) << "the second comma is data";
    const int32_t index = Sprite_Add(first.c_str(), 1, false, false, false, 0, 0);
    ASSERT_GE(index, 0);
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->m_width, 3);
    EXPECT_EQ(s->m_height, 2);
    // Pixel (2, 1) is the last of the 3 x 2 image, so the rows were read to the end; red 255 with
    // blue 0 also rules out swapped channels.
    const Rgba8 p = BitmapPixel(s, 0, 2, 1);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.b, 0);
}

TEST_F(SpriteAddTest, AStripOf100ColumnsIn3FramesGives33PixelFramesAndLeavesTheLastColumnUnused) {
    m_areas.PutBundle("strip.png", RunTimePng(100, 2, [](int x, int) {
                          // Red holds the column number, 0 to 99, so a pixel of a frame tells
                          // which column of the strip it was cut from.
                          return Rgba8{uint8_t(x), 0, 0, 255};
                      }));
    const int32_t index = Sprite_Add("strip.png", 3, false, false, false, 5, 6);
    ASSERT_GE(index, 0);
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->m_frameCount, 3);
    // 100 / 3 is rounded down to 33, so the frames cover columns 0 to 98 and column 99 belongs to
    // none.
    EXPECT_EQ(s->m_width, 33);
    EXPECT_EQ(s->m_xOrigin, 5);
    EXPECT_EQ(s->m_yOrigin, 6);
    ASSERT_EQ(s->m_bitmapCount, 3);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s->m_ppBitmaps[f]->width, 33);
        EXPECT_EQ(BitmapPixel(s, f, 0, 0).r, 33 * f) << f;
        // The last pixel of a row: for frame 2 it is 33 * 2 + 32 = 98.
        EXPECT_EQ(BitmapPixel(s, f, 32, 1).r, 33 * f + 32) << f;
        // Each frame has a texture of its own and a registered record covering it.
        const TexturePageEntryFields e = RecordOf(s, f);
        EXPECT_EQ(e.texture, s->m_pTextures[f]);
        EXPECT_EQ(e.w, 33);
        EXPECT_EQ(e.cropWidth, 33);
        // The lookup takes the record's address as an integer and must return that same record,
        // not just one with equal fields.
        EXPECT_EQ(GR_Texture_FindPageEntry(int64_t(reinterpret_cast<intptr_t>(s->m_ppFrames[f]))),
                  s->m_ppFrames[f]);
    }
}

// a.jpg holds a PNG and b.png a JPEG, so a loader that went by the extension would pick the wrong
// decoder for both.
TEST_F(SpriteAddTest, EveryImageLoadsByItsMagicWhateverItsName) {
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;
        Rgba8 colour;
    } cases[] = {
        {"a.jpg", RunTimePng(4, 3, Red), 4, 3, {255, 0, 0, 255}},
        {"b.png", Jpeg(8, 8), 8, 8, {250, 0, 0, 255}},
        {"c.gif", Gif(5, 2), 5, 2, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        m_areas.PutSave(c.name, c.bytes);
        const int32_t index = Sprite_Add(c.name, 1, false, false, false, 0, 0);
        ASSERT_GE(index, 0) << c.name;
        const CSprite* s = Sprite_Get(index);
        EXPECT_EQ(s->m_width, c.width) << c.name;
        EXPECT_EQ(s->m_height, c.height) << c.name;
        const Rgba8 p = BitmapPixel(s, 0, 1, 1);
        // The tolerance of 6 is for the JPEG. Alpha is compared exactly, since an image without
        // transparency must come out fully opaque.
        EXPECT_NEAR(p.r, c.colour.r, 6) << c.name;
        EXPECT_NEAR(p.b, c.colour.b, 6) << c.name;
        EXPECT_EQ(p.a, c.colour.a) << c.name;
    }
}

TEST_F(SpriteAddTest, AnAstcFileKeepsOneRawFrameOfTheHeadersSizeWithNoMaskOrBoxFromItsBytes) {
    // The smallest file: the header alone.
    m_areas.PutSave("t.astc", Astc(40, 24, 0));
    const int32_t index = Sprite_Add("t.astc", 3, false, false, false, 0, 0);
    ASSERT_GE(index, 0);
    CSprite* s = Sprite_Get(index);
    // Three frames were asked for, but the compressed data is not cut up as a strip: one frame
    // covers the whole 40 x 24.
    EXPECT_EQ(s->m_frameCount, 1);
    EXPECT_EQ(s->m_width, 40);
    EXPECT_EQ(s->m_height, 24);
    ASSERT_EQ(s->m_textureCount, 1);
    ASSERT_NE(GR_Texture_GetEntry(s->m_pTextures[0]), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(s->m_pTextures[0])->width, 40);
    EXPECT_EQ(RecordOf(s, 0).cropHeight, 24);
    // Asked for precise collisions, it still has no masks.
    s->m_maskKind = SPRITE_MASK_PRECISE;
    // The field and the setting both ask for precise masks, so finding the rectangle kind
    // afterwards proves that decoding reset it.
    CSprite::LoadSettings precise;
    precise.precise = true;
    const std::string bytes = Astc(40, 24, 64);
    // DecodeImage is called on the sprite already loaded, so it replaces that content without
    // going through a new slot.
    ASSERT_TRUE(
        s->DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), precise));
    EXPECT_EQ(s->m_maskKind, SPRITE_MASK_RECTANGLE);
    EXPECT_EQ(s->m_maskCount, 0);
    // A box covering the image would end at 39; 0 shows that none was worked out from the
    // compressed bytes.
    EXPECT_EQ(s->m_bboxRight, 0.0f);
}

TEST_F(SpriteAddTest, BadBytesFailTheLoadAndGiveTheSlotBack) {
    const std::string png = RunTimePng(16, 16, Red);
    const std::string jpeg = Jpeg(16, 16);
    const std::string gif = Gif(16, 16);
    // The ASTC cases lie just past what is accepted: a header of 16 bytes with sides above 0 loads
    // even without payload, so 15 bytes or a side of 0 must fail.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a truncated PNG", png.substr(0, png.size() / 2)},
        {"a truncated JPEG", jpeg.substr(0, jpeg.size() / 3)},
        {"a truncated GIF", gif.substr(0, 20)},
        {"an ASTC header of 15 bytes", Astc(4, 4, 0).substr(0, 15)},
        {"an ASTC header of side 0", Astc(0, 4, 0)},
        {"unknown bytes", "hello, world"},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        // A copy of just the bytes, so a read past them would land outside the block.
        m_areas.PutSave("bad.img", c.bytes);
        // Taken afresh for each case, so a failure message names the input that leaked a slot.
        const int32_t before = g_Sprites.count;
        EXPECT_EQ(Sprite_Add("bad.img", 1, false, false, false, 0, 0), -1) << c.what;
        EXPECT_EQ(g_Sprites.count, before) << c.what;
    }
    EXPECT_EQ(Sprite_Add("data:no comma here", 1, false, false, false, 0, 0), -1);
    // A null name is refused with -1 like a missing file. The final count of 0 covers these last
    // two calls as well as the loop.
    EXPECT_EQ(Sprite_Add(nullptr, 1, false, false, false, 0, 0), -1);
    EXPECT_EQ(g_Sprites.count, 0);
}

TEST_F(SpriteAddTest, VectorAndSkeletonFilesGiveTheirKinds) {
    m_areas.PutSave("shape.qxs", VectorBlock_EmptySWF(4, 20, 10));
    // The name differs in case from the stored file and must still reach it.
    const int32_t vector = Sprite_Add("shape.QXS", 1, false, false, false, 0, 0);
    ASSERT_GE(vector, 0) << m_console.Text();
    EXPECT_EQ(Sprite_Get(vector)->m_kind, SPRITE_KIND_VECTOR);
    // The 4 frames come from the file; the 1 passed to the call is ignored for this kind.
    EXPECT_EQ(Sprite_Get(vector)->m_frameCount, 4);

    // The add names the .json alone; the atlas and the page images lie beside it in the same
    // directory.
    m_areas.PutSave("art/hero.json", SkeletonFixtureText("hero.json"));
    m_areas.PutSave("art/hero.atlas", SkeletonFixtureText("hero.atlas"));
    m_areas.PutSave("art/hero.png", SkeletonFixtureText("hero.png"));
    m_areas.PutSave("art/hero2.png", SkeletonFixtureText("hero2.png"));
    const int32_t skeleton = Sprite_Add("art/hero.json", 1, false, false, false, 0, 0);
    ASSERT_GE(skeleton, 0) << m_console.Text();
    const CSprite* s = Sprite_Get(skeleton);
    EXPECT_EQ(s->m_kind, SPRITE_KIND_SKELETON);
    // This is the largest int32_t, not a number of stored frames, so it must not be used to size
    // or walk per-frame arrays.
    EXPECT_EQ(s->m_frameCount, 2147483647);
    EXPECT_EQ(s->m_bboxMode, 1);
    EXPECT_TRUE(SkeletonSprite_IsValid(static_cast<const SkeletonSpriteData*>(s->m_pSkeleton)));
}

TEST_F(SpriteAddTest, ReplaceKeepsTheSlotsNameAndIndexAndEntersTheNameAgain) {
    m_areas.PutSave("one.png", RunTimePng(2, 2, Red));
    m_areas.PutSave("two.png", RunTimePng(6, 3, Red));
    const int32_t index = Sprite_Add("one.png", 1, false, false, false, 0, 0);
    // Copied into a string, because the pointer belongs to the slot that is about to be replaced.
    const std::string name = Sprite_GetName(index);
    // The fourth argument asks for precise collisions, which the mask kind below confirms.
    EXPECT_TRUE(Sprite_Replace(index, "two.png", 1, true, false, false, 1, 1));
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->m_width, 6);
    EXPECT_EQ(s->m_index, index);
    EXPECT_STREQ(s->m_pName, name.c_str());
    EXPECT_EQ(Sprite_Find(name.c_str()), index);
    EXPECT_EQ(s->m_maskKind, SPRITE_MASK_PRECISE);
    // One sprite was added, so index + 1 lies past the end of the table; -1 lies before its start.
    // A valid index with a missing file fails too.
    EXPECT_FALSE(Sprite_Replace(index + 1, "two.png", 1, true, false, false, 0, 0));
    EXPECT_FALSE(Sprite_Replace(-1, "two.png", 1, true, false, false, 0, 0));
    EXPECT_FALSE(Sprite_Replace(index, "missing.png", 1, true, false, false, 0, 0));
}

TEST_F(SpriteAddTest, DeleteEmptiesTheSlotForGoodAndMarksTheManagersRequests) {
    m_areas.PutSave("one.png", RunTimePng(2, 2, Red));
    const int32_t index = Sprite_Add("one.png", 1, false, false, false, 0, 0);
    const std::string name = Sprite_GetName(index);
    // A request made by hand for the same index, so that the delete has a pending load to mark.
    SpriteLoadRequest* pending = g_pTextureLoadManager->NewSpriteRequest(index, "x.png", 1, 0, 0, false);
    g_pTextureLoadManager->ProcessSpriteRequest(pending, true);
    // The address is kept because the sprite is gone after the delete. It serves below as a lookup
    // key and is not read through.
    const uint8_t* record = Sprite_Get(index)->m_ppFrames[0];
    EXPECT_TRUE(Sprite_Delete(index));
    EXPECT_EQ(Sprite_Get(index), nullptr);
    EXPECT_EQ(Sprite_Find(name.c_str()), -1);
    EXPECT_EQ(pending->spriteDeleted, 1);
    EXPECT_EQ(GR_Texture_FindPageEntry(int64_t(reinterpret_cast<intptr_t>(record))), nullptr);
    EXPECT_FALSE(Sprite_Delete(index));
    // A deleted slot stays empty and the next add goes behind it, unlike the slot of a failed add,
    // which is used again.
    EXPECT_EQ(Sprite_Add("one.png", 1, false, false, false, 0, 0), index + 1);
}

// ---- sprite_add of an address ----

class SpriteAddHttpTest : public SpriteAddTest {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // server.
    void SetUp() override { ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start"; }
    // Pumps until one event 60 arrives (the transfer's own time only bounds the wait).
    ImageEvent WaitForEvent() {
        // 20000 rounds of 500 microseconds give at least 10 seconds before the wait is given up.
        for (int i = 0; i < 20000; ++i) {
            std::vector<ImageEvent> events = PumpImageEvents();
            if (!events.empty()) return events.front();
            usleep(500);
        }
        ADD_FAILURE() << "no event 60";
        return {};
    }
    // As a member of the derived class it is destroyed before the areas, tables and console of the
    // base fixture.
    LoopbackHttpServer m_server;
};

TEST_F(SpriteAddHttpTest, AnAddressGivesTheIndexAtOnceAndTheSpriteArrivesWithEvent60) {
    m_server.Serve("/s.png", {200, "", RunTimePng(8, 4, Red)});
    const std::string url = m_server.Url("/s.png");
    const int32_t index = Sprite_Add(url.c_str(), 2, false, false, false, 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 0);
    // An instance showing the sprite gets its box computed again once the sprite arrives.
    InstanceWorld world;
    CInstance* instance = world.AddInstance(world.AddObject(0, "o"), 100001);
    instance->m_spriteIndex = index;
    // The flag is cleared by hand after the sprite is assigned, so finding it set after the event
    // shows that the arrival set it.
    instance->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    const ImageEvent e = WaitForEvent();
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(e.filename, url);
    EXPECT_EQ(e.id, index);
    EXPECT_EQ(e.httpStatus, 200);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(Sprite_Get(index)->m_frameCount, 2);
    // The 8-pixel image is split into the 2 frames asked for, 4 pixels each.
    EXPECT_EQ(Sprite_Get(index)->m_width, 4);
}

TEST_F(SpriteAddHttpTest, AnErrorPageOrAnUndecodableBodyIsAFailureNotAnEmptySuccess) {
    m_server.Serve("/text", {200, "", "this is no image"});
    struct Case {
        const char* path;
        double httpStatus;
        bool logged;
    } cases[] = {{"/absent.png", 404, false}, {"/text", 200, true}};
    for (const Case& c : cases) {
        const std::string url = m_server.Url(c.path);
        const int32_t index = Sprite_Add(url.c_str(), 1, false, false, false, 0, 0);
        const ImageEvent e = WaitForEvent();
        EXPECT_EQ(e.id, index) << c.path;
        EXPECT_EQ(e.httpStatus, c.httpStatus) << c.path;
        EXPECT_EQ(e.status, -1) << c.path;
        EXPECT_EQ(Sprite_Get(index)->m_frameCount, 0) << c.path;
        // The console text builds up over the loop, so the address is part of the search and an
        // earlier case cannot match.
        const bool logged =
            m_console.Text().find("Failed to decode data in Sprite_Add " + url) != std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.path;
    }
}

TEST_F(SpriteAddHttpTest, ATransferEndingForADeletedOrReplacedSpriteLeavesTheSlotAlone) {
    m_server.Serve("/s.png", {200, "", RunTimePng(8, 4, Red)});
    m_areas.PutSave("local.png", RunTimePng(3, 3, Red));
    const std::string url = m_server.Url("/s.png");
    const int32_t deleted = Sprite_Add(url.c_str(), 1, false, false, false, 0, 0);
    // Nothing is pumped between the add and the delete, so the image has not reached the sprite.
    // The event still comes, with -1 although the server has the file.
    ASSERT_TRUE(Sprite_Delete(deleted));
    EXPECT_EQ(WaitForEvent().status, -1);
    EXPECT_EQ(Sprite_Get(deleted), nullptr);

    const int32_t replaced = Sprite_Add(url.c_str(), 1, false, false, false, 0, 0);
    // The local image is 3 pixels wide and the served one 8, so the width below shows which of the
    // two the slot holds.
    ASSERT_TRUE(Sprite_Replace(replaced, "local.png", 1, false, false, false, 0, 0));
    EXPECT_EQ(WaitForEvent().status, -1);
    EXPECT_EQ(Sprite_Get(replaced)->m_width, 3) << "the later, local load stays";
}

} // namespace
