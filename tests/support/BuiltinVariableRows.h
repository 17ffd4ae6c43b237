// A builtin variable table of test rows registered in the runner's order: instance rows first, then
// the global rows after the instance builtin count has been recorded.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// What the test rows' getters and setters saw last.
struct TestBuiltinRowLog {
    CInstance* self = nullptr;
    int32_t arrayIndex = 0;
    RValue lastSet{};
    int32_t gets = 0;
    int32_t sets = 0;
};
extern TestBuiltinRowLog g_TestBuiltinRowLog;

// Names of the rows, in registration order.
constexpr const char* kTestInstanceRows[] = {"x", "y", "depth", "image_number", "alarm"};
constexpr int32_t kTestInstanceRowCount = 5;
constexpr const char* kTestGlobalRows[] = {"argument_relative", "room_width", "fps", "async_load", "score"};
constexpr int32_t kTestGlobalRowCount = 5;

// Empties the table and registers the rows above. Every row's getter writes the real (index + 0.5) and
// records self and the array index; "image_number", "argument_relative", "fps" and "async_load" are
// read-only (async_load registered with a true flag and no setter), "room_width" has a setter with a
// false flag; setters record the value and return true.
void TestBuiltinRows_Register();
// The real a row's getter writes.
double TestBuiltinRows_Value(int32_t index);
