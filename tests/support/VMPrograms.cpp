/*
 * Turns plain instruction words into code the virtual machine can run. MakeCode wraps a copy of
 * the words in a code unit, AddScript hangs that unit on a new script table entry, and Builtin
 * yields the id that a call.i instruction takes as its next word, so a builtin's id is needed
 * before the calling words are put together.
 */
#include "support/VMPrograms.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace vmprog {

CCode* MakeCode(const std::vector<uint32_t>& words, int32_t argCount, int32_t localsCount, int32_t codeFlags,
                const char* name) {
    // An index past every code record: the entry has no bytecode of its own until given this.
    auto* code = new CCode(0x7FFFFFF, 0);
    const size_t bytes = words.size() * 4;
    // An empty program still gets a 4-byte allocation, while the buffer is told its true length,
    // 0.
    auto* copy = static_cast<uint32_t*>(QX_MALLOC(bytes > 0 ? bytes : 4));
    if (bytes > 0) memcpy(copy, words.data(), bytes);
    code->m_pVM = new VMBuffer(copy, int32_t(bytes), uint32_t(localsCount), argCount);
    code->m_argCount = argCount;
    code->m_localsCount = localsCount;
    code->m_codeFlags = codeFlags;
    code->m_pName = name;
    return code;
}

int32_t AddScript(const char* name, CCode* code, bool constructor) {
    auto* script = new CScript(name);
    script->m_pCode = code;
    if (constructor) script->m_codeIndex = SCRIPT_CODE_CONSTRUCTOR;
    return Script_Add(script);
}

int32_t Builtin(const char* name, BuiltinFunction function, int32_t argCount) {
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctionTable.m_entries[i];
        // The function must match as well as the name: a name already registered for another
        // function gets a second entry.
        if (e.m_name != nullptr && strcmp(e.m_name, name) == 0 && e.m_function == function) return i;
    }
    Function_Add(name, function, argCount, false);
    return g_BuiltinFunctionTable.m_count - 1;
}

} // namespace vmprog
