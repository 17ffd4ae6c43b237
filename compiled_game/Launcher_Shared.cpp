#include <cmath>

#include "Files/Support/DS_Values.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherShared.h"

bool Launcher_IsNumeric(const RValue* value) {
    const int32_t kind = RValue_Kind(value);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

void Launcher_AsyncFind(CInstance* self, CInstance* other, const char* key, RValue* out) {
    CompiledTemp map, name;
    Variable_BuiltIn_Get(self, g_LauncherVars[LV_async_load].id, ARRAY_INDEX_NONE, map.Ptr());
    QxCreateString(name.Ptr(), key);
    Compiled_Call(self, other, out, g_LauncherFns[LF_ds_map_find_value], {map.Ptr(), name.Ptr()});
}

bool Launcher_HandleMatches(const RValue* id, const RValue* handle) {
    if (Launcher_IsNumber(handle, -1.0)) return false;
    if (!Launcher_IsNumeric(id)) return false;
    return RValue_Compare(id, handle, false, g_MathEpsilon) == 0;
}

bool Launcher_IsNumber(const RValue* value, double n) {
    return Launcher_IsNumeric(value) && std::fabs(RValue_ToReal(value) - n) <= g_MathEpsilon;
}

bool Launcher_IsHttpSuccess(const RValue* value) {
    if (!Launcher_IsNumeric(value)) return false;
    const double status = RValue_ToReal(value);
    return status >= 200.0 && status <= 299.0;
}

int32_t Launcher_Order(const RValue* left, const RValue* right) {
    if (!Launcher_IsNumeric(left) || !Launcher_IsNumeric(right)) return 2;
    const double d = RValue_ToReal(left) - RValue_ToReal(right);
    if (std::isnan(d)) return 2;
    if (std::fabs(d) <= g_MathEpsilon) return 0;
    return d < 0 ? -1 : 1;
}

void Launcher_Print(CInstance* self, CInstance* other, const RValue* text) {
    CompiledTemp copy, ignored;
    RValue_Assign(copy.Ptr(), text);
    Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_show_debug_message], {copy.Ptr()});
}

void Launcher_PrintText(CInstance* self, CInstance* other, const char* text) {
    CompiledTemp value;
    QxCreateString(value.Ptr(), text);
    Launcher_Print(self, other, value.Ptr());
}

void Launcher_Ask(CInstance* self, CInstance* other, const RValue* text, LauncherVar var) {
    CompiledTemp question, id;
    RValue_Assign(question.Ptr(), text);
    Compiled_Call(self, other, id.Ptr(), g_LauncherFns[LF_show_question_async], {question.Ptr()});
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[var]), id.Ptr());
}

bool Launcher_FileExists(CInstance* self, CInstance* other, const RValue* name) {
    CompiledTemp copy, exists;
    RValue_Assign(copy.Ptr(), name);
    Compiled_Call(self, other, exists.Ptr(), g_LauncherFns[LF_file_exists], {copy.Ptr()});
    return RValue_ToBool(exists.Ptr());
}

void Launcher_FileDelete(CInstance* self, CInstance* other, const RValue* name) {
    CompiledTemp copy, ignored;
    RValue_Assign(copy.Ptr(), name);
    Compiled_Call(self, other, ignored.Ptr(), g_LauncherFns[LF_file_delete], {copy.Ptr()});
}

void Launcher_SetSelfReal(CInstance* self, LauncherVar var, double number) {
    RValue value;
    RValue_SetReal(&value, number);
    RValue_Assign(Compiled_SelfWrite(self, g_LauncherVars[var]), &value);
}

void Launcher_SetSelf(CInstance* self, LauncherVar var, const RValue* value) {
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[var]), value);
}

void Launcher_SetOnline(bool yes) {
    RValue value;
    RValue_SetBool(&value, yes);
    RValue_Assign(Compiled_Global(g_LauncherVars[LV_online]), &value);
}

void Launcher_BuiltinJoin(CInstance* self, LauncherVar builtin, const char* text, RValue* out) {
    Variable_BuiltIn_Get(self, g_LauncherVars[builtin].id, ARRAY_INDEX_NONE, out);
    CompiledTemp tail;
    QxCreateString(tail.Ptr(), text);
    RValue_AddAssign(out, tail.Ptr());
}
