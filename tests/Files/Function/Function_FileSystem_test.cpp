// The file-system builtins over a save area and a bundle of the test's own.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Function/Function_FileSystem.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

// Runs the builtins over real files in a temporary save area and bundle.
class FileSystemTest : public ::testing::Test {
protected:
    // Search state lives outside the fixture and would carry over between tests, so it is reset on
    // both sides.
    void SetUp() override { FileFind_Reset(); }
    void TearDown() override { FileFind_Reset(); }

    // For calls whose result does not matter; it still has to be freed.
    static void Call(BuiltinFunction f, std::vector<RValue> args) {
        RValue r = CallBuiltin(f, std::move(args));
        RValue_Free(&r);
    }
    static std::string Text(BuiltinFunction f, std::vector<RValue> args) {
        return TakeText(CallBuiltin(f, std::move(args)));
    }
    static double Num(BuiltinFunction f, std::vector<RValue> args) { return TakeReal(CallBuiltin(f, std::move(args))); }

    // Every name a search gives, then the two calls after the last.
    static std::vector<std::string> Search(const char* pattern) {
        std::vector<std::string> names;
        // An empty string marks the end and is not added to the list. The search is left finished
        // but not closed, so a test can go on calling F_FileFindNext.
        for (std::string n = Text(F_FileFindFirst, {Str(pattern), Real(0)}); !n.empty(); n = Text(F_FileFindNext, {}))
            names.push_back(n);
        return names;
    }

    FileAreas m_areas;
};

} // namespace

TEST_F(FileSystemTest, ExistenceDeletionAndRenaming) {
    m_areas.PutBundle("level.txt", "bundle");
    m_areas.PutSave("save.txt", "save");
    m_areas.PutSave("folder/inner.txt", "");
    struct Case {
        const char* name;
        double exists;
    };
    // Names are matched without regard to case, and a folder does not count as a file.
    const Case cases[] = {{"level.txt", 1}, {"LEVEL.TXT", 1}, {"save.txt", 1}, {"folder", 0}, {"missing.txt", 0}};
    for (const Case& c : cases) EXPECT_EQ(Num(F_FileExists, {Str(c.name)}), c.exists) << c.name;

    // Bundle files are read-only to the game: deletion gives 0 and the content is still there
    // afterwards.
    EXPECT_EQ(Num(F_FileDelete, {Str("level.txt")}), 0);
    EXPECT_EQ(m_areas.ReadBundle("level.txt"), "bundle");
    EXPECT_EQ(Num(F_FileRename, {Str("level.txt"), Str("moved.txt")}), 0) << "only save-area files move";
    EXPECT_EQ(Num(F_FileRename, {Str("save.txt"), Str("../moved.txt")}), 0);
    // Here 1 means success. The source is found despite its capital, and the target is stored in
    // lower case, as the read of folder/moved.txt shows.
    EXPECT_EQ(Num(F_FileRename, {Str("Save.txt"), Str("Folder/Moved.txt")}), 1);
    EXPECT_EQ(m_areas.ReadSave("folder/moved.txt"), "save");
    EXPECT_EQ(Num(F_FileDelete, {Str("folder/moved.txt")}), 1);
    EXPECT_EQ(Num(F_FileExists, {Str("folder/moved.txt")}), 0);
}

TEST_F(FileSystemTest, CopyReadsEitherAreaAndWritesTheSaveArea) {
    m_areas.PutBundle("src.bin", "abc");
    // Copying reports 0 for success and -1 for failure, unlike the 1 and 0 of deletion and
    // renaming. Folders missing from the target path are created, in lower case.
    EXPECT_EQ(Num(F_FileCopy, {Str("src.bin"), Str("Copies/Deep/dst.bin")}), 0);
    EXPECT_EQ(m_areas.ReadSave("copies/deep/dst.bin"), "abc");
    // The same name now exists in both areas with different content, so the copy reveals that the
    // save area is read first.
    m_areas.PutSave("src.bin", "saved");
    EXPECT_EQ(Num(F_FileCopy, {Str("src.bin"), Str("dst2.bin")}), 0);
    EXPECT_EQ(m_areas.ReadSave("dst2.bin"), "saved");

    // Installed after the successful copies, so the recorded text holds just the three failures.
    RecordingSlot main(g_MainConsole);
    EXPECT_EQ(Num(F_FileCopy, {Str("nowhere.bin"), Str("x.bin")}), -1);
    // The source is a valid file, so the failure and its message concern the destination.
    EXPECT_EQ(Num(F_FileCopy, {Str("src.bin"), Str("../escape.bin")}), -1);
    EXPECT_EQ(Num(F_FileCopy, {Str("../../etc/passwd"), Str("x.bin")}), -1);
    EXPECT_EQ(main.Text(), "Unable to open source file nowhere.bin\n"
                           "Unable to open destination file ../escape.bin\n"
                           "Unable to open source file ../../etc/passwd\n");
    EXPECT_EQ(m_areas.ReadSave("../escape.bin"), "<missing>");
}

TEST_F(FileSystemTest, FoldersStayInsideTheSaveArea) {
    EXPECT_EQ(Num(F_DirectoryCreate, {Str("A/B")}), 1);
    EXPECT_EQ(Num(F_DirectoryExists, {Str("a/b")}), 1);
    EXPECT_EQ(Num(F_DirectoryCreate, {Str("../outside")}), 0);
    struct stat st;
    // Asks the file system directly, since the builtins could hide a folder made outside their
    // areas.
    EXPECT_NE(stat((m_areas.Save() + "../outside").c_str(), &st), 0);
    // A folder that exists only in the bundle counts as existing, but a file inside it is no
    // folder.
    m_areas.PutBundle("maps/one.txt", "");
    EXPECT_EQ(Num(F_DirectoryExists, {Str("Maps")}), 1);
    EXPECT_EQ(Num(F_DirectoryExists, {Str("maps/one.txt")}), 0);
    m_areas.PutSave("a/b/c.txt", "x");
    // The path enters a and then climbs two levels, ending above the save area.
    Call(F_DirectoryDestroy, {Str("a/../..")});
    EXPECT_EQ(m_areas.ReadSave("a/b/c.txt"), "x") << "a name climbing out destroys nothing";
    // Removes the folder with all it holds, here b/c.txt.
    Call(F_DirectoryDestroy, {Str("a")});
    EXPECT_EQ(Num(F_DirectoryExists, {Str("a")}), 0);
    EXPECT_EQ(Num(F_FileAttributes, {Str("maps/one.txt"), Real(255)}), 0);
}

TEST_F(FileSystemTest, SearchesListBothAreasSaveFirstEachNameOnce) {
    m_areas.PutSave("b.txt", "");
    m_areas.PutSave("a.txt", "");
    m_areas.PutSave("sub/inner.txt", "");
    m_areas.PutSave("notes.dat", "");
    m_areas.PutBundle("b.txt", "");
    m_areas.PutBundle("c.txt", "");
    m_areas.PutBundle("d.dat", "");
    // b.txt is in both areas but is listed once, and c.txt comes last because it is only in the
    // bundle. The pattern ignores case, and sub/inner.txt is missing because a search does not
    // enter subfolders.
    EXPECT_EQ(Search("*.TXT"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(Text(F_FileFindNext, {}), "") << "after the last name";
    EXPECT_EQ(Text(F_FileFindNext, {}), "");
    // The names given back do not include the folder part of the pattern.
    EXPECT_EQ(Search("sub/*"), (std::vector<std::string>{"inner.txt"}));
    Call(F_FileFindClose, {});
    EXPECT_EQ(Text(F_FileFindNext, {}), "") << "a closed search gives nothing";
    EXPECT_EQ(Search("*.none"), std::vector<std::string>{});
}

TEST_F(FileSystemTest, SearchesNeverLookOutsideTheirAreas) {
    m_areas.PutSave("inside.txt", "");
    // Beside the save area (its parent holds the game's folder and this file).
    m_areas.PutSave("../outside.txt", "");
    EXPECT_EQ(Search("../*.txt"), std::vector<std::string>{});
    // A wildcard in the folder part could match ".." itself, so this pattern tries to climb out
    // without spelling it.
    EXPECT_EQ(Search(".*/*.txt"), std::vector<std::string>{});
    EXPECT_EQ(Search("*/../../*.txt"), std::vector<std::string>{});
    // Shows that the search does find files here, so the empty lists above come from the patterns
    // and not from an empty area.
    EXPECT_EQ(Search("*.txt"), (std::vector<std::string>{"inside.txt"}));
}

TEST_F(FileSystemTest, FileNamePieces) {
    m_areas.PutSave("saved.txt", "");
    struct Case {
        BuiltinFunction f;
        const char* path;
        std::string expected;
    };
    // Both slashes separate folders. The path piece keeps its last separator and the dir piece
    // drops it. A bare name gives the save area when the file exists there and an empty string
    // when it is missing. The extension starts at the last dot, so "b.tar.gz" gives ".gz".
    const Case cases[] = {
        {F_FilenameName, "dir/sub\\file.txt", "file.txt"},
        {F_FilenameName, "file.txt", "file.txt"},
        {F_FilenamePath, "dir\\file.txt", "dir\\"},
        {F_FilenamePath, "a/b/c", "a/b/"},
        {F_FilenamePath, "", ""},
        {F_FilenamePath, "missing.txt", ""},
        {F_FilenamePath, "saved.txt", m_areas.Save()},
        {F_FilenameDir, "dir\\file.txt", "dir"},
        {F_FilenameDir, "saved.txt", m_areas.Save().substr(0, m_areas.Save().size() - 1)},
        {F_FilenameDrive, "c:/x/y", "c:/x/y"},
        {F_FilenameExt, "a/b.tar.gz", ".gz"},
        {F_FilenameExt, "noext", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.f, {Str(c.path)}), c.expected) << c.path;

    struct Change {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // An existing extension is cut off with its dot and the new text is joined as it is, so
    // "a.txt" with "png" becomes "apng". A name without one gets a dot if the new text lacks it,
    // and an empty extension leaves the name alone.
    const Change changes[] = {
        {"a.txt", "png", "apng"}, {"a", "png", "a.png"}, {"a", ".png", "a.png"}, {"a", "", "a"}, {"a.b.c", ".d", "a.b.d"},
    };
    for (const Change& c : changes)
        EXPECT_EQ(Text(F_FilenameChangeExt, {Str(c.path), Str(c.ext)}), c.expected) << c.path << " " << c.ext;
}

TEST_F(FileSystemTest, ParametersAndEnvironment) {
    Runner_ParseArguments({"runner", "two words", "extra"});
    // The program's own name counts, which makes three. Indexes on either side of 0 to 2 give an
    // empty string and no error.
    EXPECT_EQ(Num(F_ParameterCount, {}), 3);
    const std::pair<double, const char*> words[] = {{-1, ""}, {0, "runner"}, {1, "two words"}, {2, "extra"}, {3, ""}};
    for (const auto& [index, word] : words) EXPECT_EQ(Text(F_ParameterString, {Real(index)}), word) << index;

    setenv("QX_FILE_TEST_VARIABLE", "value here", 1);
    EXPECT_EQ(Text(F_EnvironmentGetVariable, {Str("QX_FILE_TEST_VARIABLE")}), "value here");
    // An unset variable reads as an empty string; removing it also keeps the environment as it was
    // for later tests.
    unsetenv("QX_FILE_TEST_VARIABLE");
    EXPECT_EQ(Text(F_EnvironmentGetVariable, {Str("QX_FILE_TEST_VARIABLE")}), "");
}

TEST_F(FileSystemTest, LoadCsvTakesOnlyNames) {
    // A number is refused with a script error, whereas a name that leads to no file gives a
    // reference with index -1.
    EXPECT_EQ(CaptureScriptError([] { Call(F_LoadCsv, {Real(5)}); }), "load_csv - parameter should be a filename");
    m_areas.PutBundle("grid.csv", "a,b\n1,2\n");
    RValue grid = CallBuiltin(F_LoadCsv, {Str("grid.csv")});
    // Asserted because the index is meaningful only in a reference.
    ASSERT_EQ(RValue_Kind(&grid), VALUE_REF);
    EXPECT_GE(RValue_RefIndex(&grid), 0);
    // The grid lives in the global table of data structures, not in the value, so it has to be
    // destroyed by its index.
    DsGrid_Destroy(RValue_RefIndex(&grid));
    RValue missing = CallBuiltin(F_LoadCsv, {Str("missing.csv")});
    EXPECT_EQ(RValue_RefIndex(&missing), -1);
}
