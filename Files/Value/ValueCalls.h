// What the value core reaches in the layers above it: the builtin variable table's names (the variable
// name table hands out builtin ids before script ones), the global slot table that must forget the
// slots an object gives up, and the collector roots held above it (the data structures' values, the
// current room's instances). The runtime installs its own routines once at start-up
// (ValueCalls_InstallRuntime, Files/Run/Run_Hooks.h). A null entry reads as a runner without that
// part: no builtin variables, no global slot table, no data structures and no room. The Value*
// functions below are what callers use; they do that. Installed before any thread starts; then read
// only, so the collector's thread may call through it too.
#pragma once

#include <cstdint>

class QxObjectBase;

struct ValueCalls {
    // The index of the builtin variable row with exactly that name, else -1.
    int32_t (*builtinVariableFind)(const char* name);
    // The row's name, "<unknown built-in variable>" for an index outside the table.
    const char* (*builtinVariableName)(int32_t index);
    // The number of builtin variable rows.
    int32_t (*builtinVariableCount)();
    // Called before slots leave object's variable map, on any thread: a cache that remembers slots of
    // that object by address forgets them.
    void (*slotsReleased)(const QxObjectBase* object);
    // Marks the values the data structures hold (a collection's reachability walk).
    void (*markDataStructureValues)();
    // The current room's collector roots (up to three instances); false without a room.
    bool (*roomCollectorRoots)(QxObjectBase* instances[3]);
};
extern ValueCalls g_ValueCalls;

// The text of a builtin index that names no row.
constexpr const char* VALUE_UNKNOWN_BUILTIN_VARIABLE = "<unknown built-in variable>";

inline int32_t Value_BuiltinVariableFind(const char* name) {
    return g_ValueCalls.builtinVariableFind != nullptr ? g_ValueCalls.builtinVariableFind(name) : -1;
}
inline const char* Value_BuiltinVariableName(int32_t index) {
    return g_ValueCalls.builtinVariableName != nullptr ? g_ValueCalls.builtinVariableName(index)
                                                       : VALUE_UNKNOWN_BUILTIN_VARIABLE;
}
inline int32_t Value_BuiltinVariableCount() {
    return g_ValueCalls.builtinVariableCount != nullptr ? g_ValueCalls.builtinVariableCount() : 0;
}
inline void Value_SlotsReleased(const QxObjectBase* object) {
    if (g_ValueCalls.slotsReleased != nullptr) g_ValueCalls.slotsReleased(object);
}
inline void Value_MarkDataStructureValues() {
    if (g_ValueCalls.markDataStructureValues != nullptr) g_ValueCalls.markDataStructureValues();
}
inline bool Value_RoomCollectorRoots(QxObjectBase* instances[3]) {
    return g_ValueCalls.roomCollectorRoots != nullptr && g_ValueCalls.roomCollectorRoots(instances);
}
