// The builtin function table: every builtin is entered once at start-up, and its index is its
// identity for the rest of the run (bytecode and compiled code call builtins by index).
//
// Function identifiers share one number space: 0 to 99,999 a builtin index, 100,000 + i script i,
// 500,000 + i extension function i, negative none.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"

class CInstance;

// A builtin is a BuiltinFunction (Files/Value/Array.h): result (set to undefined by the caller), self,
// other, argument count, arguments.

struct BuiltinFunctionEntry {
    const char* m_name; // not owned: registration passes literals
    BuiltinFunction m_function;
    int32_t m_argCount; // -1: any number
};

// Entries are only appended, so an index never changes; the array moves only while it grows, which
// happens during registration, before any code runs.
struct BuiltinFunctionTable {
    BuiltinFunctionEntry* m_entries;
    int32_t m_count;
    int32_t m_capacity;
};
extern BuiltinFunctionTable g_BuiltinFunctionTable;

constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000;

// The builtin now running, null when none; argument errors name the builtin through it.
extern const BuiltinFunctionEntry* g_CurrentBuiltin;

// Sets g_CurrentBuiltin for the length of one builtin call and restores the previous value however
// the call ends (a script error unwinds through it).
class CurrentBuiltinScope {
public:
    explicit CurrentBuiltinScope(const BuiltinFunctionEntry* entry) : m_saved(g_CurrentBuiltin) {
        g_CurrentBuiltin = entry;
    }
    ~CurrentBuiltinScope() { g_CurrentBuiltin = m_saved; }
    CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
    CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;

private:
    const BuiltinFunctionEntry* m_saved;
};

// The argument block a builtin-style routine with a fixed count (a builtin entry's m_argCount) is
// entered with. Such routines read args[0 .. count - 1] without looking at argc, and games call them
// with fewer values than registered (the registered counts are not always what a routine reads), so a
// short call is neither refused nor left to read past its values: it gets a block of its own holding
// the caller's values, lent bit for bit, then undefined ones up to the count.
//
// The argc the routine is given stays the caller's. Routines that count their arguments then answer a
// short call exactly as before (their own error naming the argument, or their default), and the others
// read undefined where nothing was passed; either way no read below the count leaves the block.
//
// When the call ends, or an error unwinds through it, the lent values go back to the caller (the
// routine may have changed them) and whatever the padding holds is released. A count of -1 (any
// number) or one the call meets costs one compare and leaves the caller's block in place.
class BuiltinArgs {
public:
    // args may be null when argc is 0.
    BuiltinArgs(int32_t count, int32_t argc, RValue* args)
        : m_values(args), m_caller(args), m_argc(argc), m_count(count) {
        if (__builtin_expect(argc < count, 0)) Pad();
    }
    ~BuiltinArgs() {
        if (m_values != m_caller) Restore();
    }
    BuiltinArgs(const BuiltinArgs&) = delete;
    BuiltinArgs& operator=(const BuiltinArgs&) = delete;
    RValue* Get() const { return m_values; }

private:
    void Pad() __attribute__((noinline, cold));
    void Restore();

    static constexpr int32_t kLocal = 8;
    RValue* m_values;
    RValue* m_caller;
    int32_t m_argc;
    int32_t m_count;
    RValue m_local[kLocal];
};

// Runs body(values) over a block of at least count values: the caller's own when the call passed that
// many (the usual case, which then costs one compare and no frame of its own), else a BuiltinArgs
// block padded with undefined values. For the hottest builtins, whose bodies are a few instructions.
template <int32_t Count, class Body>
[[gnu::noinline, gnu::cold]] void WithPaddedArgs(int32_t argc, RValue* args, Body body) {
    const BuiltinArgs padded(Count, argc, args);
    body(static_cast<const RValue*>(padded.Get()));
}
template <int32_t Count, class Body>
[[gnu::always_inline]] inline void WithArgs(int32_t argc, RValue* args, Body body) {
    if (__builtin_expect(argc >= Count, 1))
        body(static_cast<const RValue*>(args));
    else
        WithPaddedArgs<Count>(argc, args, body);
}

// Appends an entry. The flag is accepted and has no effect.
void Function_Add(const char* name, BuiltinFunction function, int32_t argCount, bool flag);
// The index of the first builtin registered under exactly that name; -1 when none or for null. The
// second form is for a caller that already holds the name's `HashCString`.
int32_t Function_FindBuiltin(const char* name);
int32_t Function_FindBuiltin(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Function_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Replaces the function of the first entry with that name; nothing when there is none.
void Function_Replace(const char* name, BuiltinFunction function);
// For 0 <= index < count writes the entry's fields and returns true; otherwise leaves the outputs
// untouched and returns false.
bool Function_Get(int32_t index, const char** name, BuiltinFunction* function, int32_t* argCount);
// What the function registry and the calls of the virtual machine reach in the extension functions
// above them (Files/Extension). The runner installs it at start-up (ExtensionCalls_InstallRuntime,
// Files/Run/Run_Hooks.h); a null entry answers as a game without extension functions: no name is
// one, no id has an argument count (-100), the highest id is -1 and nothing is called.
struct ExtensionFunctionCalls {
    // The id (0-based) of the first extension function with that name, -1 when none.
    int32_t (*findFunctionId)(const char* name);
    // The argument count of extension function id, -100 when no package has it.
    int32_t (*argCount)(int32_t id);
    // The highest extension function id, -1 while there is none.
    int32_t (*highestId)();
    // Calls extension function id (0-based) and returns true; false, calling nothing and leaving
    // result as it is, when id names no native function.
    bool (*call)(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
};
extern ExtensionFunctionCalls g_ExtensionFunctionCalls;

// Extension range: the extension table's count (-100 when unknown); script range: -1; a builtin:
// its argument count; anything else: -100.
int32_t Function_GetArgCount(int32_t id);
// Maps a name to a function identifier: a script of that name first, then an extension function,
// then the first builtin. False with *id = -1 when nothing has the name (also for null or "").
bool Code_Function_Find(const char* name, int32_t* id);
// The entry's name, "Unknown Function" for null.
const char* Function_GetName(const BuiltinFunctionEntry* entry);
// Frees the entry array (not the names) and empties the table.
void Function_FreeAll();
// Set once the runner's builtin families are in the table; Function_FreeAll clears it, so a table
// emptied for a relaunch is filled again, while another load into the same table adds nothing twice.
extern bool g_BuiltinFamiliesRegistered;
