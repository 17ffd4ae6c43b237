// Calls of function objects (method values) with a given self and other, and the permission counter
// that lets constructor scripts run only under `new`.
#pragma once

#include <cstdint>

class CScriptRef;
class QxObjectBase;
struct RValue;

// Answers of the calls below: 0 done, 1 nothing called (not a function object), 2 a thrown value is
// travelling to its handler (the caller stops and returns at once).
constexpr int32_t METHOD_DONE = 0;
constexpr int32_t METHOD_NOT_CALLABLE = 1;
constexpr int32_t METHOD_UNWINDING = 2;

// Raised by `new` for the length of a constructor call; a constructor script entered while it is not
// positive is being called directly.
extern int32_t g_JSConstructorCounter;

// Calls the function with exactly this self and other: a script runs through the virtual machine
// with a Locals object of its own and at least "length" arguments (missing ones undefined); a native
// routine or native object routine is called directly. result receives the call's result.
int32_t Method_Invoke(QxObjectBase* self, QxObjectBase* other, RValue* result, CScriptRef* function,
                      int32_t argc, RValue* args);
// For a function value: a bound function runs with its bound self, the given self becoming other;
// then Method_Invoke. 1 for any other value. args: argc pointers to the argument values.
int32_t Method_Call(QxObjectBase* self, QxObjectBase* other, RValue* result, const RValue* function,
                    int32_t argc, RValue** args);
// Calls the function object held in function with self (the function's bound self when it has one)
// and other = self: 0 done, 1 when function holds no function object (nothing is called), 2 when a
// thrown script value is travelling to its handler.
int32_t Method_CallSelf(QxObjectBase* self, RValue* result, const RValue* function, int32_t argc,
                        RValue** args);
