// The scripts chunk's loader, the preparation that binds scripts to their code, and the execution entry.
#include "Files/Script/Script_Main.h"

#include <cstdio>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Platform/MemoryManager.h"

namespace {

// Only the first g_globalCodeCount entries are set, which is fewer than were allocated when a unit
// ends the game early.
CCode** g_globalCodes = nullptr;
int32_t g_globalCodeCount = 0;

// A runner with the game's scripts compiled in binds scripts to the compiled functions.
bool CompiledScripts() {
    return Code_HasCompiledFunctions();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loading and preparation

void Script_Init() {
    if (g_ppScripts != nullptr)
        g_MainConsole->Output("Script_Init called with Script_Main_number %d\n", g_ScriptCount);
    Script_DeleteAll();
}

// Works in two passes over the same list: the first only checks, the second builds the scripts, so
// a bad record leaves the earlier table as it was. The chunk starts with a count word, followed by
// one offset word per script, and each offset leads to a record of two words.
bool SCPT_Load(const uint8_t* chunk, uint32_t size) {
    const GameDataReader r = GameData_Reader();
    // The null and containment tests come before the subtraction, since chunk - r.base means
    // something only for a pointer inside the image.
    if (chunk == nullptr || !GameData_Contains(chunk) || !r.Contains(uint64_t(chunk - r.base), size)) {
        GameData_SetError("Error on load\nSCPT chunk lies outside the game data\n");
        return false;
    }
    const uint64_t data = uint64_t(chunk - r.base);
    uint32_t n = 0;
    if (r.Words(data, 1) == nullptr || !r.List(data, size, &n)) {
        GameData_SetError("Error on load\nscript list lies outside its chunk\n");
        return false;
    }
    const bool compiled = CompiledScripts();
    const bool bytecode = GameData_HasCode();
    // Every record is checked before the table changes.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        // The 4 skips the count word: entry 3 is read at data + 4 + 12, which is data + 16.
        r.U32(data + 4 + 4 * uint64_t(i), &offset);
        // A zero offset is an empty slot. It keeps its place as a null entry, so the scripts after
        // it keep their indices and therefore their ids.
        if (offset == 0) continue;
        const uint32_t* record = r.Words(offset, 2);
        const char* name = record != nullptr ? r.String(record[0]) : nullptr;
        if (name == nullptr) {
            GameData_SetError("Error on load\nscript %u at %u lies outside the game data\n", i, offset);
            return false;
        }
        // The top bit is not part of the index: 0x80000005 gives 5. With it masked off the value
        // cannot be negative, so the tests below need only an upper bound.
        const int32_t code = int32_t(record[1] & 0x7FFFFFFF);
        if (compiled) {
            if (code >= Code_CompiledFunctionCount()) {
                GameData_SetError(
                    "Error on load\nscript %s names compiled function %d, which does not exist\n", name,
                    code);
                return false;
            }
        } else if (bytecode) {
            if (code >= GameData_CodeCount()) {
                GameData_SetError("Error on load\nscript %s names code %d, which does not exist\n", name,
                                  code);
                return false;
            }
        } else if (r.String(record[1]) == nullptr) {
            // With neither compiled functions nor bytecode, the record's second word is the offset
            // of the script's text.
            GameData_SetError("Error on load\nthe text of script %s lies outside the game data\n", name);
            return false;
        }
    }

    std::vector<CScript*> scripts(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        r.U32(data + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        const uint32_t* record = r.Words(offset, 2);
        // Nothing is tested again here, because the first pass has already accepted this name and
        // second word.
        CScript* script = new CScript(r.String(record[0]));
        if (compiled || bytecode)
            script->m_codeIndex = int32_t(record[1]);
        else
            script->m_pText = QxStrDup(r.String(record[1]));
        scripts[i] = script;
    }
    // Destroying the vector frees only its pointer array, so the CScript objects live on after
    // this function.
    Script_ReplaceAll(scripts.data(), int32_t(n));
    return true;
}

// Binding comes first and the global code last, as that code may call any script. On a binding
// failure the scripts before the failing one stay bound and no global code runs.
bool Script_Prepare() {
    // The shared prototype of function objects, a collector root from now on.
    ScriptMethod_GetPrototype();

    const bool compiled = CompiledScripts();
    const bool bytecode = GameData_HasCode();
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_ppScripts[i];
        if (script == nullptr) continue;
        const int32_t index = script->m_codeIndex & 0x7FFFFFFF;
        const CompiledFunctionRecord* function = compiled ? Code_GetCompiledFunction(index) : nullptr;
        if (function != nullptr) {
            // A runner with compiled scripts never falls back to bytecode: when the lookup gives
            // null, the !compiled test below sends the script to the error branch.
            script->m_pCompiledFunction = function;
        } else if (!compiled && bytecode && index < GameData_CodeCount()) {
            // A script that already has its CCode keeps it, so preparing the same table twice does
            // not leak or replace units.
            if (script->m_pCode == nullptr) script->m_pCode = new CCode(script->m_codeIndex, 0);
        } else {
            char reason[128];
            if (compiled)
                snprintf(reason, sizeof reason, "no compiled function %d", index);
            else if (bytecode)
                snprintf(reason, sizeof reason, "no code %d", index);
            else
                snprintf(reason, sizeof reason, "the game carries no code");
            QxError("COMPILATION ERROR in Script: %s\n%s", script->m_pName != nullptr ? script->m_pName : "",
                    reason);
            return false;
        }
    }

    // Lookups made before the scripts had their code must not answer from the cache.
    Script_ForgetLookups();

    // A debugger link started to wait for its debugger holds here, before any game code runs, so that
    // breakpoints can be set in the global initialisation too.
    if (g_DebuggerCalls.waitAtStart != nullptr) g_DebuggerCalls.waitAtStart();

    // A game prepared again (a later load in this process) drops the codes of the earlier one.
    for (int32_t i = 0; i < g_globalCodeCount; ++i) delete g_globalCodes[i];
    QX_FREE(g_globalCodes);
    const int32_t count = GameData_GlobalScriptCount();
    // Asks for at least one slot, so a game without global scripts still gets a real block rather
    // than a zero-size request.
    g_globalCodes = static_cast<CCode**>(QX_CALLOC(uint64_t(count > 0 ? count : 1) * sizeof(CCode*)));
    g_globalCodeCount = 0;
    auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    // The pending room is tested before each unit, the first included, so a game end requested by
    // one unit stops those after it from being created.
    for (int32_t i = 0; i < count && PendingRoom != ROOM_PENDING_GAME_END; ++i) {
        CCode* code = new CCode(GameData_GetGlobalScript(i), 0);
        // Recorded before it runs, so the unit can be looked up while its code executes and is
        // still deleted later if that code throws.
        g_globalCodes[g_globalCodeCount++] = code;
        RValue result;
        // Gives the releaser below a valid value to work on even when the unit stores no result.
        RValue_SetUndefined(&result);
        RValueRelease release{&result};
        Code_Execute(global, global, code, &result, 0);
    }
    return true;
}

void Script_Free() {
    // Printed first, while both counts still describe what is about to be deleted.
    g_MainConsole->Output("Script_Free called with %d and global %d\n", g_ScriptCount, g_globalCodeCount);
    Script_DeleteAll();
    // Cached methods point at the scripts just deleted.
    ScriptMethod_ReleaseCache();
    for (int32_t i = 0; i < g_globalCodeCount; ++i) delete g_globalCodes[i];
    QX_FREE(g_globalCodes);
    // Pointer and count are cleared together, so a second call or a later Script_Prepare does not
    // delete the same units again.
    g_globalCodes = nullptr;
    g_globalCodeCount = 0;
}

void Script_Shutdown() {
    Script_Free();
}

int32_t Script_GlobalCodeCount() {
    return g_globalCodeCount;
}

CCode* Script_GetGlobalCode(int32_t index) {
    // The unsigned casts let one comparison reject both ends: -1 becomes 4294967295, which is
    // never below the count.
    return uint32_t(index) < uint32_t(g_globalCodeCount) ? g_globalCodes[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Execution

bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    RValue* args) {
    // A null args forces the count to zero, so the loops below never index through it.
    if (argc < 0 || args == nullptr) argc = 0;
    // The current argument base and count for the length of one execution, restored however it ends.
    VMArgumentsScope current(args, argc);
    // Ids split at the base: 100005 is script 5, while 5 is entry 5 of the builtin table.
    if (id >= SCRIPT_ID_BASE) {
        CScript* script = Script_Get(id - SCRIPT_ID_BASE);
        if (script == nullptr) return false;
        if (CCode* code = script->m_pCode) {
            if (code->m_pCompiled != nullptr) return true;
            // A script without bytecode to run still counts as found: the call gives true and
            // leaves result as it was.
            if (code->m_pVM == nullptr || code->m_pVM->m_size == 0) return true;
            // The arguments are the script's: released when it returns and when it throws alike.
            struct ReleaseArgs {
                RValue* args;
                int32_t argc;
                ~ReleaseArgs() {
                    for (int32_t i = 0; i < argc; ++i) {
                        RValue_Destroy(&args[i]);
                        // The caller keeps the array itself and finds undefined values in it, not
                        // released ones.
                        RValue_SetUndefined(&args[i]);
                    }
                }
            } release{args, argc};
            Code_Execute(self, other, code, result, self != nullptr ? 1 : 0);
            return true;
        }
        if (script->m_pCompiledFunction != nullptr && script->m_pCompiledFunction->m_pFunction != nullptr) {
            RValue* local[16];
            // Up to 16 arguments use the stack array; 17 or more take a heap block of one pointer
            // each.
            RValue** pointers =
                argc <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(argc) * sizeof(RValue*)));
            struct Free {
                RValue** pointers;
                RValue** local;
                ~Free() {
                    // Only a heap block differs from local, so the stack array is never freed.
                    // Being a destructor, this also runs when the compiled function throws.
                    if (pointers != local) QX_FREE(pointers);
                }
            } free{pointers, local};
            // Compiled functions take an array of pointers, so each one refers to the caller's own
            // value and no argument is copied.
            for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
            script->m_pCompiledFunction->m_pFunction(self, other, *result, argc, pointers);
        }
        // Also reached when the script is bound to nothing, which still counts as found.
        return true;
    }
    // Ids between the end of the builtin table and the script base name nothing and end here.
    if (id < 0 || id >= g_BuiltinFunctionTable.m_count) return false;
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctionTable.m_entries[id];
    BuiltinArgs padded(entry->m_argCount, argc, args);
    CurrentBuiltinScope builtin(entry);
    StackTraceLink link(entry->m_name, -1);
    // The builtin receives the caller's own argc beside the padded values, so it can still tell
    // how many arguments were really passed.
    entry->m_function(*result, self, other, argc, padded.Get());
    return true;
}

bool Script_ExecuteWithArgs(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                            const ScriptArgs* record) {
    // A null record becomes null args, which Script_Execute treats as no arguments. Otherwise argc
    // decides how many values are used, not m_count, so it must not exceed what the record holds.
    return Script_Execute(id, self, other, argc, result, record != nullptr ? record->m_pValues : nullptr);
}
