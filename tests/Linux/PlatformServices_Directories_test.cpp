/*
 * Runs the temporary directory, cache directory and plain directory calls on real files and
 * compares their return values, their printed text and what is left on disk. The three suite names
 * are aliases of one fixture, so each test starts with no game name and the default paths. A test
 * then steers the code through Game_SetProjectName, Platform_SetServicePaths or the environment,
 * which must happen before the call under test. CaptureStdout has to be open before a call whose
 * output is checked, and Finish hands over the text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Value/Code_String.h"
#include "Platform/PlatformServices.h"
#include "PlatformServicesFixture.h"
#include "support/CaptureStdout.h"

namespace platform_services_directories_test {

namespace {

// lstat looks at the entry itself, so a link counts as present even when its target is gone, and a
// test can tell a removed link from a removed target.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A link to a directory gives false here, because lstat does not follow it; only a real directory
// passes.
bool IsDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path is stem + "." + six letters or digits (mkdtemp's) + "/".
bool IsTempName(const std::string& path, const std::string& stem) {
    // The 8 is the dot, six random characters and the closing slash: for "/tmp/Mavrel" (11
    // characters) the path must have 19. Checking the size first keeps the indexing below in
    // range.
    if (path.size() != stem.size() + 8 || path.compare(0, stem.size(), stem) != 0) return false;
    if (path[stem.size()] != '.' || path.back() != '/') return false;
    for (size_t i = stem.size() + 1; i < path.size() - 1; ++i) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(path[i]))) return false;
    }
    return true;
}

} // namespace

using TempDirectoryTest = PlatformServicesTest;
using CacheDirectoryTest = PlatformServicesTest;
using DirectoryTest = PlatformServicesTest;

TEST_F(TempDirectoryTest, WithoutAGameNameItIsMavrelUnderTmpAndAllowedInBothLists) {
    // SetUp does not delete a temporary directory, so this relies on TearDown having done so after
    // the test before.
    EXPECT_EQ(TempDirectory_Get(), nullptr);
    CaptureStdout capture;
    TempDirectory_Create();
    EXPECT_EQ(capture.Finish(), "");
    ASSERT_NE(TempDirectory_Get(), nullptr);
    std::string path = TempDirectory_Get();
    EXPECT_TRUE(IsTempName(path, "/tmp/Mavrel")) << path;
    EXPECT_TRUE(IsDir(path));
    EXPECT_TRUE(HasPrefixEntry(g_ReadablePaths, path));
    EXPECT_TRUE(HasPrefixEntry(g_WritablePaths, path));

    // A second call while it exists keeps the same directory.
    TempDirectory_Create();
    EXPECT_EQ(std::string(TempDirectory_Get()), path);
}

TEST_F(TempDirectoryTest, DeleteRemovesTheWholeTreeAndForgetsIt) {
    TempDirectory_Create();
    ASSERT_NE(TempDirectory_Get(), nullptr);
    // Copied into a string, since Get gives null after the delete and the path is still needed to
    // look for the directory.
    std::string path = TempDirectory_Get();
    // The kept path already ends in a slash, so names are appended directly. Three nested levels
    // and files at two depths make a plain rmdir insufficient.
    ASSERT_TRUE(Directory_Create((path + "a/b/c").c_str()));
    WriteWholeFile(path + "a/b/c/file.txt", "x");
    WriteWholeFile(path + "top.txt", "y");

    TempDirectory_Delete();
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(TempDirectory_Get(), nullptr);
    TempDirectory_Delete(); // nothing kept: no effect
}

TEST_F(TempDirectoryTest, AHostileGameNameStaysOneComponentUnderTheRoot) {
    std::string root = m_dir.File("tmproot");
    mkdir(root.c_str(), 0700);
    PlatformServicePaths paths{};
    paths.tempRoot = root.c_str();
    Platform_SetServicePaths(&paths);
    // Three slashes and two of the four dots become underscores: "../../etc/x" turns into
    // "_._.__etc_x", the same length but with no separator and no ".." left.
    Game_SetProjectName("../../etc/x");

    TempDirectory_Create();
    ASSERT_NE(TempDirectory_Get(), nullptr);
    std::string path = TempDirectory_Get();
    // The stem includes the root and only letters or digits may follow the dot, so a match proves
    // that the directory lies directly in tmproot.
    EXPECT_TRUE(IsTempName(path, root + "/_._.__etc_x")) << path;
    EXPECT_TRUE(IsDir(path));
}

TEST_F(TempDirectoryTest, FailureIsPrintedAndNothingIsKept) {
    std::string missing = m_dir.File("no-such-root");
    PlatformServicePaths paths{};
    paths.tempRoot = missing.c_str();
    Platform_SetServicePaths(&paths);

    CaptureStdout capture;
    TempDirectory_Create();
    // The reason is the system's text for ENOENT: the root itself is absent and is not created on
    // the way.
    EXPECT_EQ(capture.Finish(), "Unable to create temporary directory - No such file or directory\n");
    EXPECT_EQ(TempDirectory_Get(), nullptr);
}

TEST_F(CacheDirectoryTest, PathComesFromXdgCacheHomeElseHomeElseNothing) {
    std::string cacheHome = m_dir.File("xdg");
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected; // "" means null
        const char* output;
    };
    // An empty variable has to act like an unset one. With XDG_CACHE_HOME "" the second row falls
    // through to HOME and expects its "/.cache/Demo/"; with HOME "" too there is no base left, so
    // the result is null and the message is printed.
    const Case cases[] = {
        {cacheHome.c_str(), m_homeDir.c_str(), cacheHome + "/Demo/", ""},
        {"", m_homeDir.c_str(), m_homeDir + "/.cache/Demo/", ""},
        {nullptr, m_homeDir.c_str(), m_homeDir + "/.cache/Demo/", ""},
        {nullptr, "", "",
         "Unable to create cache directory - neither XDG_CACHE_HOME nor HOME found in environment\n"},
        {nullptr, nullptr, "",
         "Unable to create cache directory - neither XDG_CACHE_HOME nor HOME found in environment\n"},
    };
    // Without a name the result would be null in every row, and silently, as the next test shows.
    Game_SetProjectName("Demo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The directory is kept after the first success, so without this a later row would get the
        // answer of an earlier one.
        CacheDirectory_Forget();
        c.xdg ? setenv("XDG_CACHE_HOME", c.xdg, 1) : unsetenv("XDG_CACHE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        CaptureStdout capture;
        const char* got = CacheDirectory_Get();
        EXPECT_EQ(capture.Finish(), c.output);
        if (c.expected.empty()) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.expected);
        EXPECT_TRUE(IsDir(c.expected));
        EXPECT_TRUE(HasPrefixEntry(g_ReadablePaths, c.expected));
        EXPECT_TRUE(HasPrefixEntry(g_WritablePaths, c.expected));
        // Kept: the environment is not read again.
        unsetenv("XDG_CACHE_HOME");
        unsetenv("HOME");
        // This compares pointers, not text: the second call must hand back the very same stored
        // string.
        EXPECT_EQ(CacheDirectory_Get(), got);
    }
}

TEST_F(CacheDirectoryTest, NoGameNameGivesNullSilently) {
    CaptureStdout capture;
    EXPECT_EQ(CacheDirectory_Get(), nullptr);
    EXPECT_EQ(capture.Finish(), "");
}

TEST_F(CacheDirectoryTest, AHostileGameNameCannotLeaveTheCacheHome) {
    std::string cacheHome = m_dir.File("xdg");
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    Game_SetProjectName("../../escape");
    const char* got = CacheDirectory_Get();
    ASSERT_NE(got, nullptr);
    // The name is changed in the same way as for the temporary directory, but no random suffix is
    // added.
    EXPECT_EQ(std::string(got), cacheHome + "/_._.__escape/");
    EXPECT_FALSE(Exists(m_dir.File("escape")));
}

TEST_F(CacheDirectoryTest, ACacheHomeThatIsAFileFailsWithBothMessages) {
    std::string file = m_dir.File("plainfile");
    WriteWholeFile(file, "");
    setenv("XDG_CACHE_HOME", file.c_str(), 1);
    Game_SetProjectName("Demo");
    CaptureStdout capture;
    EXPECT_EQ(CacheDirectory_Get(), nullptr);
    // Two layers report: the first line, worded like Directory_Create's own failure, names the
    // level that could not be made, and the second names the whole cache path that was wanted.
    EXPECT_EQ(capture.Finish(), "Error creating directory " + file + ": File exists\n" +
                                    "Unable to create cache directory " + file + "/Demo/\n");
}

TEST_F(CacheDirectoryTest, AnOverlongCacheHomeFailsInsteadOfBeingCut) {
    // Longer than kPlatformPathMax whatever its value, since the limit's worth of characters comes
    // on top of the test directory's path.
    std::string longHome = m_dir.Path() + "/" + std::string(kPlatformPathMax, 'c');
    setenv("XDG_CACHE_HOME", longHome.c_str(), 1);
    Game_SetProjectName("Demo");
    CaptureStdout capture;
    EXPECT_EQ(CacheDirectory_Get(), nullptr);
    // The exact match also shows that no "Error creating directory" line comes first, so the
    // length is refused before any directory is tried.
    EXPECT_EQ(capture.Finish(), "Unable to create cache directory - File name too long\n");
}

TEST_F(DirectoryTest, CreateMakesEveryMissingLevelAndAcceptsAnExistingDirectorySilently) {
    std::string path = m_dir.File("one/two/three");
    CaptureStdout capture;
    EXPECT_TRUE(Directory_Create(path.c_str()));
    EXPECT_TRUE(IsDir(m_dir.File("one")));
    EXPECT_TRUE(IsDir(m_dir.File("one/two")));
    EXPECT_TRUE(IsDir(path));
    EXPECT_TRUE(Directory_Create(path.c_str()));
    // A trailing slash must not count as one more, empty level.
    EXPECT_TRUE(Directory_Create((path + "/").c_str()));
    EXPECT_EQ(capture.Finish(), "");
}

TEST_F(DirectoryTest, CreateFailuresAreFalseAndPrinted) {
    std::string file = m_dir.File("file");
    WriteWholeFile(file, "");
    // Many short levels past the limit: not even the first level may be made.
    std::string tooLong = m_dir.Path();
    while (tooLong.size() < kPlatformPathMax) tooLong += "/level";
    // Here the obstacle is the parent. The expected message names the file, not file/sub, because
    // creation goes level by level and stops at the first one that fails.
    std::string underFile = file + "/sub";
    struct Case {
        const char* path;
        std::string output;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        // A file where the directory should be is not taken for the directory.
        {file.c_str(), "Error creating directory " + file + ": File exists\n"},
        {underFile.c_str(), "Error creating directory " + file + ": File exists\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "<null>");
        CaptureStdout capture;
        EXPECT_FALSE(Directory_Create(c.path));
        EXPECT_EQ(capture.Finish(), c.output);
    }
    CaptureStdout capture;
    // The loop above adds six characters at a time, so the path ends at most five past the limit.
    // Each added name is short, which leaves only the total length as a reason to fail.
    EXPECT_FALSE(Directory_Create(tooLong.c_str()));
    // The message itself is cut by the console's buffer; the directory is not made at all.
    EXPECT_EQ(capture.Finish().rfind("Error creating directory " + m_dir.Path(), 0), 0u);
    EXPECT_FALSE(Exists(m_dir.File("level")));
}

TEST_F(DirectoryTest, DeleteRecursiveRemovesTheTreeButNeverFollowsLinks) {
    std::string outside = m_dir.File("outside");
    ASSERT_TRUE(Directory_Create((outside + "/keep").c_str()));
    WriteWholeFile(outside + "/keep/precious.txt", "p");
    WriteWholeFile(outside + "/file.txt", "f");

    std::string tree = m_dir.File("tree");
    ASSERT_TRUE(Directory_Create((tree + "/a/b/c").c_str()));
    WriteWholeFile(tree + "/a/b/c/deep.txt", "d");
    WriteWholeFile(tree + "/a/mid.txt", "m");
    // A name starting with a dot must be removed as well; skipping more than "." and ".." would
    // leave the tree non-empty and its rmdir would fail.
    WriteWholeFile(tree + "/.hidden", "h");
    // Following this link would empty outside/keep, so the walk has to unlink it as an entry
    // instead of descending.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/file.txt").c_str(), (tree + "/linkfile").c_str()), 0);

    EXPECT_EQ(Directory_DeleteRecursive(tree.c_str()), 0);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadWholeFile(outside + "/keep/precious.txt"), "p");
    EXPECT_EQ(ReadWholeFile(outside + "/file.txt"), "f");
}

TEST_F(DirectoryTest, DeleteRecursiveOfALinkToADirectoryRemovesNothing) {
    std::string target = m_dir.File("target");
    ASSERT_TRUE(Directory_Create(target.c_str()));
    WriteWholeFile(target + "/inside.txt", "i");
    std::string link = m_dir.File("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    // With a trailing slash the system resolves the link even for lstat, so "link/" looks like a
    // real directory. The slashes have to be dropped before the check for all three spellings to
    // be refused.
    for (std::string path : {link, link + "/", link + "//"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Directory_DeleteRecursive(path.c_str()), -1);
        EXPECT_EQ(ReadWholeFile(target + "/inside.txt"), "i");
        EXPECT_TRUE(Exists(link));
    }
    EXPECT_EQ(Directory_DeleteRecursive(m_dir.File("missing").c_str()), -1);
    EXPECT_EQ(Directory_DeleteRecursive(nullptr), -1);
    EXPECT_EQ(Directory_DeleteRecursive(""), -1);
}

TEST_F(DirectoryTest, DeleteRecursiveLeavesEntriesBeyondThePathLimitAndFails) {
    // A chain of directories whose full path grows past the limit, built relative to descriptors
    // because such paths cannot be used directly.
    std::string root = m_dir.File("deep");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // Long enough to reach the limit in few levels, yet within the 255 bytes that Linux file
    // systems commonly allow for one name.
    std::string component(200, 'n');
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    size_t length = root.size();
    int levels = 0;
    // Each level adds 201 characters, so the loop ends with length between kPlatformPathMax + 99
    // and kPlatformPathMax + 299.
    while (length + 1 + component.size() < kPlatformPathMax + 300) {
        ASSERT_EQ(mkdirat(fd, component.c_str(), 0700), 0);
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed before the result is asserted, so a failed open does not leak it,
        // and at most two levels are open at a time.
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        length += 1 + component.size();
        ++levels;
    }
    int file = openat(fd, "last.txt", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
    ASSERT_GT(length, kPlatformPathMax);
    // This file sits next to the chain: it must go even though the chain cannot be removed
    // completely.
    WriteWholeFile(root + "/shallow.txt", "s");

    EXPECT_EQ(Directory_DeleteRecursive(root.c_str()), -1);
    EXPECT_FALSE(Exists(root + "/shallow.txt"));
    // The deepest entries are still there.
    fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0) << "level " << i;
        fd = next;
    }
    struct stat st;
    EXPECT_EQ(fstatat(fd, "last.txt", &st, 0), 0);
    close(fd);

    // Moving the lower half up brings every path within the limit again: then both halves go.
    std::string half = root;
    // Integer division puts the cut at or just above the middle: with 21 levels, half names the
    // tenth and eleven stay below it.
    for (int i = 0; i < levels / 2; ++i) half += "/" + component;
    std::string moved = m_dir.File("moved");
    ASSERT_EQ(rename(half.c_str(), moved.c_str()), 0);
    EXPECT_EQ(Directory_DeleteRecursive(moved.c_str()), 0);
    EXPECT_EQ(Directory_DeleteRecursive(root.c_str()), 0);
    EXPECT_FALSE(Exists(root));
}

TEST_F(DirectoryTest, IsDirectoryTable) {
    std::string file = m_dir.File("f");
    WriteWholeFile(file, "");
    std::string link = m_dir.File("l");
    ASSERT_EQ(symlink(m_dir.Path().c_str(), link.c_str()), 0);
    EXPECT_TRUE(Path_IsDirectory(m_dir.Path().c_str()));
    // Unlike IsDir above and the recursive delete, this call follows links.
    EXPECT_TRUE(Path_IsDirectory(link.c_str()));
    EXPECT_FALSE(Path_IsDirectory(file.c_str()));
    EXPECT_FALSE(Path_IsDirectory(m_dir.File("missing").c_str()));
    EXPECT_FALSE(Path_IsDirectory(nullptr));
}

TEST_F(DirectoryTest, EnvironmentVariablesAreCopies) {
    setenv("QX_TEST_VARIABLE", "value", 1);
    char* v = Env_GetVariable("QX_TEST_VARIABLE");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "value");
    setenv("QX_TEST_VARIABLE", "changed", 1);
    // A pointer straight into the environment could change or dangle after the second setenv; the
    // copy keeps "value" and belongs to the caller, who frees it with QxFree.
    EXPECT_STREQ(v, "value");
    QxFree(v);
    unsetenv("QX_TEST_VARIABLE");
    EXPECT_EQ(Env_GetVariable("QX_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(Env_GetVariable(nullptr), nullptr);
}

} // namespace platform_services_directories_test
