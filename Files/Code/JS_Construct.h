// The `new` operator and the static structs of constructor scripts, as the builtins that compiled
// script code calls: "@@NewMVLObject@@" (constructor scripts and function objects marked as
// constructors), "@@new@@" (native constructors), "@@CopyStatic@@" and "@@SetStatic@@".
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// new F(arguments 1..n-1) for a constructor: argument 0 is a function object or a script id. result
// becomes the new struct, inheriting from the function's constructed prototype; the constructor runs
// with the new struct as self and the permission counter at 1, and what it returns is discarded.
void F_JSNewMVLObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// new F(arguments 1..n-1) through the construct routine of function object F.
void F_JSNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Argument 0 a script id (or index): the running code's static struct inherits from that script's.
void F_JSCopyStatic(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// self inherits from the running code's static struct.
void F_JSSetStatic(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
