// The script table: the named, globally callable functions of the game, identified by 100000 + their
// index. Each entry is a CScript that runs either a bytecode code unit (CCode) or, in a runner with the
// game's scripts compiled in, a compiled function. Calls from bytecode read the table on every call,
// so it lives beside the virtual machine; the scripts chunk's loader and the preparation that binds
// the entries to their code sit above it (Files/Script/Script_Main.h).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Value/Array.h"

class CCode;
class QxObjectBase;

// A script made from a script asset is named with this prefix before the asset's name, and answers
// to the name without it too.
inline constexpr char kScriptNamePrefix[] = "mvl_Script_";
inline constexpr size_t kScriptNamePrefixLength = sizeof kScriptNamePrefix - 1;

// Where the loader stores a compiled function's id (the compiled code presets it and never reads it).
struct CompiledFunctionId {
    const char* name;
    int32_t id;
};

// The compiled game's record of one of its functions.
struct CompiledFunctionRecord {
    const char* m_pName;
    ScriptFunction m_pFunction;
    CompiledFunctionId* m_pIdRecord; // null when the function has none
};

class CScript {
public:
    explicit CScript(const char* name) : m_pName(name) {}
    // Deletes the script's code and a text it keeps.
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CCode* GetCode() const { return m_pCode; }

    CCode* m_pCode = nullptr;                                    // owned bytecode, or null
    const CompiledFunctionRecord* m_pCompiledFunction = nullptr; // compiled code, or null
    QxObjectBase* m_pStaticStruct = nullptr; // made on first request; prototype of constructed objects
    int32_t m_codeIndex = 0;                 // bit 31 marks a constructor; masked off where used
    const char* m_pName;                     // in the game data image, not owned
    uint32_t m_cleared = 0;
    char* m_pText = nullptr; // a copy of the record's text in a game with neither code nor compiled scripts
};
constexpr int32_t SCRIPT_CODE_CONSTRUCTOR = int32_t(0x80000000u);
constexpr int32_t SCRIPT_ID_BASE = 100000;

// The table's entries (read by Script_Get, which calls from bytecode make on every call).
extern CScript** g_ppScripts;
extern int32_t g_ScriptCount;

// Appends a script (the table owns it, with its code; its name is copied) and returns its index.
int32_t Script_Add(CScript* script);
// Makes the table count entries long, holding scripts[0 .. count - 1] (owned from now on, names
// copied; a null entry stays empty). Every entry it held before is deleted with its code.
void Script_ReplaceAll(CScript* const* scripts, int32_t count);
// Deletes every script with its code and the name copies, and empties the table.
void Script_DeleteAll();
// Empties the lookup caches and the call sites that resolved ids through the table (after the
// entries' code changed).
void Script_ForgetLookups();

// The script at index, null outside the table or for an empty entry.
inline CScript* Script_Get(int32_t index) {
    return uint32_t(index) < uint32_t(g_ScriptCount) ? g_ppScripts[index] : nullptr;
}
// Entries of the table, null ones included.
int32_t Script_Count();
// Index or id (100000 + index).
bool Script_Exists(int32_t indexOrId);
// The name without a leading "mvl_Script_"; "<undefined>" for a missing entry. Index or id.
const char* Script_GetName(int32_t indexOrId);
// The name as the table holds it (with its "mvl_Script_" when it has one); null for a missing entry.
const char* Script_GetStoredName(int32_t indexOrId);
// Index of the last script whose name equals the text exactly, -1 when none.
int32_t Script_FindIndex(const char* name);
// The id of the last script named "mvl_Script_" + name or name itself, -1 when none.
int32_t Script_Find(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Script_Find(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Script_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends 100000 + i for every entry.
void Script_ListIds(std::vector<int32_t>* ids);
// The first script whose code has that index, null when none (through a cache; misses too).
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// The first script whose compiled function record holds the function, null when none (cached).
CScript* Script_FindByFunction(ScriptFunction function);
