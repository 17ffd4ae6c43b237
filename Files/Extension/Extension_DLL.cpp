// Native libraries and the native function table: finding and opening a library, binding one of its
// functions into a record, and calling a record with script values.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformPaths.h"
#include "Platform/cArray.h"

namespace {

// Binds functions of shared libraries into numbered records and calls those records with script
// values. Defining a function loads its library, looks up the symbol and stores a record, whose
// index callers keep and later pass to DLL_Call. Records are keyed by resolved path and function
// name, and those of one library share its handle, so OpenHandleOf can reuse an open library by
// searching the table. Freeing a library clears the handle in its records but leaves them in
// place, so the indices already given out keep their meaning.
cOwningArrayDelete<DLL_RFunction*> s_functions;
// Number of records in use. The table itself may be longer, because DLL_DefineInLibrary grows it
// by five at a time.
int32_t s_functionCount = 0;
// Holds the text of the latest failure. dlerror forgets its message once it has been read, so
// Library_Open saves it here for later reports.
std::string s_lastError;

// Name patterns tried after the name as given; %s receives the name without its last extension.
constexpr const char* kLibraryPatterns[] = {
    "%s.so",
    "lib%s.so",
    "%s_linux.so",
    "lib%s_linux.so",
    "%s_arm.so",
    "lib%s_arm.so",
    "lib%s_linux_arm.so",
    "%s_armeabi-v7a.so",
    "lib%s_armeabi-v7a.so",
    "lib%s_linux_armeabi-v7a.so",
    "%s_arm64.so",
    "lib%s_arm64.so",
    "lib%s_linux_arm64.so",
    "%s_arm64-v8a.so",
    "lib%s_arm64-v8a.so",
    "lib%s_linux_arm64-v8a.so",
};

// The builtin signature's symbol: (RValue&, CInstance*, CInstance*, int, RValue*).
constexpr const char* kBuiltinSymbolFormat = "_Z%zu%sR6RValueP9CInstanceS2_iPS_";

// kBuiltinSymbolFormat encodes exactly this parameter list, so the two have to change together.
// The return type is not part of such a mangled name.
typedef void (*BuiltinSignature)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The most values a call instruction passes (its count is 16 bits).
constexpr int32_t kBuiltinSignatureMaxArgs = 0xFFFF;

// Calls pad a builtin-signature function's values up to its count: no call passes more than
// kBuiltinSignatureMaxArgs, and a larger count is no function's.
bool BuiltinCountTooLarge(const char* function, int32_t argCount) {
    if (argCount <= kBuiltinSignatureMaxArgs) return false;
    g_MainConsole->Output("ERROR :: Extension function %s has too many parameters (limit %d) - has %d\n",
                          function, kBuiltinSignatureMaxArgs, argCount);
    return true;
}

// stat follows symbolic links, so a link to a regular file passes, while a directory or a missing
// path does not.
bool IsRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Formats into out; false when the text does not fit (out is then emptied).
template <class... A> bool Format(char* out, size_t size, const char* format, A... args) {
    const int n = snprintf(out, size, format, args...);
    // snprintf returns the length the full text needs without its terminator, so n equal to size
    // is already a truncation: 8 characters in an 8-byte buffer fail.
    if (n < 0 || size_t(n) >= size) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    return true;
}

void* OpenHandleOf(const char* path) {
    // Records whose library was freed hold a null handle and are skipped, so a closed handle is
    // not handed out again.
    for (int32_t i = 0; i < s_functionCount; ++i) {
        const DLL_RFunction* f = s_functions.Get(i);
        if (f != nullptr && f->m_pHandle != nullptr && strcmp(f->m_pLibraryPath, path) == 0)
            return f->m_pHandle;
    }
    return nullptr;
}

// The shared handle of path, else a fresh open of it.
void* OpenResolved(const char* path) {
    void* handle = OpenHandleOf(path);
    return handle != nullptr ? handle : Library_Open(path);
}

// Prints s_lastError, so it has to run before another failing open or resolve replaces that text.
void PrintOpenFailure(const char* path) {
    g_MainConsole->Output("dlopen(%s) failed with error: \"%s\"\n", path, s_lastError.c_str());
}

// Casts the address to a function type built from the argument types passed in. Nothing checks
// that the library's function really has that signature; the declared kinds have to be right.
template <class R, class... A> R Invoke(void* function, A... args) {
    return reinterpret_cast<R (*)(A...)>(function)(args...);
}

// A plain call of up to 4 arguments, each a double or a text by its declared kind.
template <class R, int I, int N, class... A>
R CallMixed(const DLL_RFunction* f, const double* reals, const char* const* texts, A... args) {
    // Each step appends one argument and moves to I + 1, so the types in A record the choices made
    // so far. With N = 2 and kinds {0, 1}, the call ends as R(double, const char*). Number and
    // pointer arguments need their own function types because calling conventions may pass them in
    // different registers.
    if constexpr (I == N) {
        return Invoke<R, A...>(f->m_pFunction, args...);
    } else {
        if (f->m_argKinds[I] == 0) return CallMixed<R, I + 1, N>(f, reals, texts, args..., reals[I]);
        return CallMixed<R, I + 1, N>(f, reals, texts, args..., texts[I]);
    }
}

// Expands to reals[0], reals[1] and so on up to the sequence's length, each deduced as a double.
template <class R, size_t... I> R CallReals(void* function, const double* reals, std::index_sequence<I...>) {
    return Invoke<R>(function, reals[I]...);
}

template <class R, size_t N> R CallRealsN(void* function, const double* reals) {
    return CallReals<R>(function, reals, std::make_index_sequence<N>());
}

template <class R> R CallPlain(const DLL_RFunction* f, const double* reals, const char* const* texts) {
    // Turns the run-time count into a compile-time one. Up to 4 arguments may mix numbers and
    // texts, which costs 16 instantiated calls for N = 4. From 5 upwards the texts are ignored,
    // which relies on DLL_DefineInLibrary refusing new plain functions that declare texts there.
    switch (f->m_argCount) {
    case 0:
        return CallMixed<R, 0, 0>(f, reals, texts);
    case 1:
        return CallMixed<R, 0, 1>(f, reals, texts);
    case 2:
        return CallMixed<R, 0, 2>(f, reals, texts);
    case 3:
        return CallMixed<R, 0, 3>(f, reals, texts);
    case 4:
        return CallMixed<R, 0, 4>(f, reals, texts);
    case 5:
        return CallRealsN<R, 5>(f->m_pFunction, reals);
    case 6:
        return CallRealsN<R, 6>(f->m_pFunction, reals);
    case 7:
        return CallRealsN<R, 7>(f->m_pFunction, reals);
    case 8:
        return CallRealsN<R, 8>(f->m_pFunction, reals);
    case 9:
        return CallRealsN<R, 9>(f->m_pFunction, reals);
    case 10:
        return CallRealsN<R, 10>(f->m_pFunction, reals);
    case 11:
        return CallRealsN<R, 11>(f->m_pFunction, reals);
    case 12:
        return CallRealsN<R, 12>(f->m_pFunction, reals);
    case 13:
        return CallRealsN<R, 13>(f->m_pFunction, reals);
    case 14:
        return CallRealsN<R, 14>(f->m_pFunction, reals);
    case 15:
        return CallRealsN<R, 15>(f->m_pFunction, reals);
    // DLL_Call has already refused counts below 0 or above DLL_MAX_ARGS, so what arrives here is
    // the 16-argument case.
    default:
        return CallRealsN<R, 16>(f->m_pFunction, reals);
    }
}

typedef void (*RegisterCallbacksFn)(void*, void*, void*, void*);

} // namespace

ExtensionCalls g_ExtensionCalls = {};

// Frees the two strings that DLL_DefineInLibrary duplicated. The handle is left alone because
// other records of the same library may share it.
DLL_RFunction::~DLL_RFunction() {
    QxFree(m_pLibraryPath);
    QxFree(m_pFunctionName);
}

void* Library_Open(const char* path) {
    // With RTLD_LAZY, function references inside the library are resolved on first use, so an
    // unresolved one need not fail the open.
    void* handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr) {
        const char* error = dlerror();
        s_lastError = error != nullptr ? error : "";
    }
    return handle;
}

void Library_Close(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

// The pointer refers to s_lastError's own buffer and stays good until the next failure changes
// that string.
const char* Library_LastError() {
    return s_lastError.c_str();
}

// Looks in the game directory first, then in the program directory. A true result means a path was
// built, not that the file exists, so callers that care test it with IsRegularFile.
bool Library_ResolvePath(const char* name, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    // Confines a library to the two directories: a name with a slash or ".." is refused before it
    // is joined to either one.
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
        s_lastError = "library names may not be empty or hold \"/\" or \"..\"";
        return false;
    }
    const char* gameDir = Platform_GetGameDirectory();
    const char* programDir = Platform_GetProgramDirectory();
    for (const char* dir : {gameDir, programDir}) {
        if (dir == nullptr || dir[0] == '\0') continue;
        // The parts are joined without a separator, so a directory has to end in "/", as the "./"
        // fallback below does.
        if (!Format(out, size, "%s%s", dir, name)) {
            s_lastError = "library path too long";
            return false;
        }
        if (IsRegularFile(out)) return true;
    }
    // Found nowhere: the game directory's path, which opens nothing but names the library.
    const char* dir = gameDir != nullptr && gameDir[0] != '\0'         ? gameDir
                      : programDir != nullptr && programDir[0] != '\0' ? programDir
                                                                       : "./";
    if (!Format(out, size, "%s%s", dir, name)) {
        s_lastError = "library path too long";
        return false;
    }
    return true;
}

// Tries the plain name first, then the mangled builtin form: "foo" becomes
// "_Z3fooR6RValueP9CInstanceS2_iPS_". callKind is written just when the mangled form is found, so
// the caller must set it to the plain kind beforehand.
void* Library_FindSymbol(void* handle, const char* name, int32_t* callKind) {
    if (handle == nullptr || name == nullptr) return nullptr;
    void* symbol = dlsym(handle, name);
    if (symbol != nullptr) return symbol;
    char mangled[kSymbolNameSize];
    if (!Format(mangled, sizeof mangled, kBuiltinSymbolFormat, strlen(name), name)) return nullptr;
    symbol = dlsym(handle, mangled);
    if (symbol != nullptr) *callKind = DLL_CALL_BUILTIN;
    return symbol;
}

// Expects path to have room for kLibraryPathSize characters. It receives the path resolved from
// name itself, even if one of the patterns supplied the library. Records are therefore keyed by
// the requested name, which DLL_Free resolves in the same way.
void* Library_Load(const char* name, char* path) {
    if (!Library_ResolvePath(name, path, kLibraryPathSize)) {
        PrintOpenFailure(name != nullptr ? name : "");
        return nullptr;
    }
    void* handle = OpenResolved(path);
    if (handle != nullptr) return handle;
    // A name without a dot gets no variants. For "audio.dll" the base is "audio", and the first
    // tries are "audio.so" and "libaudio.so".
    const char* dot = strrchr(name, '.');
    if (dot != nullptr) {
        const std::string base(name, size_t(dot - name));
        for (const char* pattern : kLibraryPatterns) {
            char variant[kLibraryPathSize];
            char resolved[kLibraryPathSize];
            if (!Format(variant, sizeof variant, pattern, base.c_str())) continue;
            if (!Library_ResolvePath(variant, resolved, sizeof resolved)) continue;
            // Library_ResolvePath also succeeds for files that do not exist, so this check keeps
            // absent variants from reaching dlopen and replacing the error saved from the first
            // attempt.
            if (!IsRegularFile(resolved)) continue;
            handle = OpenResolved(resolved);
            if (handle != nullptr) return handle;
        }
    }
    PrintOpenFailure(path);
    return nullptr;
}

void DLL_ReportMissingFunction(const char* path, const char* function, int32_t count, const int32_t* kinds) {
    char list[kSymbolNameSize];
    list[0] = '\0';
    size_t used = 0;
    for (int32_t i = 0; i < count && kinds != nullptr; ++i) {
        const int n = snprintf(list + used, sizeof list - used, i == 0 ? "%d" : ", %d", kinds[i]);
        // When the next number does not fit, the list is cut back to the last complete entry, so
        // no half-written number is printed.
        if (n < 0 || size_t(n) >= sizeof list - used) {
            list[used] = '\0';
            break;
        }
        used += size_t(n);
    }
    g_MainConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n",
                          function != nullptr ? function : "", path != nullptr ? path : "", list);
}

// Returns the record's index, or -1 on failure. A path and function already in the table reuse
// their record, and its argument count, kinds and result kind are overwritten with the new ones.
int32_t DLL_DefineInLibrary(void* handle, const char* path, const char* function, int32_t callKind,
                            int32_t argCount, const int32_t* kinds, bool resultIsText) {
    if (handle == nullptr || path == nullptr || function == nullptr) return -1;
    int32_t index = -1;
    for (int32_t i = 0; i < s_functionCount; ++i) {
        const DLL_RFunction* f = s_functions.Get(i);
        if (f != nullptr && strcmp(f->m_pLibraryPath, path) == 0 &&
            strcmp(f->m_pFunctionName, function) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (s_functionCount >= s_functions.Length()) s_functions.SetLength(s_functionCount + 5);
        // Looked up before the limits are checked, because finding the builtin form changes
        // callKind and with it the limit that applies.
        void* symbol = Library_FindSymbol(handle, function, &callKind);
        if (callKind == DLL_CALL_BUILTIN && BuiltinCountTooLarge(function, argCount)) return -1;
        if (callKind != DLL_CALL_BUILTIN) {
            if (argCount > DLL_MAX_ARGS) {
                g_MainConsole->Output(
                    "ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", function,
                    argCount);
                return -1;
            }
            // CallPlain passes five or more arguments as doubles alone, so a text among them
            // cannot be called.
            if (argCount > 4 && kinds != nullptr) {
                for (int32_t i = 0; i < argCount; ++i) {
                    if (kinds[i] != 0) {
                        g_MainConsole->Output("ERROR :: Extension function %s has more than 4 parameters and "
                                              "they are not all numbers\n",
                                              function);
                        return -1;
                    }
                }
            }
        }
        if (symbol == nullptr) {
            // Passing null kinds makes a missing symbol a silent -1, which suits callers probing
            // for an optional function.
            if (kinds != nullptr) DLL_ReportMissingFunction(path, function, argCount, kinds);
            return -1;
        }
        DLL_RFunction* record = new DLL_RFunction{};
        record->m_pLibraryPath = QxStrDup(path);
        record->m_pFunctionName = QxStrDup(function);
        record->m_pHandle = handle;
        record->m_callKind = callKind;
        record->m_pFunction = symbol;
        index = s_functionCount++;
        s_functions.Set(index, record);
    }
    DLL_RFunction* record = s_functions.Get(index);
    // A reused record skipped the checks above, and its stored call kind may be builtin although
    // the caller asked for a plain one.
    if (record->m_callKind == DLL_CALL_BUILTIN && BuiltinCountTooLarge(function, argCount)) return -1;
    record->m_argCount = argCount;
    // A builtin function may declare more than DLL_MAX_ARGS values, so the copy also stops at the
    // end of m_argKinds.
    for (int32_t i = 0; i < argCount && i < DLL_MAX_ARGS; ++i)
        record->m_argKinds[i] = kinds != nullptr ? kinds[i] : 0;
    record->m_resultKind = resultIsText ? 1 : 0;
    // A function whose name contains this text is called at once, while it is being defined, and
    // receives the async-event and map functions. Nothing is called while
    // createAsyncEventWithDSMap is still null.
    if (strstr(function, "RegisterCallbacks") != nullptr &&
        g_ExtensionCalls.createAsyncEventWithDSMap != nullptr) {
        reinterpret_cast<RegisterCallbacksFn>(record->m_pFunction)(
            reinterpret_cast<void*>(g_ExtensionCalls.createAsyncEventWithDSMap),
            reinterpret_cast<void*>(&DsMap_CreateFromPairs), reinterpret_cast<void*>(&DsMap_AddReal),
            reinterpret_cast<void*>(&DsMap_AddString));
    }
    return index;
}

int32_t DLL_Define(const char* library, const char* function, int32_t callKind, int32_t argCount,
                   const int32_t* kinds, bool resultIsText) {
    char path[kLibraryPathSize];
    void* handle = Library_Load(library, path);
    if (handle == nullptr) return -1;
    return DLL_DefineInLibrary(handle, path, function, callKind, argCount, kinds, resultIsText);
}

DLL_RFunction* DLL_GetFunction(int32_t index) {
    return s_functions.Get(index);
}

int32_t DLL_GetFunctionCount() {
    return s_functionCount;
}

void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result) {
    // The result becomes 0 before anything else, so each early return below leaves a usable value.
    RValue_Destroy(result);
    RValue_SetReal(result, 0.0);
    const DLL_RFunction* f = s_functions.Get(index);
    if (f == nullptr || f->m_pHandle == nullptr) return;
    if (f->m_callKind == DLL_CALL_BUILTIN) {
        // Such a function may read the values its declared count promises without counting them, as
        // builtins do: a call passing fewer lends them padded with undefined ones (it keeps its argc).
        BuiltinArgs padded(f->m_argCount, argc, args);
        reinterpret_cast<BuiltinSignature>(f->m_pFunction)(*result, self, other, argc, padded.Get());
        return;
    }
    // A plain function needs exactly its declared number of values; a mismatch returns 0 without
    // calling it.
    if (argc != f->m_argCount || argc < 0 || argc > DLL_MAX_ARGS) return;
    double reals[DLL_MAX_ARGS] = {};
    const char* texts[DLL_MAX_ARGS] = {};
    for (int32_t i = 0; i < argc; ++i) {
        const RValue* a = &args[i];
        // Values are sorted by the kind they hold, while CallMixed picks by the declared kind. A
        // string given to a number parameter therefore arrives as 0.0, and a number given to a
        // text parameter as a null pointer.
        switch (a->kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            reals[i] = QxGetReal(args, i);
            break;
        case VALUE_STRING:
            texts[i] = RValue_StringText(a);
            break;
        default:
            break;
        }
        // A pointer value travels in the text slot, so a parameter declared as text receives the
        // raw address.
        if (a->kind == VALUE_PTR) texts[i] = static_cast<const char*>(a->ptr);
    }
    if (g_bExtensionCallsOff) return;
    if (f->m_resultKind == 1) {
        const char* text = CallPlain<const char*>(f, reals, texts);
        // A null text from the library becomes an empty string.
        QxCreateString(result, text != nullptr ? text : "");
    } else {
        RValue_SetReal(result, CallPlain<double>(f, reals, texts));
    }
}

void DLL_Free(const char* library) {
    char path[kLibraryPathSize];
    if (!Library_ResolvePath(library, path, sizeof path)) return;
    bool closed = false;
    for (int32_t i = 0; i < s_functionCount; ++i) {
        DLL_RFunction* f = s_functions.Get(i);
        if (f == nullptr || f->m_pHandle == nullptr || strcmp(f->m_pLibraryPath, path) != 0) continue;
        // Records of one path share a handle, so it is closed at the first match and merely
        // cleared in the rest: three records give one close. DLL_Call then answers 0 for them.
        if (!closed) Library_Close(f->m_pHandle);
        closed = true;
        f->m_pHandle = nullptr;
    }
}

void DLL_FreeTable() {
    // The count is reset along with the table, since the loops over the records use it as their
    // bound.
    s_functions.Destroy();
    s_functionCount = 0;
}
