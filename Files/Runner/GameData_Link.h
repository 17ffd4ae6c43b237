// The compiled-code link record: what a game compiled into the runner hands the loader, and the
// loader's steps on it. The compiled game fills the record (mvl_InitLinkTables); the loader keeps it
// from RunnerLoadGame until GameData_Free, gives every linked variable and function name its id and
// makes the global-variables object at the start of the chunk pass. A game without compiled code
// leaves the record empty (counts 0, no tables); the chunk pass still makes the global object.
// Main thread only.
#pragma once

#include <cstdint>

struct CompiledFunctionRecord;
struct StackTraceRecord;

// A variable name of the compiled code; the loader writes its id (a builtin variable's index, or
// 100000 and up for the game's own variables).
struct VariableLink {
    const char* name;
    int32_t id;
};

// A function name the compiled code calls; the loader writes its id: a builtin's index, a script's
// id (100000 and up), an extension function's id (500000 and up) or -1.
struct BuiltinLink {
    const char* name;
    int32_t index;
};

struct CompiledLinkRecord {
    // Game data linked into the program itself, and its length. Null in this build; never read.
    const uint8_t* linkedData;
    uint32_t linkedDataSize;
    // The game's own variable names: the first ownNameCount entries of variableLinks are linked as
    // globals before the chunks are read; nameTableCapacity sizes the global-variable name table.
    int32_t ownNameCount;
    int32_t nameTableCapacity;
    // Entries of functionTable, one per code index of the game data.
    int32_t functionCount;
    VariableLink** variableLinks; // null-terminated; null when the game has no compiled code
    BuiltinLink** builtinLinks;   // null-terminated
    CompiledFunctionRecord* functionTable;
    StackTraceRecord** stackTraceHead; // the compiled code's chain head
};


// RunnerLoadGame: makes and fills the link record (freeing an earlier one) and hands its function
// table and its stack-trace head to code execution.
void GameData_LoadLinkRecord();
// The kept record; null before RunnerLoadGame and after GameData_Free.
CompiledLinkRecord* GameData_LinkRecord();
// Frees the kept record (the tables it points at belong to the compiled game); code execution no longer
// has its function table or stack-trace head.
void GameData_FreeLinkRecord();

// The variable counts of the variable chunk's header (global, instance, third), taken by the header
// pass; all 0 for a game without one.
void GameData_SetVariableCounts(int32_t globals, int32_t instances, int32_t third);

// Start of the chunk pass: the collector's generation numbers, new objects born in generation 4, for
// a compiled game the variable tables and its globals, and (when none exists yet) the global object
// with max(instance count, global count) slots, the shared Object prototype, and the collector's root
// container as its member "@@ObjectContainer@@"; with the collector present the global object joins
// generation 4's remembered set and the collector thread starts.
void GameData_LinkBeforeChunks();
// End of the chunk pass: the names and ids of the variable links, the ids of the builtin links and
// of the function table's entries (changed only for an id above 0); new objects born in generation
// 0 again. False, with the load error "Error on load\nUnable to find function %s\n", when a builtin
// link names no script, extension function or builtin: compiled code would call it with id -1.
bool GameData_LinkAfterChunks();
// New objects are born in generation 0 again (a chunk pass that fails midway).
void GameData_LinkEndGeneration();
