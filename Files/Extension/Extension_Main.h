// Extensions: the packages of the game data's extension chunk and the queries builtins and the
// function registry make on them; the native function table that binds extension functions (and
// external_define's functions) to native libraries, and the calls through it; the start-up binding
// step that hands each library the runner interface, and the game's extension initialisers and
// finalisers.
//
// Everything here runs on the main thread; the tables have no lock. Script errors raised by a native
// function (through the runner interface) unwind as C++ exceptions through the library's frames.
#pragma once

#include <cstddef>
#include <cstdint>

class CExtensionFunction;
class CExtensionPackage;
class CInstance;
struct RValue;

// ---- Packages and their queries ----

// The package table: one entry per entry of the extension chunk, in chunk order; entries whose
// chunk offset is 0 stay null. Written by EXTN_Load, read by every query.
extern int32_t g_ExtensionPackageCount;
extern CExtensionPackage** g_ppExtensionPackages;

// The per-id tables (ids 0..g_ExtensionHighestId), made by Extension_LoadAll: the function record of
// each id, its native-table index (-1 unbound) and its call style (-1 no function, 0 a native record).
// g_ExtensionHighestId is -1 until Extension_LoadAll made them.
extern int32_t g_ExtensionHighestId;
extern CExtensionFunction** g_ppExtensionFunctionById;
extern int32_t* g_pExtensionNativeIndex;
extern int32_t* g_pExtensionCallStyle;
constexpr int32_t EXTENSION_CALL_NONE = -1;
constexpr int32_t EXTENSION_CALL_NATIVE = 0;
// The call style of a record with the builtin signature; a call by id runs only native records.
constexpr int32_t EXTENSION_CALL_BUILTIN = 2;

// Reads the extension chunk (chunk: its data, size bytes, inside the loaded game data image, whose
// offsets it follows). Packages, files, functions and options are kept in chunk order; any offset
// outside the image is absent, and a list whose count does not fit the chunk's bytes is empty. The
// previous packages are freed first. False (with GameData_SetError) when the chunk's own package list
// does not fit; nothing is then loaded.
bool EXTN_Load(const uint8_t* chunk, uint32_t size);
// Deletes every package and the per-id tables (in-process restart, and tests).
void Extension_Free();

// Index of the first package whose name equals the text, -1 when none.
int32_t Extension_Find(const char* name);
// For a package index outside the table these make out undefined; out is released first.
void Extension_GetVersion(int32_t package, RValue* out);
void Extension_GetOptionCount(int32_t package, RValue* out);
// The option's decoded value: a string, a real read in single precision, or a bool (true only for
// "True"); undefined for an unknown package, name or kind.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* out);
// A new struct with a member per option, in option order.
void Extension_GetOptions(int32_t package, RValue* out);
// A new array of the option names.
void Extension_GetOptionNames(int32_t package, RValue* out);
// Id of the first extension function with that name (packages, files, functions in order), -1 when
// none. The function registry adds 500,000.
int32_t Extension_FindFunctionId(const char* name);
// Argument count of the extension function with that id; -100 when no package has it.
int32_t Extension_GetFunctionArgCount(int32_t id);
// Name of the first function with that id and a non-empty name, null when none.
const char* Extension_GetFunctionName(int32_t id);
// Call style of the id; EXTENSION_CALL_NONE outside 0..highest id.
int32_t Extension_GetCallStyle(int32_t id);
// The highest extension function id, -1 while no per-id table exists.
int32_t Extension_GetHighestId();
// The call style and native-table index of id; false outside 0..highest id.
bool Extension_GetFunctionCallInfo(int32_t id, int32_t* kind, int32_t* nativeIndex);

// Option helpers for builtins and the runner interface: by package name.
void Extension_GetOption(RValue* out, const char* extension, const char* option);
// The option as a text (a copy in the nursery for non-strings: "" when absent) and as a real (0 when
// absent or not a number).
const char* Extension_GetOptionString(const char* extension, const char* option);
double Extension_GetOptionReal(const char* extension, const char* option);
// The package's version text, "" when there is no such package.
const char* Extension_GetVersionString(const char* extension);

// ---- What the extension core needs of the subsystems above it ----

// Installed at start-up (ExtensionCalls_InstallRuntime, Files/Run/Run_Hooks.h). A null entry means the
// runner has no such part, and the core leaves out what needs it.
struct ExtensionCalls {
    // Queues an asynchronous event carrying a ds_map: handed to a library's RegisterCallbacks
    // function. Null: no RegisterCallbacks function is called.
    int32_t (*createAsyncEventWithDSMap)(int32_t map, int32_t subtype); // the request id
};
extern ExtensionCalls g_ExtensionCalls;

// ---- Native libraries and the native function table ----

// Call kinds of native records: 0 and 1 plain C functions taking reals and texts; 2 a function with
// the builtin signature.
constexpr int32_t DLL_CALL_PLAIN_0 = 0;
constexpr int32_t DLL_CALL_PLAIN_1 = 1;
constexpr int32_t DLL_CALL_BUILTIN = 2;
constexpr int32_t DLL_MAX_ARGS = 16;
// Path buffers of library resolution, and the buffer of formatted symbol names.
constexpr size_t kLibraryPathSize = 1024;
constexpr size_t kSymbolNameSize = 512;

// One bound native function. Deleting a record frees its two texts; the library stays open.
struct DLL_RFunction {
    ~DLL_RFunction();

    char* m_pLibraryPath;  // resolved path of the library name as given
    void* m_pHandle;       // null once DLL_Free closed the library
    char* m_pFunctionName; // the symbol name as given
    void* m_pFunction;
    int32_t m_callKind;
    int32_t m_argCount;
    int32_t m_argKinds[DLL_MAX_ARGS]; // 0 real, anything else text
    int32_t m_resultKind;             // 0 real, 1 text
};

// dlopen with lazy binding; on failure the dlerror text is kept as the last error. Null on failure.
void* Library_Open(const char* path);
void Library_Close(void* handle);
// The last open-failure text ("" when none).
const char* Library_LastError();
// Resolves a library name from the game data: the game directory, then the program directory; a
// name found in neither resolves to its game-directory path. Names holding "/" or ".." are refused.
// False (out empty, the last error set) for a refused name or a path that does not fit.
bool Library_ResolvePath(const char* name, char* out, size_t size);
// The symbol, else the builtin-signature symbol of that name (setting *callKind to 2); null when
// neither exists or the mangled name does not fit.
void* Library_FindSymbol(void* handle, const char* name, int32_t* callKind);
// Opens the library by its name, else by the name patterns built from it; path (kLibraryPathSize
// bytes) receives the resolution of the name as given. A library already open in the table is
// shared. On failure prints "dlopen(%s) failed with error: \"%s\"\n" and gives null.
void* Library_Load(const char* name, char* path);

// Binds a function; the record index or -1. kinds: argCount entries, non-zero for a text.
int32_t DLL_Define(const char* library, const char* function, int32_t callKind, int32_t argCount,
                   const int32_t* kinds, bool resultIsText);
int32_t DLL_DefineInLibrary(void* handle, const char* path, const char* function, int32_t callKind,
                            int32_t argCount, const int32_t* kinds, bool resultIsText);
// The record at index; null when the index is negative or not below the table's capacity.
DLL_RFunction* DLL_GetFunction(int32_t index);
// Records in use.
int32_t DLL_GetFunctionCount();
// Calls record index with the arguments. result is released and becomes real 0 first, and stays so
// when nothing is called (bad index, a freed library, a wrong argument count, -ext for plain calls).
void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
// Closes the library of that name once and disables every record of it.
void DLL_Free(const char* library);
// Prints "Could not find function \"%s\" in \"%s\" with argument types [%s].\n".
void DLL_ReportMissingFunction(const char* path, const char* function, int32_t count, const int32_t* kinds);
// Empties the native function table (in-process restart, and tests); libraries stay open.
void DLL_FreeTable();

// Calls extension function id (0-based) of call style 0 through DLL_Call and returns true; any other
// style, a negative id or one above the highest calls nothing and returns false.
bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result);
// Extension_Call for a function identifier (500,000 + id).
bool Extension_CallById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                        RValue* result);

// Set by the game data's header pass when its flags word has bit 0x10000; the runner interface hands it
// to libraries (slot 97).
extern bool g_ExtensionHeaderFlag;

