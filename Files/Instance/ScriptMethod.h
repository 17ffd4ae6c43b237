// Method values: the builtin `method`, which binds a function (a method value, builtin index or
// script index) to an object, and the prototype that every function object shares. The virtual
// machine, the object runtime and the script table make method values through them.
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
