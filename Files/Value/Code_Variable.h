// Variable ids and the tables of variable names.
//
// Script code reaches every variable through a 32-bit id:
//   0 .. builtin count - 1   a builtin variable (index into the builtin variable table); every
//                            access path treats only ids 0..9,999 as builtin candidates;
//   100000 + k               a script variable, global or instance alike, named by position k of the
//                            variable name table (or of the old-format name list for old game data);
//   -1                       not found.
//
// The tables fill while the game data is loaded and grow whenever code asks for a variable by name
// (struct members, dynamic names). Nothing is ever removed until process exit. Main thread only.
// The builtin variable table lives above the values: its names are read through g_ValueCalls
// (Files/Value/ValueCalls.h), and without it no name is a builtin's.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

constexpr int32_t VARIABLE_ID_BASE = 100000;
constexpr int32_t VARIABLE_ID_BUILTIN_LIMIT = 9999; // highest id treated as a builtin candidate

// A growable array of owned name texts; position k may be null (a gap left by the compiled-game link).
struct VariableNameTable {
    char** m_items;
    int32_t m_capacity;
    int32_t m_count; // one more than the highest position stored
};

// Names of the globals recorded by the compiled-game link, in link order.
extern VariableNameTable g_LinkGlobalNames;
// Position k names variable id 100000 + k.
extern VariableNameTable g_VariableNames;
// Old-format (code format 14 or below) name list: position k names id 100000 + k.
extern VariableNameTable g_OldVariableNames;
// Name -> id of every script variable named so far. Keys are copies the map owns.
extern StrIntHashMap* g_VariableNameMap;
// Set when the game data's code format is above 14: names of ids >= 100000 come from g_VariableNames,
// else from g_OldVariableNames. The header reader sets it; it is on until then.
extern bool g_VariableNamesNewFormat;

// Moves on whenever a name may come to stand for another id than before: the name tables are made
// afresh, a new map of names is made (g_VariableNameMap changes only then), a name is entered with a
// given id, the builtin variable table is emptied or gains a row.
// Whoever remembers the ids of names keeps the serial they were found under.
extern uint32_t g_VariableNamesSerial;
// Moves the serial on, and the object member epoch with it (ObjectMembers_Moved): a member found by
// its name may be another member now, so whoever remembers where one lies looks again.
void VariableNames_Changed();

// Frees and empties the link global name table and the variable name table, reserves the two counts
// as their capacities and makes a fresh name map of 8 buckets. The flags are accepted and ignored.
void Code_Variable_Init(int32_t globalCount, int32_t instanceCount, int32_t flags);
// Link-time lookup: position in the link global name table, else the name map, else a builtin index,
// else the name is added at the next position of the variable name table (100000 + k).
int32_t Code_Variable_FindForLink(const char* name);
// The loader's lookup of a variable record by its kind: kind -6 (a builtin record) takes the builtin
// index before any script variable of that name (a name the link or the name map already holds);
// other names, and every other kind, are Code_Variable_FindForLink. The builtin scope also reaches
// script variables (it falls back to self), so a builtin record of another name still links.
int32_t Code_Variable_FindForLink(const char* name, int32_t kind);
// Name map, else builtin index, else -1. Never adds.
int32_t Code_Variable_Find(const char* name);
// Name map, else builtin index, else the name is added: 100000 + its position in the variable name table.
int32_t Code_Variable_FindOrAdd(const char* name);
// The name map only: the id, or -1.
int32_t Code_Variable_Lookup(const char* name);
// A builtin index; else for kinds 0, 1, 2 and 4 the name map's id (or -1); any other kind -1.
int32_t Code_Variable_FindByKind(const char* name, int32_t kind);
// A builtin index; else 100000 + the position of the name in the old-format list, appending it when new.
int32_t Code_Variable_FindOrAddGlobal(const char* name);
// Code_Variable_FindOrAddGlobal without the builtin step.
int32_t Code_Variable_OldFindOrAdd(const char* name);
// 100000 + the position of the name in the old-format list, else -1.
int32_t Code_Variable_OldFind(const char* name);
// The old-format list's name for the id, else "<unknown variable>".
const char* Code_Variable_OldGetName(int32_t id);
// Position of the name in the link global name table, else -1.
int32_t Code_Variable_FindGlobalName(const char* name);
// Inserts a copy of the name into the name map with the given id.
void VariableNames_AddGlobal(const char* name, int32_t id);
// The name of an id (borrowed): a builtin variable's name or "<unknown built-in variable>" below
// 100000, else the script variable's name or "<unknown variable>". Never null.
const char* Code_Variable_GetName(int32_t id);
// True when Code_Variable_GetName has a name for the id (a builtin index or a named script variable).
bool Code_Variable_HasName(int32_t id);
// Called by the shutdown routine; the tables live until process exit.
void Code_Variable_ShutdownHook();

// Helpers for the loaders and the compiled-game link, which fill the tables directly.
// Appends a copy of the name (null allowed) and returns its position.
int32_t VariableNameTable_Append(VariableNameTable* table, const char* name);
// Stores a copy of the name at the position (replacing and freeing an earlier one), growing the table
// and raising its count to cover the position. A negative position does nothing.
void VariableNameTable_StoreAt(VariableNameTable* table, int32_t position, const char* name);
// Resizes to exactly count positions: names beyond are freed, new positions are null.
void VariableNameTable_Resize(VariableNameTable* table, int32_t count);
// Frees every name and the item array; capacity and count become 0.
void VariableNameTable_Release(VariableNameTable* table);
