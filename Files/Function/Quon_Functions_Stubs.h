// Builtins that exist only on other targets: consoles, phones, the web, app stores' social services,
// notifications, achievements and on-screen clickable areas. A game written for those targets calls
// them, so that it runs here unchanged each is registered under one of three stubs that read no
// argument and only write a fixed answer: no console line, no error, no asynchronous event.
#pragma once

#include <cstdint>

#include "Files/Code/Code_FunctionRows.h"

class CInstance;
struct RValue;

constexpr int32_t kStubsAnsweringZeroCount = 53;
constexpr int32_t kStubsAnsweringEmptyStringCount = 1;
constexpr int32_t kStubsAnsweringMinusOneCount = 402;

// Name and argument count of every stubbed builtin, by answer, each table in registration order.
extern const BuiltinRow kStubsAnsweringZero[kStubsAnsweringZeroCount];
extern const BuiltinRow kStubsAnsweringEmptyString[kStubsAnsweringEmptyStringCount];
extern const BuiltinRow kStubsAnsweringMinusOne[kStubsAnsweringMinusOneCount];

// The stubs: the number -1, the number 0, the empty string, whatever the arguments (none is read).
void F_StubMinusOne(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StubZero(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StubEmptyString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
