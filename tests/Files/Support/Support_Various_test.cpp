#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Code/Code_String.h"
#include "Files/Support/Support_Various.h"

namespace {

// Takes over a QxStrDup-style result and frees it.
std::string Take(char* text) {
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
    EXPECT_EQ(Take(Path_GetDirectory(nullptr, true)), "");
}

TEST(GameNameComponent, ReducesAnyNameToOneSafeComponent) {
    struct Case {
        const char* name;
        const char* component;
    };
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
    EXPECT_EQ(std::string(out), std::string(kGameNameComponentMax - 1, 'a'));

    std::string plain(1000, 'b');
    Path_GameNameComponent(plain.c_str(), out);
    EXPECT_EQ(std::strlen(out), kGameNameComponentMax);
}
