// game_end: the exit code, the game-end request and its console line.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Function/Function_Game.h"
#include "Files/Run/Run_Commands.h"
#include "support/CaptureStdout.h"

namespace {

class GameEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pending = PendingRoom;
        PendingRoom = ROOM_PENDING_NONE;
        Command_GameEndReset();
    }
    void TearDown() override {
        PendingRoom = m_pending;
        Command_GameEndReset();
    }
    static std::string End(int32_t argc, double code) {
        RValue result, arg;
        RValue_SetUndefined(&result);
        RValue_SetReal(&arg, code);
        CaptureStdout capture;
        F_GameEnd(result, nullptr, nullptr, argc, &arg);
        return capture.Finish();
    }

private:
    int32_t m_pending = ROOM_PENDING_NONE;
};

TEST_F(GameEndTest, StoresTheCodeAndAsksForTheGameEnd) {
    EXPECT_EQ(End(0, 0), "###game_end###0\n");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(End(1, 3), "###game_end###3\n");
    EXPECT_EQ(g_GameEndExitCode, 3);
    // Without an argument the stored code is printed again.
    EXPECT_EQ(End(0, 9), "###game_end###3\n");
}

TEST_F(GameEndTest, FromTheGameEndScriptsOnlyTheCodeIsStored) {
    g_GameEndScriptsRunning = true;
    EXPECT_EQ(End(1, 4), "");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(g_GameEndExitCode, 4);
    g_GameEndScriptsRunning = false;
}

TEST(GameRegistration, TheInstanceGroupThenGameEndWhichTakesAnyArgumentCount) {
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Game_Register();
    constexpr int32_t kInstanceGroup = 25;
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, first + kInstanceGroup + 1);
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first].m_name, "instance_find");
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first + kInstanceGroup - 1].m_name, "instance_activate_region");
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[first + kInstanceGroup].m_name, "game_end");
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[first + kInstanceGroup].m_argCount, -1);
}

} // namespace
