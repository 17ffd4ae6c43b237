// Curves and sequences from a game's own code: a qxgame game with an animation curve and a sequence
// whose instance tracks use two objects. Its global initialisation evaluates the curve's channel,
// builds a sequence from a new track, keyframe and key data linked through their members, reads the
// parts back, lists the objects of both sequences, destroys what it made and catches the refusals;
// the output equals the golden file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameAssembly.h"
#include "support/SequenceGameFixture.h"
#include "support/TextChecks.h"

namespace function_sequence_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Show;
using gameasm::Store;

// The member of the struct the expression gives, and a member written from a value expression.
std::string Member(const std::string& structExpression, const std::string& name) {
    return structExpression + " push.v stacktop.$" + name + "$\n";
}
std::string SetMember(const std::string& structName, const std::string& name, const std::string& value) {
    return value + Push(structName) + " pop.v.v stacktop.$" + name + "$\n";
}
// Element 0 of the array the expression gives, and a one-element array of the value.
std::string First(const std::string& arrayExpression) {
    return CallWith("array_get", {arrayExpression, Push("0")});
}
std::string OneOf(const std::string& value) {
    return CallWith("array_create", {Push("1"), value});
}

// try { body } catch (e) { show_debug_message(e.message) }: label names the catch.
std::string Caught(const std::string& label, const std::string& body) {
    return " push.i -1\n conv.i.v\n push.i " + label + "\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n" +
           body + " call.i @@try_unhook@@ 0\n popz.v\n b " + label + "_end\n" + label +
           ":\n call.i @@try_unhook@@ 0\n" +
           " popz.v\n pop.v.v global.$caught$\n call.i @@finish_catch@@ 0\n popz.v\n" +
           Show(Member(Push("global.$caught$"), "message")) + label + "_end:\n";
}

class SequenceGameTest : public SequenceGameFixture {};

TEST_F(SequenceGameTest, GlobalCodeEvaluatesACurveAndBuildsASequence) {
    const std::string ch = Push("global.$ch$"), s = Push("global.$s$");
    const std::string madeKey = First(Member(First(Member(s, "tracks")), "keyframes"));
    const std::string body =
        Show(Push("'curves and sequences")) +
        // The curve's channel "x" runs from (0, 0) to (1, 10).
        Store(Call("animcurve_get_channel", {"0", "'x"}), "global.$ch$") +
        Show(CallWith("animcurve_channel_evaluate", {ch, " push.d 0\n conv.d.v\n"})) +
        Show(CallWith("animcurve_channel_evaluate", {ch, " push.d 0.25\n conv.d.v\n"})) +
        Show(CallWith("animcurve_channel_evaluate", {ch, " push.d 1\n conv.d.v\n"})) +
        Show(Call("animcurve_get_channel_index", {"0", "'y"})) +
        // A graphic track with one key showing sprite 2 from frame 4.
        Store(Call("sequence_create"), "global.$s$") +
        Store(Call("sequence_track_new", {"1"}), "global.$t$") +
        Store(Call("sequence_keyframe_new", {"1"}), "global.$k$") +
        Store(Call("sequence_keyframedata_new", {"1"}), "global.$d$") +
        SetMember("global.$d$", "channel", Push("0")) + SetMember("global.$d$", "spriteIndex", Push("2")) +
        SetMember("global.$k$", "frame", Push("4")) + SetMember("global.$k$", "length", Push("6")) +
        SetMember("global.$k$", "channels", OneOf(Push("global.$d$"))) +
        SetMember("global.$t$", "name", Push("'made track")) +
        SetMember("global.$t$", "keyframes", OneOf(Push("global.$k$"))) +
        SetMember("global.$s$", "name", Push("'seq_made")) + SetMember("global.$s$", "length", Push("20")) +
        SetMember("global.$s$", "tracks", OneOf(Push("global.$t$"))) +
        Show(Member(CallWith("sequence_get", {Push("'seq_made")}), "length")) +
        Show(CallWith("array_length", {Member(s, "tracks")})) +
        Show(Member(First(Member(s, "tracks")), "name")) + Show(Member(First(Member(s, "tracks")), "type")) +
        Show(Member(madeKey, "frame")) + Show(Member(madeKey, "length")) +
        Show(Member(First(Member(madeKey, "channels")), "spriteIndex")) +
        Show(Call("sequence_get_objects", {"'seq_objects"})) + Show(CallWith("sequence_get_objects", {s})) +
        Show(CallWith("sequence_exists", {s})) + Show(Call("sequence_exists", {"'seq_made"})) +
        Discard(CallWith("sequence_destroy", {s})) + Show(CallWith("sequence_exists", {s})) +
        Caught("ide", Discard(Call("sequence_destroy", {"'seq_objects"}))) +
        Caught("curve", Discard(Call("animcurve_destroy", {"0"}))) +
        Caught("type", Discard(Call("sequence_track_new", {"12"}))) +
        Caught("key", Discard(Call("sequence_keyframe_new", {"8"}))) + Show(Push("'done"));
    const std::string game = std::string(".project \"curves and sequences\"\n") +
                             ".var ch global\n.var s global\n.var t global\n.var k global\n.var d global\n"
                             ".var caught global\n"
                             ".object obj_0\n.object obj_1\n.object obj_2\n.object obj_3\n.object obj_4\n"
                             ".object obj_5\n"
                             ".animcurve curve_a\n.curvechannel x 0 16\n.curvepoint 0 0\n.curvepoint 1 10\n"
                             ".curvechannel y 0 16\n.curvepoint 0 1\n"
                             ".sequence seq_objects length=30\n"
                             ".track InstanceTrack five\n.key 0 1\n.keychannel 0 5\n.trackend\n"
                             ".track InstanceTrack three\n.key 0 1\n.keychannel 0 3\n.trackend\n" +
                             gameasm::Code("GlobalScript_Sequences", body) + ".glob GlobalScript_Sequences\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "curves and sequences"),
              TestSourceText("Files/Function/golden/sequence_game.txt"))
        << m_output;
}

} // namespace function_sequence_game_test
