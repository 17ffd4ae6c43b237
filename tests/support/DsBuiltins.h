// Calling the data-structure builtins by name, as a script reaches them: the family is registered in
// the builtin table on first use and each call runs as its table entry, so argument errors name the
// builtin and release mode's rebinding of an entry is what the call meets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"

// The first table entry of that name (registering the family when it has no entry yet); null when
// the family has no such builtin.
const BuiltinFunctionEntry* DsEntry(const char* name);
// Calls the entry's function as CallBuiltin does (string arguments released afterwards, the result the
// caller's; an error unwinds after releasing the result).
RValue CallDs(const char* name, std::vector<RValue> args);
// Calls the entry's function into a result the caller keeps, however the call ends: for results a
// builtin sets before it raises.
void CallDsInto(RValue* result, const char* name, std::vector<RValue> args);

// The index a handle result names (the result is released); -1000 when it is not a reference of that
// type.
int32_t TakeHandle(RValue result, int32_t refType);

// Each test starts and ends with every data structure destroyed, the comparison precision, the checks
// flag and release mode as they were, and the grid accessors bound to their checked forms.
class DsBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    double m_precision = 0;
    bool m_releaseMode = false;
};
