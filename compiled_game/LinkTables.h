// The launcher's side of the link: the names its compiled code uses and the functions it holds, which
// it hands the loader in the link record (mvl_InitLinkTables). The loader writes every link's id;
// compiled code reads a link by its position below (LauncherVar, LauncherFn).
//
// The runner itself runs bytecode games with an empty record: only the launcher's executables install
// these tables (CompiledGame_InstallLinkTables).
#pragma once

#include <cstdint>

#include "Files/Runner/GameData_Link.h"

struct CompiledFunctionRecord;

// Positions in the variable link table. The first 31 are the game's own names (ids 100000 to 100030
// in this order), the rest builtin variables.
enum LauncherVar : int32_t {
    LV_arg,
    LV_current_launcher_version,
    LV_current_program_version,
    LV_d_retry,
    LV_d_update,
    LV_enable,
    LV_fd_enable,
    LV_fd_stdin,
    LV_fd_stdout,
    LV_file,
    LV_h_changelog,
    LV_h_get_program_version,
    LV_h_get_version,
    LV_h_online_check,
    LV_h_update_launcher,
    LV_h_zip_download,
    LV_latest_launcher_version,
    LV_latest_program_version,
    LV_notes,
    LV_online,
    LV_pid,
    LV_pid_stdin,
    LV_pid_stdout,
    LV_platform,
    LV_prog,
    LV_scr_str_version,
    LV_size_downloaded,
    LV_source,
    LV_str,
    LV_update_size,
    LV_wait,
    LV_working_directory,
    LV_room_speed,
    LV_alarm,
    LV_async_load,
    LV_game_save_id,
    LV_room_width,
    LV_COUNT
};
constexpr int32_t kLauncherOwnVariables = 31;

// Positions in the builtin link table.
enum LauncherFn : int32_t {
    LF_round,
    LF_string,
    LF_show_debug_message,
    LF_file_delete,
    LF_show_question_async,
    LF_http_get_file,
    LF_file_exists,
    LF_ini_read_string,
    LF_ini_close,
    LF_http_get,
    LF_ds_map_find_value,
    LF_linux_shell_execute,
    LF_zip_unzip,
    LF_is_undefined,
    LF_draw_text,
    LF_execute_shell_simple_raw,
    LF_string_replace_all,
    LF_string_lower,
    LF_filename_name,
    LF_ProcessExecuteAsync,
    LF_FreeExecutedProcessStandardInput,
    LF_FreeExecutedProcessStandardOutput,
    LF_CompletionStatusFromExecutedProcess,
    LF_ExecutedProcessWriteToStandardInput,
    LF_ExecutedProcessReadFromStandardOutput,
    LF_COUNT
};

// The launcher's functions, one per code index of its game data.
constexpr int32_t kLauncherFunctionCount = 24;

extern VariableLink g_LauncherVars[LV_COUNT];
extern BuiltinLink g_LauncherFns[LF_COUNT];
extern CompiledFunctionRecord g_LauncherFunctions[kLauncherFunctionCount];

// Fills the record with the launcher's tables (the link ids start at -1, the function links at 0 and
// the function ids at 100000 + their position) and returns false; the loader ignores the result.
bool mvl_InitLinkTables(CompiledLinkRecord* record);

// Hands the loader the launcher's link tables (GameDataCalls.initLinkTables); the launcher's executables
// call it after Run_InstallHooks, the layer above the loader's own installer.
void CompiledGame_InstallLinkTables();
