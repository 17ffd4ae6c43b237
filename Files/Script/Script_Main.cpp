// The script table, its chunk loader, preparation, lookups and the execution entry.
#include "Files/Script/Script_Main.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

CScript** g_ppScripts = nullptr;
int32_t g_ScriptCount = 0;

namespace {

constexpr const char* kScriptPrefix = "mvl_Script_";
constexpr size_t kScriptPrefixLength = 11;

char** g_names = nullptr; // owned name copies, parallel to g_ppScripts
int32_t g_capacity = 0;
CCode** g_globalCodes = nullptr;
int32_t g_globalCodeCount = 0;

// Lookup caches, misses included (a null script). Emptied whenever the table changes.
IdHashMap<CScript*>* g_byCodeIndex = nullptr;
PtrHashMap<void, CScript*>* g_byFunction = nullptr;

int32_t ScriptCount() {
    return g_ScriptCount;
}
const char* LiveNameAt(int32_t index) {
    return g_ppScripts[index] != nullptr ? g_names[index] : nullptr;
}
// A script named with the prefix answers to its name without it as well.
const char* UnprefixedNameAt(int32_t index) {
    const char* name = LiveNameAt(index);
    return name != nullptr && strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0
               ? name + kScriptPrefixLength
               : nullptr;
}
// Later scripts shadow earlier ones of the same name.
AssetNameIndex& NameIndex() {
    static AssetNameIndex* index =
        new AssetNameIndex(ScriptCount, LiveNameAt, AssetNameIndex::kLastWins, UnprefixedNameAt);
    return *index;
}

void ForgetCaches() {
    // The calls' sites resolved script ids through the table as it was.
    VM_ForgetCallSites();
    NameIndex().Invalidate();
    delete g_byCodeIndex;
    g_byCodeIndex = nullptr;
    delete g_byFunction;
    g_byFunction = nullptr;
}

// Grows both arrays to hold count entries; new entries are null.
void Reserve(int32_t count) {
    if (count <= g_capacity) return;
    g_ppScripts = static_cast<CScript**>(QX_REALLOC(g_ppScripts, uint64_t(count) * sizeof(CScript*)));
    g_names = static_cast<char**>(QX_REALLOC(g_names, uint64_t(count) * sizeof(char*)));
    for (int32_t i = g_capacity; i < count; ++i) {
        g_ppScripts[i] = nullptr;
        g_names[i] = nullptr;
    }
    g_capacity = count;
}

void DeleteEntries() {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        delete g_ppScripts[i];
        QxFree(g_names[i]);
    }
    QX_FREE(g_ppScripts);
    QX_FREE(g_names);
    g_ppScripts = nullptr;
    g_names = nullptr;
    g_ScriptCount = 0;
    g_capacity = 0;
    ForgetCaches();
    NameIndex().Release();
}

int32_t IndexOf(int32_t indexOrId) {
    return indexOrId >= SCRIPT_ID_BASE ? indexOrId - SCRIPT_ID_BASE : indexOrId;
}

// A runner with the game's scripts compiled in binds scripts to the compiled functions.
bool CompiledScripts() {
    return Code_HasCompiledFunctions();
}

} // namespace

CScript::~CScript() {
    delete m_pCode;
    QxFree(m_pText);
}

// ---------------------------------------------------------------------------------------------
// The table

void Script_Init() {
    if (g_ppScripts != nullptr)
        g_MainConsole->Output("Script_Init called with Script_Main_number %d\n", g_ScriptCount);
    DeleteEntries();
}

bool SCPT_Load(const uint8_t* chunk, uint32_t size) {
    const GameDataReader r = GameData_Reader();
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
        r.U32(data + 4 + 4 * uint64_t(i), &offset);
        if (offset == 0) continue;
        const uint32_t* record = r.Words(offset, 2);
        const char* name = record != nullptr ? r.String(record[0]) : nullptr;
        if (name == nullptr) {
            GameData_SetError("Error on load\nscript %u at %u lies outside the game data\n", i, offset);
            return false;
        }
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
            GameData_SetError("Error on load\nthe text of script %s lies outside the game data\n", name);
            return false;
        }
    }

    Reserve(int32_t(n));
    for (int32_t i = int32_t(n); i < g_ScriptCount; ++i) {
        delete g_ppScripts[i];
        QxFree(g_names[i]);
        g_ppScripts[i] = nullptr;
        g_names[i] = nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        r.U32(data + 4 + 4 * uint64_t(i), &offset);
        CScript* script = nullptr;
        char* name = nullptr;
        if (offset != 0) {
            const uint32_t* record = r.Words(offset, 2);
            script = new CScript(r.String(record[0]));
            if (compiled || bytecode)
                script->m_codeIndex = int32_t(record[1]);
            else
                script->m_pText = QxStrDup(r.String(record[1]));
            name = QxStrDup(script->m_pName);
        }
        delete g_ppScripts[i];
        QxFree(g_names[i]);
        g_ppScripts[i] = script;
        g_names[i] = name;
    }
    g_ScriptCount = int32_t(n);
    ForgetCaches();
    return true;
}

int32_t Script_Add(CScript* script) {
    if (g_ScriptCount >= g_capacity) Reserve(g_capacity < 8 ? 8 : g_capacity * 2);
    g_ppScripts[g_ScriptCount] = script;
    g_names[g_ScriptCount] = script != nullptr ? QxStrDup(script->m_pName) : nullptr;
    ForgetCaches();
    return g_ScriptCount++;
}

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
            script->m_pCompiledFunction = function;
        } else if (!compiled && bytecode && index < GameData_CodeCount()) {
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
    ForgetCaches();

    // A debugger link started to wait for its debugger holds here, before any game code runs, so that
    // breakpoints can be set in the global initialisation too.
    if (g_DebuggerCalls.waitAtStart != nullptr) g_DebuggerCalls.waitAtStart();

    // A game prepared again (a later load in this process) drops the codes of the earlier one.
    for (int32_t i = 0; i < g_globalCodeCount; ++i) delete g_globalCodes[i];
    QX_FREE(g_globalCodes);
    const int32_t count = GameData_GlobalScriptCount();
    g_globalCodes = static_cast<CCode**>(QX_CALLOC(uint64_t(count > 0 ? count : 1) * sizeof(CCode*)));
    g_globalCodeCount = 0;
    auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    for (int32_t i = 0; i < count && PendingRoom != ROOM_PENDING_GAME_END; ++i) {
        CCode* code = new CCode(GameData_GetGlobalScript(i), 0);
        g_globalCodes[g_globalCodeCount++] = code;
        RValue result;
        RValue_SetUndefined(&result);
        RValueRelease release{&result};
        Code_Execute(global, global, code, &result, 0);
    }
    return true;
}

void Script_Free() {
    g_MainConsole->Output("Script_Free called with %d and global %d\n", g_ScriptCount, g_globalCodeCount);
    DeleteEntries();
    // Cached methods point at the scripts just deleted.
    ScriptMethod_ReleaseCache();
    for (int32_t i = 0; i < g_globalCodeCount; ++i) delete g_globalCodes[i];
    QX_FREE(g_globalCodes);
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
    return uint32_t(index) < uint32_t(g_globalCodeCount) ? g_globalCodes[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lookups

int32_t Script_Count() {
    return g_ScriptCount;
}

bool Script_Exists(int32_t indexOrId) {
    return Script_Get(IndexOf(indexOrId)) != nullptr;
}

const char* Script_GetName(int32_t indexOrId) {
    const int32_t index = IndexOf(indexOrId);
    if (Script_Get(index) == nullptr || g_names[index] == nullptr) return "<undefined>";
    const char* name = g_names[index];
    return strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0 ? name + kScriptPrefixLength : name;
}

const char* Script_GetStoredName(int32_t indexOrId) {
    const int32_t index = IndexOf(indexOrId);
    return Script_Get(index) != nullptr ? g_names[index] : nullptr;
}

int32_t Script_FindIndex(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i)
        if (g_ppScripts[i] != nullptr && g_names[i] != nullptr && strcmp(g_names[i], name) == 0) return i;
    return -1;
}

int32_t Script_Find(const char* name) {
    return name != nullptr ? Script_Find(name, HashCString(name)) : -1;
}

int32_t Script_Find(const char* name, uint32_t hash) {
    const int32_t index = NameIndex().Find(name, hash);
    return index >= 0 ? SCRIPT_ID_BASE + index : -1;
}

void Script_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Script_ListIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) ids->push_back(SCRIPT_ID_BASE + i);
}

CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    if (g_byCodeIndex == nullptr) g_byCodeIndex = new IdHashMap<CScript*>(8);
    if (CScript** cached = g_byCodeIndex->Find(codeIndex)) return *cached;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_ScriptCount && found == nullptr; ++i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pCode != nullptr && s->m_pCode->m_index == codeIndex) found = s;
    }
    g_byCodeIndex->Insert(codeIndex, found);
    return found;
}

CScript* Script_FindByFunction(ScriptFunction function) {
    void* key = reinterpret_cast<void*>(function);
    if (g_byFunction == nullptr) g_byFunction = new PtrHashMap<void, CScript*>(8);
    if (CScript** cached = PtrHashMap_Find(g_byFunction, key)) return *cached;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_ScriptCount && found == nullptr; ++i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pCompiledFunction != nullptr &&
            s->m_pCompiledFunction->m_pFunction == function)
            found = s;
    }
    PtrHashMap_Insert(g_byFunction, key, found);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Execution

bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    RValue* args) {
    if (argc < 0 || args == nullptr) argc = 0;
    // The current argument base and count for the length of one execution, restored however it ends.
    VMArgumentsScope current(args, argc);
    if (id >= SCRIPT_ID_BASE) {
        CScript* script = Script_Get(id - SCRIPT_ID_BASE);
        if (script == nullptr) return false;
        if (CCode* code = script->m_pCode) {
            if (code->m_pCompiled != nullptr) return true;
            if (code->m_pVM == nullptr || code->m_pVM->m_size == 0) return true;
            // The arguments are the script's: released when it returns and when it throws alike.
            struct ReleaseArgs {
                RValue* args;
                int32_t argc;
                ~ReleaseArgs() {
                    for (int32_t i = 0; i < argc; ++i) {
                        RValue_Destroy(&args[i]);
                        RValue_SetUndefined(&args[i]);
                    }
                }
            } release{args, argc};
            Code_Execute(self, other, code, result, self != nullptr ? 1 : 0);
            return true;
        }
        if (script->m_pCompiledFunction != nullptr && script->m_pCompiledFunction->m_pFunction != nullptr) {
            RValue* local[16];
            RValue** pointers =
                argc <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(argc) * sizeof(RValue*)));
            struct Free {
                RValue** pointers;
                RValue** local;
                ~Free() {
                    if (pointers != local) QX_FREE(pointers);
                }
            } free{pointers, local};
            for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
            script->m_pCompiledFunction->m_pFunction(self, other, *result, argc, pointers);
        }
        return true;
    }
    if (id < 0 || id >= g_BuiltinFunctionTable.m_count) return false;
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctionTable.m_entries[id];
    BuiltinArgs padded(entry->m_argCount, argc, args);
    CurrentBuiltinScope builtin(entry);
    StackTraceLink link(entry->m_name, -1);
    entry->m_function(*result, self, other, argc, padded.Get());
    return true;
}

bool Script_ExecuteWithArgs(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                            const ScriptArgs* record) {
    return Script_Execute(id, self, other, argc, result, record != nullptr ? record->m_pValues : nullptr);
}
