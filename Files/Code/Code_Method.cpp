/*
 * Builds method values for compiled functions and resolves numeric ids to static structs. Both
 * routes use one helper that creates a script's struct on first need and leaves it in the script,
 * so the prototype given to a method and the struct found by id are one object. Id lookups go
 * through a cache that is itself created on first use.
 */
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"

namespace {
QxObjectBase* StaticStructOf(CScript* script) {
    if (script->m_pStaticStruct == nullptr) {
        script->m_pStaticStruct = JS_CreateMethodPrototype();
        script->m_pStaticStruct->m_pClassName = script->m_pName;
    }
    return script->m_pStaticStruct;
}
} // namespace

void Method_FromScriptFunction(RValue* value, ScriptFunction function, QxObjectBase* boundSelf) {
    RValue_NewScriptRef(value);
    auto* method = static_cast<CScriptRef*>(value->pObj);
    if (boundSelf != nullptr) {
        method->m_boundSelf.pObj = boundSelf;
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = VALUE_OBJECT;
        GC_WriteBarrier(method, boundSelf);
    }
    method->m_pNativeObjectFunction = function;
    CScript* script = Script_FindByFunction(function);
    // A function that belongs to no script keeps its function and bound self, but gets neither the
    // constructor flag nor a prototype here.
    if (script == nullptr) return;
    if ((script->m_codeIndex & SCRIPT_CODE_CONSTRUCTOR) != 0) method->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    method->m_pConstructedPrototype = StaticStructOf(script);
    GC_WriteBarrier(method, method->m_pConstructedPrototype);
}

QxObjectBase* Script_GetStaticStruct(int32_t id) {
    if (id < 100000) return nullptr;
    const int32_t index = id - 100000;
    if (g_StaticStructCache == nullptr) g_StaticStructCache = new IdHashMap<QxObjectBase*>();
    // Find returns the address of the entry, so a stored null is a hit as well.
    if (QxObjectBase** cached = g_StaticStructCache->Find(index)) return *cached;
    CScript* script = Script_Get(index);
    QxObjectBase* found = script != nullptr ? StaticStructOf(script) : Code_GetLiveMethodPrototype(index);
    g_StaticStructCache->Insert(index, found);
    return found;
}
