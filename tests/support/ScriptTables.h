// Scripts and live code units for tests of the runtime's script services, until the script table
// and the code entries are part of the runtime.
#pragma once

#include <cstdint>

class CScript;

// Appends a script (not owned) and returns its index.
int32_t TestScriptTable_Add(CScript* script);
// Makes a live code unit with that index known (its method prototype is made on first request).
void TestScriptTable_AddLiveCode(int32_t codeIndex);
// How many method prototypes have been made so far.
int32_t TestScriptTable_MethodPrototypesMade();
// Forgets every script and live code unit added.
void TestScriptTable_Clear();
