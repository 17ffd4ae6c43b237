// Scripts for tests of the runtime's script services, until the script table is part of the
// runtime.
#pragma once

#include <cstdint>

class CScript;

// Appends a script (not owned) and returns its index.
int32_t TestScriptTable_Add(CScript* script);
// Forgets every script added.
void TestScriptTable_Clear();
