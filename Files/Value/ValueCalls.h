// What the value core reaches in the layers above it: the builtin variable table's names (the variable
// name table hands out builtin ids before script ones), the global slot table that must forget the
// slots an object gives up, the collector roots held above it (the data structures' values, the
// current room's instances) and the virtual machine, which runs the methods objects hold (dispose
// methods, "toString", accessor halves) and the conversions that may run them. The runtime installs
// its own routines once at start-up (ValueCalls_InstallRuntime, Files/Run/Run_Hooks.h). A null entry
// reads as a runner without that part: no builtin variables, no global slot table, no data
// structures, no room, and no machine, so no method runs (a call leaves its result as it was). The
// Value_* functions below are what callers use; they do that. Installed before any thread starts,
// then only read, so the collector's thread may call through it too.
#pragma once

#include <cstdint>

#include "Files/Value/Error.h"

class CInstance;
class QxObjectBase;
struct RValue;

// Results of the object runtime's conversions.
constexpr int32_t JS_CONVERT_OK = 0;
constexpr int32_t JS_CONVERT_FAILED = 1; // the caller reports its own error
constexpr int32_t JS_CONVERT_THROWN = 2; // a thrown script value is travelling to its handler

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
    // Calls a function value with self and other (argc pointers to the arguments): 0 done, 1 for a
    // value that is no function, 2 when a thrown value is travelling. Without it: 1, nothing runs.
    int32_t (*callMethod)(QxObjectBase* self, QxObjectBase* other, RValue* result, const RValue* function,
                          int32_t argc, RValue** args);
    // Calls a method object, a script id or a builtin index held in a value; result is released and
    // receives the call's result. Without it: result stays as it was.
    RValue* (*callMethodValue)(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                               RValue* method, RValue** args);
    // Runs the getter of an accessor property with self (out released first receives the result), and
    // the setter with a copy of value. Without them nothing runs and out stays as it was.
    void (*accessorGet)(QxObjectBase* self, RValue* out, const RValue* property);
    void (*accessorSet)(QxObjectBase* self, const RValue* value, RValue* property);
    // Defines a member of an "Arguments" object (a name of digits stores that item). Without it the
    // member is defined on the object as on any struct, without the throw flag.
    void (*argumentsDefine)(QxObjectBase* object, RValue* property, const char* name);
    // out becomes the number value converts to (running its conversion methods); JS_CONVERT_*.
    // Without it: JS_CONVERT_FAILED, out as it was.
    int32_t (*toNumber)(RValue* out, const RValue* value, bool keepInt64);
    // Forgets the cache of unbound method values with the shared prototypes. Without it: nothing.
    void (*forgetMethodCache)();
    // Builds the report of a raised error from the running code and throws it, or shows it
    // (Error_ReportRuntimeError). Without it the message is shown (Error_ShowAndMaybeAbort).
    void (*reportError)(const char* message, bool fatal, bool noThrow);
    // The options the error path and the collector's last collection obey: -headless (no dialog, no
    // collection at the end), whether the error dialog is allowed (-noerrors and the game options),
    // and the game option that makes every error fatal. Without them: the options' defaults (not
    // headless, dialogs allowed, errors fatal only when raised so).
    bool (*headless)();
    bool (*errorDialogAllowed)();
    bool (*everyErrorFatal)();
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
inline int32_t Value_CallMethod(QxObjectBase* self, QxObjectBase* other, RValue* result,
                                const RValue* function, int32_t argc, RValue** args) {
    return g_ValueCalls.callMethod != nullptr
               ? g_ValueCalls.callMethod(self, other, result, function, argc, args)
               : 1;
}
inline void Value_CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                  RValue* method, RValue** args) {
    if (g_ValueCalls.callMethodValue != nullptr)
        g_ValueCalls.callMethodValue(self, other, result, argc, method, args);
}
inline int32_t Value_ToNumber(RValue* out, const RValue* value, bool keepInt64) {
    return g_ValueCalls.toNumber != nullptr ? g_ValueCalls.toNumber(out, value, keepInt64)
                                            : JS_CONVERT_FAILED;
}
inline void Value_ForgetMethodCache() {
    if (g_ValueCalls.forgetMethodCache != nullptr) g_ValueCalls.forgetMethodCache();
}
inline void Value_ReportError(const char* message, bool fatal, bool noThrow) {
    if (g_ValueCalls.reportError != nullptr)
        g_ValueCalls.reportError(message, fatal, noThrow);
    else
        Error_ShowAndMaybeAbort(message, fatal);
}
inline bool Value_Headless() {
    return g_ValueCalls.headless != nullptr && g_ValueCalls.headless();
}
inline bool Value_ErrorDialogAllowed() {
    return g_ValueCalls.errorDialogAllowed == nullptr || g_ValueCalls.errorDialogAllowed();
}
inline bool Value_EveryErrorFatal() {
    return g_ValueCalls.everyErrorFatal != nullptr && g_ValueCalls.everyErrorFatal();
}
