// The script table's lookups used by the function registry.
#pragma once

#include <cstdint>

// Index of the last script whose name equals the text, -1 when none.
int32_t Script_FindIndex(const char* name);
