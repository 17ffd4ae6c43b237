// The start-up binding of the game's extensions, the runner interface handed to each library's
// initialiser, the game's extension initialisers and finalisers, and the pre-graphics hook of
// options.ini. Binding libraries reaches the file, path and async-event subsystems, so this file sits
// above the extension core that the virtual machine calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/QxRunnerInterface.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/PathList.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/PlatformServices.h"


namespace {

// The integer behind slot 54: never changed.
const int32_t s_zero = 0;

// Extension_LoadAll passes over a package with this internal name in both of its passes, so its
// ids do not size the tables and its files are not bound.
constexpr const char* kReservedPackage = "QuonGames";
// The highest extension function id bound (ids above it are refused).
constexpr int32_t kExtensionMaxId = 1000000;
// The mangled name of a C++ function taking a pointer to a constant QxRunnerInterface and an
// unsigned long. It has to stay in step with the Initialiser type below.
constexpr const char* kInitialiserSymbol = "_Z21QxExtensionInitialisePK17QxRunnerInterfacem";
// Put before an init or final function's name when a script is looked up: "start" is searched for
// as "mvl_Script_start".
constexpr const char* kScriptPrefix = "mvl_Script_";

typedef void (*Initialiser)(const QxRunnerInterface* runner, size_t size);

// ---- Slots over the runtime ----

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up the list it is given, so it works on a copy and leaves args for
    // the real formatting.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length means the format could not be processed, and nothing is printed.
    if (n >= 0) {
        // The extra byte holds the terminator. The pointer's deleter is QxFree because the memory
        // comes from QxAlloc.
        std::unique_ptr<char, void (*)(void*)> text(static_cast<char*>(QxAlloc(uint64_t(n) + 1)), &QxFree);
        vsnprintf(text.get(), size_t(n) + 1, format, args);
        // The finished text goes through "%s", so a percent sign in it is printed and not read as
        // a directive.
        g_MainConsole->Output("%s", text.get());
    }
    va_end(args);
}

// A real is returned directly; other kinds go through the conversion.
double ValueToReal(const RValue* value) {
    return RValue_Kind(value) == VALUE_REAL ? value->val : RValue_ToReal(value);
}

int32_t ValueToHash(const RValue* value) {
    return int32_t(RValue_ToHash32(value));
}

// self crosses the interface as a bare pointer and is cast back without a check, so the library
// must pass a real QxObjectBase or null.
void SetIndexed(RValue* slot, const RValue* value, void* self, int32_t index) {
    RValue_SetIndexed(slot, value, static_cast<QxObjectBase*>(self), index);
}

bool GetIndexed(RValue* result, RValue* value, void* self, int32_t index, bool forWrite, bool grow) {
    return RValue_GetIndexed(result, value, static_cast<QxObjectBase*>(self), index, forWrite, grow);
}

int32_t ValueKind(const RValue* value) {
    return RValue_Kind(value);
}

// Leaves the value undefined after releasing it, so the library can go on using the variable or
// free it again.
void FreeValue(RValue* value) {
    RValue_Destroy(value);
    RValue_SetUndefined(value);
}

// Releases the old content first, so value must already hold an initialised RValue and not raw
// memory.
void SetString(RValue* value, const char* text) {
    RValue_Destroy(value);
    QxCreateString(value, text);
}

void ArrayOfReals(RValue* value, int32_t count, const double* reals) {
    RValue_MakeArrayOfReals(value, count, reals);
}

// Returns -1 for a null name without asking the script table.
int32_t ScriptFind(const char* name) {
    return name != nullptr ? Script_Find(name) : -1;
}

// The interface takes args before result, while Script_Execute takes result before args; the two
// are swapped here.
bool ScriptExecute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args,
                   RValue* result) {
    return Script_Execute(id, self, other, argc, result, args);
}

// Turns the found flag and output id into a single number, with -1 for a name that is not known.
int32_t FunctionFind(const char* name) {
    int32_t id = -1;
    return Code_Function_Find(name, &id) ? id : -1;
}

void SleepMicros(int64_t micros) {
    Timing_Sleep(micros, false);
}

// The mutex lives on the heap and belongs to the library, which has to give it back through
// MutexDestroy.
Mutex* MutexCreate(const char* name) {
    Mutex* mutex = new Mutex();
    Mutex_InitBase(mutex, name);
    return mutex;
}

void MutexDestroy(Mutex* mutex) {
    if (mutex == nullptr) return;
    // The mutex is shut down before its memory goes; a null pointer has already returned.
    Mutex_Destroy(mutex);
    delete mutex;
}

void MutexLockSlot(Mutex* mutex) {
    Mutex_Lock(mutex);
}

bool MapAdd(int32_t map, const char* key, const RValue* value) {
    if (key == nullptr) return false;
    // Held from the lookup to the end of the add, so code that takes the same lock cannot remove
    // the map in between.
    DsMutexLock lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) return false;
    // The key is a temporary string value, released again once the add is done. The early returns
    // above happen before it is created.
    RValue k;
    QxCreateString(&k, key);
    m->Add(&k, value);
    RValue_Destroy(&k);
    return true;
}

// Slot 50 forwards to the locked int64 add.
bool MapAddInt64(int32_t map, const char* key, int64_t value) {
    return DsMap_AddInt64Locked(map, key, value);
}

// A bool value owns no memory, so nothing has to be released after the add. With a null key or an
// unknown map nothing is added.
void MapAddBool(int32_t map, const char* key, bool value) {
    RValue v;
    RValue_SetBool(&v, value);
    MapAdd(map, key, &v);
}

bool MapAddValue(int32_t map, const char* key, const RValue* value) {
    return MapAdd(map, key, value);
}

bool BundlePath(char* out, int32_t size, const char* name) {
    if (name == nullptr) return false;
    // A negative size becomes 0, because converting it straight to size_t would turn -1 into an
    // enormous buffer size.
    LoadSave_BundlePath(out, size_t(size > 0 ? size : 0), name);
    return true;
}

bool SavePath(char* out, int32_t size, const char* name) {
    // LoadSave_SavePath reports success as 0, which becomes true here.
    return LoadSave_SavePath(out, size_t(size > 0 ? size : 0), name) == 0;
}

bool Base64EncodeSlot(const void* data, int32_t length, char* out, int32_t outSize) {
    if (length < 0 || outSize < 4) return false;
    // Room for the encoded text plus one spare group of 4, which leaves space for a terminator.
    // For 5 bytes this is 4 * (7 / 3 + 1) = 12: 8 characters and 4 spare. The sum is done in 64
    // bits so that a length near the int32 maximum does not overflow.
    const int64_t needed = 4 * ((int64_t(length) + 2) / 3 + 1);
    if (int64_t(outSize) < needed) return false;
    return Base64_Encode(data, length, out, outSize);
}

void AllowReadPrefix(const char* path) {
    // A path the list already covers is not added again, so repeated calls do not lengthen it. The
    // true marks the entry as a prefix; AllowReadPath passes false for a single path.
    if (!PathList_MatchPrefix(g_ReadablePaths, path)) PathList_Add(&g_ReadablePaths, path, true);
}
void AllowReadPath(const char* path) {
    if (!PathList_Match(g_ReadablePaths, path)) PathList_Add(&g_ReadablePaths, path, false);
}
void AllowWritePrefix(const char* path) {
    // Works on the writable list, which is separate from the readable one: allowing a write here
    // does not add a read entry.
    if (!PathList_MatchPrefix(g_WritablePaths, path)) PathList_Add(&g_WritablePaths, path, true);
}
void AllowWritePath(const char* path) {
    if (!PathList_Match(g_WritablePaths, path)) PathList_Add(&g_WritablePaths, path, false);
}
bool ReadPrefixAllowed(const char* path) {
    return PathList_MatchPrefix(g_ReadablePaths, path);
}
bool WritePathAllowed(const char* path) {
    return PathList_Match(g_WritablePaths, path);
}
void AddPathEntry(const char* path, bool prefix) {
    // Adds to the readable list without looking for an existing match, so repeated calls can leave
    // repeated entries.
    PathList_Add(&g_ReadablePaths, path, prefix);
}

// Returns null for a null value or one that is not a struct. The StructAdd functions rely on this
// and then do nothing.
QxObjectBase* StructOf(RValue* value) {
    return value != nullptr && RValue_Kind(value) == VALUE_OBJECT ? value->pObj : nullptr;
}

void StructCreate(RValue* value) {
    // The old content is released before the new object takes its place, so value must be
    // initialised on entry.
    RValue_Destroy(value);
    RValue_NewObject(value);
    QxStruct_Init(value);
}
void StructAddBool(RValue* s, const char* name, bool value) {
    if (QxObjectBase* o = StructOf(s)) o->AddBool(name, value, PROPERTY_DEFAULT);
}
void StructAddReal(RValue* s, const char* name, double value) {
    if (QxObjectBase* o = StructOf(s)) o->AddReal(name, value, PROPERTY_DEFAULT);
}
void StructAddInt(RValue* s, const char* name, int32_t value) {
    if (QxObjectBase* o = StructOf(s)) o->AddInt(name, value, PROPERTY_DEFAULT);
}
void StructAddValue(RValue* s, const char* name, const RValue* value) {
    if (QxObjectBase* o = StructOf(s)) o->AddRValue(name, value, PROPERTY_DEFAULT);
}
void StructAddString(RValue* s, const char* name, const char* text) {
    if (QxObjectBase* o = StructOf(s)) o->AddString(name, text, PROPERTY_DEFAULT);
}
void StructAddInt64(RValue* s, const char* name, int64_t value) {
    if (QxObjectBase* o = StructOf(s)) o->AddInt64(name, value, PROPERTY_DEFAULT);
}
// Gives the library what FindVariable returns, a pointer and not a separate RValue, so what it
// writes through that pointer reaches the struct.
RValue* StructMember(RValue* s, const char* name) {
    QxObjectBase* o = StructOf(s);
    return o != nullptr && name != nullptr ? o->FindVariable(name) : nullptr;
}

// On entry *count is the room in names; on return it is the number written, and the result is the
// total number of members. With 5 members and *count at 3, three names are written and 5 is
// returned, so the caller can ask again with more room. Null names give the total alone.
int32_t StructMemberNames(RValue* s, const char** names, int32_t* count) {
    if (count == nullptr) return 0;
    const int32_t wanted = *count;
    QxObjectBase* o = StructOf(s);
    if (o == nullptr || o->m_pVariables == nullptr) {
        *count = 0;
        return 0;
    }
    const VariableMap* map = o->m_pVariables;
    int32_t written = 0;
    // The whole capacity is walked because used entries may lie anywhere in the table.
    for (int32_t i = 0; i < map->Capacity() && written < wanted && names != nullptr; ++i) {
        const VariableMap::Entry& e = map->Entries()[i];
        // An entry whose hash is not positive holds no member and is skipped.
        if (e.hash <= 0) continue;
        names[written++] = Code_Variable_GetName(e.key);
    }
    *count = written;
    return map->Count();
}

RValue* GetStruct(RValue* args, int32_t i) {
    RValue* arg = &args[i];
    if (RValue_Kind(arg) == VALUE_OBJECT) return arg;
    // The message counts arguments from 1, so i = 0 is reported as argument 1.
    QxError("%s argument %d incorrect type (%s) expecting a struct (object)",
            Function_GetName(g_CurrentBuiltin), i + 1, RValue_KindName(arg));
    return nullptr;
}

// The flag is read at the time of the call, so a library sees its current value and not the one
// from when the table was filled.
bool HeaderFlag() {
    return g_ExtensionHeaderFlag;
}

// The -1 lets a caller tell a value that is not an array from an empty array, whose length is 0.
int32_t ArrayLength(const RValue* value) {
    return RValue_Kind(value) == VALUE_ARRAY && value->pArray != nullptr ? Array_GetLength(value->pArray)
                                                                         : -1;
}

// ---- HTTP ----
// A library's callbacks take the request as an opaque pointer and release only their own user data,
// so the request carries a small record of them; the completion and cleanup below forward to them.
struct ExtensionHttpCallbacks {
    // May be null, in which case HttpComplete answers -1.
    QxHttpCompletion completion;
    // May be null; HttpCleanup then just deletes the record.
    QxHttpCleanup cleanup;
    // Belongs to the library. It is passed back to both callbacks and never read or freed here.
    void* userData;
};

// The record is handed to the request as its user data, and HttpCleanup deletes it. Making one
// also marks HTTP as in use, so all three request slots set that flag.
ExtensionHttpCallbacks* HttpCallbacks(QxHttpCompletion completion, QxHttpCleanup cleanup, void* userData) {
    HttpInUse = true;
    return new ExtensionHttpCallbacks{completion, cleanup, userData};
}

int32_t HttpComplete(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map) {
    const auto* callbacks = static_cast<const ExtensionHttpCallbacks*>(userData);
    if (callbacks->completion == nullptr) return -1;
    // The library gets its own user data back, not the record that the request carries.
    return callbacks->completion(request, callbacks->userData, map);
}

void HttpCleanup(HTTP_REQ_CONTEXT* request) {
    auto* callbacks = static_cast<ExtensionHttpCallbacks*>(request->userData);
    if (callbacks == nullptr) return;
    // The library's cleanup runs while the record still exists, because its function pointer and
    // user data are read from there.
    if (callbacks->cleanup != nullptr) callbacks->cleanup(callbacks->userData);
    delete callbacks;
    // Cleared so that a second cleanup of the same request finds null and returns, instead of
    // deleting the record twice.
    request->userData = nullptr;
}

int32_t HttpGetSlot(const char* url, QxHttpCompletion completion, QxHttpCleanup cleanup, void* userData) {
    // The request is given the two forwarding functions, and the library's own callbacks travel
    // inside the record. The other two slots do the same.
    return Http_Get(url, &HttpComplete, &HttpCleanup, HttpCallbacks(completion, cleanup, userData),
                    g_HttpConnectTimeoutMs);
}
int32_t HttpPostSlot(const char* url, const char* body, QxHttpCompletion completion, QxHttpCleanup cleanup,
                     void* userData) {
    return Http_Post(url, body, &HttpComplete, &HttpCleanup, HttpCallbacks(completion, cleanup, userData),
                     g_HttpConnectTimeoutMs);
}
// bodyLength comes last in the slot's parameters, and the shared connect timeout is put in before
// it when forwarding.
int32_t HttpRequestSlot(const char* url, const char* method, const char* headers, const void* body,
                        QxHttpCompletion completion, QxHttpCleanup cleanup, void* userData, int32_t bodyLength) {
    return Http_Request(url, method, headers, body, &HttpComplete, &HttpCleanup,
                        HttpCallbacks(completion, cleanup, userData), g_HttpConnectTimeoutMs, bodyLength);
}

// ---- Sprites loaded over a library's own HTTP request ----
// Slot 38 makes the sprite and the request record; the library passes slot 36 as its completion and
// slot 37 as its cleanup, with that record as their user data.

int32_t SpriteLoadCompletion(void* request, void* userData, int32_t* map) {
    // The user data must be the record made by NewSpriteLoadRequest; the cast does not check it.
    return Sprite_AsyncLoadCompleted(static_cast<HTTP_REQ_CONTEXT*>(request),
                                     static_cast<SpriteAddRequest*>(userData), map);
}
void SpriteLoadCleanup(void* userData) {
    Sprite_DeleteAsyncLoadRequest(static_cast<SpriteAddRequest*>(userData));
}
void* NewSpriteLoadRequest(int32_t* sprite, int32_t frames, bool removeBack, bool smooth, int32_t originX,
                           int32_t originY) {
    // Packs the two options into one flags value. The origin goes before the frame count in the
    // call below, the reverse of the order in which the slot receives them.
    const int32_t flags = (removeBack ? SPRITE_ADD_REMOVE_BACKGROUND : 0) | (smooth ? SPRITE_ADD_SMOOTH : 0);
    return Sprite_NewAsyncLoadRequest(sprite, originX, originY, frames, flags);
}
int32_t BufferTell(IBuffer* buffer) {
    // A null buffer reports position 0, the same as a buffer at its start.
    return buffer != nullptr ? buffer->Position() : 0;
}
void* BufferAddress(IBuffer* buffer) {
    return buffer != nullptr ? buffer->Data() : nullptr;
}
// ---- Binding ----

bool IsReserved(const CExtensionPackage* package) {
    // A package without an internal name counts as an ordinary one.
    return package->m_pInternalName != nullptr && strcmp(package->m_pInternalName, kReservedPackage) == 0;
}

// Native files have an extension that does not begin with "mvl" (those hold script code).
bool IsNativeFile(const char* name) {
    if (name == nullptr) return false;
    // The last dot decides: "sound.so" is native, while "code.mvl" and "code.mvlx" are not. A name
    // without a dot is not native either.
    const char* dot = strrchr(name, '.');
    return dot != nullptr && strncmp(dot + 1, "mvl", 3) != 0;
}

// Loads one library, binds its functions under their ids, then runs the library's initialiser if
// it has one. The per-id tables and g_ExtensionHighestId must already be set up by
// Extension_LoadAll.
void BindFile(CExtensionPackage* package, const CExtensionFile* file) {
    char path[kLibraryPathSize];
    void* handle = Library_Load(file->m_pFileName, path);
    for (int32_t k = 0; k < file->m_functionCount; ++k) {
        CExtensionFunction* function = file->m_ppFunctions[k];
        function->m_pPackage = package;
        const int32_t id = function->m_id;
        // Skips ids outside the per-id tables, including those Extension_LoadAll refused for being
        // above the limit.
        if (id < 0 || id > g_ExtensionHighestId) continue;
        g_ppExtensionFunctionById[id] = function;
        // Reduces the declared types to the two that the native table knows: 1 for a text, 0 for
        // everything else, which is passed as a number.
        int32_t kinds[DLL_MAX_ARGS + 1];
        for (int32_t m = 0; m <= DLL_MAX_ARGS; ++m)
            kinds[m] = ExtensionFunction_GetArgType(function, m) == EXTENSION_KIND_STRING ? 1 : 0;
        const int32_t callKind =
            function->m_kind == EXTENSION_FUNCTION_KIND_0 ? DLL_CALL_PLAIN_0 : DLL_CALL_PLAIN_1;
        // Stays -1 when the library did not load or the function could not be bound. The call
        // style is set to native either way.
        g_pExtensionNativeIndex[id] =
            handle != nullptr
                ? DLL_DefineInLibrary(handle, path, function->m_pExternalName, callKind, function->m_argCount,
                                      kinds, function->m_returnKind == EXTENSION_KIND_STRING)
                : -1;
        g_pExtensionCallStyle[id] = EXTENSION_CALL_NATIVE;
    }
    if (handle == nullptr) return;
    // The null kinds keep this quiet when the library has no initialiser. The record is made only
    // to get the symbol's address; the call below does not go through DLL_Call, which could not
    // pass a table and a size.
    const int32_t index =
        DLL_DefineInLibrary(handle, path, kInitialiserSymbol, DLL_CALL_PLAIN_0, 0, nullptr, false);
    if (index < 0) return;
    // The table lives on the stack, so a library that wants the functions later has to copy it
    // during the call. The size passed along tells it how much there is to copy.
    QxRunnerInterface table;
    Extension_FillRunnerInterface(&table);
    reinterpret_cast<Initialiser>(DLL_GetFunction(index)->m_pFunction)(&table, sizeof table);
}

// The placeholder instance that serves as self and other of an initialiser or finaliser.
struct Placeholder {
    // Owned by this object and deleted with it. Copying is disabled below because two owners would
    // delete the same instance.
    CInstance* instance;
    explicit Placeholder(int32_t objectIndex) : instance(new CInstance(0.0f, 0.0f, 0, objectIndex, false)) {}
    ~Placeholder() { delete instance; }
    Placeholder(const Placeholder&) = delete;
    Placeholder& operator=(const Placeholder&) = delete;
};

// Searches all files of the package, so an init function may be declared in another file than the
// one naming it. It compares m_pName, not the external symbol name, and the first match wins.
const CExtensionFunction* FindInPackage(const CExtensionPackage* package, const char* name) {
    for (int32_t f = 0; f < package->m_fileCount; ++f) {
        const CExtensionFile* file = package->m_ppFiles[f];
        for (int32_t k = 0; k < file->m_functionCount; ++k) {
            const CExtensionFunction* function = file->m_ppFunctions[k];
            if (function->m_pName != nullptr && strcmp(function->m_pName, name) == 0) return function;
        }
    }
    return nullptr;
}

// Runs the init or final function named by each file, in package and file order. A script of that
// name is preferred over a native function. The first failure returns false and leaves the
// remaining files uncalled.
bool CallFileFunctions(bool final) {
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p) {
        const CExtensionPackage* package = g_ppExtensionPackages[p];
        if (package == nullptr) continue;
        for (int32_t f = 0; f < package->m_fileCount; ++f) {
            const CExtensionFile* file = package->m_ppFiles[f];
            const char* name = final ? file->m_pFinalFunction : file->m_pInitFunction;
            if (name == nullptr || name[0] == '\0') continue;
            // Made afresh for each file and destroyed at the end of the round, also when the round
            // ends early.
            Placeholder placeholder(final ? 0 : -1);
            RValue result;
            // The value must be valid before the call, since it is released on each way out of
            // this round, whether or not a function wrote to it.
            RValue_SetUndefined(&result);
            RValueRelease release{&result};
            char scriptName[kLibraryPathSize];
            const int n = snprintf(scriptName, sizeof scriptName, "%s%s", kScriptPrefix, name);
            // A cut-off name is treated as no script, because it might otherwise match a
            // different, shorter one.
            const int32_t script = n > 0 && size_t(n) < sizeof scriptName ? Script_FindIndex(scriptName) : -1;
            if (script >= 0) {
                // Script_FindIndex gives a position in the script table; adding the base turns it
                // into the function id that execution expects.
                if (!Script_ExecuteWithArgs(FUNCTION_ID_SCRIPT_BASE + script, placeholder.instance,
                                            placeholder.instance, 0, &result, nullptr)) {
                    QxError("Unable to run script %s", scriptName);
                    return false;
                }
                continue;
            }
            const CExtensionFunction* function = FindInPackage(package, name);
            if (function == nullptr) {
                char message[kErrorMessageSize];
                snprintf(message, sizeof message,
                         final ? "Could not locate finalization function %s"
                               : "Could not locate initialization function %s",
                         name);
                QxError_NoArgs(message);
                return false;
            }
            const int32_t id = function->m_id;
            // A function that is not bound as native, or whose id lies outside the tables, is
            // passed over without an error, and the loop goes on.
            if (id >= 0 && id <= g_ExtensionHighestId && g_pExtensionCallStyle[id] == EXTENSION_CALL_NATIVE)
                DLL_Call(placeholder.instance, placeholder.instance, g_pExtensionNativeIndex[id], 0, nullptr,
                         &result);
        }
    }
    return true;
}

} // namespace

// Fills the whole table, with most slots pointing straight at runtime functions and the rest at
// the small adapters above.
void Extension_FillRunnerInterface(QxRunnerInterface* t) {
    // Clears the table first, so an entry not assigned below is null and not stack garbage.
    memset(t, 0, sizeof *t);
    t->ConsoleOutput = &Runner_ConsoleOutput;
    t->ConsolePrint = &ConsolePrint;
    t->ShowMessage = &ShowMessage;
    t->Error = &QxError;
    t->Alloc = &QxAlloc;
    t->Realloc = &QxRealloc;
    t->Free = &QxFree;
    t->StrDup = &QxStrDup;
    t->GetBool = &QxGetBool;
    t->GetFloat = &QxGetFloat;
    t->GetReal = &QxGetReal;
    t->GetInt32 = &QxGetInt32;
    t->GetUint32 = &QxGetUint32;
    t->GetInt64 = &QxGetInt64;
    t->GetPtr = &QxGetPtr;
    t->GetPtrOrInt = &QxGetPtrOrInt;
    t->GetString = &QxGetString;
    t->ToBool = &RValue_ToBool;
    t->ToReal = &ValueToReal;
    t->ToPointer = &RValue_ToPointer;
    t->ToInt64 = &RValue_ToInt64;
    t->ToInt32 = &RValue_ToInt32;
    t->ToHash = &ValueToHash;
    t->SetIndexed = &SetIndexed;
    t->GetIndexed = &GetIndexed;
    t->Copy = &RValue_Assign;
    t->Kind = &ValueKind;
    t->FreeValue = &FreeValue;
    t->SetString = &SetString;
    t->ArrayOfReals = &ArrayOfReals;
    t->ScriptFind = &ScriptFind;
    t->ScriptExecute = &ScriptExecute;
    t->FunctionFind = &FunctionFind;
    t->HttpGet = &HttpGetSlot;
    t->HttpPost = &HttpPostSlot;
    t->HttpRequest = &HttpRequestSlot;
    t->SpriteLoadCompletion = &SpriteLoadCompletion;
    t->SpriteLoadCleanup = &SpriteLoadCleanup;
    t->NewSpriteLoadRequest = &NewSpriteLoadRequest;
    t->NowMicros = &Timing_NowMicros;
    t->SleepMicros = &SleepMicros;
    t->MutexCreate = &MutexCreate;
    t->MutexDestroy = &MutexDestroy;
    t->MutexLock = &MutexLockSlot;
    t->MutexUnlock = &Mutex_Unlock;
    t->CreateAsyncEventWithDSMap = &CreateAsyncEventWithDSMap;
    t->CreateAsyncEventWithDSMapAndBuffer = &CreateAsyncEventWithDSMapAndBuffer;
    t->DsMapCreate = &DsMap_CreateFromPairs;
    t->DsMapAddReal = &DsMap_AddRealLocked;
    t->DsMapAddString = &DsMap_AddStringLocked;
    t->DsMapAddInt64 = &MapAddInt64;
    t->BufferGetContent = &Buffer_GetContent;
    t->BufferWriteContent = &Buffer_WriteContent;
    t->BufferCreate = &Buffer_Create;
    // This entry and the next are addresses of data, not functions. Through AsyncRequestId the
    // library sees the variable's current value.
    t->Zero = &s_zero;
    t->AsyncRequestId = &g_AsyncRequestId;
    t->DsListCreate = &DsList_CreateIndex;
    t->DsMapAddList = &DsMap_AddListIndex;
    t->DsListAddMap = &DsList_AddMapIndex;
    t->DsMapClear = &DsMap_ClearIndex;
    t->DsListClear = &DsList_ClearIndex;
    t->BundleFileExists = &LoadSave_BundleFileExists;
    t->BundlePath = &BundlePath;
    t->SaveFileExists = &LoadSave_SaveFileExists;
    t->SavePath = &SavePath;
    t->Base64Encode = &Base64EncodeSlot;
    t->DsListAddInt64 = &DsList_AddInt64;
    t->AllowReadPrefix = &AllowReadPrefix;
    t->AllowReadPath = &AllowReadPath;
    t->AllowWritePrefix = &AllowWritePrefix;
    t->AllowWritePath = &AllowWritePath;
    t->KindName = &RValue_KindName;
    t->DsMapAddBool = &MapAddBool;
    t->DsMapAddValue = &MapAddValue;
    t->DsMapDestroy = &DsMap_Destroy;
    t->StructCreate = &StructCreate;
    t->StructAddBool = &StructAddBool;
    t->StructAddReal = &StructAddReal;
    t->StructAddInt = &StructAddInt;
    t->StructAddValue = &StructAddValue;
    t->StructAddString = &StructAddString;
    t->ReadPrefixAllowed = &ReadPrefixAllowed;
    t->WritePathAllowed = &WritePathAllowed;
    t->AddPathEntry = &AddPathEntry;
    t->IsDirectory = &Path_IsDirectory;
    t->BufferGet = &Buffer_Get;
    t->BufferTell = &BufferTell;
    t->BufferAddress = &BufferAddress;
    t->SaveDirectory = &Platform_GetSaveDirectory;
    // Shares its function with StructAddInt, so a change to that function affects both slots.
    t->StructAddInt2 = &StructAddInt;
    t->StructAddInt64 = &StructAddInt64;
    t->StructMember = &StructMember;
    t->StructMemberNames = &StructMemberNames;
    t->GetStruct = &GetStruct;
    t->ExtensionGetOption = &Extension_GetOption;
    t->ExtensionGetOptionString = &Extension_GetOptionString;
    t->ExtensionGetOptionReal = &Extension_GetOptionReal;
    t->HeaderFlag = &HeaderFlag;
    t->ArrayLength = &ArrayLength;
    t->ExtensionGetVersion = &Extension_GetVersionString;
}

// Works in two passes: the first finds the highest accepted id, the second binds the native files
// into tables of that size. The tables have to exist before the first BindFile writes to them.
int32_t Extension_LoadAll() {
    // Starts at 0, so the tables have at least one entry even without extensions.
    int32_t highest = 0;
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p) {
        const CExtensionPackage* package = g_ppExtensionPackages[p];
        if (package == nullptr || IsReserved(package)) continue;
        for (int32_t f = 0; f < package->m_fileCount; ++f) {
            const CExtensionFile* file = package->m_ppFiles[f];
            for (int32_t k = 0; k < file->m_functionCount; ++k) {
                const CExtensionFunction* function = file->m_ppFunctions[k];
                // The id sizes the per-id tables: one from the game data beyond the limit is refused
                // rather than allowed to ask for gigabytes.
                if (function->m_id > kExtensionMaxId) {
                    g_MainConsole->Output("ERROR :: Extension function %s has id %d (limit %d)\n",
                                          function->m_pName != nullptr ? function->m_pName : "",
                                          function->m_id, kExtensionMaxId);
                } else if (function->m_id > highest) {
                    // With ids 3, 7 and 2000000, the last one is reported and highest ends at 7,
                    // which gives tables of 8 entries.
                    highest = function->m_id;
                }
            }
        }
    }
    // Releases the tables of an earlier run, so that loading again does not leak them.
    QX_FREE(g_ppExtensionFunctionById);
    QX_FREE(g_pExtensionNativeIndex);
    QX_FREE(g_pExtensionCallStyle);
    const uint64_t n = uint64_t(highest) + 1;
    // Zeroed memory, so an id with no function reads as null. The other two tables need values
    // other than zero and are filled in the loop.
    g_ppExtensionFunctionById = static_cast<CExtensionFunction**>(QX_CALLOC(n * sizeof(void*)));
    g_pExtensionNativeIndex = static_cast<int32_t*>(QX_MALLOC(n * sizeof(int32_t)));
    g_pExtensionCallStyle = static_cast<int32_t*>(QX_MALLOC(n * sizeof(int32_t)));
    for (uint64_t i = 0; i < n; ++i) {
        g_pExtensionNativeIndex[i] = -1;
        g_pExtensionCallStyle[i] = EXTENSION_CALL_NONE;
    }
    // Set before binding, because BindFile checks each id against it.
    g_ExtensionHighestId = highest;
    for (int32_t p = 0; p < g_ExtensionPackageCount; ++p) {
        CExtensionPackage* package = g_ppExtensionPackages[p];
        if (package == nullptr || IsReserved(package)) continue;
        for (int32_t f = 0; f < package->m_fileCount; ++f) {
            const CExtensionFile* file = package->m_ppFiles[f];
            if (IsNativeFile(file->m_pFileName)) BindFile(package, file);
        }
    }
    // The number of packages in the list, including skipped ones; it does not tell how many
    // libraries were bound.
    return g_ExtensionPackageCount;
}

bool Extension_CallInitFunctions() {
    return CallFileFunctions(false);
}

bool Extension_CallFinalFunctions() {
    return CallFileFunctions(true);
}

// Takes a list of file names separated by "|", loads the first one found in the bundle and calls
// its entry function with argument. Failures are reported on the console or by returning, not to
// the caller.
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
        // Steps over the bar only if there was one, since the last piece ends at the terminator.
        // "a.so||b.so" gives "a.so", an empty piece that is ignored, and "b.so".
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
    // Set beforehand because Library_FindSymbol changes it only for the builtin form.
    int32_t callKind = DLL_CALL_PLAIN_0;
    void* function = Library_FindSymbol(handle, entry, &callKind);
    if (function == nullptr) {
        // The single 1 stands for the one text argument, so the report shows the types as [1].
        const int32_t kinds[1] = {1};
        DLL_ReportMissingFunction(path, entry, 1, kinds);
        return;
    }
    if (callKind == DLL_CALL_BUILTIN) {
        // A function of the builtin signature gets the text as its one argument value, never a bare
        // text pointer where it expects its result value.
        RValue result;
        // Starts out undefined so that the release at the end has a valid value, even if the
        // function writes no result.
        RValue_SetUndefined(&result);
        RValue arg;
        QxCreateString(&arg, argument);
        RValueRelease releaseResult{&result};
        RValueRelease releaseArg{&arg};
        typedef void (*Builtin)(RValue&, CInstance*, CInstance*, int, RValue*);
        reinterpret_cast<Builtin>(function)(result, nullptr, nullptr, 1, &arg);
        return;
    }
    // A plain function gets the text pointer itself, never null because a missing argument became
    // "" above. The library is left open afterwards.
    reinterpret_cast<void (*)(const char*)>(function)(argument);
}
