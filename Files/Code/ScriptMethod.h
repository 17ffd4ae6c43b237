// Method values: the builtin `method`, which makes a function object for a script or a builtin and
// binds it to a self (or to nothing), the cache of the unbound ones, the prototype every function
// object shares, and the way back from a function object to its function index. The virtual machine,
// the object runtime, the script table and compiled code make and read method values through them.
#pragma once

#include <cstdint>

#include "Files/Value/JS_Object.h"
#include "Platform/Hash.h"

class CInstance;
class QxObjectBase;
struct RValue;

// method (self, function):
//  - self: undefined binds nothing; an object value binds that struct or instance; anything else is
//    read as an int32 and found like a with-block's target (-1 self, -2 other, an instance id, an
//    object's first instance). Nothing found raises "Unable to find instance for id %d", except for
//    -16 (a script's statics), which gives an unbound method.
//  - function: a function object gives a new method for its script (its compiled function's script
//    when it has only that); one with neither (a builtin's) is given back itself, not rebound. Any
//    other object leaves the result as it was.
//  - a number: a builtin index gives a new function object for that builtin; an index with bit 24
//    set, or one naming no script, leaves the result as it was and raises nothing; otherwise the
//    script (a code index below 100000, script id - 100000 above).
// An unbound method made from a number is kept in g_MethodCache under that number (a collector root
// for the rest of the run), so asking again gives the same object.
void F_Method(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Unbound methods by the function index they were made from. Filled only while the collector's root
// container exists; emptied with the shared prototypes (JS_ForgetSharedPrototypes).
extern IdHashMap<QxObjectBase*>* g_MethodCache;
// Empties the cache when the collector forgets its roots (its objects are the collector's to free).
void ScriptMethod_ForgetCache();
// Empties the cache when the functions its entries name go (the builtin table is emptied, the scripts
// are freed): its objects stop being roots, and a later table gets methods of its own.
void ScriptMethod_ReleaseCache();

// The function index of a function object: a builtin's native function object by its routine (the
// last table entry with it), a script's method by its script or compiled function (100000 + the last
// matching script's index); -1 when none matches or the object is not a function object.
int32_t Method_ResolveIndex(const QxObjectBase* method);

// The shared prototype of function objects is the object model's (ScriptMethod_GetPrototype,
// Files/Value/JS_Object.h, included here).
