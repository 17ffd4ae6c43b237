// Bytecode for the benchmarks that time the virtual machine: instruction words and code units made
// straight from them (not linked to any game data).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/VMBuffer.h"
#include "Platform/MemoryManager.h"

namespace benchcode {

// push.i: the int16 immediate pushed as an int32 (how small integer constants are compiled).
constexpr uint32_t PushE(int32_t v) {
    return 0x840F0000u | (uint32_t(v) & 0xFFFF);
}
constexpr uint32_t kConvIV = 0x07520000u;
constexpr uint32_t kRetV = 0x9C050000u;
constexpr uint32_t kPopzV = 0x9E050000u;
constexpr uint32_t CallI(int32_t argc) {
    return 0xD9020000u | uint32_t(argc);
}

// A code unit owning a copy of the words; the caller deletes it.
inline CCode* MakeCode(const std::vector<uint32_t>& words, int32_t argCount, const char* name = "bench") {
    auto* code = new CCode(0x7FFFFFF, 0);
    auto* copy = static_cast<uint32_t*>(QX_MALLOC(words.size() * 4));
    memcpy(copy, words.data(), words.size() * 4);
    code->m_pVM = new VMBuffer(copy, int32_t(words.size() * 4), 0, argCount);
    code->m_argCount = argCount;
    code->m_pName = name;
    return code;
}

// calls times: push 1; conv.i.v; call id, 1; popz.v -- then push 0 and return it.
inline CCode* CallLine(int32_t id, int32_t calls, const char* name = "bench") {
    std::vector<uint32_t> words;
    for (int32_t i = 0; i < calls; ++i)
        words.insert(words.end(), {PushE(1), kConvIV, CallI(1), uint32_t(id), kPopzV});
    words.insert(words.end(), {PushE(0), kConvIV, kRetV});
    return MakeCode(words, 0, name);
}

} // namespace benchcode
