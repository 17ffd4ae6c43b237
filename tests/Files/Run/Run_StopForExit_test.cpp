// The end of a run whose X server is gone leaves nothing of the run behind that a normal end removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Files/Run/Run_Startup.h"
#include "Platform/PlatformServices.h"

namespace {

TEST(RunnerStopForExitTest, TheTemporaryDirectoryGoesWithEverythingInIt) {
    TempDirectory_Create();
    ASSERT_NE(TempDirectory_Get(), nullptr);
    const std::filesystem::path made = TempDirectory_Get();
    std::filesystem::create_directories(made / "level");
    std::ofstream(made / "level" / "scratch.txt") << "a file the game wrote";
    ASSERT_TRUE(std::filesystem::exists(made / "level" / "scratch.txt"));

    Runner_StopAndSaveForExit();

    EXPECT_EQ(TempDirectory_Get(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
    // A later run of the process makes a fresh one.
    TempDirectory_Create();
    ASSERT_NE(TempDirectory_Get(), nullptr);
    EXPECT_NE(std::filesystem::path(TempDirectory_Get()), made);
    TempDirectory_Delete();
}

} // namespace
