/*
 * Ties the launcher's compiled code to the runner through tables of variable names, builtin names
 * and function bodies. CompiledGame_InstallLinkTables registers mvl_InitLinkTables as a hook; when
 * called, that function resets the links, rebuilds the pointer lists and fills the link record.
 * Compiled code then finds a link by its enum position, so the order of the tables is part of
 * their meaning. The record receives pointers into these arrays, which is why they have static
 * storage.
 */
#include "compiled_game/LinkTables.h"

#include "Files/Code/StackTrace.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Script/Script_Main.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherScripts.h"

// The order must be that of LauncherVar. A name added in one place alone shifts the later links to
// wrong names without a compile error. The entries from arg to wait are the 31 own names;
// working_directory, at position 31, begins the builtin variables.
VariableLink g_LauncherVars[LV_COUNT] = {
    {"arg", -1},
    {"current_launcher_version", -1},
    {"current_program_version", -1},
    {"d_retry", -1},
    {"d_update", -1},
    {"enable", -1},
    {"fd_enable", -1},
    {"fd_stdin", -1},
    {"fd_stdout", -1},
    {"file", -1},
    {"h_changelog", -1},
    {"h_get_program_version", -1},
    {"h_get_version", -1},
    {"h_online_check", -1},
    {"h_update_launcher", -1},
    {"h_zip_download", -1},
    {"latest_launcher_version", -1},
    {"latest_program_version", -1},
    {"notes", -1},
    {"online", -1},
    {"pid", -1},
    {"pid_stdin", -1},
    {"pid_stdout", -1},
    {"platform", -1},
    {"prog", -1},
    {"scr_str_version", -1},
    {"size_downloaded", -1},
    {"source", -1},
    {"str", -1},
    {"update_size", -1},
    {"wait", -1},
    {"working_directory", -1},
    {"room_speed", -1},
    {"alarm", -1},
    {"async_load", -1},
    {"game_save_id", -1},
    {"room_width", -1},
};

// The order must be that of LauncherFn: LF_http_get is 9, and "http_get" stands at position 9. An
// entry left out still compiles, but the last one then has a null name.
BuiltinLink g_LauncherFns[LF_COUNT] = {
    {"round", 0},
    {"string", 0},
    {"show_debug_message", 0},
    {"file_delete", 0},
    {"show_question_async", 0},
    {"http_get_file", 0},
    {"file_exists", 0},
    {"ini_read_string", 0},
    {"ini_close", 0},
    {"http_get", 0},
    {"ds_map_find_value", 0},
    {"linux_shell_execute", 0},
    {"zip_unzip", 0},
    {"is_undefined", 0},
    {"draw_text", 0},
    {"execute_shell_simple_raw", 0},
    {"string_replace_all", 0},
    {"string_lower", 0},
    {"filename_name", 0},
    {"ProcessExecuteAsync", 0},
    {"FreeExecutedProcessStandardInput", 0},
    {"FreeExecutedProcessStandardOutput", 0},
    {"CompletionStatusFromExecutedProcess", 0},
    {"ExecutedProcessWriteToStandardInput", 0},
    {"ExecutedProcessReadFromStandardOutput", 0},
};

namespace {

// Paired by position with kLauncherFunctionBodies: entry 6 is Other_10 in both. An insertion or
// move must be made in both arrays, or a name would run another function's body.
const char* const kLauncherFunctionNames[kLauncherFunctionCount] = {
    "mvl_GlobalScript_macros",
    "mvl_GlobalScript_scr_string_version",
    "mvl_Script_scr_str_version",
    "mvl_Object_obj_launcher_Create_0",
    "mvl_Object_obj_launcher_Alarm_0",
    "mvl_Object_obj_launcher_Step_0",
    "mvl_Object_obj_launcher_Other_10",
    "mvl_Object_obj_launcher_Other_62",
    "mvl_Object_obj_launcher_Other_63",
    "mvl_Object_obj_launcher_Other_11",
    "mvl_Object_obj_launcher_Other_12",
    "mvl_Object_obj_launcher_Other_13",
    "mvl_Object_obj_launcher_Draw_0",
    "mvl_Script_execute_shell_simple",
    "mvl_Script_libxprocess_init",
    "mvl_Script_execute_shell",
    "mvl_Script_execute_program",
    "mvl_Script_file_text_enable_stddesc",
    "mvl_Script_file_text_open_write_stdin",
    "mvl_Script_file_text_write_string_stdin",
    "mvl_Script_file_text_close_stdin",
    "mvl_Script_file_text_open_read_stdout",
    "mvl_Script_file_text_read_string_stdout",
    "mvl_Script_file_text_close_stdout",
};

// Events are kept in the table's script-shaped slot; the code runner calls them as events (self,
// other) because their names do not mark them as scripts.
ScriptFunction LinkTables_Event(void (*event)(CInstance*, CInstance*)) {
    // The step through void (*)() is the usual way to convert between unlike function types
    // without a compiler warning. The pointer must be cast back to the event's type before the
    // call, since calling it with the script signature is undefined behaviour.
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(event));
}

const ScriptFunction kLauncherFunctionBodies[kLauncherFunctionCount] = {
    mvl_GlobalScript_macros,
    mvl_GlobalScript_scr_string_version,
    mvl_Script_scr_str_version,
    LinkTables_Event(mvl_Object_obj_launcher_Create_0),
    LinkTables_Event(mvl_Object_obj_launcher_Alarm_0),
    LinkTables_Event(mvl_Object_obj_launcher_Step_0),
    LinkTables_Event(mvl_Object_obj_launcher_Other_10),
    LinkTables_Event(mvl_Object_obj_launcher_Other_62),
    LinkTables_Event(mvl_Object_obj_launcher_Other_63),
    LinkTables_Event(mvl_Object_obj_launcher_Other_11),
    LinkTables_Event(mvl_Object_obj_launcher_Other_12),
    LinkTables_Event(mvl_Object_obj_launcher_Other_13),
    LinkTables_Event(mvl_Object_obj_launcher_Draw_0),
    mvl_Script_execute_shell_simple,
    mvl_Script_libxprocess_init,
    mvl_Script_execute_shell,
    mvl_Script_execute_program,
    mvl_Script_file_text_enable_stddesc,
    mvl_Script_file_text_open_write_stdin,
    mvl_Script_file_text_write_string_stdin,
    mvl_Script_file_text_close_stdin,
    mvl_Script_file_text_open_read_stdout,
    mvl_Script_file_text_read_string_stdout,
    mvl_Script_file_text_close_stdout,
};

CompiledFunctionId s_functionIds[kLauncherFunctionCount];
// One entry more than there are links, for the null at the end.
VariableLink* s_variablePointers[LV_COUNT + 1];
BuiltinLink* s_builtinPointers[LF_COUNT + 1];

} // namespace

CompiledFunctionRecord g_LauncherFunctions[kLauncherFunctionCount];

bool mvl_InitLinkTables(CompiledLinkRecord* record) {
    // The loader writes every id; a second load (a restart) starts from the same presets.
    for (int32_t i = 0; i < LV_COUNT; ++i) {
        g_LauncherVars[i].id = -1;
        s_variablePointers[i] = &g_LauncherVars[i];
    }
    // The record gets no total for the variable or builtin links, so the null entry is what marks
    // the end of each list.
    s_variablePointers[LV_COUNT] = nullptr;
    for (int32_t i = 0; i < LF_COUNT; ++i) {
        g_LauncherFns[i].index = 0;
        s_builtinPointers[i] = &g_LauncherFns[i];
    }
    s_builtinPointers[LF_COUNT] = nullptr;
    for (int32_t i = 0; i < kLauncherFunctionCount; ++i) {
        // Ids follow the position: Other_10 at 6 gets 100006 and the last function, at 23, gets
        // 100023. Reordering the tables therefore changes the ids.
        s_functionIds[i] = {kLauncherFunctionNames[i], 100000 + i};
        g_LauncherFunctions[i] = {kLauncherFunctionNames[i], kLauncherFunctionBodies[i], &s_functionIds[i]};
    }
    *record = CompiledLinkRecord{};
    record->linkedDataSize = 22556;
    // Counts the game's own names, not LV_COUNT: the builtin variables at the end of the table are
    // left out.
    record->ownNameCount = kLauncherOwnVariables;
    record->nameTableCapacity = kLauncherOwnVariables;
    record->functionCount = kLauncherFunctionCount;
    record->variableLinks = s_variablePointers;
    record->builtinLinks = s_builtinPointers;
    record->functionTable = g_LauncherFunctions;
    record->stackTraceHead = &g_StackTraceHead;
    return false;
}

void CompiledGame_InstallLinkTables() {
    // Stores the pointer and fills nothing yet; the tables are built when the hook is called, so
    // the installation has to come before the game is loaded.
    g_GameDataCalls.initLinkTables = &mvl_InitLinkTables;
}
