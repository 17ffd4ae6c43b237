/*
 * Fills the builtin variable table with ten rows that touch no instance: getters answer from their
 * row index, and the one shared setter writes to g_TestBuiltinRowLog, which does not say which row
 * was set. Registering resets the log too, so its counts start at zero.
 */
#include "support/BuiltinVariableRows.h"

#include "Files/Variable/Variable_BuiltIn.h"

TestBuiltinRowLog g_TestBuiltinRowLog;

namespace {

// The index is a template argument because the getter's signature carries no row; it must match
// the registration position, so room_width, seventh, reads 6.5.
template <int32_t Index> bool Get(CInstance* self, int32_t arrayIndex, RValue* out) {
    g_TestBuiltinRowLog.self = self;
    g_TestBuiltinRowLog.arrayIndex = arrayIndex;
    ++g_TestBuiltinRowLog.gets;
    RValue_SetReal(out, TestBuiltinRows_Value(Index));
    return true;
}

bool Set(CInstance* self, int32_t arrayIndex, const RValue* value) {
    g_TestBuiltinRowLog.self = self;
    g_TestBuiltinRowLog.arrayIndex = arrayIndex;
    g_TestBuiltinRowLog.lastSet = *value;
    ++g_TestBuiltinRowLog.sets;
    return true;
}

} // namespace

double TestBuiltinRows_Value(int32_t index) {
    return index + 0.5;
}

void TestBuiltinRows_Register() {
    g_TestBuiltinRowLog = TestBuiltinRowLog{};
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_Add("x", Get<0>, Set, true);
    Variable_BuiltIn_Add("y", Get<1>, Set, true);
    Variable_BuiltIn_Add("depth", Get<2>, Set, true);
    Variable_BuiltIn_Add("image_number", Get<3>, nullptr, false);
    Variable_BuiltIn_Add("alarm", Get<4>, Set, true);
    // Taken after the fifth row: indices 0 to 4 are instance rows, 5 to 9 global ones.
    g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
    Variable_BuiltIn_Add("argument_relative", Get<5>, nullptr, false);
    Variable_BuiltIn_Add("room_width", Get<6>, Set, false);
    Variable_BuiltIn_Add("fps", Get<7>, nullptr, false);
    Variable_BuiltIn_Add("async_load", Get<8>, nullptr, true);
    Variable_BuiltIn_Add("score", Get<9>, Set, true);
}
