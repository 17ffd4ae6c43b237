// The builtin variable table: each builtin variable (x, room, argument0, os_type ...) is a name with a
// native getter and an optional setter. Registration order fixes the indices: the instance rows first
// (indices below the instance builtin count), then the global rows, then the rows other subsystems add.
// Names are resolved to indices while loading; at run time every access is an index. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h" // ARRAY_INDEX_NONE: "no index", the whole value

class CInstance;
class tagIConsole;
struct RValue;

constexpr int32_t BUILTIN_VARIABLE_MAX = 500;

// Getter: self (the instance or object read on behalf of; global rows ignore it), array index, out.
// Writes the result and returns true, or returns false after reporting an error. May throw.
typedef bool (*BuiltinVariableGetter)(CInstance* self, int32_t arrayIndex, RValue* out);
// Setter: self, array index, the value to store. True when taken, false after reporting. May throw.
typedef bool (*BuiltinVariableSetter)(CInstance* self, int32_t arrayIndex, const RValue* value);

// How an instance row keeps its value when it is a plain number in a float member of the instance,
// so that the virtual machine can read and store it in place (push.v and pop.v.v of self.<name> and
// other.<name>) with the same result as the getter and setter: the getter reads the member as a
// real, and the setter stores float(value) by the kind's road. A row that reads or stores anything
// else (a conversion with an error, a side effect beyond these) has none and keeps its getter and
// setter for every access.
enum BuiltinFieldKind : uint8_t {
    BUILTIN_FIELD_NONE = 0,
    BUILTIN_FIELD_FLOAT,     // stored as it is
    BUILTIN_FIELD_X,         // stored through CInstance::SetPosition, y as it is
    BUILTIN_FIELD_Y,         // likewise, x as it is
    BUILTIN_FIELD_HSPEED,    // stored through CInstance::SetHSpeedDeferred
    BUILTIN_FIELD_VSPEED,    // stored through CInstance::SetVSpeedDeferred
    BUILTIN_FIELD_DIRECTION, // read after CInstance::SettleMotion, stored through SetDirection
    BUILTIN_FIELD_SPEED,     // read after CInstance::SettleMotion, stored through SetSpeed
};

struct BuiltinVariableEntry {
    char* m_name; // owned copy
    BuiltinVariableGetter m_getter;
    BuiltinVariableSetter m_setter; // null: read-only
    bool m_settable;                // exactly when a setter was given
    BuiltinFieldKind m_fieldKind;   // BUILTIN_FIELD_NONE unless registered with Variable_BuiltIn_AddField
    float CInstance::*m_field;      // the member the field kind reads and stores
};

extern BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
extern int32_t g_BuiltinVariableCount;
// Entries registered before the first global row: the instance builtin variables.
extern int32_t g_InstanceBuiltinVariableCount;

// How the table reaches its rows. The rows read rooms, sprites, audio, input, physics and the game
// state, which all live above the table, so the runtime installs their registration at start-up
// (VariableCalls_InstallRuntime, Files/Variable/Variable_BuiltIn_Rows.h). Null: no rows are registered, the table stays
// empty and every name resolves to an ordinary variable.
struct VariableCalls {
    // Appends every row in index order: the instance rows, then the global rows (which end with the
    // rows of the OS, rollback and wallpaper subsystems).
    void (*registerRows)();
};
extern VariableCalls g_VariableCalls;

// Makes a fresh name map, clears every entry, then registers the rows through g_VariableCalls.
void Variable_BuiltIn_Init();
// The first step of Variable_BuiltIn_Init on its own: a fresh name map and an empty table.
void Variable_BuiltIn_Clear();

// The working directory (working_directory) from the game data file's path: the path up to and
// including its last "/" (else its last "\"), shown on the debug console between two rules of '#';
// the empty text when the path has no separator or only a leading one. Runs only while the working
// directory is unset.
void Variable_InitWorkingDirectory(const char* gamePath);
// The working directory; null while unset.
const char* Variable_GetWorkingDirectory();
// Unsets the working directory (a relaunch settles it again).
void Variable_ForgetWorkingDirectory();

// Appends a row. With the table full shows "INTERNAL ERROR: Adding too many variables" and adds nothing.
// The flag is accepted and ignored: a row is settable exactly when it has a setter.
void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          bool flag);
// Variable_BuiltIn_Add of an instance row whose getter reads the member as a real and whose setter
// stores float(value) by the kind's road (BuiltinFieldKind): the virtual machine may then read and
// store it in place.
void Variable_BuiltIn_AddField(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                               BuiltinFieldKind kind, float CInstance::*field);
// The in-place store of a number into an instance row with a field kind, exactly what the row's setter
// does with that real. False, storing nothing, for a row without one (or an index of no instance row).
// self must be an instance.
bool Variable_BuiltIn_StoreField(CInstance* self, int32_t index, double value);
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
