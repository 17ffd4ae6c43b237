/*
 * Checks how names asked for by a game are mapped to paths in the save area or the bundle, and the
 * reading, writing, deleting and finding built on that mapping. Fixture tests run with a temporary
 * HOME and a fixed bundle root; those needing real bundle files make a folder under HOME and point
 * the game directory at it. Most work on global state such as the project name, the cached paths,
 * the sandbox flag and g_ReadablePaths, so setup and teardown reset what the next test would trip
 * over. The path list matcher is also tested alone, on a list the test builds and frees itself.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/IO/LoadSave.h"
#include "Files/IO/PathList.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempHome.h"

// Save prefix $HOME/.config/Demo// under a fresh HOME, the bundle at a fixed text.
class LoadSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The save prefix is built from HOME and the project name. Both must be in place, and any
        // path remembered from an earlier test forgotten, before the directories are read below.
        Game_SetProjectName("Demo");
        Platform_ForgetPaths();
        Platform_SetGameDirectory("/games/demo/");
        CaptureStdout quiet; // the first reads print the executable and the save prefix
        m_save = Platform_GetSaveDirectory();
        m_program = Platform_GetProgramDirectory();
    }
    void TearDown() override {
        // The flag is a global that some tests turn on; left on, it would switch off the sandbox
        // mapping for the next test in the same process.
        g_SandboxDisabled = false;
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    // Gives the mapped path, or the refusal marker with the buffer's content inside it, so one
    // string comparison covers both outcomes. The buffer starts uninitialised, so a result of
    // "<refused:>" also shows that a refusal wrote an empty string.
    static std::string Save(const char* name) {
        char out[kLoadSavePathMax];
        if (LoadSave_SavePath(out, sizeof out, name) != 0) return "<refused:" + std::string(out) + ">";
        return out;
    }
    // Same convention as Save, for the bundle mapping.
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
    // The last argument picks the kind of entry: true admits everything below a prefix, false
    // admits one whole path. The distinctive names keep these entries from matching paths used
    // elsewhere.
    PathList_Add(&g_ReadablePaths, "/qx-allowed-prefix/", true);
    PathList_Add(&g_ReadablePaths, "/qx-allowed/Exact.TXT", false);
    // These two names already begin with a root. The root has to be stripped before mapping, or
    // the result would contain it twice.
    std::string underSave = m_save + "Sub\\File.TXT";
    std::string underProgram = m_program + "Saves/A.txt";
    struct Case {
        std::string name;
        std::string mapped;
    };
    // Save names get forward slashes and lower-case ASCII letters but keep their spaces; the two
    // bytes of the non-ASCII letter pass through unchanged. A listed path keeps its own case and
    // place. The upper-case prefix misses its entry, because prefixes compare case, and lands in
    // the save area, while the exact entry matches in a different case and is returned as asked.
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

    // With the sandbox off only the backslashes are converted: no prefix is added and the case
    // stays. A null name is still refused.
    g_SandboxDisabled = true;
    EXPECT_EQ(Save("Data\\Scores.TXT"), "Data/Scores.TXT");
    EXPECT_EQ(Save(nullptr), "<refused:>");
}

TEST_F(LoadSaveTest, BundleMappingTable) {
    struct Case {
        const char* name;
        const char* mapped;
    };
    // Unlike the save mapping, this one also turns spaces into underscores. The second name
    // already holds the bundle root, which must appear once in the result.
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
    // The name alone fills kLoadSavePathMax characters, so with its terminator it is too long even
    // before a root is put in front.
    std::string longName(kLoadSavePathMax, 'n');
    EXPECT_EQ(Save(longName.c_str()), "<refused:>");
    EXPECT_EQ(Bundle(longName.c_str()), "<refused:>");
    char tiny[8];
    // "/games/demo/x" needs 13 characters and a terminator, against 8 bytes. The buffer must end
    // up empty, not holding the start of the path, which would name something else.
    EXPECT_EQ(LoadSave_BundlePath(tiny, sizeof tiny, "x"), -1);
    EXPECT_STREQ(tiny, "");
}

TEST_F(LoadSaveTest, ReadFileGivesTheBytesWithATerminatorOrNothing) {
    std::string file = m_dir.File("data.bin");
    // The explicit length keeps the zero byte in the middle; without it the string would end after
    // "ab".
    WriteWholeFile(file, std::string("ab\0cd", 5));
    int32_t size = -7;
    uint8_t* data = LoadSave_ReadFile(file.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5);
    // Six bytes are compared: the five from the file and the terminator that follows them, which
    // size does not count.
    EXPECT_EQ(std::memcmp(data, "ab\0cd\0", 6), 0);
    // The returned buffer belongs to the caller and goes back through MemoryManager.
    MemoryManager::Free(data);

    std::string empty = m_dir.File("empty");
    WriteWholeFile(empty, "");
    // An empty file is a success: the buffer is not null and holds just the terminator. That is
    // how callers tell it from a failed read.
    data = LoadSave_ReadFile(empty.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], 0);
    MemoryManager::Free(data);

    size = -7;
    // Covers a path that does not exist, a folder, and a device that can be opened but never
    // reaches an end. The odd value in size shows that a failed read leaves the caller's variable
    // alone.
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
    // From here bundle names resolve to real files in the temporary folder instead of the fixed
    // text root.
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
    // The file exists in the bundle only; reading from the save area does not fall back to it.
    EXPECT_EQ(LoadSave_ReadSaveFile("My Level.txt", &size), nullptr);
}

TEST(PathListMatch, PrefixEntriesKeepCaseExactEntriesIgnoreIt) {
    // Wide lower-casing beyond ASCII follows the character type locale, UTF-8 in the runner.
    std::string savedLocale = std::setlocale(LC_CTYPE, nullptr);
    // The old locale name was copied into a string first, because a later setlocale call may
    // overwrite the text it returned.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.utf8"), nullptr);
    PathList list = nullptr;
    PathList_Add(&list, "/home/user/", true);
    PathList_Add(&list, "/Data/\xC3\x84pfel.txt", false);
    struct Case {
        const char* path;
        bool match;
        bool matchPrefix;
    };
    // A path equal to the prefix itself matches, one character short of it does not. The exact
    // entry ignores case even for the non-ASCII letter but must cover the whole path, so the
    // ".bak" name fails. PathList_MatchPrefix looks at prefix entries alone, hence the rows that
    // are true and then false.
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
    // A null list is simply an empty one and matches nothing.
    EXPECT_FALSE(PathList_Match(nullptr, "/home/user/file"));
    EXPECT_STREQ(list->text, "/Data/\xC3\x84pfel.txt"); // added at the head
    std::setlocale(LC_CTYPE, savedLocale.c_str());
    // The test owns this list. The next pointer is read before its entry is deleted, and the text
    // is released separately with QxFree.
    while (list != nullptr) {
        PathListEntry* next = list->next;
        QxFree(list->text);
        delete list;
        list = next;
    }
}

namespace {

// Names of the entries of a folder, sorted; leftovers of a failed write show up here.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as a folder without entries.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting is what makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST_F(LoadSaveTest, TheSandboxResolvesDotsAndRefusesNamesThatClimbOut) {
    PathList_Add(&g_ReadablePaths, "/qx-allowed-dots/", true);
    struct Case {
        std::string name;
        std::string mapped; // "<refused:>" when refused
    };
    // Dots are resolved before the name is judged: in "a/../../x" the first ".." cancels "a" and
    // the second climbs out. A name that starts under an allowed prefix but resolves outside it is
    // refused, not moved into the save area. One that stays inside, such as "a/../B.txt", keeps
    // its case. A trailing slash survives, so "dir/sub/../" gives "dir/".
    const Case cases[] = {
        {"../../.bashrc", "<refused:>"},
        {"a/../../x", "<refused:>"},
        {"..\\Escape.txt", "<refused:>"},
        {m_save + "../Other/x", "<refused:>"},
        {m_program + "../x", "<refused:>"},
        {"/qx-allowed-dots/../..", "<refused:>"},
        {"/qx-allowed-dots/a/../../etc/passwd", "<refused:>"},
        {"/qx-allowed-dots/a/../B.txt", "/qx-allowed-dots/B.txt"},
        {"A/./B/../C.TXT", m_save + "a/c.txt"},
        {"a/b/..", m_save + "a"},
        {"dir/sub/../", m_save + "dir/"},
        {"/etc/passwd", m_save + "/etc/passwd"}, // absolute names land in the save area
        {"..x/y..", m_save + "..x/y.."},         // only whole components are dots
    };
    for (const Case& c : cases) EXPECT_EQ(Save(c.name.c_str()), c.mapped) << c.name;

    const Case bundleCases[] = {
        {"..\\Escape.txt", "<refused:>"},
        {"Levels/../../x", "<refused:>"},
        {"Levels/../My Map.txt", "/games/demo/my_map.txt"},
    };
    for (const Case& c : bundleCases) EXPECT_EQ(Bundle(c.name.c_str()), c.mapped) << c.name;

    // With the sandbox off the game's names go to the file system as it asked.
    g_GameOptions.fileNamesAsGiven = true;
    // Setting the option is visible through the sandbox flag.
    EXPECT_TRUE(g_SandboxDisabled);
    EXPECT_EQ(Save("../../x.txt"), "../../x.txt");
    // The bundle root and the lower-casing still apply with the sandbox off, but the dots are now
    // left in place instead of being resolved or refused.
    EXPECT_EQ(Bundle("a/../../X.txt"), "/games/demo/a/../../x.txt");
}

TEST_F(LoadSaveTest, TheLongestRootAmongBundleProgramAndSaveIsStripped) {
    // The default bundle lies inside the program directory: a name joined to the working directory
    // and one joined to the save prefix denote the same save-area file.
    std::string bundle = m_program + "assets/";
    Platform_SetGameDirectory(bundle.c_str());
    // The program directory is also a root of this name. Stripping that shorter one would leave
    // "assets/down/pack.zip", a different file from the one the next two spellings reach.
    EXPECT_EQ(Save((bundle + "Down/Pack.ZIP").c_str()), m_save + "down/pack.zip");
    EXPECT_EQ(Save((m_save + "Down/Pack.ZIP").c_str()), m_save + "down/pack.zip");
    EXPECT_EQ(Save("Down/Pack.ZIP"), m_save + "down/pack.zip");
    EXPECT_EQ(Save((m_program + "Saves/A.txt").c_str()), m_save + "saves/a.txt");
}

TEST_F(LoadSaveTest, WholeFilesAreWrittenWithTheirFoldersAndReadBack) {
    const std::string bytes("x\0y", 3);
    // Neither folder exists yet; the write has to create both, under their mapped lower-case
    // names.
    ASSERT_TRUE(LoadSave_WriteSaveFile("A\\B/C.bin", bytes.data(), 3));
    EXPECT_TRUE(IsFolder(m_save + "a"));
    EXPECT_TRUE(IsFolder(m_save + "a/b"));
    EXPECT_EQ(ReadWholeFile(m_save + "a/b/c.bin"), bytes);
    ASSERT_TRUE(LoadSave_WriteSaveFile("a/b/c.bin", "new", 3)); // replaces
    EXPECT_EQ(ReadWholeFile(m_save + "a/b/c.bin"), "new");
    EXPECT_EQ(FolderEntries(m_save + "a/b"), std::vector<std::string>{"c.bin"});
    struct stat st;
    ASSERT_EQ(stat((m_save + "a/b/c.bin").c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to zero and put straight back. With a
    // mask of 022 the expected mode is 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask); // not the private mode of a temporary file

    // Null data is accepted when the size is zero; the failure test below pairs null with a size
    // of 3 and expects a refusal.
    ASSERT_TRUE(LoadSave_WriteSaveFile("empty.bin", nullptr, 0));
    int32_t size = -1;
    uint8_t* data = LoadSave_ReadSaveFile("Empty.BIN", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data[0], 0);
    MemoryManager::Free(data);

    // A folder is not a file in either area.
    std::string bundle = m_dir.File("bundle/");
    mkdir(bundle.c_str(), 0700);
    mkdir((bundle + "folder").c_str(), 0700);
    Platform_SetGameDirectory(bundle.c_str());
    // "a" is the folder created by the first write above.
    EXPECT_FALSE(LoadSave_SaveFileExists("a"));
    EXPECT_FALSE(LoadSave_BundleFileExists("folder"));
    EXPECT_TRUE(LoadSave_SaveFileExists("A/B/C.BIN"));
}

TEST_F(LoadSaveTest, AFailedWriteReturnsFalseAndKeepsTheOldFile) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("keep.txt", "old", 3));
    ASSERT_TRUE(LoadSave_WriteSaveFile("folder/inner.txt", "in", 2));
    ASSERT_TRUE(LoadSave_WriteSaveFile("plain", "file", 4));
    // Taken once the three good writes are done and compared at the end, so any stray file left by
    // a failed write shows up.
    const std::vector<std::string> before = FolderEntries(m_save);

    // A short write, as on a full disk: the file-size limit cuts the write (root cannot bypass it).
    std::string big(64 * 1024, 'z');
    {
        struct sigaction ignore {}, saved {};
        // Writing past the file-size limit raises SIGXFSZ, which by default ends the process.
        // Ignoring it turns the event into an ordinary write error.
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
        rlimit savedLimit {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        rlimit small = savedLimit;
        // Only the soft limit is lowered, so it can be raised again without privileges. At 4096
        // bytes it stops the 65536-byte write partway.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool written = LoadSave_WriteSaveFile("keep.txt", big.data(), int32_t(big.size()));
        // The limit and the signal handler are restored before anything is checked, so they cannot
        // affect the test's own output or later writes.
        setrlimit(RLIMIT_FSIZE, &savedLimit);
        sigaction(SIGXFSZ, &saved, nullptr);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(ReadWholeFile(m_save + "keep.txt"), "old");

    EXPECT_FALSE(LoadSave_WriteSaveFile("folder", "x", 1));      // a folder stands there
    EXPECT_FALSE(LoadSave_WriteSaveFile("plain/under", "x", 1)); // a file stands where a folder must
    EXPECT_FALSE(LoadSave_WriteSaveFile("../escape.txt", "x", 1));
    EXPECT_FALSE(LoadSave_WriteSaveFile("bad", nullptr, 3));
    EXPECT_EQ(ReadWholeFile(m_save + "folder/inner.txt"), "in");
    EXPECT_EQ(ReadWholeFile(m_save + "plain"), "file");
    EXPECT_EQ(FolderEntries(m_save), before); // no temporary file left behind
    // This is where "../escape.txt" would land, one level above the save folder. An empty result
    // means nothing was written there.
    EXPECT_EQ(ReadWholeFile(m_dir.File(".config/escape.txt")), "");
}

TEST_F(LoadSaveTest, DeleteFromSaveRemovesOnlySaveAreaFiles) {
    std::string bundle = m_dir.File("bundle/");
    mkdir(bundle.c_str(), 0700);
    WriteWholeFile(bundle + "both.txt", "bundle");
    Platform_SetGameDirectory(bundle.c_str());
    // The same name now exists in both areas, so a delete that reached the bundle would be
    // noticed.
    ASSERT_TRUE(LoadSave_WriteSaveFile("both.txt", "save", 4));
    WriteWholeFile(m_dir.File("outside.txt"), "home");

    EXPECT_TRUE(File_DeleteFromSave("Both.TXT"));
    EXPECT_FALSE(LoadSave_SaveFileExists("both.txt"));
    EXPECT_EQ(ReadWholeFile(bundle + "both.txt"), "bundle");
    EXPECT_FALSE(File_DeleteFromSave("both.txt")); // already gone
    // Two levels above the save folder is HOME, so this name points at the real outside.txt
    // written above; the last check shows it survived.
    EXPECT_FALSE(File_DeleteFromSave("../../outside.txt"));
    EXPECT_FALSE(File_DeleteFromSave(nullptr));
    EXPECT_EQ(ReadWholeFile(m_dir.File("outside.txt")), "home");
}

namespace {
// Records what the callback received. A size of -1 means it was never called, and gotNull
// separates a missing file from an empty one, since bytes is empty for both.
struct CallbackLog {
    int calls = 0;
    bool gotNull = false;
    std::string bytes;
    int32_t size = -1;
};
// userData carries the CallbackLog. The bytes are copied during the call, so the log does not
// depend on the buffer afterwards.
void RecordFile(const uint8_t* data, int32_t size, void* userData) {
    auto* log = static_cast<CallbackLog*>(userData);
    ++log->calls;
    log->gotNull = data == nullptr;
    log->size = size;
    if (data != nullptr) log->bytes.assign(reinterpret_cast<const char*>(data), size_t(size));
}
} // namespace

TEST_F(LoadSaveTest, TheCallbackReaderCallsBackOnce) {
    std::string bundle = m_dir.File("bundle/");
    mkdir(bundle.c_str(), 0700);
    WriteWholeFile(bundle + "some_file.dat", "abc");
    Platform_SetGameDirectory(bundle.c_str());

    CallbackLog found;
    EXPECT_TRUE(LoadSave_ReadBundleFileCallback("Some File.DAT", &RecordFile, &found));
    EXPECT_EQ(found.calls, 1);
    EXPECT_EQ(found.bytes, "abc");
    EXPECT_EQ(found.size, 3);

    CallbackLog missing;
    // A missing file still returns true, because the callback was made, with null data and size 0.
    // False is kept for the calls below, where the name or the callback is null and nothing is
    // called.
    EXPECT_TRUE(LoadSave_ReadBundleFileCallback("none.dat", &RecordFile, &missing));
    EXPECT_EQ(missing.calls, 1);
    EXPECT_TRUE(missing.gotNull);
    EXPECT_EQ(missing.size, 0);

    CallbackLog refused;
    EXPECT_FALSE(LoadSave_ReadBundleFileCallback(nullptr, &RecordFile, &refused));
    EXPECT_FALSE(LoadSave_ReadBundleFileCallback("some_file.dat", nullptr, &refused));
    EXPECT_EQ(refused.calls, 0);
}

TEST_F(LoadSaveTest, FindInSaveAndGameDirTryBothSpellings) {
    std::string bundle = m_dir.File("bundle/");
    mkdir(bundle.c_str(), 0700);
    mkdir((bundle + "folder").c_str(), 0700);
    WriteWholeFile(bundle + "Exact Case.so", "");
    WriteWholeFile(bundle + "lib_two.so", "");
    Platform_SetGameDirectory(bundle.c_str());
    ASSERT_TRUE(LoadSave_WriteSaveFile("plug_in.bin", "", 0));
    // A found file is reported as the regular-file type bits with the lowest bit set; 0 means not
    // found.
    const int32_t kFound = int32_t(S_IFREG) | 1;
    struct Case {
        bool inSave;
        std::string name;
        int32_t result;
        std::string path;
    };
    // A file is found under the name as given or under its lower-case, underscored spelling. When
    // nothing is found the buffer still holds a candidate path, but a name that climbs out leaves
    // it empty. A folder counts as not found.
    const Case cases[] = {
        {true, "Plug In.BIN", kFound, m_save + "plug_in.bin"},
        {true, m_save + "Plug In.BIN", kFound, m_save + "plug_in.bin"},
        {true, "missing.bin", 0, m_save + "missing.bin"},
        {true, "../plug_in.bin", 0, ""},
        {false, "Exact Case.so", kFound, bundle + "Exact Case.so"},
        {false, "Lib Two.SO", kFound, bundle + "lib_two.so"},
        {false, bundle + "Lib Two.SO", kFound, bundle + "lib_two.so"},
        {false, "folder", 0, bundle + "folder"},
        {false, "..\\lib_two.so", 0, ""},
    };
    for (const Case& c : cases) {
        char out[kLoadSavePathMax];
        int32_t result = c.inSave ? Path_FindInSaveDir(c.name.c_str(), out, sizeof out)
                                  : Path_FindInGameDir(c.name.c_str(), out, sizeof out);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(std::string(out), c.path) << c.name;
    }
    char tiny[4];
    // Four bytes cannot hold any path under the bundle, so even an existing file is reported as
    // not found.
    EXPECT_EQ(Path_FindInGameDir("lib_two.so", tiny, sizeof tiny), 0);
    EXPECT_EQ(Path_FindInSaveDir(nullptr, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
}
