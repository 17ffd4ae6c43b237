// Sequence elements from a game's own code, in the runner with its own hooks: a qxgame game whose
// room holds one sequence element and whose room creation code makes a second one, reads its length,
// moves its head, asks whether the sequence plays and destroys it; the sequence's create, destroy and
// clean-up functions print what ran.
#include <gtest/gtest.h>

#include <string>

#include "support/GameAssembly.h"
#include "support/SequenceGameFixture.h"
#include "support/TextChecks.h"

namespace function_layer_sequence_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Show;
using gameasm::Store;

class LayerSequenceGameTest : public SequenceGameFixture {};

TEST_F(LayerSequenceGameTest, RoomCodeMakesSteersAndDestroysAnElement) {
    const std::string e = Push("global.$e$");
    const std::string roomCode =
        Show(Push("'sequences")) +
        Store(Call("layer_sequence_create", {"'Seq", "5", "6", "'seq_a"}), "global.$e$") +
        Show(CallWith("layer_sequence_get_length", {e})) +
        Discard(CallWith("layer_sequence_headpos", {e, Push("45")})) +
        Show(CallWith("layer_sequence_get_headpos", {e})) +
        Discard(CallWith("layer_sequence_headpos", {e, Push("500")})) +
        Show(CallWith("layer_sequence_get_headpos", {e})) + Show(CallWith("layer_sequence_get_x", {e})) +
        Show(Call("sequence_instance_exists", {"0"})) + Show(Call("sequence_instance_exists", {"1"})) +
        Discard(CallWith("layer_sequence_destroy", {e})) +
        Show(CallWith("layer_sequence_exists", {Push("'Seq"), e})) + Show(Push("'done"));
    const std::string game =
        std::string(".project \"seqlayers\"\n.var e global\n") +
        gameasm::Code("Scr_create", Show(Push("'seq create"))) + ".script scr_create Scr_create\n" +
        gameasm::Code("Scr_destroy", Show(Push("'seq destroy"))) + ".script scr_destroy Scr_destroy\n" +
        gameasm::Code("Scr_cleanup", Show(Push("'seq cleanup"))) + ".script scr_cleanup Scr_cleanup\n" +
        gameasm::Code("RoomCode", roomCode) +
        ".sequence seq_a length=60\n.seqevent 0 scr_create\n.seqevent 1 scr_destroy\n.seqevent 2 "
        "scr_cleanup\n"
        ".sequence seq_b length=30\n"
        ".room rm code=RoomCode\n"
        ".layer Seq 2 3 200\n.layerelement sequence s_el 0 10 20 1 1 4294967295 1 0 0 0\n"
        ".rooms 0\n";
    EXPECT_EQ(RunGame(game, 1), 0) << m_output;
    std::string lines = LinesFrom(m_output, "sequences");
    lines = lines.substr(0, lines.find("done\n"));
    EXPECT_EQ(lines, "sequences\n"
                     "seq create\n"
                     "60\n"
                     "45\n"
                     "60\n"
                     "5\n"
                     "1\n"
                     "0\n"
                     "seq destroy\n"
                     "seq cleanup\n"
                     "0\n")
        << m_output;
}

} // namespace function_layer_sequence_game_test
