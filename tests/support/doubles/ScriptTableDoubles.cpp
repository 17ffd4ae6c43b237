// Stand-ins for the script table's lookups (Script_Get, Script_FindByFunction) until they are part of
// the runtime. Scripts are added by tests (support/ScriptTables.h).
#include <vector>

#include "Files/Script/Script_Main.h"
#include "support/ScriptTables.h"

namespace {
std::vector<CScript*>& Scripts() {
    static auto* scripts = new std::vector<CScript*>();
    return *scripts;
}
} // namespace

int32_t TestScriptTable_Add(CScript* script) {
    Scripts().push_back(script);
    return int32_t(Scripts().size()) - 1;
}

void TestScriptTable_Clear() {
    Scripts().clear();
}

CScript* Script_Get(int32_t index) {
    if (index < 0 || size_t(index) >= Scripts().size()) return nullptr;
    return Scripts()[size_t(index)];
}

CScript* Script_FindByFunction(ScriptFunction function) {
    for (CScript* s : Scripts())
        if (s != nullptr && s->m_pCompiledFunction != nullptr &&
            s->m_pCompiledFunction->m_pFunction == function)
            return s;
    return nullptr;
}
