// The builtins that read method values and call them: method_get_index, method_get_self and
// method_call (method itself is F_Method, Files/Code/ScriptMethod.h, which the virtual machine
// also calls).
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// method_get_index (method): a script reference (type 0x1000005) holding the method's function index
// (Method_ResolveIndex; -1 when none matches); undefined when the argument is not a function object.
void F_MethodGetIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// method_get_self (method): the bound self, an instance as an instance reference holding its id, a
// struct as itself; undefined when unbound or not a function object.
void F_MethodGetSelf(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// method_call (method [, array [, offset [, count]]]): calls the method with elements of the array as
// its arguments, with the caller's self and other, and gives what it returns. A negative offset
// counts from the end; a negative count walks backward from the offset (an offset at or past the end
// then starts at the last element). No arguments raise "method_call : wrong number of arguments", a
// second argument that is not an array "method_call : argument 1 must be an array"; either stops the
// call. The callee gets copies of the elements, so one that changes the array reads nothing freed.
void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
