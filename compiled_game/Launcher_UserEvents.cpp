/*
 * Sends the launcher's online check, opens its source address, fetches the change log and starts
 * the local program, with one object event for each task. The events read the globals source,
 * platform and online, build their texts in temps and hand them to builtins or to the
 * execute_shell scripts. The two http requests do not wait for an answer: their ids are kept in
 * variables of self. Variables and builtins are reached through the link tables, so the loader
 * must have written the ids before an event runs.
 */
#include "Files/Function/Function_Game.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LinkTables.h"

namespace {

const CompiledStringConst kUserXdgOpen("xdg-open");
const CompiledStringConst kUserOpen("open");
const CompiledStringConst kUserNoArgument("");
const CompiledStringConst kUserQuote("\"");
const CompiledStringConst kUserOpenBlank("open ");
const CompiledStringConst kUserChangeLogMessage("Attempting to get update change log");
const CompiledStringConst kUserChangeLogPath("/launcher/change_log.txt");
const CompiledStringConst kUserChangeLogFile("change_log.txt");
// The Linux path is joined from this folder and the file name, while the Windows and macOS
// constants already contain the folder. A renamed folder has to be changed in all three.
const CompiledStringConst kUserProgramFolder("program/");
const CompiledStringConst kUserProgramWindows("program/Tarvo.exe");
const CompiledStringConst kUserProgramLinux("tarvo.appimage");
const CompiledStringConst kUserProgramMacosx("program/Tarvo.app");

// Returns the global's own slot, not a copy. Callers that append text first assign it to a temp,
// otherwise the global itself would grow.
RValue* User_Global(LauncherVar var) {
    return Compiled_Global(g_LauncherVars[var]);
}

void User_Builtin(CInstance* self, LauncherVar var, RValue* out) {
    Variable_BuiltIn_Get(self, g_LauncherVars[var].id, ARRAY_INDEX_NONE, out);
}

// The platform switch of user events 1 and 3: 0 windows, 1 linux, 2 macosx, -1 none.
int32_t User_Platform() {
    // The last argument of CaseLabel_Select is the number of labels and must grow with this table.
    static const CaseLabel platforms[] = {{"windows", 0}, {"linux", 1}, {"macosx", 2}};
    return CaseLabel_Select(User_Global(LV_platform), platforms, 3);
}

// out := the builtin variable followed by the texts.
void User_Join(CInstance* self, RValue* out, LauncherVar builtin,
               std::initializer_list<const RValue*> texts) {
    // The builtin is written first because the loop appends to out. No separator is added between
    // the pieces, so a folder must bring its own trailing slash: "program/" and "tarvo.appimage"
    // give "program/tarvo.appimage".
    User_Builtin(self, builtin, out);
    for (const RValue* text : texts) RValue_AddAssign(out, text);
}

bool User_FileExists(CInstance* self, CInstance* other, const RValue* name) {
    CompiledTemp copy, exists;
    RValue_Assign(copy.Ptr(), name);
    Compiled_Call(self, other, exists.Ptr(), g_LauncherFns[LF_file_exists], {copy.Ptr()});
    return RValue_ToBool(exists.Ptr());
}

} // namespace

void mvl_Object_obj_launcher_Other_10(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_10", 0);
    trace.SetLine(4);
    // Once online is true the event does nothing, so neither a new request nor a new alarm is
    // started.
    if (RValue_ToBool(User_Global(LV_online))) return;
    trace.SetLine(5);
    {
        CompiledTemp source, id;
        RValue_Assign(source.Ptr(), User_Global(LV_source));
        Compiled_Call(self, other, id.Ptr(), g_LauncherFns[LF_http_get], {source.Ptr()});
        // http_get returns a request id at once and the reply comes in a later async event; the
        // stored id is what tells this reply from those of other requests.
        Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[LV_h_online_check]),
                       id.Ptr());
    }
    trace.SetLine(6);
    CompiledTemp speed, steps;
    User_Builtin(self, LV_room_speed, speed.Ptr());
    // The alarm counts steps, so twice room_speed is about two seconds: at 60 steps a second,
    // alarm 0 is set to 120. Setting it again restarts a countdown still under way.
    RValue_MulInt(steps.Ptr(), speed.Ptr(), 2);
    Compiled_Object(self)->SetVariable(g_LauncherVars[LV_alarm].id, 0, steps.Ptr());
}

void mvl_Object_obj_launcher_Other_11(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_11", 0);
    trace.SetLine(2);
    switch (User_Platform()) {
    // The braces of the cases are needed: without them a jump to a later label would cross the
    // construction of the temps, which C++ rejects.
    case 0: {
        trace.SetLine(4);
        CompiledTemp source, ignored;
        RValue_Assign(source.Ptr(), User_Global(LV_source));
        // Just the address is passed; mvl_Script_execute_shell_simple fills in the other three
        // values from its defaults.
        RValue* args[] = {source.Ptr()};
        mvl_Script_execute_shell_simple(self, other, ignored.Value(), 1, args);
        break;
    }
    case 1: {
        // The opener and the address go as two arguments: no shell ever reads the address.
        trace.SetLine(8);
        CompiledTemp opener, source, ignored;
        RValue_Assign(opener.Ptr(), kUserXdgOpen.Get());
        RValue_Assign(source.Ptr(), User_Global(LV_source));
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_linux_shell_execute],
                      {opener.Ptr(), source.Ptr()});
        break;
    }
    case 2: {
        trace.SetLine(11);
        CompiledTemp verb, source, ignored;
        RValue_Assign(verb.Ptr(), kUserOpen.Get());
        RValue_Assign(source.Ptr(), User_Global(LV_source));
        // The script joins both into one command text and leaves prog, arg and pid changed on
        // self. The process id it returns is not used here.
        RValue* args[] = {verb.Ptr(), source.Ptr()};
        mvl_Script_execute_shell(self, other, ignored.Value(), 2, args);
        break;
    }
    default:
        break;
    }
}

void mvl_Object_obj_launcher_Other_12(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_12", 0);
    trace.SetLine(2);
    {
        CompiledTemp message, ignored;
        RValue_Assign(message.Ptr(), kUserChangeLogMessage.Get());
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_show_debug_message], {message.Ptr()});
    }
    trace.SetLine(3);
    CompiledTemp address, file, id;
    RValue_Assign(address.Ptr(), User_Global(LV_source));
    // The constant begins with a slash, so a source that ends in one would give two in a row.
    RValue_AddAssign(address.Ptr(), kUserChangeLogPath.Get());
    User_Join(self, file.Ptr(), LV_working_directory, {kUserChangeLogFile.Get()});
    Compiled_Call(self, other, id.Ptr(), g_LauncherFns[LF_http_get_file], {address.Ptr(), file.Ptr()});
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[LV_h_changelog]), id.Ptr());
}

void mvl_Object_obj_launcher_Other_13(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_13", 0);
    trace.SetLine(2);
    switch (User_Platform()) {
    case 0: {
        trace.SetLine(4);
        CompiledTemp name;
        // The name tested here starts with working_directory, the path started below with
        // game_save_id. Both use the same constant, so a changed program name must stay common to
        // the two.
        User_Join(self, name.Ptr(), LV_working_directory, {kUserProgramWindows.Get()});
        // A missing file leaves the switch, not the event, so the game still ends below.
        if (!User_FileExists(self, other, name.Ptr())) break;
        trace.SetLine(6);
        CompiledTemp path, ignored;
        User_Join(self, path.Ptr(), LV_game_save_id, {kUserProgramWindows.Get()});
        RValue* args[] = {path.Ptr()};
        mvl_Script_execute_shell_simple(self, other, ignored.Value(), 1, args);
        break;
    }
    case 1: {
        trace.SetLine(10);
        CompiledTemp name;
        User_Join(self, name.Ptr(), LV_working_directory,
                  {kUserProgramFolder.Get(), kUserProgramLinux.Get()});
        if (!User_FileExists(self, other, name.Ptr())) break;
        // The permission change is made here on the file itself, and the program is started as an
        // argument vector with no argument: the save-area path (HOME is outside input) never meets a
        // shell.
        trace.SetLine(12);
        CompiledTemp path;
        User_Join(self, path.Ptr(), LV_game_save_id, {kUserProgramFolder.Get(), kUserProgramLinux.Get()});
        // When the preparation reports failure the program is not started, and control goes on to
        // the end of the game.
        if (!Launcher_PrepareProgram(RValue_StringText(path.Ptr()))) break;
        trace.SetLine(15);
        CompiledTemp none, ignored;
        RValue_Assign(none.Ptr(), kUserNoArgument.Get());
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_linux_shell_execute],
                      {path.Ptr(), none.Ptr()});
        break;
    }
    case 2: {
        trace.SetLine(19);
        CompiledTemp name;
        User_Join(self, name.Ptr(), LV_working_directory, {kUserProgramMacosx.Get()});
        if (!User_FileExists(self, other, name.Ptr())) break;
        CompiledTemp quoted, verb, ignored;
        // mvl_Script_execute_shell puts quotes around its first argument but not its second, so
        // the path gets them here. They keep a folder name with a blank inside one argument.
        RValue_Assign(quoted.Ptr(), kUserQuote.Get());
        CompiledTemp path;
        User_Join(self, path.Ptr(), LV_game_save_id, {kUserProgramMacosx.Get()});
        RValue_AddAssign(quoted.Ptr(), path.Ptr());
        RValue_AddAssign(quoted.Ptr(), kUserQuote.Get());
        RValue_Assign(verb.Ptr(), kUserOpen.Get());
        RValue* args[] = {verb.Ptr(), quoted.Ptr()};
        mvl_Script_execute_shell(self, other, ignored.Value(), 2, args);
        trace.SetLine(20);
        CompiledTemp message;
        // Logs the same quoted path that was handed to the script, after the start was requested.
        RValue_Assign(message.Ptr(), kUserOpenBlank.Get());
        RValue_AddAssign(message.Ptr(), quoted.Ptr());
        Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_show_debug_message], {message.Ptr()});
        break;
    }
    default:
        break;
    }
    trace.SetLine(27);
    // Reached from every case, also for an unknown platform or a program that was not found.
    Game_EndDirect(0, nullptr);
}
