// The builtin variable table: each builtin variable (x, room, argument0, os_type ...) is a name with a
// native getter and an optional setter. Registration order fixes the indices: the instance rows first
// (indices below the instance builtin count), then the global rows, then the rows other subsystems add.
// Names are resolved to indices while loading; at run time every access is an index. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Array.h" // ARRAY_INDEX_NONE: "no index", the whole value

class CInstance;
class tagIConsole;
struct RValue;

constexpr int32_t BUILTIN_VARIABLE_MAX = 500;

// Getter: self (the instance or object read on behalf of; global rows ignore it), array index, out.
// Writes the result and returns true, or returns false after reporting an error. May throw.
typedef bool (*BuiltinVariableGetter)(CInstance* self, int32_t arrayIndex, RValue* out);
// Setter: self, array index, the value to store. True when taken, false after reporting. May throw.
typedef bool (*BuiltinVariableSetter)(CInstance* self, int32_t arrayIndex, const RValue* value);

struct BuiltinVariableEntry {
    char* m_name; // owned copy
    BuiltinVariableGetter m_getter;
    BuiltinVariableSetter m_setter; // null: read-only
    bool m_settable;                // exactly when a setter was given
};

extern BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
extern int32_t g_BuiltinVariableCount;
// Entries registered before the first global row: the instance builtin variables.
extern int32_t g_InstanceBuiltinVariableCount;

// Makes a fresh name map, clears every entry, then registers the instance rows and the global rows
// (which end with the rows of the OS, rollback and wallpaper subsystems).
void Variable_BuiltIn_Init();
// The first step of Variable_BuiltIn_Init on its own: a fresh name map and an empty table.
void Variable_BuiltIn_Clear();
// The registrars of the instance and the global rows. The global registrar records the count so far as
// the instance builtin count before its first row.
void Variable_BuiltIn_InitInstance();
void Variable_BuiltIn_InitGlobal();

// The transition_kind setter: room transitions are not drawn, so the kind is reported on the main
// console and set back to 0.
bool SV_TransitionKind(CInstance* self, int32_t arrayIndex, const RValue* value);

// The working directory (working_directory) from the game data file's path: the path up to and
// including its last "/" (else its last "\"), shown on the debug console between two rules of '#';
// the empty text when the path has no separator or only a leading one. Runs only while the working
// directory is unset.
void Variable_InitWorkingDirectory(const char* gamePath);
// The working directory; null while unset.
const char* Variable_GetWorkingDirectory();
// Unsets the working directory (a relaunch settles it again).
void Variable_ForgetWorkingDirectory();

// Beside the physics rows: with needsWorld and no physics world in the current room reports "Can not
// set any physics properties as physics has not been in this room."; with needsBody and no physics
// object reports that physics is not enabled for the instance's object. False after a report.
bool Physics_CheckSettable(CInstance* self, bool needsBody, bool needsWorld);

// Appends a row. With the table full shows "INTERNAL ERROR: Adding too many variables" and adds nothing.
// The flag is accepted and ignored: a row is settable exactly when it has a setter.
void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          bool flag);
// Index of the row with exactly that name, else -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The row's name, or "<unknown built-in variable>" for an index outside the table.
const char* Variable_BuiltIn_Name(int32_t index);
// out becomes unset, then the row's getter runs. False (out unset) for an index naming no row.
bool Variable_BuiltIn_Get(CInstance* self, int32_t index, int32_t arrayIndex, RValue* out);
// The row's setter. False for an index naming no row or a read-only row.
bool Variable_BuiltIn_Set(CInstance* self, int32_t index, int32_t arrayIndex, const RValue* value);
// Writes "vnames.txt" in the current directory: a line per row, "*" after a read-only row's name.
void Variable_BuiltIn_DumpNames();
// At shutdown: frees every row's name, empties the table and frees the global mark area.
void GlobalVars_Free();

// Prints a value for debug dumps through the console's output.
void RValue_DebugPrint(tagIConsole* console, const RValue* value);
