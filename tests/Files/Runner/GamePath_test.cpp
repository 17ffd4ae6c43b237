/*
 * Runs Runner_SettleGamePathFrom with chosen executable paths and checks its four results: the
 * printed lines, the working directory, g_pGameFileName and the platform's game directory. On a
 * first pass without a game it moves to the executable's folder and falls back to assets/game.unx;
 * otherwise it resolves the name it has from the current directory. The file name, game directory
 * and working directory belong to the whole process, so the fixture resets them around each test.
 */
#include "Files/Runner/GamePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Files/Option/CommandLineOptions.h"
#include "Platform/PlatformPaths.h"
#include "support/CaptureStdout.h"
#include "support/TempDir.h"

namespace {

// Resolves symbolic links so that expected paths match what the runner prints and getcwd reports,
// even if the temporary directory is reached through a link. Gives an empty string on failure;
// realpath allocates the result, which is freed here.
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

// Each test starts without a game path or game directory in its own directory, and gets the
// working directory back afterwards.
class GamePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_cwd = Cwd();
        Options_FreePaths();
        Platform_SetGameDirectory(nullptr);
    }
    void TearDown() override {
        // This runs before m_dir is destroyed, so the process is no longer inside the temporary
        // directory by then.
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        Platform_SetGameDirectory(nullptr);
        Options_FreePaths();
    }

    TempDir m_dir;
    std::string m_cwd;
};

} // namespace

TEST_F(GamePathTest, FirstPassWithoutGameDefaultsBesideTheExecutable) {
    std::string dir = RealPath(m_dir.Path());
    mkdir((dir + "/assets").c_str(), 0755);
    WriteWholeFile(dir + "/assets/game.unx", "data");

    CaptureStdout capture;
    Runner_SettleGamePathFrom(true, (dir + "/runner").c_str());
    EXPECT_EQ(capture.Finish(),
              "-game not provided, defaulting to game.unx\nGame path: " + dir + "/assets/game.unx\n");
    EXPECT_EQ(Cwd(), dir);
    EXPECT_STREQ(g_pGameFileName, (dir + "/assets/game.unx").c_str());
    EXPECT_STREQ(Platform_GetGameDirectory(), (dir + "/assets/").c_str());
}

TEST_F(GamePathTest, AMissingDefaultGameLeavesTheFallbackDirectory) {
    std::string dir = RealPath(m_dir.Path());
    CaptureStdout capture;
    Runner_SettleGamePathFrom(true, (dir + "/runner").c_str());
    EXPECT_EQ(capture.Finish(), "-game not provided, defaulting to game.unx\n"
                                "Error resolving game path: No such file or directory\n");
    EXPECT_EQ(Cwd(), dir);
    // The change of directory worked but nothing could be resolved, so the name stays relative
    // instead of becoming absolute.
    EXPECT_STREQ(g_pGameFileName, "assets/game.unx");
    EXPECT_STREQ(Platform_GetGameDirectory(), "assets/");
}

TEST_F(GamePathTest, AFailedChangeOfDirectoryIsReportedAndThePassGoesOn) {
    // This directory is never created, and so is not passed through RealPath, which would return
    // an empty string. The test also relies on the starting directory having no assets/game.unx.
    std::string dir = m_dir.File("gone");
    CaptureStdout capture;
    Runner_SettleGamePathFrom(true, (dir + "/runner").c_str());
    EXPECT_EQ(capture.Finish(), "-game not provided, defaulting to game.unx\n"
                                "Error changing directory to " +
                                    dir +
                                    "/: No such file or directory\n"
                                    "Error resolving game path: No such file or directory\n");
    EXPECT_EQ(Cwd(), m_cwd);
    EXPECT_STREQ(Platform_GetGameDirectory(), "assets/");
}

TEST_F(GamePathTest, AGivenGameIsResolvedWhereWeAreWithoutDefaulting) {
    std::string dir = RealPath(m_dir.Path());
    mkdir((dir + "/sub dir").c_str(), 0755);
    WriteWholeFile(dir + "/sub dir/my game.unx", "data");
    ASSERT_EQ(chdir(dir.c_str()), 0);

    for (bool firstPass : {true, false}) {
        // Set again in each round, because a successful pass can replace the name with its
        // resolved form.
        Options_SetPath(&g_pGameFileName, "sub dir/../sub dir/my game.unx");
        CaptureStdout capture;
        // A wrong attempt to move beside this executable would show up as an extra error line or a
        // changed directory.
        Runner_SettleGamePathFrom(firstPass, "/elsewhere/runner");
        EXPECT_EQ(capture.Finish(), "Game path: " + dir + "/sub dir/my game.unx\n");
        EXPECT_EQ(Cwd(), dir);
        EXPECT_STREQ(Platform_GetGameDirectory(), (dir + "/sub dir/").c_str());
    }
}

TEST_F(GamePathTest, ALaterPassWithoutGameNeverDefaults) {
    CaptureStdout capture;
    Runner_SettleGamePathFrom(false, "/elsewhere/runner");
    EXPECT_EQ(capture.Finish(), "Error resolving game path: No such file or directory\n");
    // The name stays null, although the game directory still gets its fallback.
    EXPECT_EQ(g_pGameFileName, nullptr);
    EXPECT_EQ(Cwd(), m_cwd);
    EXPECT_STREQ(Platform_GetGameDirectory(), "assets/");
}
