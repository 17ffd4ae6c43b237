// Calls of extension functions by id: what the virtual machine reaches.
#include "Files/Code/Code_Function.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Value/RValue.h"

// Runs a native extension function through DLL_Call. An unknown id or another call style gives
// false, with nothing called and result untouched.
bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result) {
    int32_t style;
    int32_t nativeIndex;
    if (!Extension_GetFunctionCallInfo(id, &style, &nativeIndex) || style != EXTENSION_CALL_NATIVE)
        return false;
    DLL_Call(self, other, nativeIndex, argc, args, result);
    return true;
}

bool Extension_CallById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                        RValue* result) {
    // Script identifiers start at the base, so the identifier equal to it is id 0.
    return Extension_Call(self, other, functionId - FUNCTION_ID_EXTENSION_BASE, argc, args, result);
}
