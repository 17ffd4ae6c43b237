/*
 * Checks how the save directory prefix is formed from HOME and the game's name, and how the
 * executable's path is read from a symbolic link. Both are kept by the platform code after the
 * first successful request, so the tests compare returned pointers as well as text and forget the
 * prefix when they need a new one. The directories are looked up on the real file system, under
 * the home directory the fixture provides.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Files/Option/CommandLineOptions.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformPaths.h"
#include "PlatformServicesFixture.h"
#include "support/CaptureStdout.h"

namespace platform_paths_test {

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With a null buffer realpath allocates the result, which is freed here; free accepts the null of
// a failure. A path that does not exist gives "".
std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : "";
    std::free(r);
    return out;
}

std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// The working directory, the kept save prefix and the option paths belong to the whole process, so
// they are cleared or restored around each test. The base fixture is set up first and torn down
// last. The aliases below only give the tests two suite names.
class PlatformPathsTest : public PlatformServicesTest {
protected:
    void SetUp() override {
        PlatformServicesTest::SetUp();
        m_cwd = Cwd();
        Platform_ForgetSaveDirectory();
        Options_FreePaths();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        Platform_ForgetSaveDirectory();
        Platform_SetGameDirectory(nullptr);
        Options_FreePaths();
        PlatformServicesTest::TearDown();
    }

    std::string m_cwd;
};

using SaveDirectoryTest = PlatformPathsTest;
using ExePathTest = PlatformPathsTest;

} // namespace

TEST_F(SaveDirectoryTest, IsTheGamesFolderUnderConfigMadeOnceAndKept) {
    Game_SetProjectName("demo");
    std::string expected = m_homeDir + "/.config/demo//";
    CaptureStdout capture;
    const char* first = Platform_GetSaveDirectory();
    const char* second = Platform_GetSaveDirectory();
    // One printed line for two calls shows that the prefix was formed once; the equal pointers
    // below show that the second call returned the kept string.
    EXPECT_EQ(capture.Finish(), "SavePrePend " + expected + " \n");
    EXPECT_EQ(std::string(first), expected);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(IsDir(m_homeDir + "/.config/demo"));

    // The kept prefix stands until it is forgotten, whatever the game's name becomes.
    Game_SetProjectName("other");
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), expected);
    Platform_ForgetSaveDirectory();
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), m_homeDir + "/.config/other//");
}

TEST_F(SaveDirectoryTest, IsEmptyAndMakesNothingWithoutHomeOrGameName) {
    Game_SetProjectName("demo");
    // An unset HOME and an empty one must behave alike. The second request in each round shows
    // that a failure stays silent when repeated.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        if (home == nullptr) {
            unsetenv("HOME");
        } else {
            setenv("HOME", home, 1);
        }
        CaptureStdout capture;
        EXPECT_STREQ(Platform_GetSaveDirectory(), "");
        EXPECT_STREQ(Platform_GetSaveDirectory(), "");
        EXPECT_EQ(capture.Finish(), "");
    }
    setenv("HOME", m_homeDir.c_str(), 1);
    // HOME is valid again here, so the missing game name alone must prevent the prefix and the
    // folder.
    Game_SetProjectName(nullptr);
    EXPECT_STREQ(Platform_GetSaveDirectory(), "");
    EXPECT_FALSE(IsDir(m_homeDir + "/.config"));

    // Nothing was kept: once both are known the prefix forms.
    Game_SetProjectName("demo");
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), m_homeDir + "/.config/demo//");
}

TEST_F(SaveDirectoryTest, AGameNameNeverLeavesTheConfigFolder) {
    for (const char* name : {"../../escape", "a/b", "..", "/abs"}) {
        Platform_ForgetSaveDirectory();
        Game_SetProjectName(name);
        std::string prefix = Platform_GetSaveDirectory();
        std::string config = m_homeDir + "/.config/";
        // This has to hold before the slice below, which cuts off the config folder in front and
        // the two slashes at the end, leaving "demo" of ".../.config/demo//".
        ASSERT_TRUE(prefix.starts_with(config) && prefix.ends_with("//")) << prefix;
        std::string component = prefix.substr(config.size(), prefix.size() - config.size() - 2);
        EXPECT_EQ(component.find('/'), std::string::npos) << name;
        EXPECT_NE(component, "..");
        EXPECT_FALSE(component.starts_with(".")) << component;
        // Resolving both paths shows that the folder was really made and lies directly under the
        // config folder. An empty component would fail too, since the resolved prefix would then
        // lack the trailing slash.
        EXPECT_EQ(RealPath(prefix), RealPath(config) + "/" + component);
    }
}

TEST_F(ExePathTest, IsTheTargetOfTheProcessLink) {
    std::string target = std::filesystem::read_symlink("/proc/self/exe").string();
    CaptureStdout capture;
    char* path = Platform_ReadExeLink("/proc/self/exe", 4096);
    EXPECT_EQ(capture.Finish(), "ExeName= " + target + "\n");
    EXPECT_EQ(std::string(path), target);
    // Platform_ReadExeLink hands over a string that the caller frees, while the pointer from
    // Platform_GetExePath below stays with the platform code and is not freed.
    QxFree(path);

    const char* kept = Platform_GetExePath();
    EXPECT_EQ(std::string(kept), target);
    EXPECT_EQ(Platform_GetExePath(), kept);
}

TEST_F(ExePathTest, AFailedOrCutReadGivesEmptyAfterPerror) {
    std::string link = m_dir.File("link");
    // The target is 1 + 100 = 101 characters long. It need not exist, because only the link's text
    // is read.
    std::string target = "/" + std::string(100, 't');
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    struct Case {
        std::string link;
        size_t buffer;
        std::string error;
    } cases[] = {
        {m_dir.File("missing"), 4096, "No such file or directory"},
        {link, 16, "File name too long"},
        {link, 101, "File name too long"}, // exactly full: it may have been cut
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        CaptureStdout out;
        char* path = Platform_ReadExeLink(c.link.c_str(), c.buffer);
        EXPECT_EQ(out.Finish(), "");
        // The text is perror's form: the link's path, a colon and the system's message for the
        // error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.link + ": " + c.error + "\n");
        EXPECT_STREQ(path, "");
        // The empty result of a failure is freed like a path.
        QxFree(path);
    }
    // readlink reports only how many bytes it wrote, so a full buffer cannot be told from a cut
    // one. With 102 bytes the 101 characters leave one spare, which proves the target is whole.
    char* whole = Platform_ReadExeLink(link.c_str(), 102);
    EXPECT_EQ(std::string(whole), target);
    QxFree(whole);
}

} // namespace platform_paths_test
