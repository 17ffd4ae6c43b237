// Calling builtins through the entries their family's registration made, and reading the ds_maps
// builtins return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// The first registered entry of that name, or null.
const BuiltinFunctionEntry* RegisteredBuiltin(const char* name);
// Calls the registered builtin of that name as the running builtin (so its errors name it), first
// running registration when probe (a name the family registers) is not registered yet. Arguments and
// result as CallBuiltin; undefined (with a test failure) for a name nothing registered.
RValue CallRegistered(void (*registration)(), const char* probe, const char* name, std::vector<RValue> args);

// The text stored under key in ds_map map; "<missing>" without the key, "<no map>" without the map,
// "<kind N>" for a value of another kind.
std::string DsMapText(int32_t map, const char* key);
// The real stored under key; NaN when missing or of another kind.
double DsMapReal(int32_t map, const char* key);
