// Calls of extension functions. The packages of the game data's extension chunk and the native
// function table they bind are read by the extension loader; while no package is loaded there is no
// extension function to call and every call calls nothing.
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Main.h"

int32_t Extension_GetHighestId() {
    return -1;
}

bool Extension_GetFunctionCallInfo(int32_t id, int32_t* kind, int32_t* nativeIndex) {
    (void)id;
    *kind = -1;
    *nativeIndex = -1;
    return false;
}

bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result) {
    if (id < 0 || id > Extension_GetHighestId()) return false;
    int32_t kind;
    int32_t nativeIndex;
    if (!Extension_GetFunctionCallInfo(id, &kind, &nativeIndex) || kind != EXTENSION_CALL_NATIVE)
        return false;
    DLL_Call(self, other, nativeIndex, argc, args, result);
    return true;
}

bool Extension_CallById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                        RValue* result) {
    return Extension_Call(self, other, functionId - FUNCTION_ID_EXTENSION_BASE, argc, args, result);
}

void DLL_Call(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) {
    // No native function table is bound yet: no record exists to call.
    RValue_Destroy(result);
    RValue_SetReal(result, 0.0);
}
