// A rollback game set up by a game's own global initialisation code, loaded and prepared the way the
// runner does: the input definition, a two-player sync test, the errors scripts meet afterwards
// (caught and printed) and the refused join.
#include <gtest/gtest.h>

#include <string>

#include "Files/Base/Console.h"
#include "Files/Variable/Variable_Managed.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/Rollback_Glue.h"
#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/RecordingConsoles.h"

namespace rollback_script_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Show;

// Builds a small game from assembly text, runs its global code and looks for the expected lines in
// the output. The run works on process-wide state: the glue, the input definition, the read-only
// seed flag and the managed object check. TearDown therefore puts these back before the base
// fixture's own, starting with the reset, whose printing a recorder takes.
class RollbackScriptGameTest : public AssembledGameFixture {
protected:
    void TearDown() override {
        {
            RecordingSlot quiet(g_MainConsole);
            Rollback_ResetGameState();
        }
        RollbackInput_Release();
        // The reset keeps the input definitions, so they and their size are cleared separately.
        g_RollbackGlue.definitions.clear();
        g_RollbackGlue.inputSize = 0;
        g_RandomSeedReadOnly = false;
        Variable_SetManagedObjectCheck(false);
        AssembledGameFixture::TearDown();
    }
};

TEST_F(RollbackScriptGameTest, GlobalCodeCreatesASyncTestAndMeetsItsRules) {
    // The order matters: the input is defined before the game is created, and the seed and the
    // second definition come after it because only then are they refused. The two keycodes of
    // "fire", 32 and 1, take one bit each, hence sizes 1 and 2 in the output.
    const std::string body =
        Discard(CallWith("rollback_define_input", {Call("json_parse", {"'{\\\"fire\\\":[32,1]}"})})) +
        Discard(Call("rollback_create_game", {"2"})) +
        gameasm::TryCatch("seed", Discard(Call("random_set_seed", {"7"})), "show_debug_message") +
        gameasm::TryCatch("define", Discard(CallWith("rollback_define_input", {Call("json_parse", {"'{}"})})),
                          "show_debug_message") +
        Show(Call("rollback_join_game"));
    const std::string game = ".project \"rollback\"\n" + gameasm::Code("GlobalScript_Rollback", body) +
                             ".glob GlobalScript_Rollback\n";
    // Both errors are caught inside the script, so the run still ends with 0.
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    for (const char* line :
         {"Pushing 'fire' with keycode '32' to input definition, size 1 bits.\n",
          "Pushing 'fire' with keycode '1' to input definition, size 2 bits.\n",
          "Starting in local synctest mode, all events will fire twice.\n",
          "The random number seed is set to be read-only",
          "rollback_define_input must be called before rollback_create_game and rollback_join_game.",
          "Warning: You can only join multiplayer games in the kestrax target.\n"})
        EXPECT_NE(m_output.find(line), std::string::npos) << line << "\n" << m_output;
}

} // namespace rollback_script_game_test
