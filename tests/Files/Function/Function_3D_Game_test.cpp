// The 3D family from a game's own code: a qxgame game whose global initialisation prints matrix
// results, a caught matrix-stack error and a state read back through the ds_map of gpu_get_state.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"

namespace {

using gameasm::Discard;
using gameasm::Push;
using gameasm::Store;

// A call whose arguments are whole expressions (pushed last first).
std::string CallOf(const std::string& name, const std::vector<std::string>& expressions = {}) {
    std::string s;
    for (auto it = expressions.rbegin(); it != expressions.rend(); ++it) s += *it;
    return s + " call.i " + name + " " + std::to_string(expressions.size()) + "\n";
}

std::string Show(const std::string& expression) {
    return Discard(CallOf("show_debug_message", {expression}));
}

std::string Build(std::vector<int> values) {
    std::vector<std::string> pushed;
    for (int v : values) pushed.push_back(Push(std::to_string(v)));
    return CallOf("matrix_build", pushed);
}

// The lines the game printed that follow the marker line.
std::vector<std::string> LinesAfter(const std::string& output, const std::string& marker) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    bool on = false;
    for (std::string line; std::getline(in, line);) {
        if (on) lines.push_back(line);
        if (line == marker) on = true;
    }
    return lines;
}

class Function3DGameTest : public AssembledGameFixture {};

TEST_F(Function3DGameTest, GlobalCodePrintsMatricesACaughtStackErrorAndTheStateMap) {
    // A: scale (2, 3, 4) moved by (1, 2, 3); B: moved by (10, 20, 30).
    const std::string a = Build({1, 2, 3, 0, 0, 0, 2, 3, 4});
    const std::string b = Build({10, 20, 30, 0, 0, 0, 1, 1, 1});
    std::string fill;
    for (int i = 0; i < 50; ++i) fill += Discard(CallOf("matrix_stack_push"));
    const std::string caught =
        " push.i -1\n conv.i.v\n push.i full\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n" +
        Discard(CallOf("matrix_stack_push")) +
        " call.i @@try_unhook@@ 0\n popz.v\n b full_end\nfull:\n call.i @@try_unhook@@ 0\n"
        " popz.v\n pop.v.v global.$caught$\n call.i @@finish_catch@@ 0\n popz.v\nfull_end:\n";
    const std::string body =
        Show(Push("'3D family")) + Show(CallOf("matrix_multiply", {a, b})) +
        Discard(CallOf("matrix_stack_push", {a})) + Discard(CallOf("matrix_stack_push", {b})) +
        Show(CallOf("matrix_stack_top")) + Discard(CallOf("matrix_stack_clear")) + fill + caught +
        Show(CallOf("variable_struct_get", {Push("global.$caught$"), Push("'message")})) +
        Discard(CallOf("matrix_stack_clear")) + Discard(CallOf("gpu_set_zfunc", {Push("3")})) +
        Store(CallOf("gpu_get_state"), "global.$state$") +
        Show(CallOf("ds_map_find_value", {Push("global.$state$"), Push("'zfunc")})) +
        Discard(CallOf("ds_map_destroy", {Push("global.$state$")}));
    const std::string game = ".project \"3D family\"\n.var caught global\n.var state global\n" +
                             gameasm::Code("GlobalScript_3D", body) + ".glob GlobalScript_3D\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    // A x B keeps A's scale and moves by (1 + 10, 2 + 20, 3 + 30); B pushed after A gives B x A, whose
    // move is (10 x 2 + 1, 20 x 3 + 2, 30 x 4 + 3).
    EXPECT_EQ(LinesAfter(m_output, "3D family"),
              (std::vector<std::string>{"[ 2,0,0,0,0,3,0,0,0,0,4,0,11,22,33,1 ]",
                                        "[ 2,0,0,0,0,3,0,0,0,0,4,0,21,62,123,1 ]",
                                        "matrix_stack_push() - stack is full", "3"}))
        << m_output;
}

} // namespace
