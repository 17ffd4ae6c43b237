// Calls of function objects (method values) with a given self and other, the "Arguments" object of a
// call, and the permission counter that lets constructor scripts run only under `new`.
//
// Where called code finds its "Arguments" object: a script whose code asks for one (code flag
// CODE_FLAG_USES_ARGUMENTS) gets it in slot 0 of its call's "Locals" object (local id 0, which such
// code leaves to it; the Locals object then has at least one slot). The items of the call are in
// slot 1 of the "Arguments" object, item k in slot k of the items object: the road that the
// argument-scope read of an enclosed function takes from its scope link. Compiled code and the
// debugger find it in the same place.
//
// Main thread only.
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

// The Locals slot of the "Arguments" object, and the "Arguments" object's slot of its items object.
constexpr int32_t LOCALS_ARGUMENTS_SLOT = 0;
constexpr int32_t ARGUMENTS_ITEMS_SLOT = 1;

// Set to 1 by `new` for the length of a constructor call (the previous value comes back afterwards,
// however the call ends); a constructor script entered while it is not positive is being called
// directly, which the virtual machine's script call refuses.
extern int32_t g_JSConstructorCounter;

// Constructor scripts may run while it lives: the permission it found comes back however the call
// ends, a script error unwinding through it included.
class ConstructorPermission {
public:
    ConstructorPermission() : m_saved(g_JSConstructorCounter) { g_JSConstructorCounter = 1; }
    ~ConstructorPermission() { g_JSConstructorCounter = m_saved; }
    ConstructorPermission(const ConstructorPermission&) = delete;
    ConstructorPermission& operator=(const ConstructorPermission&) = delete;

private:
    int32_t m_saved;
};

// The id of a variable name, looked up once into *cache and kept while the name tables keep their
// serial (g_VariableNamesSerial): a game loaded again in the same process builds a new name table,
// where the old id means another name. A name not found is looked up again on the next use.
struct JSVariableIdCache {
    int32_t id = -1;
    uint32_t serial = 0;
};
int32_t JS_CachedVariableId(JSVariableIdCache* cache, const char* name);

// Calls the function with exactly this self and other: a script runs through the virtual machine
// with a Locals object of its own and at least "length" arguments (missing ones undefined); a native
// routine or native object routine is called directly. args: argc values, lent to the call (they are
// the caller's again afterwards). result receives the call's result.
int32_t Method_Invoke(QxObjectBase* self, QxObjectBase* other, RValue* result, CScriptRef* function,
                      int32_t argc, RValue* args);
// For a function value: a bound function runs with its bound self, the given self becoming other;
// then Method_Invoke. 1 for any other value. args: argc pointers to the argument values.
int32_t Method_Call(QxObjectBase* self, QxObjectBase* other, RValue* result, const RValue* function,
                    int32_t argc, RValue** args);
// Method_Call with other = self. (Inline: the hop through a call of its own only moved registers.)
inline int32_t Method_CallSelf(QxObjectBase* self, RValue* result, const RValue* function, int32_t argc,
                               RValue** args) {
    return Method_Call(self, self, result, function, argc, args);
}

// Accessor properties (JS_Object.h) run their halves here. Runs the getter (slot 0) of an accessor property
// with self as self and other; out (released first) receives the result, undefined without a getter. Anything
// but an accessor property: nothing happens.
void Accessor_CallGetter(QxObjectBase* self, RValue* out, const RValue* property);
// Runs the setter (slot 1) with self as self and other and a copy of value as its one argument.
// Without a setter the property value itself becomes undefined and nothing is called.
void Accessor_CallSetter(QxObjectBase* self, const RValue* value, RValue* property);

// out becomes the "Arguments" object of a call of function with argc arguments (copied, with
// references, into its items; the items are max(the function's "length", argc)). out's previous
// value is released.
void JS_CreateArgumentsObject(RValue* out, CScriptRef* function, int32_t argc, RValue* args);
// Builds the "Arguments" object of a call and stores it in slot 0 of the call's Locals object (which
// has at least one slot). args: argc values of 16 bytes each, read without alignment (they may lie
// on a virtual machine stack).
void JS_AttachArgumentsObject(QxObjectBase* locals, CScriptRef* function, int32_t argc, const void* args);
// Get-property hook of "Arguments" objects: a name of digits below the item count reads that item
// (lent, as every hook lends); any other name reads the object's own member.
void JS_ArgumentsGetOwnProperty(QxObjectBase* object, RValue* out, const char* name);
// Define routine of "Arguments" objects: a name of digits stores the item of that index (value,
// kind and flags); any other name is defined on the object without the throw flag.
void JS_ArgumentsDefineOwnProperty(QxObjectBase* object, RValue* property, const char* name);
