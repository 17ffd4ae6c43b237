// The script table: scripts by index (entries may be null), owned by the table.
#include "Files/Script/Script_Main.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Platform/MemoryManager.h"

CScript** g_ppScripts = nullptr;
int32_t g_ScriptCount = 0;

namespace {
int32_t s_capacity = 0;
} // namespace

CScript::~CScript() {
    delete m_pCode;
}

int32_t Script_Add(CScript* script) {
    if (g_ScriptCount >= s_capacity) {
        const int32_t capacity = s_capacity < 8 ? 8 : s_capacity * 2;
        g_ppScripts = static_cast<CScript**>(QX_REALLOC(g_ppScripts, uint64_t(capacity) * sizeof(CScript*)));
        s_capacity = capacity;
    }
    g_ppScripts[g_ScriptCount] = script;
    return g_ScriptCount++;
}

int32_t Script_Count() {
    return g_ScriptCount;
}

CScript* Script_FindByFunction(ScriptFunction function) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pCompiledFunction != nullptr &&
            s->m_pCompiledFunction->m_pFunction == function)
            return s;
    }
    return nullptr;
}

int32_t Script_FindIndex(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = g_ScriptCount - 1; i >= 0; --i) {
        CScript* s = g_ppScripts[i];
        if (s != nullptr && s->m_pName != nullptr && strcmp(s->m_pName, name) == 0) return i;
    }
    return -1;
}

void Script_Free() {
    for (int32_t i = 0; i < g_ScriptCount; ++i) delete g_ppScripts[i];
    QX_FREE(g_ppScripts);
    g_ppScripts = nullptr;
    g_ScriptCount = 0;
    s_capacity = 0;
}
