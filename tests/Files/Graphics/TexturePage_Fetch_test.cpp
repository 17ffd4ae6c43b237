// External texture pages: the file name each kind of page has, the save area searched before the
// bundle, over-long names refused, failures marked once, and automatic loading switched off. The
// device is not started, so a page found is resident with its encoded bytes (its size read from the
// header tells which file was taken).
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TexturePage_Fetch.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/PngWriter.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

namespace {

class TexturePageFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("Pages");
        Platform_ForgetPaths();
        mkdir(m_bundle.Path().c_str(), 0700);
        Platform_SetGameDirectory((m_bundle.Path() + "/").c_str());
        CaptureStdout quiet; // the first reads print the executable and the save prefix
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory();
        GR_Texture_ClearTable();
        g_TextureGroups.items = m_groups;
        g_TextureGroups.count = 4;
    }
    void TearDown() override {
        GR_Texture_FreeAll();
        g_TextureGroups = TextureGroupTable();
        if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->SetAutoLoad(true);
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    // An external page of the game data: page index, group, position in the group.
    static int32_t Page(int32_t pageIndex, int32_t group, uint32_t inGroup) {
        const int32_t slot = GR_Texture_AddFromData(nullptr, 0, false);
        TextureEntry* e = GR_Texture_GetEntry(slot);
        e->pageIndex = pageIndex;
        e->groupIndex = group;
        e->indexInGroup = inGroup;
        return slot;
    }
    // A PNG of width x 1 at path (folders made first).
    static void WritePng(const std::string& path, int width) {
        const size_t slash = path.rfind('/');
        std::string folder = path.substr(0, slash);
        for (size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
            mkdir(folder.substr(0, at).c_str(), 0700);
        mkdir(folder.c_str(), 0700);
        WriteWholeFile(path, EncodePNG_RGBA(width, 1, std::vector<uint8_t>(size_t(width) * 4, 0xFF)));
    }

    TempHome m_home;
    TempDir m_bundle;
    std::string m_save;
    std::string m_longName = std::string(300, 'n');
    TextureGroup m_groups[4] = {
        {"Level", "", ".png", 1, false, false, false},
        {"world", "pages", ".qxtex", 0, true, false, false},
        {"bare", nullptr, nullptr, 0, true, false, false},
        {m_longName.c_str(), nullptr, ".png", 0, true, false, false},
    };
};

TEST_F(TexturePageFetchTest, EachKindOfPageReadsItsFileFromTheSaveAreaBeforeTheBundle) {
    struct Case {
        const char* what;
        int32_t pageIndex, group;
        uint32_t inGroup;
        const char* name; // as formatted
        const char* file; // as mapped (lower case)
    };
    const Case cases[] = {
        {"no group", 4, -1, 0, "texture_4.qxtex", "texture_4.qxtex"},
        {"a group without a directory", 1, 0, 2, "Level_2.png", "level_2.png"},
        {"a group with a directory", 2, 1, 0, "pages/world_0.qxtex", "pages/world_0.qxtex"},
        {"a group without texts", 3, 2, 7, "bare_7", "bare_7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t bundleOnly = Page(c.pageIndex, c.group, c.inGroup);
        char name[kTexturePageFileNameMax];
        ASSERT_TRUE(TexturePage_FileName(*GR_Texture_GetEntry(bundleOnly), name, sizeof name));
        EXPECT_STREQ(name, c.name);

        WritePng(m_bundle.File(c.file), 3);
        const TextureEntry* e = GR_Texture_Get(bundleOnly, false, false, true, true);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->native, nullptr);
        EXPECT_EQ(e->borrowed, 0);
        EXPECT_EQ(e->native->width, 3);
        EXPECT_EQ(e->native->pageIndex, bundleOnly);

        WritePng(m_save + c.file, 2);
        const int32_t both = Page(c.pageIndex, c.group, c.inGroup);
        ASSERT_TRUE(GR_Texture_EnsureLoaded(both, false, false, true, true));
        EXPECT_EQ(GR_Texture_GetEntry(both)->native->width, 2);
    }
}

TEST_F(TexturePageFetchTest, AMissingFileOrAnOverLongNameFailsThePageOnce) {
    RecordingConsoles log;
    const int32_t missing = Page(9, -1, 0);
    const int32_t tooLong = Page(1, 3, 0);
    char name[kTexturePageFileNameMax] = "x";
    EXPECT_FALSE(TexturePage_FileName(*GR_Texture_GetEntry(tooLong), name, sizeof name));
    EXPECT_STREQ(name, "");
    // A file whose name would be the cut one is never opened instead.
    WritePng(m_save + std::string(kTexturePageFileNameMax - 1, 'n'), 2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(GR_Texture_Get(missing, false, false, true, true), nullptr);
        EXPECT_EQ(GR_Texture_Get(tooLong, false, false, true, true), nullptr);
    }
    EXPECT_EQ(GR_Texture_GetEntry(missing)->loadFailed, -1);
    EXPECT_EQ(GR_Texture_GetEntry(tooLong)->loadFailed, -1);
    EXPECT_TRUE(m_groups[3].failed);
    EXPECT_EQ(log.Text(), "Texture page " + std::to_string(missing) + ": cannot read texture_9.qxtex\n" +
                              "Texture page " + std::to_string(tooLong) + ": its file name is too long\n");

    // Once the file is there, the next access loads it and the page is no longer failed.
    WritePng(m_bundle.File("texture_9.qxtex"), 5);
    ASSERT_NE(GR_Texture_Get(missing, false, false, true, true), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(missing)->loadFailed, 0);

    // Only pages of the game data have files.
    const int32_t runTime = GR_Texture_WrapNative(nullptr, 1, 1);
    EXPECT_FALSE(TexturePage_FileName(*GR_Texture_GetEntry(runTime), name, sizeof name));
    EXPECT_FALSE(TexturePage_MakeResident(runTime));
}

TEST_F(TexturePageFetchTest, WithAutomaticLoadingOffOnlyForcedOrDefaultGroupPagesLoad) {
    WritePng(m_bundle.File("texture_0.qxtex"), 4);
    TextureLoadManager_Create();
    g_pTextureLoadManager->SetAutoLoad(false);
    struct Case {
        const char* what;
        bool forceLoad, defaultGroup, returnUnready;
        bool loads, result;
    };
    const Case cases[] = {
        {"left alone", false, false, false, false, false},
        {"left alone, unready asked for", false, false, true, false, true},
        {"forced", true, false, false, true, true},
        {"a page of the default group", false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t page = Page(0, -1, 0);
        GR_Texture_GetEntry(page)->inDefaultGroup = c.defaultGroup ? 1 : 0;
        EXPECT_EQ(GR_Texture_EnsureLoaded(page, c.returnUnready, c.forceLoad, true, true), c.result);
        EXPECT_EQ(GR_Texture_GetEntry(page)->native != nullptr, c.loads);
    }
    // A dynamic group marked loaded answers for its pages without reading them.
    m_groups[0].loaded = true;
    const int32_t grouped = Page(5, 0, 1);
    g_pTextureLoadManager->SetAutoLoad(true);
    EXPECT_TRUE(GR_Texture_EnsureLoaded(grouped, false, false, true, true));
    EXPECT_EQ(GR_Texture_GetEntry(grouped)->native, nullptr);
    EXPECT_FALSE(GR_Texture_EnsureLoaded(grouped, false, false, true, false));
    EXPECT_EQ(GR_Texture_EnsureLoaded(-1, true, true, true, true), false);
}

} // namespace
