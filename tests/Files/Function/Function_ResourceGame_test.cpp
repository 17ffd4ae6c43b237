// The Resource family from a game's own code: a qxgame game with a path, a timeline, two objects and a
// room with views, a layer and a tile map, whose global initialisation edits the path, adds a moment,
// duplicates the room and prints what the builtins give back; the output equals the golden file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/TextChecks.h"

namespace function_resource_game_test {

using gameasm::Call;
using gameasm::Discard;
using gameasm::Field;
using gameasm::Push;
using gameasm::Show;
using gameasm::Store;

std::string CallOf(const std::string& name, const std::vector<std::string>& expressions = {}) {
    return gameasm::CallWith(name, expressions);
}

// Element i of the array the expression gives.
std::string Item(const std::string& arrayExpression, int i) {
    return CallOf("array_get", {arrayExpression, Push(std::to_string(i))});
}

std::string Golden(const std::string& file) {
    return TestSourceText("Files/Function/golden/" + file);
}

// Prints json_stringify of global.info reached through the path: a number is an array index, any
// other step a struct key.
std::string Member(const std::vector<std::string>& path) {
    std::string value = Push("global.$info$");
    for (const std::string& step : path)
        value = std::isdigit(static_cast<unsigned char>(step[0])) ? Item(value, std::stoi(step)) : Field(value, step);
    return Show(CallOf("json_stringify", {value}));
}

// try { body } catch (e) { show_debug_message(e.message) }: label names the catch.
std::string Caught(const std::string& label, const std::string& body) {
    return " push.i -1\n conv.i.v\n push.i " + label + "\n conv.i.v\n call.i @@try_hook@@ 2\n popz.v\n" + body +
           " call.i @@try_unhook@@ 0\n popz.v\n b " + label + "_end\n" + label + ":\n call.i @@try_unhook@@ 0\n" +
           " popz.v\n pop.v.v global.$caught$\n call.i @@finish_catch@@ 0\n popz.v\n" +
           Show(Field(Push("global.$caught$"), "message")) + label + "_end:\n";
}

class ResourceGameTest : public AssembledGameFixture {};

TEST_F(ResourceGameTest, GlobalCodeEditsResourcesAndPrintsThem) {
    std::string points;
    for (int i = 0; i < 3; ++i) {
        points += Show(Call("path_get_point_x", {"0", std::to_string(i)}));
        points += Show(Call("path_get_point_y", {"0", std::to_string(i)}));
    }
    const std::string body =
        Show(Push("'resources")) + Discard(Call("path_rotate", {"0", "90"})) +
        Discard(Call("path_add_point", {"0", "1", "2", "50"})) + Show(Call("path_get_number", {"0"})) + points +
        Discard(Call("timeline_moment_add_script", {"0", "20", "100000"})) +
        Show(Call("timeline_size", {"0"})) + Show(Call("timeline_max_moment", {"0"})) +
        Show(Call("object_get_name", {"1"})) + Show(Call("object_is_ancestor", {"1", "0"})) +
        Store(Call("room_duplicate", {"0"}), "global.$copy$") + Show(Call("room_get_name", {"global.$copy$"})) +
        // Members one by one: a struct's JSON lists its keys in the order of its variable map, and element
        // and camera ids count up over the process.
        Store(Call("room_get_info", {"global.$copy$"}), "global.$info$") + Member({"width"}) + Member({"enableViews"}) +
        Member({"creationCode"}) + Member({"instances", "0", "object_index"}) + Member({"instances", "0", "id"}) +
        Member({"instances", "0", "x"}) + Member({"layers", "0", "name"}) +
        Member({"layers", "0", "elements", "0", "tiles"}) + Member({"layers", "1", "elements"}) +
        Member({"views", "0", "object"}) + Member({"views", "1", "wport"}) +
        // A caught missing-script error leaves constructors callable through new alone.
        Caught("missing", Discard(Call("script_execute", {"100099"}))) + Caught("direct", Discard(" call.i Ctor 0\n"));
    const std::string game = std::string(".project \"resources\"\n.var copy global\n.var info global\n.var caught global\n"
                             ".path pth open\n.point 0 0 100\n.point 10 0 100\n"
                             ".timeline tl\n.moment 5 GlobalScript_Resources\n"
                             ".object obj_a\n.object obj_b parent=0\n"
                             ".room rm_world width=320 height=200 flags=1\n"
                             ".view 1 0 0 320 200 0 0 640 400 32 32 -1 -1 100005\n"
                             ".instance 10 20 1 100010\n"
                             ".layer Tiles 10 4 100\n.tilemap 0 3 1 7 7 7\n"
                             ".layer Empty 11 5 200\n"
                             ".rooms 0\n"
                             ".code Ctor constructor\n exit.i\n.script Ctor Ctor constructor\n") +
                             gameasm::Code("GlobalScript_Resources", body) + ".glob GlobalScript_Resources\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "resources"), Golden("resource_game.txt")) << m_output;
}

} // namespace function_resource_game_test
