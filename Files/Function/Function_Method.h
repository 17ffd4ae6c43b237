// The builtin `method`: binds a function (a method value, builtin index or script index) to an object.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// method(object or undefined, function): result becomes a function object.
void F_Method(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

class QxObjectBase;

// The shared prototype of function objects (class "[[Method]]", with its own "toString"), made on
// first use and kept for the life of the process.
QxObjectBase* ScriptMethod_GetPrototype();
