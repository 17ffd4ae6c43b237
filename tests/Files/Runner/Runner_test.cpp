#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner.h"
#include "Linux/MainThread.h"
#include "Linux/PlatformBuiltins.h"
#include "OptionsFixture.h"
#include "support/CaptureStdout.h"

namespace {

class RunnerTest : public OptionsTest {
protected:
    void TearDown() override {
        RunnerPasses& passes = Runner_Passes();
        QxFree(passes.nextGamePath);
        passes = RunnerPasses();
        OptionsTest::TearDown();
    }
};

} // namespace

TEST_F(RunnerTest, TheFamiliesAreRegisteredInTheirFixedOrder) {
    // Each family's builtins alone, in family order, make the expected table.
    std::vector<std::string> expected;
    Function_FreeAll();
    Function_PlatformStubs_Register();
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        expected.push_back(g_BuiltinFunctionTable.m_entries[i].m_name);
    Function_FreeAll();

    InitMVLFunctions();
    std::vector<std::string> registered;
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        registered.push_back(g_BuiltinFunctionTable.m_entries[i].m_name);
    Function_FreeAll();
    EXPECT_FALSE(registered.empty());
    EXPECT_EQ(registered, expected);
}

TEST_F(RunnerTest, TheFamilyLabelsMakeOneDebugLine) {
    CaptureStdout silent;
    InitMVLFunctions();
    Function_FreeAll();
    EXPECT_EQ(silent.Finish(), "");

    Console_EnableDebugOutput();
    CaptureStdout capture;
    InitMVLFunctions();
    Function_FreeAll();
    EXPECT_EQ(capture.Finish(),
              "Game..Math..Graphic..File..Resource..Interaction..3D..Particle..Misc..Time..DS..Sound.."
              "Physics..Gamepad..Buffers..Networking..Shaders..Quon..Multiplayer..Fini\n");
}

TEST_F(RunnerTest, TheLocaleReadsUtf8TextAndWritesPlainNumbers) {
    std::setlocale(LC_ALL, "C");
    Runner_SetLocale();
    EXPECT_GT(MB_CUR_MAX, 1u) << std::setlocale(LC_CTYPE, nullptr);
    std::mbstate_t state{};
    wchar_t c = 0;
    EXPECT_EQ(std::mbrtowc(&c, "\xc3\xa9", 2, &state), 2u);
    EXPECT_EQ(c, L'\u00e9');
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char number[16];
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
    std::setlocale(LC_ALL, "C");
}

TEST_F(RunnerTest, ARelaunchCarriesTheNextGameAsItIs) {
    RunnerPasses& passes = Runner_Passes();
    passes.arguments = {"-noaudio"};
    passes.restart = false;
    Runner_PrepareRelaunch();
    EXPECT_FALSE(passes.restart);
    EXPECT_EQ(passes.arguments, std::vector<std::string>{"-noaudio"});

    std::string path = "/games/next \"one\" -debug.unx";
    passes.nextGamePath = QxStrDup(path.c_str());
    Runner_PrepareRelaunch();
    EXPECT_TRUE(passes.restart);
    EXPECT_EQ(passes.arguments, (std::vector<std::string>{"-game", path}));
    EXPECT_EQ(passes.nextGamePath, nullptr);
}

TEST_F(RunnerTest, TheLoadingLinesFollowThePreparation) {
    CaptureStdout capture;
    EXPECT_TRUE(Runner_LoadAndStartGame());
    std::string out = capture.Finish();
    EXPECT_EQ(
        out,
        "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGame_Prepare()\nScript_Prepare() \n"
        "TimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \nFinished PrepareGame() \nRun_Start\n"
        "**********************************.\nEntering main loop.\n**********************************.\n");
}

TEST_F(RunnerTest, AnotherPassReusesTheJobManagerAndMarksTheMainThread) {
    CaptureStdout capture;
    Runner_StartUp();
    JobManager* first = g_pJobManager;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(MainThread_IsCurrent());
    EXPECT_NE(g_GameStartTime, 0);
    Runner_StartUp();
    capture.Finish();
    EXPECT_EQ(g_pJobManager, first);
    EXPECT_EQ(g_ExitCode, 0);
}
