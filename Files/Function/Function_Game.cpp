#include "Files/Function/Function_Game.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Geometry.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Function/Function_Motion_Planning.h"
#include "Files/Function/Function_Room.h"
#include "Files/Run/Run_Commands.h"

namespace {

void EndGame(const RValue* exitCode) {
    if (exitCode != nullptr) g_GameEndExitCode = QxGetInt32(exitCode, 0);
    if (g_GameEndScriptsRunning) return;
    Command_GameEnd();
    g_MainConsole->Output("###game_end###%d\n", g_GameEndExitCode);
}

} // namespace

void F_GameEnd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    EndGame(argc >= 1 ? args : nullptr);
}

void Game_EndDirect(int32_t argc, RValue** args) {
    EndGame(argc >= 1 && args != nullptr ? args[0] : nullptr);
}

void Function_Game_Register() {
    Collision_InstallTilemapCalls();
    // Motion and path builtins.
    Function_Add("move_random", F_MoveRandom, 2, true);
    Function_Add("place_free", F_PlaceFree, 2, true);
    Function_Add("place_empty", F_PlaceEmpty, 2, true);
    Function_Add("place_meeting", F_PlaceMeeting, 3, true);
    Function_Add("place_snapped", F_PlaceSnapped, 2, true);
    Function_Add("move_snap", F_MoveSnap, 2, true);
    Function_Add("move_towards_point", F_MoveTowardsPoint, 3, true);
    Function_Add("move_contact_solid", F_MoveContactSolid, 2, true);
    Function_Add("move_contact_all", F_MoveContactAll, 2, true);
    Function_Add("move_outside_solid", F_MoveOutsideSolid, 2, true);
    Function_Add("move_outside_all", F_MoveOutsideAll, 2, true);
    Function_Add("move_and_collide", F_MoveAndCollide, 5, true);
    Function_Add("move_bounce_solid", F_MoveBounceSolid, 1, true);
    Function_Add("move_bounce_all", F_MoveBounceAll, 1, true);
    Function_Add("move_wrap", F_MoveWrap, 3, true);
    Function_Add("motion_set", F_MotionSet, 2, true);
    Function_Add("motion_add", F_MotionAdd, 2, true);
    Function_Add("distance_to_point", F_DistanceToPoint, 2, true);
    Function_Add("distance_to_object", F_DistanceToObject, 1, true);
    Function_Add("path_start", F_PathStart, 4, true);
    Function_Add("path_end", F_PathEnd, 0, true);
    // Motion planning.
    const MotionPlanningBuiltin* planning = MotionPlanning_Builtins();
    for (int32_t i = 0; i < kMotionPlanningBuiltinCount; ++i)
        Function_Add(planning[i].name, planning[i].function, planning[i].argCount, true);
    // Collision queries.
    Function_Add("collision_point", F_CollisionPoint, 5, true);
    Function_Add("collision_point_list", F_CollisionPointList, 7, true);
    Function_Add("collision_rectangle", F_CollisionRectangle, 7, true);
    Function_Add("collision_rectangle_list", F_CollisionRectangleList, 9, true);
    Function_Add("collision_circle", F_CollisionCircle, 6, true);
    Function_Add("collision_circle_list", F_CollisionCircleList, 8, true);
    Function_Add("collision_ellipse", F_CollisionEllipse, 7, true);
    Function_Add("collision_ellipse_list", F_CollisionEllipseList, 9, true);
    Function_Add("collision_line", F_CollisionLine, 7, true);
    Function_Add("collision_line_list", F_CollisionLineList, 9, true);
    // Instances.
    Function_Instance_Register();
    // Rooms and the game.
    Function_Add("room_goto", F_RoomGoto, 1, true);
    Function_Add("room_goto_previous", F_RoomGotoPrevious, 0, true);
    Function_Add("room_goto_next", F_RoomGotoNext, 0, true);
    Function_Add("room_previous", F_RoomPrevious, 1, true);
    Function_Add("room_next", F_RoomNext, 1, true);
    Function_Add("room_restart", F_RoomRestart, 0, true);
    Function_Add("game_end", F_GameEnd, -1, true);
    Function_Add("game_restart", F_GameRestart, 0, true);
    Function_Add("game_load", F_GameLoad, 1, true);
    Function_Add("game_save", F_GameSave, 1, true);
    Function_Add("game_save_buffer", F_GameSaveBuffer, 1, true);
    Function_Add("game_load_buffer", F_GameLoadBuffer, 1, true);
    Function_Add("game_change", F_GameChange, 2, true);
    Function_Add("sleep", F_Sleep, 1, true);
    Function_Add("scheduler_resolution_set", F_SchedulerResolutionSet, 1, true);
    Function_Add("scheduler_resolution_get", F_SchedulerResolutionGet, 0, true);
    // Geometry.
    Function_Add("point_in_rectangle", F_PointInRectangle, 6, true);
    Function_Add("point_in_triangle", F_PointInTriangle, 8, true);
    Function_Add("point_in_circle", F_PointInCircle, 5, true);
    Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8, true);
    Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10, true);
    Function_Add("rectangle_in_circle", F_RectangleInCircle, 7, true);
}
