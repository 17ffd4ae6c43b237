#include "Files/Code/Array.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue_Arith.h"
#include "Files/Function/Function_Event.h"
#include "Files/Support/DS_Values.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LinkTables.h"

namespace {

const CompiledStringConst kDialogId("id");
const CompiledStringConst kDialogStatus("status");

// async_load's value under key into out (undefined when the map lacks it).
void Dialog_Find(CInstance* self, CInstance* other, const CompiledStringConst& key, RValue* out) {
    CompiledTemp map, name;
    Variable_BuiltIn_Get(self, g_LauncherVars[LV_async_load].id, ARRAY_INDEX_NONE, map.Ptr());
    RValue_Assign(name.Ptr(), key.Get());
    Compiled_Call(self, other, out, g_LauncherFns[LF_ds_map_find_value], {map.Ptr(), name.Ptr()});
}

// Whether the answer's id names the question pending in var. -1 there means no question is pending,
// so an answer carrying -1 (or any answer once the question is cleared) is not taken for one. Ids are
// numbers: an id of another kind (undefined, a text that reads as the number) answers nothing.
bool Dialog_Answers(CInstance* self, CInstance* other, LauncherVar var) {
    const RValue* pending = Compiled_SelfRead(self, g_LauncherVars[var]);
    RValue none;
    RValue_SetReal(&none, -1.0);
    if (RValue_Compare(pending, &none, false, g_MathEpsilon) == 0) return false;
    CompiledTemp id;
    Dialog_Find(self, other, kDialogId, id.Ptr());
    const int32_t kind = RValue_Kind(id.Ptr());
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return false;
    return RValue_Compare(id.Ptr(), pending, false, g_MathEpsilon) == 0;
}

bool Dialog_Yes(CInstance* self, CInstance* other) {
    CompiledTemp status;
    Dialog_Find(self, other, kDialogStatus, status.Ptr());
    return RValue_ToBool(status.Ptr());
}

void Dialog_Clear(CInstance* self, LauncherVar var) {
    RValue none;
    RValue_SetReal(&none, -1.0);
    RValue_Assign(Compiled_SelfWrite(self, g_LauncherVars[var]), &none);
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
        Dialog_Clear(self, LV_d_retry);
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
        Dialog_Clear(self, LV_d_update);
    }
}
