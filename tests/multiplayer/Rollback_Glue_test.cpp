/*
 * Checks the built-in variables that the rollback glue registers, from their order and starting
 * values to the API host taken from the command line. A read goes by name through
 * Variable_BuiltIn_Find to an index, then through Variable_BuiltIn_Get to an RValue. The glue
 * state and the parsed arguments are globals that outlive a test, so the test that changes the
 * glue puts it back itself, while the fixture's teardown frees the variables and parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "multiplayer/Rollback_Glue.h"

namespace {

class RollbackVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first puts the glue's rows at index 0, which the order test relies on when it
        // compares an index with a position in its list.
        Variable_BuiltIn_Clear();
        Rollback_RegisterVariables();
    }
    void TearDown() override {
        GlobalVars_Free();
        Param_FreeAll();
    }
    static RValue Read(const char* name) {
        RValue out;
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), ARRAY_INDEX_NONE, &out))
            << name;
        return out;
    }
    // The text is copied into a std::string before RValue_Free, so the result outlives the value
    // it came from.
    static std::string ApiServer() {
        RValue out = Read("rollback_api_server");
        EXPECT_EQ(out.kind, VALUE_STRING);
        std::string text = RValue_StringText(&out);
        RValue_Free(&out);
        return text;
    }
};

TEST_F(RollbackVariablesTest, SixReadOnlyRowsInOrder) {
    const char* names[] = {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                           "rollback_event_param",   "rollback_game_running",    "rollback_api_server"};
    ASSERT_EQ(g_BuiltinVariableCount, 6);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Variable_BuiltIn_Find(names[i]), i) << names[i];
        EXPECT_FALSE(g_BuiltinVariables[i].m_settable) << names[i];
    }
}

TEST_F(RollbackVariablesTest, WithoutAGameTheRowsReadTheirStartingValues) {
    RValue frame = Read("rollback_current_frame");
    EXPECT_EQ(frame.kind, VALUE_INT64);
    EXPECT_EQ(frame.v64, 0);
    RValue confirmed = Read("rollback_confirmed_frame");
    EXPECT_EQ(confirmed.kind, VALUE_INT64);
    // -1 is the frame before frame 0, so a game with nothing confirmed differs from one whose
    // frame 0 is confirmed.
    EXPECT_EQ(confirmed.v64, -1);
    RValue eventId = Read("rollback_event_id");
    EXPECT_EQ(eventId.kind, VALUE_INT64);
    EXPECT_EQ(eventId.v64, 0);
    EXPECT_EQ(Read("rollback_event_param").kind, VALUE_UNDEFINED);
    RValue running = Read("rollback_game_running");
    EXPECT_EQ(running.kind, VALUE_BOOL);
    EXPECT_EQ(running.val, 0.0);
    EXPECT_EQ(ApiServer(), "https://api.multiplayer.invalid");
}

TEST_F(RollbackVariablesTest, TheRowsFollowTheGlueState) {
    // The fixture does not reset these fields. The checks below are EXPECTs, which carry on after
    // a failure, so the restoring lines still run.
    const int64_t savedFrame = g_RollbackGlue.currentFrame, savedEvent = g_RollbackGlue.eventId;
    const bool savedRunning = g_RollbackGlue.running;
    // This needs more than 32 bits, so a row that narrowed the frame would fail here.
    g_RollbackGlue.currentFrame = 1234567890123;
    g_RollbackGlue.eventId = 7;
    g_RollbackGlue.running = true;
    EXPECT_EQ(Read("rollback_current_frame").v64, 1234567890123);
    EXPECT_EQ(Read("rollback_event_id").v64, 7);
    EXPECT_EQ(Read("rollback_game_running").val, 1.0);
    g_RollbackGlue.currentFrame = savedFrame;
    g_RollbackGlue.eventId = savedEvent;
    g_RollbackGlue.running = savedRunning;
}

TEST_F(RollbackVariablesTest, TheApiHostComesFromTheCommandLineKey) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"runner", "-game", "x.unx"}, "https://api.multiplayer.invalid"},
        {{"api_env=zero.example", "-noaudio"}, "https://api.multiplayer.invalid"}, // index 0 is the program
        {{"runner", "api_env", "api_env=later.example"}, "https://later.example"},
        {{"runner", "api_env=first.example", "api_env=second.example"}, "https://first.example"},
        {{"runner", "api_env=a=b"}, "https://a=b"},
        {{"runner", "api_env="}, "https://api.multiplayer.invalid"},
    };
    for (const Case& c : cases) {
        // A new parse must replace the earlier arguments: the fourth case expects first.example
        // although the third left later.example behind. The value runs from the first '=' to the
        // end, so "api_env=a=b" gives "a=b", and an empty value falls back to the default host.
        Runner_ParseArguments(c.args);
        EXPECT_EQ(ApiServer(), c.expected) << c.args.back();
    }
}

} // namespace
