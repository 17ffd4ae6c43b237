#include "Files/Function/Function_Misc.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_DebugCallstack.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Alarm.h"
#include "Files/Function/Function_Collector.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_GameSpeed.h"
#include "Files/Function/Function_Misc_Gif.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformBuiltins.h"
#include "uilayer/FlexPanel_Functions.h"

namespace {

// Script kinds of arguments and results.
constexpr int32_t kKindString = 1;
// A native function with more arguments than this takes numbers only.
constexpr int32_t kMaxStringCallArgs = 4;
// Library name, function name, call type, result kind and argument count come before the kinds.
constexpr int32_t kDefineFixedArgs = 5;

} // namespace

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc < kDefineFixedArgs) {
        QxError_NoArgs("Wrong number of arguments to external_define()");
        return;
    }
    const char* library = QxGetString(args, 0);
    const char* function = QxGetString(args, 1);
    const int32_t callKind = QxGetInt32(args, 2);
    const int32_t resultKind = QxGetInt32(args, 3);
    const int32_t n = QxGetInt32(args, 4);
    if (n < 0 || int64_t(n) + kDefineFixedArgs != argc) {
        QxError_NoArgs("Wrong number of arguments to external_define()");
        return;
    }
    if (n > DLL_MAX_ARGS) {
        QxError_NoArgs("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t kinds[DLL_MAX_ARGS + 1] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t kind = QxGetInt32(args, kDefineFixedArgs + i);
        if (n > kMaxStringCallArgs && kind != 0) {
            QxError_NoArgs("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        kinds[i] = kind == kKindString ? 1 : 0;
    }
    const int32_t id = DLL_Define(library, function, callKind, n, kinds, resultKind == kKindString);
    RValue_SetReal(&result, double(id));
    // The native layer has printed why.
    if (id == -1) QxError_NoArgs("Error defining an external function.");
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t id = argc > 0 ? QxGetInt32(args, 0) : -1;
    if (id < 0) {
        RValue_Free(&result);
        RValue_SetReal(&result, -1.0);
        return;
    }
    DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DLL_Free(QxGetString(args, 0));
}

void Function_Misc_Register() {
    // The families' order is part of the builtin indices: it never changes.
    FlexPanel_Functions_Register();
    Function_Event_Register();
    // A build for a store that forbids native libraries (-steam, or the header's flag) has no external
    // functions: every later builtin of the family then sits three places earlier.
    if (!g_bSteam) {
        Function_Add("external_define", F_ExternalDefine, -1, true);
        Function_Add("external_call", F_ExternalCall, -1, true);
        Function_Add("external_free", F_ExternalFree, 1, true);
    }
    Function_Add("window_handle", F_WindowHandle, 0, true);
    Function_Add("window_device", F_WindowDevice, 0, true);
    Function_Debug_Register();
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0, true);
    Function_Gif_Register();
    Function_Alarm_Register();
    Function_Variable_Register();
    Function_Collector_Register();
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0, true);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1, true);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0, true);
    Function_Date_Register();
    Function_GameSpeed_Register();
    Function_Extension_Register();
}
