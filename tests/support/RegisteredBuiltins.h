// Calling builtins through the entries their family's registration made, and reading the ds_maps
// builtins return.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "support/BuiltinCall.h"
#include "support/ScriptErrors.h"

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

// A fixture's calls into one family, by name (registering the family first when the name is not
// registered yet), for fixtures to derive from:
//   class MyTest : public ErrorStateFixture, protected FamilyCalls<Function_Layer_Register> {};
template <void (*Registration)()> struct FamilyCalls {
    static RValue Call(const char* name, std::vector<RValue> args) {
        return CallRegistered(Registration, name, name, std::move(args));
    }
    static double CallReal(const char* name, std::vector<RValue> args) {
        return TakeReal(Call(name, std::move(args)));
    }
    // The result described as DescribeResult gives it.
    static std::string Result(const char* name, std::vector<RValue> args) {
        return DescribeResult(Call(name, std::move(args)));
    }
    // The message the call raises, "" when it raises none; the result is released.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] {
                   RValue r = Call(name, args);
                   RValue_Free(&r);
               })
            .value_or("");
    }
};
