// Scripts: the named, globally callable functions of the game, identified by 100000 + their index
// in the script table.
#pragma once

#include <cstdint>

#include "Files/Code/Array.h"

class CCode;
class QxObjectBase;

// The compiled game's record of one of its functions.
struct CompiledFunctionRecord {
    const char* m_pName;
    ScriptFunction m_pFunction;
    const void* m_pIdRecord;
};

class CScript {
public:
    explicit CScript(const char* name) : m_pName(name) {}
    // Deletes the script's code.
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    CCode* m_pCode = nullptr;                                    // owned bytecode, or null
    const CompiledFunctionRecord* m_pCompiledFunction = nullptr; // compiled code, or null
    QxObjectBase* m_pStaticStruct = nullptr; // made on first request; prototype of constructed objects
    int32_t m_codeIndex = 0;                 // bit 31 marks a constructor; masked off where used
    const char* m_pName;                     // in the game data image, not owned
    uint32_t m_cleared = 0;
};
constexpr int32_t SCRIPT_CODE_CONSTRUCTOR = int32_t(0x80000000u);

// Appends a script (the table owns it, with its code) and returns its index.
int32_t Script_Add(CScript* script);
// Entries of the table, null ones included.
int32_t Script_Count();
// Deletes every script with its code and empties the table.
void Script_Free();
// The table's entries (read by Script_Get, which calls from bytecode make on every call).
extern CScript** g_ppScripts;
extern int32_t g_ScriptCount;
// The script at index, null outside the table or for an empty entry.
inline CScript* Script_Get(int32_t index) {
    return uint32_t(index) < uint32_t(g_ScriptCount) ? g_ppScripts[index] : nullptr;
}
// The first script whose compiled function record holds the function, null when none.
CScript* Script_FindByFunction(ScriptFunction function);

// Index of the last script whose name equals the text, -1 when none.
int32_t Script_FindIndex(const char* name);
