// Small runtime services that compiled game code, builtins and extensions call directly: method values
// of compiled functions and scripts' static structs. The object and function-object values, asset
// references by name, the collector's pointer-set shrink and two lifecycle steps are the value core's
// (Files/Value/Value_Runtime.h, included here for their many users).
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/Value_Runtime.h"
#include "Platform/Hash.h"

class CCode;
class CScript;
class QxObjectBase;
struct RValue;

// value becomes a method of the compiled function: a function object running it, bound to boundSelf
// when given; for a script's function, a constructor when the script is one, constructing objects
// that inherit from the script's static struct. The previous content is not released.
void Method_FromScriptFunction(RValue* value, ScriptFunction function, QxObjectBase* boundSelf);
// The static struct of script id (100000 + index), or for an index without a script the method
// prototype of the live code unit with that index; null for ids below 100000 or when there is none.
// Answers are cached until shutdown.
QxObjectBase* Script_GetStaticStruct(int32_t id);
// The static struct of a script, made on first request (class name the script's name) and shared
// with the script's code, whose static struct it also becomes.
QxObjectBase* Script_StaticStructOf(CScript* script);
// The static struct of a code unit: its own, else its script's (see above), else a new one with the
// code's name as class name.
QxObjectBase* Code_StaticStructOf(CCode* code);
// The script whose code the code unit is, null when none.
CScript* Script_FindByCode(const CCode* code);
