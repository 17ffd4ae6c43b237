// Code entries: every piece of game code the runtime can run (an object's event, a script, a room's
// or an instance's creation code, a UI layer's code, the game-end code) is one CCode. It holds the
// code's bytecode (a VMBuffer over the game data image) or, in a compiled game, the compiled function.
//
// Also here: the creation-code table, the single entry that runs a CCode, source lines of bytecode
// positions, the shared "[[Method]]" prototype and the native toString of function objects.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Lines.h"

class CInstance;
class QxObjectBase;
class VMBuffer;
struct CompiledFunctionRecord;
struct RValue;

// Code flags.
constexpr int32_t CODE_FLAG_USES_ARGUMENTS = 1; // the code uses an "Arguments" object
constexpr int32_t CODE_FLAG_KEEPS_LOCALS = 2;   // the code keeps its "Locals" object after a call
constexpr int32_t CODE_FLAG_CONSTRUCTOR = int32_t(0x80000000u); // bit 31 of the code id

class CCode {
public:
    // codeId: the code's index in the game data's code list, bit 31 a flag kept in the code flags.
    // kindByte: 0 from every creator (kind 1, runnable code). Links the entry into the global list.
    CCode(int32_t codeId, uint8_t kindByte);
    // Unlinks the entry and deletes its bytecode and line-table buffers.
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    // The code's own "[[Method]]" prototype, made on first request.
    QxObjectBase* GetMethodPrototype();

    // For compiled code: the code is a script (called with a result and no arguments).
    bool IsCompiledScript() const { return m_pCompiled != nullptr && m_offset == 1; }

    CCode* m_pNext = nullptr; // the global list of live entries, newest first
    int32_t m_kind = 0;
    const char* m_pText = nullptr;      // source text (not owned): the debug image's, "" for compiled code
    VMBuffer* m_pVM = nullptr;          // owned bytecode, or null
    VMBuffer* m_pVMDebugInfo = nullptr; // owned buffer over the line table (pairs), or null
    const char* m_pTextCopy = nullptr;
    const char* m_pName = nullptr; // not owned: the record's name, or the compiled function's
    int32_t m_index = 0;           // the code id with bit 31 cleared
    const CompiledFunctionRecord* m_pCompiled = nullptr;
    bool m_unlinked = false; // false while linked into the global list
    // Compiled code: 1 for a script (name "mvl_Script..." or "mvl_GlobalScript..."), else 0.
    // Bytecode: the start offset of the code in its bytecode (current record layout), else 0.
    int32_t m_offset = 0;
    int32_t m_localsCount = 0;
    int32_t m_argCount = 0;
    int32_t m_codeFlags = 0; // CODE_FLAG_*: the record's top three bits, and bit 31 of the code id
    // Bytecode: the greatest number of bytes the code keeps on the virtual machine's stack, as the
    // load-time stack check proved it; -1 when the code was not checked.
    int32_t m_maxStackDepth = -1;
    // Set once the depth above is decided: by the load-time check for the game's code (whatever it
    // found, and also when that check is off), and for code made any other way (built from words,
    // sent by a debugger) by the check its first entry makes (VM_ProveUnchecked).
    bool m_stackChecked = false;
    QxObjectBase* m_pMethodPrototype = nullptr;
};

// The global list of live entries and its count.
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;

// The compiled game's functions, one per code index; CCode takes entry index. Null when the game has
// no compiled code (the table is not owned).
void Code_SetCompiledFunctions(const CompiledFunctionRecord* table, int32_t count);
// True once a compiled game's function table is set.
bool Code_HasCompiledFunctions();
// Records in that table (0 without one), and the record of a code index (null outside the table).
int32_t Code_CompiledFunctionCount();
const CompiledFunctionRecord* Code_GetCompiledFunction(int32_t index);

// The creation-code table (rooms, instances, UI layers). Entries may be null.
struct CodeTable {
    CCode** m_items;
    int32_t m_count;
    int32_t m_capacity;
};
extern CodeTable g_CodeTable;

// Appends a new CCode for codeId (null for -1, and null when the game has neither compiled code nor a
// CODE chunk); returns its index, or -1 when the table cannot grow.
int32_t Code_Add(int32_t codeId, uint8_t kindByte);
// The entry at index; null when outside 0..count-1 (or when that entry is null).
CCode* Code_Get(int32_t index);
const char* Code_GetText(const CCode* code);
// Deletes every entry of the creation-code table and frees it (shutdown).
void CodeTable_Free();

// Runs the code for self and other, leaving its value in result. Nothing when code execution is
// switched off (-oldexec). Clears g_ErrorRaised first. Always returns true; a script error unwinds.
bool Code_ExecuteBody(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);
// The entry events, creation code, game end, UI layers and scripts use.
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);

// The flag behind argument_relative (the setter stores true only for 1).
bool Code_GetArgumentRelative();
void Code_SetArgumentRelative(int32_t value);

// result becomes the string "function", or "function <name>" for a function object that runs a
// script with a name.
void JS_FunctionToString(RValue* result, QxObjectBase* functionObject);

// A new object of class "[[Method]]" inheriting from the Object prototype, kept alive as a root.
QxObjectBase* JS_CreateMethodPrototype();
// The method prototype of the live code unit whose index is codeIndex (made on first request), null
// when no live code unit has that index.
QxObjectBase* Code_GetLiveMethodPrototype(int32_t codeIndex);

// Source lines of bytecode positions: Files/Code/Code_Lines.h.
