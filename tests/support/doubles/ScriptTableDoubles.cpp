// Stand-ins for the script table's lookups (Script_Get, Script_FindByFunction) and the code entries'
// method prototypes (JS_CreateMethodPrototype, Code_GetLiveMethodPrototype) until they are part of
// the runtime. Scripts and live code units are added by tests (support/ScriptTables.h).
#include <map>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "support/ScriptTables.h"

namespace {
std::vector<CScript*>& Scripts() {
    static auto* scripts = new std::vector<CScript*>();
    return *scripts;
}
std::map<int32_t, QxObjectBase*>& LiveCode() {
    static auto* code = new std::map<int32_t, QxObjectBase*>();
    return *code;
}
int32_t s_methodPrototypesMade = 0;
} // namespace

int32_t TestScriptTable_Add(CScript* script) {
    Scripts().push_back(script);
    return int32_t(Scripts().size()) - 1;
}

void TestScriptTable_AddLiveCode(int32_t codeIndex) {
    LiveCode()[codeIndex] = nullptr;
}

int32_t TestScriptTable_MethodPrototypesMade() {
    return s_methodPrototypesMade;
}

void TestScriptTable_Clear() {
    Scripts().clear();
    LiveCode().clear();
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

QxObjectBase* JS_CreateMethodPrototype() {
    ++s_methodPrototypesMade;
    QxObjectBase* prototype = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    prototype->m_pPrototype = JS_GetObjectPrototype();
    prototype->m_pClassName = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    GC_AddRoot(prototype);
    return prototype;
}

QxObjectBase* Code_GetLiveMethodPrototype(int32_t codeIndex) {
    auto it = LiveCode().find(codeIndex);
    if (it == LiveCode().end()) return nullptr;
    if (it->second == nullptr) it->second = JS_CreateMethodPrototype();
    return it->second;
}
