#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Code/Code_String.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/PathList.h"
#include "Files/Runner/ProjectName.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempHome.h"

// Save prefix $HOME/.config/Demo// under a fresh HOME, the bundle at a fixed text.
class LoadSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game_SetProjectName("Demo");
        Platform_ForgetPaths();
        Platform_SetGameDirectory("/games/demo/");
        CaptureStdout quiet; // the first reads print the executable and the save prefix
        m_save = Platform_GetSaveDirectory();
        m_program = Platform_GetProgramDirectory();
    }
    void TearDown() override {
        g_SandboxDisabled = false;
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    static std::string Save(const char* name) {
        char out[kLoadSavePathMax];
        if (LoadSave_SavePath(out, sizeof out, name) != 0) return "<refused:" + std::string(out) + ">";
        return out;
    }
    static std::string Bundle(const char* name) {
        char out[kLoadSavePathMax];
        if (LoadSave_BundlePath(out, sizeof out, name) != 0) return "<refused:" + std::string(out) + ">";
        return out;
    }

    TempHome m_dir; // HOME while the test runs
    std::string m_save;
    std::string m_program;
};

TEST_F(LoadSaveTest, SaveMappingTable) {
    ASSERT_EQ(m_save, m_dir.Path() + "/.config/Demo//");
    ASSERT_FALSE(m_program.empty());
    PathList_Add(&g_ReadablePaths, "/qx-allowed-prefix/", true);
    PathList_Add(&g_ReadablePaths, "/qx-allowed/Exact.TXT", false);
    std::string underSave = m_save + "Sub\\File.TXT";
    std::string underProgram = m_program + "Saves/A.txt";
    struct Case {
        std::string name;
        std::string mapped;
    };
    const Case cases[] = {
        {"Data\\Scores.TXT", m_save + "data/scores.txt"},
        {"level data\\Map 1.TXT", m_save + "level data/map 1.txt"},
        {underSave, m_save + "sub/file.txt"},
        {underProgram, m_save + "saves/a.txt"},
        {"/qx-allowed-prefix/Keep\\Case.TXT", "/qx-allowed-prefix/Keep/Case.TXT"},
        {"/QX-ALLOWED-PREFIX/x", m_save + "/qx-allowed-prefix/x"},
        {"/QX-ALLOWED/exact.txt", "/QX-ALLOWED/exact.txt"},
        {"J\xC3\x9CRGEN.txt", m_save + "j\xC3\x9Crgen.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Save(c.name.c_str()), c.mapped) << c.name;

    g_SandboxDisabled = true;
    EXPECT_EQ(Save("Data\\Scores.TXT"), "Data/Scores.TXT");
    EXPECT_EQ(Save(nullptr), "<refused:>");
}

TEST_F(LoadSaveTest, BundleMappingTable) {
    struct Case {
        const char* name;
        const char* mapped;
    };
    const Case cases[] = {
        {"Level Data\\Map 1.TXT", "/games/demo/level_data/map_1.txt"},
        {"/games/demo/Sub Dir/X.PNG", "/games/demo/sub_dir/x.png"},
        {"plain.txt", "/games/demo/plain.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Bundle(c.name), c.mapped) << c.name;
    g_SandboxDisabled = true; // the bundle mapping ignores it
    EXPECT_EQ(Bundle("A B.txt"), "/games/demo/a_b.txt");
    EXPECT_EQ(Bundle(nullptr), "<refused:>");
}

TEST_F(LoadSaveTest, PathsThatDoNotFitAreRefusedNotCut) {
    std::string longName(kLoadSavePathMax, 'n');
    EXPECT_EQ(Save(longName.c_str()), "<refused:>");
    EXPECT_EQ(Bundle(longName.c_str()), "<refused:>");
    char tiny[8];
    EXPECT_EQ(LoadSave_BundlePath(tiny, sizeof tiny, "x"), -1);
    EXPECT_STREQ(tiny, "");
}

TEST_F(LoadSaveTest, ReadFileGivesTheBytesWithATerminatorOrNothing) {
    std::string file = m_dir.File("data.bin");
    WriteWholeFile(file, std::string("ab\0cd", 5));
    int32_t size = -7;
    uint8_t* data = LoadSave_ReadFile(file.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::memcmp(data, "ab\0cd\0", 6), 0);
    MemoryManager::Free(data);

    std::string empty = m_dir.File("empty");
    WriteWholeFile(empty, "");
    data = LoadSave_ReadFile(empty.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], 0);
    MemoryManager::Free(data);

    size = -7;
    for (std::string path : {m_dir.File("missing"), m_dir.Path(), std::string("/dev/zero")}) {
        EXPECT_EQ(LoadSave_ReadFile(path.c_str(), &size), nullptr) << path;
        EXPECT_EQ(size, -7) << path;
    }
    EXPECT_EQ(LoadSave_ReadFile(nullptr, &size), nullptr);
}

TEST_F(LoadSaveTest, ReadSaveAndBundleFilesThroughTheirMappings) {
    WriteWholeFile(m_save + "sub/notes.txt", "");
    mkdir((m_save + "sub").c_str(), 0700);
    WriteWholeFile(m_save + "sub/notes.txt", "saved");
    std::string bundle = m_dir.File("bundle/");
    mkdir(bundle.c_str(), 0700);
    WriteWholeFile(bundle + "my_level.txt", "level");
    Platform_SetGameDirectory(bundle.c_str());

    int32_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile("Sub\\Notes.TXT", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(size)), "saved");
    MemoryManager::Free(data);
    data = LoadSave_ReadBundleFile("My Level.txt", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(size)), "level");
    MemoryManager::Free(data);
    EXPECT_EQ(LoadSave_ReadSaveFile("My Level.txt", &size), nullptr);
}

TEST(PathListMatch, PrefixEntriesKeepCaseExactEntriesIgnoreIt) {
    // Wide lower-casing beyond ASCII follows the character type locale, UTF-8 in the runner.
    std::string savedLocale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.utf8"), nullptr);
    PathList list = nullptr;
    PathList_Add(&list, "/home/user/", true);
    PathList_Add(&list, "/Data/\xC3\x84pfel.txt", false);
    struct Case {
        const char* path;
        bool match;
        bool matchPrefix;
    };
    const Case cases[] = {
        {"/home/user/file", true, true},
        {"/home/user/", true, true},
        {"/home/use", false, false},
        {"/HOME/user/file", false, false},
        {"/data/\xC3\xA4PFEL.TXT", true, false},
        {"/Data/\xC3\x84pfel.txt", true, false},
        {"/Data/\xC3\x84pfel.txt.bak", false, false},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "<null>");
        EXPECT_EQ(PathList_Match(list, c.path), c.match);
        EXPECT_EQ(PathList_MatchPrefix(list, c.path), c.matchPrefix);
    }
    EXPECT_FALSE(PathList_Match(nullptr, "/home/user/file"));
    EXPECT_STREQ(list->text, "/Data/\xC3\x84pfel.txt"); // added at the head
    std::setlocale(LC_CTYPE, savedLocale.c_str());
    while (list != nullptr) {
        PathListEntry* next = list->next;
        QxFree(list->text);
        delete list;
        list = next;
    }
}
