// The extension table's lookups used by the function registry.
#pragma once

#include <cstdint>

// Id of the first extension function with that name (packages, files, functions in order), -1 when
// none. The function registry adds 500,000.
int32_t Extension_FindFunctionId(const char* name);
// Argument count of the extension function with that id; -100 when no package has it.
int32_t Extension_GetFunctionArgCount(int32_t id);
