// Calls of extension functions by id, and the pre-graphics hook of options.ini.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/LoadSave.h"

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
    return Extension_Call(self, other, functionId - FUNCTION_ID_EXTENSION_BASE, argc, args, result);
}

void Extension_LoadFromFileList(const char* files, const char* entry, const char* argument) {
    if (files == nullptr) files = "";
    if (argument == nullptr) argument = "";
    // Only the bundle is searched: this runs before the window exists, and the save area is written
    // by the game itself and by any local process.
    std::string chosen;
    for (const char* p = files; *p != '\0';) {
        const char* bar = strchr(p, '|');
        const size_t n = bar != nullptr ? size_t(bar - p) : strlen(p);
        std::string piece(p, n);
        p += n + (bar != nullptr ? 1 : 0);
        if (!piece.empty() && LoadSave_BundleFileExists(piece.c_str())) {
            chosen = piece;
            break;
        }
    }
    if (chosen.empty()) {
        g_MainConsole->Output("Failed to initialized extension, tried files: %s.\n", files);
        return;
    }
    char path[kLibraryPathSize];
    void* handle = Library_Load(chosen.c_str(), path);
    if (handle == nullptr) return;
    int32_t callKind = DLL_CALL_PLAIN_0;
    void* function = Library_FindSymbol(handle, entry, &callKind);
    if (function == nullptr) {
        const int32_t kinds[1] = {1};
        DLL_ReportMissingFunction(path, entry, 1, kinds);
        return;
    }
    if (callKind == DLL_CALL_BUILTIN) {
        // A function of the builtin signature gets the text as its one argument value, never a bare
        // text pointer where it expects its result value.
        RValue result;
        RValue_SetUndefined(&result);
        RValue arg;
        QxCreateString(&arg, argument);
        RValueRelease releaseResult{&result};
        RValueRelease releaseArg{&arg};
        typedef void (*Builtin)(RValue&, CInstance*, CInstance*, int, RValue*);
        reinterpret_cast<Builtin>(function)(result, nullptr, nullptr, 1, &arg);
        return;
    }
    reinterpret_cast<void (*)(const char*)>(function)(argument);
}
