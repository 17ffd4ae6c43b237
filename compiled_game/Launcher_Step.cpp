#include <string>

#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue_Arith.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LauncherShared.h"
#include "compiled_game/LinkTables.h"

// The installed program's version record is kept until a verified install replaces it: the server's
// version file is fetched under a name of its own (program/latest.ini), so a failed or refused update
// leaves the record, and the next run still sees the old version and offers the update again.

namespace {

const CompiledStringConst kStepLauncherVersionPath("launcher/version.ini");
const CompiledStringConst kStepProgramVersionPath("launcher/Tarvo/version.ini");
const CompiledStringConst kStepArchivePath("launcher/Tarvo/Tarvo-");
const CompiledStringConst kStepZip(".zip");
const CompiledStringConst kStepLauncherFile("version.ini");
const CompiledStringConst kStepRecordFile("program/version.ini");
const CompiledStringConst kStepLatestFile("program/latest.ini");
const CompiledStringConst kStepQuestion("New Launcher is Available!\nWould you like to update?");

const RValue* Step_Self(CInstance* self, LauncherVar var) {
    return Compiled_SelfRead(self, g_LauncherVars[var]);
}

bool Step_IsUnset(CInstance* self, LauncherVar var) {
    return Launcher_IsNumber(Step_Self(self, var), -1.0);
}

// Self's handle var := http_get_file(source + path [+ more...], working_directory + file).
void Step_Fetch(CInstance* self, CInstance* other, LauncherVar var, std::initializer_list<const RValue*> path,
                const char* file) {
    CompiledTemp address, target, id;
    RValue_Assign(address.Ptr(), Compiled_Global(g_LauncherVars[LV_source]));
    for (const RValue* piece : path) RValue_AddAssign(address.Ptr(), piece);
    Launcher_BuiltinJoin(self, LV_working_directory, file, target.Ptr());
    Compiled_Call(self, other, id.Ptr(), g_LauncherFns[LF_http_get_file], {address.Ptr(), target.Ptr()});
    Launcher_SetSelf(self, var, id.Ptr());
}

// Self's var := the "current_version" of section "Version" in the named ini (0 when absent).
void Step_ReadVersion(CInstance* self, CInstance* other, const RValue* file, LauncherVar var) {
    Ini_Open(RValue_StringText(file));
    Launcher_SetSelfReal(self, var, Ini_ReadReal("Version", "current_version", 0.0));
}

void Step_IniClose(CInstance* self, CInstance* other) {
    CompiledTemp ignored;
    Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_ini_close], {});
}

// Prints label + scr_str_version(self's var).
void Step_PrintVersion(CInstance* self, CInstance* other, const std::string& label, LauncherVar var) {
    CompiledTemp version, text, line;
    RValue_Assign(version.Ptr(), Step_Self(self, var));
    RValue* args[] = {version.Ptr()};
    mvl_Script_scr_str_version(self, other, text.Value(), 1, args);
    QxCreateString(line.Ptr(), label.c_str());
    RValue_AddAssign(line.Ptr(), text.Ptr());
    Launcher_Print(self, other, line.Ptr());
}

// prefix + "Current Version: " and prefix + "Latest Version: ", each with its version's text.
void Step_PrintVersions(CInstance* self, CInstance* other, const char* prefix, LauncherVar current,
                        LauncherVar latest) {
    Step_PrintVersion(self, other, std::string(prefix) + "Current Version: ", current);
    Step_PrintVersion(self, other, std::string(prefix) + "Latest Version: ", latest);
}

} // namespace

void mvl_Object_obj_launcher_Step_0(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Step_0", 0);
    trace.SetLine(3);
    if (!Step_IsUnset(self, LV_d_retry) || !Step_IsUnset(self, LV_d_update)) return;
    trace.SetLine(4);
    if (!RValue_ToBool(Compiled_Global(g_LauncherVars[LV_online]))) return;

    trace.SetLine(6);
    if (Step_IsUnset(self, LV_h_get_version)) {
        trace.SetLine(8);
        Step_Fetch(self, other, LV_h_get_version, {kStepLauncherVersionPath.Get()}, "version.ini");
        return;
    }

    trace.SetLine(10);
    if (Launcher_FileExists(self, other, kStepLauncherFile.Get()) &&
        Step_IsUnset(self, LV_latest_launcher_version)) {
        trace.SetLine(12);
        Step_ReadVersion(self, other, kStepLauncherFile.Get(), LV_latest_launcher_version);
        trace.SetLine(14);
        {
            CompiledTemp section, key, fallback, notes;
            QxCreateString(section.Ptr(), "Version");
            QxCreateString(key.Ptr(), "notes");
            QxCreateString(fallback.Ptr(), "Failed to load patch notes");
            Compiled_Call(self, other, notes.Ptr(), g_LauncherFns[LF_ini_read_string],
                          {section.Ptr(), key.Ptr(), fallback.Ptr()});
            Launcher_SetSelf(self, LV_notes, notes.Ptr());
        }
        trace.SetLine(15);
        Step_IniClose(self, other);
        trace.SetLine(19);
        Step_PrintVersions(self, other, "", LV_current_launcher_version, LV_latest_launcher_version);
        trace.SetLine(22);
        const int32_t order = Launcher_Order(Step_Self(self, LV_latest_launcher_version),
                                             Step_Self(self, LV_current_launcher_version));
        if (order == 1) {
            trace.SetLine(23);
            Launcher_PrintText(self, other, "New version is available");
            trace.SetLine(25);
            Launcher_Ask(self, other, kStepQuestion.Get(), LV_d_update);
        } else if (order == -1) {
            trace.SetLine(28);
            Launcher_PrintText(self, other, "Caution! version.ini has not been updated!");
        }
        return;
    }

    trace.SetLine(30);
    if (Step_IsUnset(self, LV_latest_launcher_version)) return;

    trace.SetLine(31);
    if (Step_IsUnset(self, LV_h_get_program_version)) {
        trace.SetLine(33);
        Step_ReadVersion(self, other, kStepRecordFile.Get(), LV_current_program_version);
        trace.SetLine(35);
        Step_IniClose(self, other);
        // A server file left by an earlier, unfinished attempt is never taken for the new one.
        trace.SetLine(37);
        Launcher_FileDelete(self, other, kStepLatestFile.Get());
        trace.SetLine(39);
        Step_Fetch(self, other, LV_h_get_program_version, {kStepProgramVersionPath.Get()},
                   "program/latest.ini");
        return;
    }

    trace.SetLine(41);
    if (!Launcher_FileExists(self, other, kStepLatestFile.Get()) ||
        !Step_IsUnset(self, LV_latest_program_version))
        return;
    trace.SetLine(43);
    Step_ReadVersion(self, other, kStepLatestFile.Get(), LV_latest_program_version);
    trace.SetLine(45);
    Step_IniClose(self, other);
    trace.SetLine(49);
    Step_PrintVersions(self, other, "Program ", LV_current_program_version, LV_latest_program_version);
    // A file that states -1 counts as not read yet: the reading repeats next step, and nothing is
    // started or deleted on its word.
    if (Step_IsUnset(self, LV_latest_program_version)) return;
    trace.SetLine(52);
    if (Launcher_Order(Step_Self(self, LV_latest_program_version),
                       Step_Self(self, LV_current_program_version)) == 1) {
        trace.SetLine(53);
        Launcher_PrintText(self, other, "New version is available");
        trace.SetLine(55);
        Step_Fetch(self, other, LV_h_zip_download,
                   {kStepArchivePath.Get(), Compiled_Global(g_LauncherVars[LV_platform]), kStepZip.Get()},
                   "program/Tarvo.zip");
        return;
    }
    // Nothing to install: the server's file is not kept beside the record.
    trace.SetLine(57);
    Launcher_FileDelete(self, other, kStepLatestFile.Get());
    trace.SetLine(58);
    Event_PerformUser(self, other, 3);
}
