/*
 * Turns a numeric version into text with a two-digit patch part, and makes that conversion
 * available as a method value. mvl_Script_scr_str_version does the work, calling the round and
 * string entries of the launcher's function table. mvl_GlobalScript_scr_string_version wraps it in
 * a method and stores that on self, so it has to run before anything reads the variable.
 * mvl_GlobalScript_macros only clears its result.
 */
#include <cmath>

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue_Arith.h"
#include "compiled_game/CompiledCode.h"
#include "compiled_game/LauncherScripts.h"
#include "compiled_game/LinkTables.h"

namespace {

const CompiledStringConst kVersionZero("0");
const CompiledStringConst kVersionDot(".");

} // namespace

RValue& mvl_Script_scr_str_version(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                   RValue** args) {
    StackTraceLink trace("mvl_Script_scr_str_version", 5);
    Compiled_ClearResult(result);
    CompiledTemp version;
    if (argc > 0) RValue_Assign(version.Ptr(), args[0]);

    trace.SetLine(8);
    CompiledTemp scaled;
    RValue_MulInt(scaled.Ptr(), version.Ptr(), 10000);
    // Rounding has to come before the remainder: 1.0203 times 10000 may land a hair off 10203, and
    // 10202.999 would leave 2.999 as the patch where 3 is meant.
    CompiledTemp rounded;
    Compiled_Call(self, other, rounded.Ptr(), g_LauncherFns[LF_round], {scaled.Ptr()});
    const double whole =
        RValue_Kind(rounded.Ptr()) == VALUE_REAL ? rounded.Ptr()->val : RValue_ToReal(rounded.Ptr());
    // The third and fourth decimal places are the patch: 10203 modulo 100 leaves 3.
    CompiledTemp patch;
    RValue_SetReal(patch.Ptr(), std::fmod(whole, 100.0));

    trace.SetLine(9);
    CompiledTemp patchText;
    // A patch of 3 becomes "03", while 10 to 99 already fill two digits, so 3 and 30 stay distinct
    // in the text.
    if (RValue_LessInt(patch.Ptr(), 10)) {
        trace.SetLine(10);
        RValue_Assign(patchText.Ptr(), kVersionZero.Get());
        CompiledTemp digits;
        Compiled_Call(self, other, digits.Ptr(), g_LauncherFns[LF_string], {patch.Ptr()});
        RValue_AddAssign(patchText.Ptr(), digits.Ptr());
    } else {
        trace.SetLine(12);
        Compiled_Call(self, other, patchText.Ptr(), g_LauncherFns[LF_string], {patch.Ptr()});
    }

    trace.SetLine(14);
    CompiledTemp text;
    Compiled_Call(self, other, text.Ptr(), g_LauncherFns[LF_string], {version.Ptr()});
    RValue_AddAssign(text.Ptr(), kVersionDot.Get());
    RValue_AddAssign(text.Ptr(), patchText.Ptr());
    RValue_Assign(&result, text.Ptr());
    return result;
}

RValue& mvl_GlobalScript_scr_string_version(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                            RValue** args) {
    StackTraceLink trace("mvl_GlobalScript_scr_string_version", 4);
    Compiled_ClearResult(result);
    CompiledTemp method;
    Method_FromScriptFunction(method.Ptr(), mvl_Script_scr_str_version, Compiled_Object(self));
    Compiled_Store(Compiled_Object(self), Compiled_SelfWrite(self, g_LauncherVars[LV_scr_str_version]),
                   method.Ptr());
    return result;
}

RValue& mvl_GlobalScript_macros(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                RValue** args) {
    StackTraceLink trace("mvl_GlobalScript_macros", 1);
    Compiled_ClearResult(result);
    return result;
}
