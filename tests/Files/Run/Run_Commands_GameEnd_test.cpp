// The game end: the game-end scripts of the game data run once, in order, with the global object as
// self and other, and then never again, even when one of them failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RunnerState.h"
#include "Files/Variable/Variable_Global.h"
#include "support/GameForm.h"
#include "support/ScriptErrors.h"

namespace run_commands_game_end_test {

namespace {

// One row for each script call. The defaulted comparison lets a test compare whole vectors, which
// checks number, order and arguments together.
struct Ran {
    int32_t script;
    CInstance* self;
    CInstance* other;
    bool flagged; // g_GameEndScriptsRunning while it ran
    bool operator==(const Ran&) const = default;
};
std::vector<Ran> g_ran;

// A script body is not told which script it is, so each gets its own instantiation. N must equal
// the body's row in m_table; Fail writes its row number, 2, by hand.
template <int32_t N> void Record(CInstance* self, CInstance* other) {
    g_ran.push_back({N, self, other, g_GameEndScriptsRunning});
}
void Fail(CInstance* self, CInstance* other) {
    // Noted before the error is raised, because QxError does not return here and the test needs to
    // see that the script started.
    g_ran.push_back({2, self, other, g_GameEndScriptsRunning});
    QxError("the end script failed");
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

class GameEndScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ran.clear();
        m_savedPending = PendingRoom;
        m_savedGlobal = g_GlobalObject;
        PendingRoom = ROOM_PENDING_NONE;
        g_GlobalObject = &m_global;
        Code_SetCompiledFunctions(m_table, 3);
        // Whether the scripts have already run is remembered across tests in the process, so it is
        // reset both before and after each one.
        Command_GameEndReset();
    }
    void TearDown() override {
        // Replaces the list with an empty one before the image is forgotten, so no script of this
        // test stays registered for the next.
        Load({0});
        GameData_ForgetImage();
        Command_GameEndReset();
        Code_SetCompiledFunctions(nullptr, 0);
        g_GlobalObject = m_savedGlobal;
        PendingRoom = m_savedPending;
    }
    // The game data's game-end list: its count, then the code indices.
    void Load(const std::vector<uint32_t>& words) {
        gameform::Form form;
        const uint32_t at = form.Words("MVEN", words);
        // Kept in a member because GameData_SetImage receives a bare pointer to these bytes, which
        // must stay valid after Load returns.
        m_image = form.Finish();
        GameData_SetImage(m_image.data(), uint32_t(m_image.size()));
        ASSERT_TRUE(GameData_LoadGameEndScripts(at, uint32_t(words.size() * 4)));
    }
    // The cast only gives the pointer the type the bodies receive; the tests compare it and do not
    // read through it.
    CInstance* Global() { return reinterpret_cast<CInstance*>(&m_global); }

    const CompiledFunctionRecord m_table[3] = {
        {"mvl_end_a", Body(Record<0>), nullptr},
        {"mvl_end_b", Body(Record<1>), nullptr},
        {"mvl_end_fail", Body(Fail), nullptr},
    };
    QxObjectBase m_global{0, 0};
    std::vector<uint8_t> m_image;

private:
    int32_t m_savedPending = ROOM_PENDING_NONE;
    QxObjectBase* m_savedGlobal = nullptr;
};

// The words {2, 1, 0} mean two scripts, code 1 and then code 0, so the second table row runs
// before the first. The order comes from the list and not from the table.
TEST_F(GameEndScriptsTest, TheScriptsRunOnceInOrderWithTheGlobalObject) {
    Load({2, 1, 0});
    Command_GameEnd();
    EXPECT_EQ(g_ran, (std::vector<Ran>{{1, Global(), Global(), true}, {0, Global(), Global(), true}}));
    EXPECT_FALSE(g_GameEndScriptsRunning);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    g_ran.clear();
    // Cleared so that the second call has to set it again: with the scripts spent, the end of the
    // game is still requested.
    PendingRoom = ROOM_PENDING_NONE;
    Command_GameEnd();
    EXPECT_TRUE(g_ran.empty()) << "spent";
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    // A new game in the same process runs them again.
    Command_GameEndReset();
    Command_GameEnd();
    EXPECT_EQ(g_ran.size(), 2u);
}

// The list is code 2, which fails, and then code 0. The error stops the list, so code 0 does not
// run, and a second call runs neither but still requests the end.
TEST_F(GameEndScriptsTest, AFailingScriptIsNotRunAgain) {
    Load({2, 2, 0});
    const auto raised = CaptureScriptError([] { Command_GameEnd(); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("the end script failed"), std::string::npos);
    EXPECT_EQ(g_ran, (std::vector<Ran>{{2, Global(), Global(), true}}));
    EXPECT_FALSE(g_GameEndScriptsRunning) << "cleared as the error unwound";
    g_ran.clear();
    Command_GameEnd();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
}

} // namespace

} // namespace run_commands_game_end_test
