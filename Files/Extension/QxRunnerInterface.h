// QxRunnerInterface: the table of runner functions handed to a native extension library.
//
// A library that exports
//     void QxExtensionInitialise(const QxRunnerInterface* runner, size_t size);
// (a C++ function, found under its mangled name) is called once when the game's extensions are bound,
// with this table and its size in bytes (800: 100 pointer-sized slots). The table is valid only during
// that call: copy it, never keep the pointer. A library built against a shorter table checks size.
//
// Slots 54 and 55 are data pointers; every other slot is a function. Values are the runner's 16-byte
// script values (RValue); "args" is the argument array of a builtin-signature call
//     void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
//
// Errors: slot 3 (and any accessor meeting a wrong argument) raises a script error that unwinds as a
// C++ exception through the library's own frames to the script's try block. Build libraries with
// unwind tables (the x86-64 default; keep -fasynchronous-unwind-tables, and never build with
// -fno-exceptions C++ code that calls the runner) and hold resources in destructors.
//
// Threads: call the table from the main thread (inside functions the runner calls), except slots
// 41-44 (mutexes), 45-46 (async events) and 47-50, 72-74 (ds_map helpers), which may be used from the
// library's own threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;
struct Mutex;
class IBuffer;

// Callbacks of the asynchronous HTTP slots: completion fills the event's map from the finished
// request; cleanup releases the user data.
typedef int32_t (*QxHttpCompletion)(void* request, void* userData, int32_t* map);
typedef void (*QxHttpCleanup)(void* userData);

struct QxRunnerInterface {
    // Console, messages and errors.
    void (*ConsoleOutput)(const char* format, ...); // 0: at most 1,024 bytes
    void (*ConsolePrint)(const char* format, ...);  // 1: any length
    void (*ShowMessage)(const char* text);          // 2
    void (*Error)(const char* format, ...);         // 3: raises a script error
    // Memory of the runner's memory manager.
    void* (*Alloc)(uint64_t size);                // 4
    void* (*Realloc)(void* block, uint64_t size); // 5
    void (*Free)(void* block);                    // 6
    char* (*StrDup)(const char* text);            // 7: free with slot 6
    // Argument accessors: argument i of args.
    bool (*GetBool)(const RValue* args, int32_t i);          // 8
    float (*GetFloat)(const RValue* args, int32_t i);        // 9
    double (*GetReal)(const RValue* args, int32_t i);        // 10
    int32_t (*GetInt32)(const RValue* args, int32_t i);      // 11
    uint32_t (*GetUint32)(const RValue* args, int32_t i);    // 12
    int64_t (*GetInt64)(const RValue* args, int32_t i);      // 13
    void* (*GetPtr)(const RValue* args, int32_t i);          // 14
    intptr_t (*GetPtrOrInt)(const RValue* args, int32_t i);  // 15
    const char* (*GetString)(const RValue* args, int32_t i); // 16
    // Conversions of one value.
    bool (*ToBool)(const RValue* value);                                              // 17
    double (*ToReal)(const RValue* value);                                            // 18
    intptr_t (*ToPointer)(const RValue* value);                                       // 19
    int64_t (*ToInt64)(const RValue* value);                                          // 20
    int32_t (*ToInt32)(const RValue* value);                                          // 21
    int32_t (*ToHash)(const RValue* value);                                           // 22
    void (*SetIndexed)(RValue* slot, const RValue* value, void* self, int32_t index); // 23
    bool (*GetIndexed)(RValue* result, RValue* value, void* self, int32_t index, bool forWrite,
                       bool grow);                                           // 24
    void (*Copy)(RValue* destination, const RValue* source);                 // 25
    int32_t (*Kind)(const RValue* value);                                    // 26
    void (*FreeValue)(RValue* value);                                        // 27: leaves it undefined
    void (*SetString)(RValue* value, const char* text);                      // 28
    void (*ArrayOfReals)(RValue* value, int32_t count, const double* reals); // 29
    // Scripts and functions.
    int32_t (*ScriptFind)(const char* name); // 30: -1 when none
    bool (*ScriptExecute)(int32_t script, CInstance* self, CInstance* other, int32_t argc, RValue* args,
                          RValue* result);     // 31
    int32_t (*FunctionFind)(const char* name); // 32: -1 when none
    // HTTP; each gives the request id.
    int32_t (*HttpGet)(const char* url, QxHttpCompletion completion, QxHttpCleanup cleanup,
                       void* userData); // 33
    int32_t (*HttpPost)(const char* url, const char* body, QxHttpCompletion completion, QxHttpCleanup cleanup,
                        void* userData); // 34
    int32_t (*HttpRequest)(const char* url, const char* method, const char* headers, const void* body,
                           QxHttpCompletion completion, QxHttpCleanup cleanup, void* userData,
                           int32_t bodyLength); // 35: bodyLength -1: text length
    QxHttpCompletion SpriteLoadCompletion;      // 36
    QxHttpCleanup SpriteLoadCleanup;            // 37
    void* (*NewSpriteLoadRequest)(int32_t* sprite, int32_t frames, bool removeBack, bool smooth,
                                  int32_t originX, int32_t originY); // 38
    // Time.
    int64_t (*NowMicros)();              // 39
    void (*SleepMicros)(int64_t micros); // 40
    // Recursive mutexes for the library's threads.
    Mutex* (*MutexCreate)(const char* name); // 41
    void (*MutexDestroy)(Mutex* mutex);      // 42
    void (*MutexLock)(Mutex* mutex);         // 43
    void (*MutexUnlock)(Mutex* mutex);       // 44
    // Asynchronous events and ds_map.
    // 45 and 46 give the request id.
    int32_t (*CreateAsyncEventWithDSMap)(int32_t map, int32_t subtype);                          // 45
    int32_t (*CreateAsyncEventWithDSMapAndBuffer)(int32_t map, int32_t buffer, int32_t subtype); // 46
    int32_t (*DsMapCreate)(int32_t pairs, ...); // 47: (key, double, text or null) triples
    bool (*DsMapAddReal)(int32_t map, const char* key, double value);       // 48
    bool (*DsMapAddString)(int32_t map, const char* key, const char* text); // 49
    bool (*DsMapAddInt64)(int32_t map, const char* key, int64_t value);     // 50
    // Buffers.
    bool (*BufferGetContent)(int32_t buffer, void** block, int32_t* size); // 51: block freed with slot 6
    int32_t (*BufferWriteContent)(int32_t buffer, int32_t offset, const void* data, int32_t size, bool grow,
                                  bool wrap);                               // 52
    int32_t (*BufferCreate)(int32_t size, int32_t type, int32_t alignment); // 53
    // Data.
    const int32_t* Zero;     // 54: a 32-bit zero
    int32_t* AsyncRequestId; // 55: the next request id
    // ds_list and nesting.
    int32_t (*DsListCreate)();                                        // 56
    void (*DsMapAddList)(int32_t map, const char* key, int32_t list); // 57
    void (*DsListAddMap)(int32_t list, int32_t map);                  // 58
    void (*DsMapClear)(int32_t map);                                  // 59
    void (*DsListClear)(int32_t list);                                // 60
    // Files.
    bool (*BundleFileExists)(const char* name);                                         // 61
    bool (*BundlePath)(char* out, int32_t size, const char* name);                      // 62
    bool (*SaveFileExists)(const char* name);                                           // 63
    bool (*SavePath)(char* out, int32_t size, const char* name);                        // 64
    bool (*Base64Encode)(const void* data, int32_t length, char* out, int32_t outSize); // 65
    void (*DsListAddInt64)(int32_t list, int64_t value);                                // 66
    void (*AllowReadPrefix)(const char* path);                                          // 67
    void (*AllowReadPath)(const char* path);                                            // 68
    void (*AllowWritePrefix)(const char* path);                                         // 69
    void (*AllowWritePath)(const char* path);                                           // 70
    const char* (*KindName)(const RValue* value);                                       // 71
    void (*DsMapAddBool)(int32_t map, const char* key, bool value);                     // 72
    bool (*DsMapAddValue)(int32_t map, const char* key, const RValue* value);           // 73
    void (*DsMapDestroy)(int32_t map);                                                  // 74
    // Structs.
    void (*StructCreate)(RValue* value);                                         // 75
    void (*StructAddBool)(RValue* s, const char* name, bool value);              // 76
    void (*StructAddReal)(RValue* s, const char* name, double value);            // 77
    void (*StructAddInt)(RValue* s, const char* name, int32_t value);            // 78
    void (*StructAddValue)(RValue* s, const char* name, const RValue* value);    // 79
    void (*StructAddString)(RValue* s, const char* name, const char* text);      // 80
    bool (*ReadPrefixAllowed)(const char* path);                                 // 81
    bool (*WritePathAllowed)(const char* path);                                  // 82
    void (*AddPathEntry)(const char* path, bool prefix);                         // 83
    bool (*IsDirectory)(const char* path);                                       // 84
    IBuffer* (*BufferGet)(int32_t buffer);                                       // 85
    int32_t (*BufferTell)(IBuffer* buffer);                                      // 86
    void* (*BufferAddress)(IBuffer* buffer);                                     // 87
    const char* (*SaveDirectory)();                                              // 88
    void (*StructAddInt2)(RValue* s, const char* name, int32_t value);           // 89: as slot 78
    void (*StructAddInt64)(RValue* s, const char* name, int64_t value);          // 90
    RValue* (*StructMember)(RValue* s, const char* name);                        // 91: null when none
    int32_t (*StructMemberNames)(RValue* s, const char** names, int32_t* count); // 92
    RValue* (*GetStruct)(RValue* args, int32_t i);                               // 93: raises unless a struct
    // Extension options.
    void (*ExtensionGetOption)(RValue* out, const char* extension, const char* option); // 94
    const char* (*ExtensionGetOptionString)(const char* extension, const char* option); // 95
    double (*ExtensionGetOptionReal)(const char* extension, const char* option);        // 96
    bool (*HeaderFlag)();                                                               // 97
    int32_t (*ArrayLength)(const RValue* value);               // 98: -1 when not an array
    const char* (*ExtensionGetVersion)(const char* extension); // 99
};

static_assert(sizeof(void*) != 8 || sizeof(QxRunnerInterface) == 800, "100 pointer-sized slots");
