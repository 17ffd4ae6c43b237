// The variable-name lookups that objects resolve member names through (the name tables own them).
#pragma once

#include <cstdint>

// The id of a name, or -1 when it has none. Never adds.
int32_t Code_Variable_Find(const char* name);
// The id of a name, adding the name to the variable name table when it is new.
int32_t Code_Variable_FindOrAdd(const char* name);
// The name of an id (borrowed, never null).
const char* Code_Variable_GetName(int32_t id);
