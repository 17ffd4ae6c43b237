/*
 * Ties scripts, their code units and method values to shared static structs. A struct is made on
 * first request and stored in both the script and its code, so whichever is asked first, the other
 * later answers with the same object. Method values take it as the prototype of what they
 * construct. The lookup by id asks the script first and falls back to a cached search for an index
 * without one.
 */
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Code/ScriptTable.h"

QxObjectBase* Script_StaticStructOf(CScript* script) {
    if (script->m_pStaticStruct == nullptr) {
        // One static struct per script, shared with its code: the constructor's statics, the objects
        // it constructs and the statics the running code reads are the same object.
        CCode* code = script->m_pCode;
        // A prototype the code already has is adopted with its class name unchanged; only a newly
        // made one is named after the script.
        QxObjectBase* made = code != nullptr ? code->m_pMethodPrototype : nullptr;
        if (made == nullptr) {
            made = JS_CreateMethodPrototype();
            made->m_pClassName = script->m_pName;
            if (code != nullptr) code->m_pMethodPrototype = made;
        }
        script->m_pStaticStruct = made;
    }
    return script->m_pStaticStruct;
}

// Walks the whole script table, whose slots may be null, and takes the first match. A null code
// would match the first script that has no code.
CScript* Script_FindByCode(const CCode* code) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScript* script = g_ppScripts[i];
        if (script != nullptr && script->m_pCode == code) return script;
    }
    return nullptr;
}

QxObjectBase* Code_StaticStructOf(CCode* code) {
    if (code->m_pMethodPrototype != nullptr) return code->m_pMethodPrototype;
    // The script is asked before anything is made, because it may already hold a struct; a second
    // one here would split the statics.
    if (CScript* script = Script_FindByCode(code)) return Script_StaticStructOf(script);
    QxObjectBase* made = JS_CreateMethodPrototype();
    made->m_pClassName = code->m_pName;
    code->m_pMethodPrototype = made;
    return made;
}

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
    if (script == nullptr) return;
    if ((script->m_codeIndex & SCRIPT_CODE_CONSTRUCTOR) != 0) method->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    method->m_pConstructedPrototype = Script_StaticStructOf(script);
    GC_WriteBarrier(method, method->m_pConstructedPrototype);
}

QxObjectBase* Script_GetStaticStruct(int32_t id) {
    if (id < 100000) return nullptr;
    // Id 100005 gives index 5.
    const int32_t index = id - 100000;
    // A script holds its static struct itself; only the search of the code list is worth keeping.
    if (CScript* script = Script_Get(index)) return Script_StaticStructOf(script);
    if (g_StaticStructCache == nullptr) g_StaticStructCache = new IdHashMap<QxObjectBase*>();
    if (QxObjectBase** cached = g_StaticStructCache->Find(index)) return *cached;
    QxObjectBase* found = Code_GetLiveMethodPrototype(index);
    g_StaticStructCache->Insert(index, found);
    return found;
}
