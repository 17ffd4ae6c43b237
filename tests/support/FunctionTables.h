// Scripts and extension functions for tests of the function registry, entered into the runtime's
// own script table and extension package table.
#pragma once

#include <cstdint>

// Adds a script of that name (a text that outlives the script) to the script table and returns its
// index.
int32_t TestScripts_Add(const char* name);
int32_t TestScripts_Count();
// Adds an extension function and returns its id (the registry adds 500,000).
int32_t TestExtensions_AddFunction(const char* name, int32_t argCount);
// Empties the script table and forgets every extension function added.
void TestFunctionTables_Clear();
