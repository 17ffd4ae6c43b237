// The start-up makes the game window at the header's size and starts the graphics device on it at
// the size the game asked for. (A screen that cannot be made is a runner process test: it needs a
// display wider than the largest texture.)
#include <string>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Value/RunnerState.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Runner/Runner.h"
#include "Files/Value/Code_String.h"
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
    // Runs the start-up of a game of that size; returns what it printed.
    std::string StartUpOn(int width, int height) {
        InstallMinimalGame(m_gameDir.Path(), width, height);
        CaptureStdout capture;
        Console_EnableDebugOutput();
        Runner_StartUp();
        Mesa_KeepDriverLoaded();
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
    // The window is made between the header pass and the graphics, titled by default: the game
    // names no display name.
    ASSERT_NE(g_X11.display, nullptr);
    EXPECT_STREQ(GR_Window_GetCaption(), kDefaultWindowTitle);
    const size_t window = out.find("Creating window of width 96, height 64\n");
    EXPECT_LT(out.find("Create Window\n"), window) << out;
    EXPECT_LT(window, out.find("Init Graphics\n")) << out;
    EXPECT_TRUE(g_GraphicsDevice.deviceReady);
    ASSERT_NE(g_GraphicsDevice.screenTexture, nullptr);
    EXPECT_EQ(g_GraphicsDevice.screenTexture->width, 96);
    EXPECT_EQ(g_GraphicsDevice.screenTexture->height, 64);
    EXPECT_EQ(g_GraphicsDevice.sceneCount, 1); // "Start Frame"
    // Untextured drawing has its white pixel from the start.
    EXPECT_NE(g_WhitePixelTexture, -1);
    EXPECT_NE(g_WhitePixelGLTexture, nullptr);
    EXPECT_NE(out.find("Do The Work\n"), std::string::npos) << out;

    // Freeing the pass releases the device's GL resources while the context is there.
    CaptureStdout quiet;
    Runner_EndIO();
    Runner_FreeAll();
    EXPECT_FALSE(g_GraphicsDevice.deviceReady);
    EXPECT_EQ(g_GraphicsDevice.screenTexture, nullptr);
    EXPECT_EQ(g_WhitePixelTexture, -1);
    EXPECT_EQ(g_WhitePixelGLTexture, nullptr);
}
