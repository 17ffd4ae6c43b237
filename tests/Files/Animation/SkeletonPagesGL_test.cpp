// Atlas pages that become textures of their own: page files beside a skeleton in the save area or
// the bundle, recognised by their first bytes, and the inline page image of the oldest skeleton
// blocks. A GL context makes the textures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/FileAreas.h"
#include "support/GameImage.h"
#include "support/RecordingConsoles.h"
#include "support/SkeletonFixture.h"

namespace skeleton_pages_gl_test {

namespace {

// A "RAW " header claiming w x h pixels, followed by `bytes` bytes of pixels.
std::string Raw(uint32_t w, uint32_t h, size_t bytes) {
    // The header is 16 bytes: the four letters, then width, height and a zero as 32-bit words in
    // the machine's own byte order.
    std::string s = "RAW ";
    for (uint32_t v : {w, h, 0u}) s.append(reinterpret_cast<const char*>(&v), 4);
    // The pixel length is independent of w and h, so a caller can claim a size that the data does
    // not fill.
    s.append(bytes, '\x7F');
    return s;
}

// One page named `page` declared 64 x 64, one region "head".
std::string Atlas(const std::string& page) {
    // The declared 64 x 64 differs from the 4-pixel width of hero.png, so a test can tell whether
    // a page's size came from the atlas text or from the decoded image.
    return page + "\nsize: 64, 64\nhead\n\tbounds: 0, 0, 2, 2\n";
}

// The attachment "head" has the same name as the region Atlas() writes, so the two texts load as a
// pair.
const char* const kJson = R"({"bones":[{"name":"root"}],"slots":[{"name":"head","bone":"root","attachment":"head"}],)"
                          R"("skins":[{"name":"default","attachments":{"head":{"head":{"width":2,"height":2}}}}]})";

class SkeletonPagesGLTest : public GraphicsTest {
protected:
    // The skeleton and the sprites are released before the base class tears down the graphics
    // state that their textures were made with.
    void TearDown() override {
        SkeletonSprite_Free(&m_data);
        Sprite_ResetTable();
        GraphicsTest::TearDown();
    }
    // Loads dir/s.json with an atlas naming page; the page's texture index.
    int32_t LoadPage(const std::string& page, const std::string& dir = "") {
        // Freeing and resetting first lets a test call this repeatedly. It also means that the
        // texture index from an earlier call must not be used after the next one.
        SkeletonSprite_Free(&m_data);
        m_data = SkeletonSpriteData();
        m_areas.PutSave(dir + "s.json", kJson);
        m_areas.PutSave(dir + "s.atlas", Atlas(page));
        RecordingSlot quiet(g_MainConsole);
        // The id -1 loads at once, without a load request. Success is expected for bad pages too:
        // a refused page costs its texture, not the skeleton.
        EXPECT_TRUE(SkeletonSprite_LoadFromFiles(&m_data, (dir + "s.json").c_str(), -1)) << quiet.Text();
        // Copied out because the recorder ends with this function, while tests search the text for
        // the refusal afterwards.
        m_console = quiet.Text();
        return SkeletonSprite_GetAtlasPageTexture(&m_data, 0);
    }

    FileAreas m_areas;
    SkeletonSpriteData m_data;
    std::string m_console;
};

TEST_F(SkeletonPagesGLTest, PageFilesAreRecognisedByTheirFirstBytesAndSizedAsDecoded) {
    if (!Ready()) return;
    ASSERT_TRUE(StartDevice(16, 16));
    const std::string png = ReadWholeFile(SkeletonFixturePath("hero.png"));
    // Raw pixels take four bytes each: 3 x 2 x 4 = 24, so 24 bytes load and 23 do not. 0x8000 x
    // 0x8000 x 4 is exactly 2^32, which wraps to 0 in 32 bits; a wrapped count would let the 64
    // bytes pass as enough.
    const struct {
        const char* what;
        std::string bytes;
        int32_t width; // 0: no texture
    } cases[] = {
        {"a PNG declared larger than it is", png, 4},
        {"raw pixels", Raw(3, 2, 24), 3},
        {"raw pixels a byte short", Raw(3, 2, 23), 0},
        {"raw pixels whose byte count passes 32 bits", Raw(0x8000, 0x8000, 64), 0},
        {"an unknown start", "BM this is no page", 0},
        {"a PNG signature and nothing else", png.substr(0, 8), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The page goes into the bundle while LoadPage puts both texts into the save area, so the
        // page is found in a different area from its atlas.
        m_areas.PutBundle("page.img", c.bytes);
        const int32_t texture = LoadPage("page.img");
        if (c.width == 0) {
            EXPECT_EQ(texture, -1);
            EXPECT_EQ(m_data.atlas->pages->rendererObject, nullptr);
            continue;
        }
        // Asserted, because the next line follows the table entry of this index.
        ASSERT_GE(texture, 0);
        EXPECT_EQ(GR_Texture_GetEntry(texture)->width, c.width);
        // The page's own width is overwritten too: the PNG case ends with 4 here, not the declared
        // 64.
        EXPECT_EQ(m_data.atlas->pages->width, c.width);
    }
}

TEST_F(SkeletonPagesGLTest, PageNamesReachOnlyBelowTheAtlasDirectory) {
    if (!Ready()) return;
    ASSERT_TRUE(StartDevice(16, 16));
    const std::string png = ReadWholeFile(SkeletonFixturePath("hero.png"));
    // This file exists just above art/, so the names below fail because they are refused and not
    // because nothing is there.
    m_areas.PutSave("secret.png", png);
    m_areas.PutSave("art/sub/ok.png", png);
    EXPECT_GE(LoadPage("sub/ok.png", "art/"), 0);
    // Each name leads out of art/: "sub/../../secret.png" goes down one level and up two. The last
    // one does it with a backslash.
    const char* const refused[] = {"../secret.png", "sub/../../secret.png", "/secret.png", "..\\secret.png"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadPage(name, "art/"), -1);
        EXPECT_NE(m_console.find("refused"), std::string::npos) << m_console;
    }
    // A NUL inside the page's name line: the name read stops there, and the page is refused.
    m_areas.PutSave("art/secret.png", png);
    m_areas.PutSave("art/s.json", kJson);
    // The explicit length of 52 keeps the text after the NUL; without it the string would end at
    // "secret.png". A file of that shortened name now lies in art/, so the -1 below cannot come
    // from a missing file.
    m_areas.PutSave("art/s.atlas", std::string("secret.png\0.txt\nsize: 4, 4\nhead\n\tbounds: 0, 0, 2, 2\n", 52));
    // The steps of LoadPage are repeated by hand because it would overwrite this atlas with its
    // own.
    SkeletonSprite_Free(&m_data);
    m_data = SkeletonSpriteData();
    RecordingSlot quiet(g_MainConsole);
    ASSERT_TRUE(SkeletonSprite_LoadFromFiles(&m_data, "art/s.json", -1)) << quiet.Text();
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(&m_data, 0), -1);
}

TEST_F(SkeletonPagesGLTest, AnOldBlocksInlineImageBecomesItsPagesTexture) {
    if (!Ready()) return;
    ASSERT_TRUE(StartDevice(16, 16));
    TempDir dir;
    WriteWholeFile(dir.File("s.json"), kJson);
    WriteWholeFile(dir.File("s.atlas"), Atlas("inline.png"));
    WriteWholeFile(dir.File("page.png"), ReadWholeFile(SkeletonFixturePath("hero.png")));
    WriteWholeFile(dir.File("junk.bin"), "not an image at all");
    const std::string files = "skeleton=" + dir.File("s.json") + ":" + dir.File("s.atlas");
    TestGameImage image;
    std::string error;
    // Both sprites share one json and atlas pair and differ in skelversion and inline image: a
    // real PNG for the first, plain text for the second.
    ASSERT_TRUE(image.Load(".project \"old\"\n"
                           ".sprite good 4 4 version=3 kind=2 " + files + " skelversion=1 pages=64:64 skelimage=" +
                               dir.File("page.png") + "\n" +
                           ".sprite junk 4 4 version=3 kind=2 " + files + " skelversion=0 pages=64:64 skelimage=" +
                               dir.File("junk.bin") + "\n",
                           &error))
        << error;
    const uint32_t sprt = image.Chunk("SPRT");
    uint32_t size = 0;
    // The chunk's size is stored in the four bytes before its contents, where the offset points.
    memcpy(&size, &image.game[sprt - 4], 4);
    ASSERT_TRUE(SPRT_Load(sprt, size)) << GameData_GetError();
    const auto* good = static_cast<const SkeletonSpriteData*>(Sprite_Get(0)->m_pSkeleton);
    const auto* junk = static_cast<const SkeletonSpriteData*>(Sprite_Get(1)->m_pSkeleton);
    ASSERT_TRUE(SkeletonSprite_IsValid(good));
    // An undecodable inline image leaves the skeleton itself valid; just its page stays without a
    // texture.
    ASSERT_TRUE(SkeletonSprite_IsValid(junk));
    const int32_t texture = SkeletonSprite_GetAtlasPageTexture(good, 0);
    ASSERT_GE(texture, 0);
    EXPECT_EQ(GR_Texture_GetEntry(texture)->width, 4);
    EXPECT_EQ(SkeletonSprite_GetAtlasPageTexture(junk, 0), -1);
    // Released with the sprite: the slot the page made is free again.
    Sprite_ResetTable();
    // The index was taken before the reset, so a null entry shows that the sprite's release
    // reached the page's texture.
    EXPECT_EQ(GR_Texture_GetEntry(texture), nullptr);
}

} // namespace

} // namespace skeleton_pages_gl_test
