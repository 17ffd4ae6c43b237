// game_end: the exit code, the game-end request and its console line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "support/CaptureStdout.h"

namespace {

// game_end works through globals: the pending room and the stored exit code. The fixture puts both
// into a known state before each test and clears them afterwards, so a requested game end cannot
// leak into another test.
class GameEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pending = PendingRoom;
        // Starting from no request lets a test tell whether the call asked for the game end or
        // left the room alone.
        PendingRoom = ROOM_PENDING_NONE;
        Command_GameEndReset();
    }
    void TearDown() override {
        PendingRoom = m_pending;
        Command_GameEndReset();
    }
    // The argument count is given apart from the value, so End(0, 9) hands over a 9 that the
    // builtin must ignore. The returned text is what was printed during this one call.
    static std::string End(int32_t argc, double code) {
        RValue result, arg;
        // The result is set to a defined state before the builtin gets it by reference.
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
    // The three calls build on each other. This one has no argument and prints the code left by
    // the reset, 0; the next stores 3, and the last prints that 3 although 9 lies in the argument
    // slot.
    EXPECT_EQ(End(0, 0), "###game_end###0\n");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(End(1, 3), "###game_end###3\n");
    EXPECT_EQ(g_GameEndExitCode, 3);
    // Without an argument the stored code is printed again.
    EXPECT_EQ(End(0, 9), "###game_end###3\n");
}

TEST_F(GameEndTest, FromTheGameEndScriptsOnlyTheCodeIsStored) {
    // The flag is set by hand to act as if the game-end scripts were running. A call from them
    // must not print or request the end again, but its code 4 is still kept.
    g_GameEndScriptsRunning = true;
    EXPECT_EQ(End(1, 4), "");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(g_GameEndExitCode, 4);
    // The checks above are EXPECTs, so this line is reached even when one fails. An ASSERT there
    // could leave the flag set for later tests.
    g_GameEndScriptsRunning = false;
}

TEST_F(GameEndTest, TheDirectEntryOfCompiledScriptsBehavesAlike) {
    // This entry takes an array of argument pointers and no result, self or other. The count is
    // again separate from the value, so a 9 passed with count 0 must be ignored.
    auto direct = [](int32_t argc, double code) {
        RValue arg;
        RValue_SetReal(&arg, code);
        RValue* args[] = {&arg};
        CaptureStdout capture;
        Game_EndDirect(argc, args);
        return capture.Finish();
    };
    EXPECT_EQ(direct(1, 5), "###game_end###5\n");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    // The code 5 from the call before is printed again, just as with the builtin.
    EXPECT_EQ(direct(0, 9), "###game_end###5\n");
    g_GameEndScriptsRunning = true;
    // As in the test above, nothing is printed while the flag is set, yet the 6 is stored, as the
    // last check shows.
    EXPECT_EQ(direct(1, 6), "");
    g_GameEndScriptsRunning = false;
    EXPECT_EQ(g_GameEndExitCode, 6);
}

TEST(GameRegistration, TheNinetyNineNamesTheirOrderAndCounts) {
    // The registered counts are not what every builtin reads: place_empty takes 3, move_and_collide
    // 3 to 8 and mp_grid_to_ds_grid 2.
    const std::vector<std::pair<const char*, int32_t>> want = {
        {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
        {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
        {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_and_collide", 5}, {"move_bounce_solid", 1},
        {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2},
        {"distance_to_object", 1}, {"path_start", 4}, {"path_end", 0},
        {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5},
        {"mp_potential_settings", 4}, {"mp_potential_step", 4}, {"mp_potential_path", 6},
        {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6}, {"mp_grid_create", 6},
        {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1}, {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5},
        {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3}, {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3},
        {"mp_grid_path", 7}, {"mp_grid_draw", 1}, {"mp_grid_to_ds_grid", 1},
        {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
        {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
        {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7}, {"collision_line_list", 9},
        {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_position", 3},
        {"instance_position_list", 5}, {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
        {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4},
        {"instance_copy", 1}, {"instance_change", 2}, {"instance_destroy", -1}, {"position_empty", 2},
        {"position_meeting", 3}, {"position_destroy", 2}, {"position_change", 4}, {"instance_id_get", 1},
        {"instance_deactivate_all", 1}, {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6},
        {"instance_activate_all", 0}, {"instance_activate_object", 1}, {"instance_activate_region", 5},
        {"room_goto", 1}, {"room_goto_previous", 0}, {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1},
        {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0}, {"game_load", 1}, {"game_save", 1},
        {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"game_change", 2}, {"sleep", 1},
        {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6},
        {"point_in_triangle", 8}, {"point_in_circle", 5}, {"rectangle_in_rectangle", 8},
        {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
    };
    // The table may already hold other builtins, so its length is noted first and the comparison
    // covers just the entries that Function_Game_Register appends.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Game_Register();
    std::vector<std::pair<std::string, int32_t>> got;
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i)
        got.emplace_back(g_BuiltinFunctionTable.m_entries[i].m_name, g_BuiltinFunctionTable.m_entries[i].m_argCount);
    // The expected list is counted too; otherwise a row lost from both the list and the
    // registration would go unnoticed.
    ASSERT_EQ(want.size(), 99u);
    // This must be an ASSERT, because the loop uses want's size to index got.
    ASSERT_EQ(got.size(), want.size());
    // Entries are compared by position, so two builtins that swap places fail even if names and
    // counts are right.
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "entry " << i;
        // The count is compared as registered, including the -1 of instance_destroy and game_end.
        // The tests above call game_end both with and without an argument.
        EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
        // Index i counts from the first entry of this family, so the table position is first + i.
        EXPECT_NE(g_BuiltinFunctionTable.m_entries[first + int32_t(i)].m_function, nullptr) << want[i].first;
    }
}

} // namespace
