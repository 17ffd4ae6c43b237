// Calls of function objects held in values.
#pragma once

#include <cstdint>

class QxObjectBase;
struct RValue;

// Calls the function object held in function with self (the function's bound self when it has one)
// and other = self: 0 done, 1 when function holds no function object (nothing is called), 2 when a
// thrown script value is travelling to its handler.
int32_t Method_CallSelf(QxObjectBase* self, RValue* result, const RValue* function, int32_t argc,
                        RValue** args);
