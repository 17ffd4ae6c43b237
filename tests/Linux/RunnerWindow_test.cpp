// The start-up on a game window: the graphics device starts on it at the size the game asked for, and
// a size for which no screen texture can be made ends the run with status 255.
#include <string>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner.h"
#include "Files/Code/Code_String.h"
#include "Files/Option/CommandLineOptions.h"
#include "X11WindowFixture.h"
#include "support/MinimalGame.h"
#include "support/TempDir.h"

namespace {

class RunnerWindowTest : public X11WindowTest {
protected:
    void TearDown() override {
        {
            CaptureStdout quiet;
            Runner_EndIO();
            Runner_FreeAll();
        }
        g_ExitCode = 0;
        Options_SetPath(&g_pGameFileName, nullptr);
        QxFree(g_pGameFileName);
        g_pGameFileName = nullptr;
        X11WindowTest::TearDown();
    }
    // Runs the start-up on the window made for the game's size; returns what it printed.
    std::string StartUpOn(int width, int height) {
        Create(width, height, 0, "Start-up");
        InstallMinimalGame(m_gameDir.Path());
        CaptureStdout capture;
        Console_EnableDebugOutput();
        Runner_StartUp();
        std::string out = capture.Finish();
        g_DebugConsole.Set(m_silent);
        return out;
    }

    tagIConsole* m_silent = g_DebugConsole.Get();
    TempDir m_gameDir;
};

} // namespace

TEST_F(RunnerWindowTest, TheDeviceStartsOnTheWindowAndTheFirstFrameBegins) {
    std::string out = StartUpOn(96, 64);
    EXPECT_EQ(g_ExitCode, 0);
    EXPECT_TRUE(g_GraphicsDevice.deviceReady);
    ASSERT_NE(g_GraphicsDevice.screenTexture, nullptr);
    EXPECT_EQ(g_GraphicsDevice.screenTexture->width, 96);
    EXPECT_EQ(g_GraphicsDevice.screenTexture->height, 64);
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 1); // "Start Frame"
    EXPECT_NE(out.find("Do The Work\n"), std::string::npos) << out;

    // Freeing the pass releases the device's GL resources while the context is there.
    CaptureStdout quiet;
    Runner_EndIO();
    Runner_FreeAll();
    EXPECT_FALSE(g_GraphicsDevice.deviceReady);
    EXPECT_EQ(g_GraphicsDevice.screenTexture, nullptr);
}

TEST_F(RunnerWindowTest, AScreenThatCannotBeMadeStopsTheStartUpWithStatus255) {
    std::string out = StartUpOn(0, 64);
    EXPECT_EQ(g_ExitCode, kExitScreenFailed);
    EXPECT_NE(out.find("Unable to create a screen that is 0 x 64 - please ensure settings are correct\n"),
              std::string::npos)
        << out;
    // The remaining steps do not run.
    EXPECT_EQ(out.find("IO Init\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Do The Work\n"), std::string::npos) << out;
}
