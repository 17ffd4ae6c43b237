// The embedded images of assembled games: the table and its lookups, the fallback image and the page
// that borrows it, a version that is not read, and the faults a load must name.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Runner/GameData.h"
#include "Platform/PlatformPaths.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/PngWriter.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

namespace {

// The data offset of the first chunk tagged tag in a game data file, 0 when none.
uint32_t TestChunk(const std::vector<uint8_t>& image, const char* tag) {
    for (size_t at = 8; at + 8 <= image.size();) {
        uint32_t size = 0;
        memcpy(&size, &image[at + 4], 4);
        if (memcmp(&image[at], tag, 4) == 0) return uint32_t(at + 8);
        at += 8 + size_t(size);
    }
    return 0;
}

class EmbeddedImageTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        Platform_ForgetPaths(); // the save area lies in this test's HOME
    }
    void TearDown() override {
        GamePassesFixture::TearDown();
        Platform_ForgetPaths();
    }
    bool LoadSource(const std::string& source) {
        const std::string file = AssembledGameData(source);
        return !file.empty() && Load(std::vector<uint8_t>(file.begin(), file.end()));
    }
    static std::string Name(const EmbeddedImage* image) { return image != nullptr && image->name ? image->name : "<none>"; }

    TempHome m_home; // no page file of a real save area is ever found
};

const char* const kImages = R"(
.project "embedded"
.tpag 0 0 4 4 0 0 4 4 4 4 0
.tpag 1 1 2 2 0 0 2 2 2 2 1
.embedded "particle_disk" 0
.embedded - 1
.embedded "spr_fallbacktexture" 1
.embedded "fallbacktexture_second" 0
.embedded "nameless" -
)";

TEST_F(EmbeddedImageTest, TheTableHoldsNamesAndEntriesAndTheFirstFallbackNameWins) {
    ASSERT_TRUE(LoadSource(kImages)) << GameData_GetError();
    ASSERT_EQ(g_EmbeddedImages.count, 5);
    EXPECT_EQ(g_EmbeddedImages.items[0].tpe, GameData_GetTexturePageEntry(0));
    EXPECT_EQ(g_EmbeddedImages.items[1].name, nullptr);
    EXPECT_EQ(g_EmbeddedImages.items[1].tpe, GameData_GetTexturePageEntry(1));
    EXPECT_EQ(g_EmbeddedImages.items[4].tpe, nullptr);
    struct Case {
        const char* pattern;
        bool substring;
        const char* found;
    };
    const Case cases[] = {
        {"particle_disk", false, "particle_disk"}, {"particle", false, "<none>"},
        {"particle", true, "particle_disk"},       {"fallbacktexture", true, "spr_fallbacktexture"},
        {"fallbacktexture", false, "<none>"},       {"nameless", false, "nameless"},
        {nullptr, true, "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Name(EmbeddedImage_Find(c.pattern, c.substring)), c.found) << (c.pattern ? c.pattern : "null");
    EXPECT_EQ(Name(EmbeddedImage_GetFallbackTexture()), "spr_fallbacktexture");

    // The table goes with the game data.
    GameData_Free();
    EXPECT_EQ(g_EmbeddedImages.count, 0);
    EXPECT_EQ(EmbeddedImage_GetFallbackTexture(), nullptr);
}

TEST_F(EmbeddedImageTest, OnlyVersionOneIsRead) {
    ASSERT_TRUE(LoadSource(std::string(kImages) + ".embiversion 2\n")) << GameData_GetError();
    EXPECT_EQ(g_EmbeddedImages.count, 0);
    EXPECT_EQ(EmbeddedImage_GetFallbackTexture(), nullptr);
    EXPECT_EQ(EmbeddedImage_Find("particle", true), nullptr);
}

TEST_F(EmbeddedImageTest, AnExternalPageBorrowsTheFallbackImagesPageUntilItsFileIsRead) {
    TempDir dir;
    WriteWholeFile(dir.File("fallback.png"), EncodePNG_RGBA(4, 4, std::vector<uint8_t>(64, 0x80)));
    const std::string source = R"(
.project "fallback"
.tpag 0 0 4 4 0 0 4 4 4 4 0
.tpag 0 0 8 8 0 0 8 8 8 8 1
.embedded "misc_fallbacktexture" 0
.texture 4 4 file=)" + dir.File("fallback.png") +
                               R"(
.texture 8 8
)";
    ASSERT_TRUE(LoadSource(source)) << GameData_GetError();
    const int32_t lender = GameData_GetTextureSlot(0);
    const int32_t page = GameData_GetTextureSlot(1);
    GLTexture* lent = GR_Texture_GetEntry(lender)->native;
    ASSERT_NE(lent, nullptr); // the image in the file made its texture at load
    EXPECT_EQ(GR_Texture_GetEntry(lender)->width, 4);
    m_consoles.Clear();
    TextureEntry* e = GR_Texture_Get(page, false, false, true, true);
    ASSERT_EQ(e, GR_Texture_GetEntry(page));
    EXPECT_EQ(e->native, lent);
    EXPECT_EQ(e->borrowed, 1);
    EXPECT_EQ(e->width, 8);
    EXPECT_EQ(e->loadFailed, -1);
    EXPECT_EQ(m_consoles.Count("Texture page " + std::to_string(page) + ": cannot read texture_1.qxtex\n"), 1u);
    EXPECT_EQ(GR_Texture_GetNative(page), nullptr);

    // Once its file is there, the next access stores the page's own texture in place of the lent one.
    mkdir(m_home.File(".config").c_str(), 0700);
    mkdir(m_home.File(".config/fallback").c_str(), 0700);
    WriteWholeFile(m_home.File(".config/fallback/texture_1.qxtex"), EncodePNG_RGBA(8, 8, std::vector<uint8_t>(256, 1)));
    e = GR_Texture_Get(page, false, false, true, true);
    ASSERT_EQ(e, GR_Texture_GetEntry(page));
    EXPECT_EQ(e->borrowed, 0);
    EXPECT_EQ(e->loadFailed, 0);
    ASSERT_NE(e->native, nullptr);
    EXPECT_NE(e->native, lent);
    EXPECT_EQ(e->native->width, 8);
    GR_Texture_Free(page);
    EXPECT_NE(GR_Texture_Get(page, false, false, true, true), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(page)->borrowed, 0);
    // The same page without its file again borrows once more.
    std::remove(m_home.File(".config/fallback/texture_1.qxtex").c_str());
    GR_Texture_Free(page);
    EXPECT_EQ(GR_Texture_Get(page, false, false, true, true)->native, lent);

    // A game-data page keeps its slot when freed; the borrowed texture is not its to release.
    GR_Texture_Free(page);
    EXPECT_NE(GR_Texture_GetEntry(page), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(lender)->native, lent);
    // Freed, the lender's in-file page makes its texture again from the game data when next needed.
    GR_Texture_Free(lender);
    EXPECT_EQ(GR_Texture_GetEntry(lender)->native, nullptr);
    GLTexture* again = GR_Texture_GetNative(lender);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->width, 4);
}

TEST_F(EmbeddedImageTest, CountsAndOffsetsOutsideTheImageAreLoadErrors) {
    const struct {
        const char* what;
        const char* patch;
        const char* message;
    } cases[] = {
        {"a count past the chunk", ".patch chunk.EMBI+4 3\n", "its list of images lies outside the chunk"},
        {"a huge count", ".patch chunk.EMBI+4 0x20000000\n", "its list of images lies outside the chunk"},
        {"a name past the image", ".patch chunk.EMBI+8 0x7FFFFFF0\n", "image 0 (name at 2147483632, entry at"},
        {"an entry past the image", ".patch chunk.EMBI+12 0xFFFFFFF8\n", ", entry at 4294967288) lies outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = ".project \"bad\"\n.tpag 0\n.embedded \"a\" 0\n" + std::string(c.patch);
        EXPECT_FALSE(LoadSource(source));
        const std::string error = GameData_GetError();
        EXPECT_EQ(error.rfind("Error on load\nEMBI chunk at ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(g_EmbeddedImages.count, 0);
        GameData_Free();
    }
    // A name whose text runs to the end of the image without its terminator.
    const std::string file = AssembledGameData(".project \"bad\"\n.tpag 0\n.embedded \"a\" 0\n");
    std::vector<uint8_t> image(file.begin(), file.end());
    image.back() = 'x';
    const uint32_t embi = TestChunk(image, "EMBI");
    ASSERT_NE(embi, 0u);
    const uint32_t last = uint32_t(image.size() - 1);
    memcpy(&image[embi + 8], &last, 4);
    EXPECT_FALSE(Load(image));
    EXPECT_NE(std::string(GameData_GetError()).find("image 0 (name at " + std::to_string(last)), std::string::npos);
}

} // namespace
