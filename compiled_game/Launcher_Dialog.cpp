/*
 * Turns the player's answer to a launcher question into user events. The answer's id is compared
 * with the handle in d_retry and then with the one in d_update, and the status value decides
 * between yes and no. A retry answer runs user event 0 or 3, while a yes to the update runs 1 and
 * then 2; a no there runs nothing.
 */
#include "Files/Function/Function_Event.h"
#include "Files/Value/Conversions.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherShared.h"
#include "compiled_game/LinkTables.h"

namespace {

// Whether the answer's id names the question pending in var.
bool Dialog_Answers(CInstance* self, CInstance* other, LauncherVar var) {
    CompiledTemp id;
    Launcher_AsyncFind(self, other, "id", id.Ptr());
    return Launcher_HandleMatches(id.Ptr(), Compiled_SelfRead(self, g_LauncherVars[var]));
}

bool Dialog_Yes(CInstance* self, CInstance* other) {
    CompiledTemp status;
    Launcher_AsyncFind(self, other, "status", status.Ptr());
    return RValue_ToBool(status.Ptr());
}

} // namespace

void mvl_Object_obj_launcher_Other_63(CInstance* self, CInstance* other) {
    StackTraceLink trace("mvl_Object_obj_launcher_Other_63", 0);
    trace.SetLine(2);
    if (Dialog_Answers(self, other, LV_d_retry)) {
        trace.SetLine(3);
        if (Dialog_Yes(self, other)) {
            trace.SetLine(4);
            Event_PerformUser(self, other, 0);
        } else {
            trace.SetLine(7);
            Event_PerformUser(self, other, 3);
        }
        trace.SetLine(9);
        // With -1 stored no question is pending, so a repeated answer with the same id matches
        // nothing.
        Launcher_SetSelfReal(self, LV_d_retry, -1.0);
    }
    trace.SetLine(11);
    if (Dialog_Answers(self, other, LV_d_update)) {
        trace.SetLine(12);
        if (Dialog_Yes(self, other)) {
            trace.SetLine(13);
            Event_PerformUser(self, other, 1);
            trace.SetLine(14);
            Event_PerformUser(self, other, 2);
        }
        trace.SetLine(16);
        Launcher_SetSelfReal(self, LV_d_update, -1.0);
    }
}
