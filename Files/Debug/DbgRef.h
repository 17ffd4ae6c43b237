// Debug references: the table behind the reference type "dbgref". The references themselves are not
// built yet: until they are the table is empty.
#pragma once

#include <cstdint>

// The number of debug references.
int32_t DbgRef_Count();
