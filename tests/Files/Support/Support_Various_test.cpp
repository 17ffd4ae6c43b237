/*
 * Exercises path splitting, the reduction of a game name to one path component, and the loading of
 * CSV text into grids. The path tests run tables of inputs through the functions and pass each
 * owned result through Take, which copies it for the comparison and frees it. The CSV tests share
 * a fixture that points the process-wide project name and directories at empty temporary places.
 * They write files there, load them by name, and read the resulting grid from the pool by its
 * index, so a grid has to be dumped before it is destroyed.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Runner/ProjectName.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempHome.h"

namespace {

// Takes over a QxStrDup-style result and frees it.
std::string Take(char* text) {
    // A null result becomes visible text, because building a std::string from a null pointer is
    // undefined behaviour.
    if (text == nullptr) return "<null>";
    std::string s(text);
    QxFree(text);
    return s;
}

} // namespace

TEST(PathSplitting, Table) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* extension;
        const char* dirWith;
        const char* dirWithout;
    };
    // The split is at the last separator of either kind, but the extension starts at the last dot
    // of the whole path, even one inside a directory name: "dir.x/file" gives ".x/file". In "/top"
    // the only separator is the first character, so the directory without it is empty.
    const Case cases[] = {
        {"d/f", "f", "", "d/", "d"},
        {"dir.x/file", "file", ".x/file", "dir.x/", "dir.x"},
        {"a/b\\c.txt", "c.txt", ".txt", "a/b\\", "a/b"},
        {"a\\b/c", "c", "", "a\\b/", "a\\b"},
        {"name.tar.gz", "name.tar.gz", ".gz", "", ""},
        {"plain", "plain", "", "", ""},
        {"/top", "top", "", "/", ""},
        {"dir/", "", "", "dir/", "dir"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Take(Path_GetFileName(c.path)), c.fileName);
        EXPECT_EQ(Take(Path_GetExtension(c.path)), c.extension);
        EXPECT_EQ(Take(Path_GetDirectory(c.path, true)), c.dirWith);
        EXPECT_EQ(Take(Path_GetDirectory(c.path, false)), c.dirWithout);
        EXPECT_EQ(Take(Path_GetDrive(c.path)), c.path);
    }
}

TEST(PathSplitting, NullPathGivesNullCopiesAndAnEmptyDirectory) {
    EXPECT_EQ(Path_GetFileName(nullptr), nullptr);
    EXPECT_EQ(Path_GetExtension(nullptr), nullptr);
    EXPECT_EQ(Path_GetDrive(nullptr), nullptr);
    // Unlike the three calls above, this one gives an allocated empty string; a null would come
    // out of Take as "<null>" and fail.
    EXPECT_EQ(Take(Path_GetDirectory(nullptr, true)), "");
}

TEST(GameNameComponent, ReducesAnyNameToOneSafeComponent) {
    struct Case {
        const char* name;
        const char* component;
    };
    // A dot turns into an underscore when it comes first or follows a dot already written. In
    // "a..b...c" the second dot becomes "_", and of the three later ones only the middle does,
    // since the third then follows an underscore: "a._b._.c".
    const Case cases[] = {
        {nullptr, "Mavrel"},
        {"", "Mavrel"},
        {"My Game", "My Game"},
        {"../x", "_._x"},
        {"..", "_."},
        {".", "_"},
        {"a/b\\c", "a_b_c"},
        {"a..b...c", "a._b._.c"},
        {".hidden", "_hidden"},
        {"tab\there\x7f", "tab_here_"},
        {"line\nfeed", "line_feed"},
        {"v1.2", "v1.2"},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "<null>");
        char out[kGameNameComponentMax + 1];
        Path_GameNameComponent(c.name, out);
        EXPECT_STREQ(out, c.component);
    }
}

TEST(GameNameComponent, LongNamesAreCutWithoutSplittingACharacter) {
    // 199 ASCII bytes followed by two-byte characters: byte 200 would split the first of them.
    std::string name(kGameNameComponentMax - 1, 'a');
    for (int i = 0; i < 10; ++i) name += "\xC3\xBC";
    char out[kGameNameComponentMax + 1];
    Path_GameNameComponent(name.c_str(), out);
    // The result stays one byte under the limit: the two-byte character is dropped whole instead
    // of leaving a lone 0xC3.
    EXPECT_EQ(std::string(out), std::string(kGameNameComponentMax - 1, 'a'));

    std::string plain(1000, 'b');
    Path_GameNameComponent(plain.c_str(), out);
    EXPECT_EQ(std::strlen(out), kGameNameComponentMax);
}

// Each test gets its own save area ($HOME/.config/Csv//) and bundle directory, both empty.
class LoadCsvTest : public ::testing::Test {
protected:
    // The name is set and the cached paths are dropped before the first path query, so the save
    // directory is worked out for this test and not left over from an earlier one.
    void SetUp() override {
        Game_SetProjectName("Csv");
        Platform_ForgetPaths();
        m_bundle = m_dir.File("bundle/");
        mkdir(m_bundle.c_str(), 0700);
        Platform_SetGameDirectory(m_bundle.c_str());
        m_save = Platform_GetSaveDirectory();
        Platform_GetProgramDirectory(); // read (and printed) before any test captures output
    }
    // These settings outlive the fixture object, so they are undone here for the tests that
    // follow.
    void TearDown() override {
        Platform_SetGameDirectory(nullptr);
        Game_SetProjectName(nullptr);
        Platform_ForgetPaths();
    }

    // The grid's cells as text, rows joined by "\n" and cells by "|"; a real cell shows as "#<n>".
    static std::string Dump(int32_t index) {
        int32_t used;
        CDS_Grid** pool = DsGrid_GetPool(&used);
        if (index < 0 || index >= used || pool[index] == nullptr) return "<no grid>";
        CDS_Grid* g = pool[index];
        std::string out;
        for (int32_t y = 0; y < g->height; ++y) {
            if (y > 0) out += "\n";
            for (int32_t x = 0; x < g->width; ++x) {
                if (x > 0) out += "|";
                // Cells lie row after row: in a grid 2 wide, the cell at x 1, y 1 is number 3.
                const RValue& cell = g->cells[x + y * g->width];
                if (RValue_Kind(&cell) == VALUE_STRING) {
                    out += RValue_StringText(&cell) != nullptr ? RValue_StringText(&cell) : "";
                } else {
                    out += "#" + std::to_string(int(cell.val));
                }
            }
        }
        return out;
    }

    TempHome m_dir; // HOME while the test runs
    std::string m_save;
    std::string m_bundle;
};

TEST_F(LoadCsvTest, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::string grid; // "" when the result is -1
    };
    // The first row fixes the width: "a,b" followed by "c,d,e,f" keeps only c and d, while cells a
    // short row leaves unfilled stay the real 0. Runs of line breaks count as one. Quotes also
    // work inside a field, so ab"c,d"e reads as the single field abc,de.
    const Case cases[] = {
        {"mixed", "plain,\"quoted, comma\"\nsecond\n", "plain|quoted, comma\nsecond|#0"},
        {"blanklines", "a,b\n\n\r\n\r\rc,d", "a|b\nc|d"},
        {"leadingbreaks", "\r\n\na\r\n", "a"},
        {"doubledquotes", "\"he said \"\"hi\"\"\",x", "he said \"hi\"|x"},
        {"quotedbreak", "a,\"multi\nline\",c\nd", "a|multi\nline|c\nd|#0|#0"},
        {"extrafields", "a,b\nc,d,e,f", "a|b\nc|d"},
        {"trailingcomma", "a,b,\n,,", "a|b|\n||"},
        {"onlyquoted", "\"q\"\n\"r\"", "q\nr"},
        {"midfieldquote", "ab\"c,d\"e,f", "abc,de|f"},
        {"unterminated", "\"open,a\nb", "open,a\nb"},
        {"nobreak", "single", "single"},
        {"empty", "", ""},
        {"breaksonly", "\n\r\n\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(m_save + c.name + ".csv", c.text);
        int32_t index = LoadCSV_ReadGrid((std::string(c.name) + ".csv").c_str());
        if (c.grid.empty()) {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_GE(index, 0);
        EXPECT_EQ(Dump(index), c.grid);
        DsGrid_Destroy(index);
    }
}

TEST_F(LoadCsvTest, SaveAreaFirstThenBundleElseMinusOne) {
    WriteWholeFile(m_bundle + "both.csv", "bundle");
    WriteWholeFile(m_save + "both.csv", "save");
    WriteWholeFile(m_bundle + "only_bundle.csv", "from,bundle");

    // The file on disk is both.csv, so the lookup has to fold case; the request for "Only
    // Bundle.csv" below also needs its space turned into an underscore.
    int32_t both = LoadCSV_ReadGrid("Both.CSV");
    EXPECT_EQ(Dump(both), "save");
    int32_t bundle = LoadCSV_ReadGrid("Only Bundle.csv");
    EXPECT_EQ(Dump(bundle), "from|bundle");
    EXPECT_EQ(LoadCSV_ReadGrid("missing.csv"), -1);
    EXPECT_EQ(LoadCSV_ReadGrid(nullptr), -1);
    DsGrid_Destroy(both);
    DsGrid_Destroy(bundle);
}

TEST_F(LoadCsvTest, AFileAskingForAHugeGridIsRefused) {
    // About 30 KB that would need 10,001 x 10,001 cells.
    std::string text(10000, ',');
    // The 10,000 commas make 10,001 fields in the first row, and each pass adds one row below it,
    // which gives 10,001 rows and about 100 million cells.
    for (int i = 0; i < 10000; ++i) text += "\nx";
    WriteWholeFile(m_save + "huge.csv", text);
    int32_t usedBefore;
    DsGrid_GetPool(&usedBefore);
    CaptureStdout capture;
    EXPECT_EQ(LoadCSV_ReadGrid("huge.csv"), -1);
    EXPECT_EQ(capture.Finish(), "load_csv: huge.csv would need a grid of 10001 x 10001 cells\n");
    int32_t usedAfter;
    DsGrid_GetPool(&usedAfter);
    // An equal count shows that the refusal did not extend the pool.
    EXPECT_EQ(usedAfter, usedBefore);
}
