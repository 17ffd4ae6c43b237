// Small bytecode programs for tests and benchmarks of the virtual machine: instruction words, code
// units over them, scripts in the runtime's script table and builtins registered by name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Files/Code/Code_Function.h"

class CCode;
class CScript;

namespace vmprog {

// Instruction words.
constexpr uint32_t PushE(int32_t v) { // push.e: int16 constant as int32
    return 0xC00F0000u | (uint32_t(v) & 0xFFFF);
}
constexpr uint32_t kConvIV = 0x07520000u; // conv.i.v
constexpr uint32_t kRetV = 0x9C050000u;   // ret.v
constexpr uint32_t kRetE = 0x9C0F0000u;   // ret of type 15: undefined
constexpr uint32_t kRetI = 0x9C020000u;   // ret.i
constexpr uint32_t kExit = 0x9D0F0000u;   // exit
constexpr uint32_t kPopzV = 0x9E050000u;  // popz.v
constexpr uint32_t kPopzI = 0x9E020000u;  // popz.i
constexpr uint32_t kAddVV = 0x0C550000u;  // add.v.v
constexpr uint32_t CallI(int32_t argc) {  // call.i, followed by the function id word
    return 0xD9020000u | (uint32_t(argc) & 0xFFFF);
}
constexpr uint32_t CallV(int32_t argc) { // call.v: callee, self value, then the arguments
    return 0x99050000u | (uint32_t(argc) & 0xFFFF);
}

// A code unit owning a copy of the words (not linked to any game data).
CCode* MakeCode(const std::vector<uint32_t>& words, int32_t argCount = 0, int32_t localsCount = 0,
                int32_t codeFlags = 0, const char* name = "test_code");
// A script running that code, appended to the script table (which owns both); returns its index.
int32_t AddScript(const char* name, CCode* code, bool constructor = false);
// The index of the builtin with that name, registering it first when absent.
int32_t Builtin(const char* name, BuiltinFunction function, int32_t argCount = -1);

} // namespace vmprog
