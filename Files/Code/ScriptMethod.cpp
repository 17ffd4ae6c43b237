#include "Files/Code/ScriptMethod.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Code/ScriptTable.h"

IdHashMap<QxObjectBase*>* g_MethodCache = nullptr;

namespace {

// The scope of a script's statics: asking to bind it gives an unbound method.
constexpr int32_t kStaticScope = -16;
constexpr int32_t kFunctionIndexFlag = 0x1000000;

void Bind(CScriptRef* function, QxObjectBase* bound) {
    if (bound == nullptr) return;
    function->m_boundSelf.pObj = bound;
    function->m_boundSelf.flags = 0;
    function->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(function, bound);
}

void SetObjectResult(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Unbound methods live for the rest of the run; without a root container they could not be kept
// alive, so nothing is cached then.
void Remember(int32_t index, QxObjectBase* method) {
    if (g_pGCObjectContainer == nullptr) return;
    if (g_MethodCache == nullptr) g_MethodCache = new IdHashMap<QxObjectBase*>();
    g_MethodCache->Insert(index, method);
    GC_AddRoot(method);
}

// A new method running the script, bound to bound when given.
CScriptRef* NewScriptMethod(CScript* script, QxObjectBase* bound) {
    RValue value;
    RValue_NewScriptRef(&value);
    auto* function = static_cast<CScriptRef*>(value.pObj);
    function->m_pClassName = "method";
    function->m_pPrototype = ScriptMethod_GetPrototype();
    GC_WriteBarrier(function, function->m_pPrototype);
    function->m_pConstructedPrototype = Script_StaticStructOf(script);
    GC_WriteBarrier(function, function->m_pConstructedPrototype);
    if ((script->m_codeIndex & SCRIPT_CODE_CONSTRUCTOR) != 0) function->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    Bind(function, bound);
    // The script itself is the target whether it runs as bytecode or as a compiled function: the
    // call finds either through it, and the function index is read back from it.
    function->m_pScript = script;
    return function;
}

// The script a function object runs: its own, else the one its compiled function belongs to.
CScript* ScriptOf(const CScriptRef* function) {
    if (function->m_pScript != nullptr) return function->m_pScript;
    if (function->m_pNativeObjectFunction != nullptr) return Script_FindByFunction(function->m_pNativeObjectFunction);
    return nullptr;
}

} // namespace

void ScriptMethod_ForgetCache() {
    delete g_MethodCache;
    g_MethodCache = nullptr;
}

void ScriptMethod_ReleaseCache() {
    if (g_MethodCache != nullptr && g_pGCObjectContainer != nullptr) {
        const auto* entries = g_MethodCache->Entries();
        for (int32_t i = 0; i < g_MethodCache->Capacity(); ++i) {
            if (entries[i].hash != 0) GC_RemoveRoot(entries[i].value);
        }
    }
    ScriptMethod_ForgetCache();
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 2) {
        QxError("method :: expects 2 arguments, got %d", argc);
        return;
    }
    // Argument 0: the object to bind, or nothing.
    QxObjectBase* bound = nullptr;
    const int32_t boundKind = args[0].kind & KIND_MASK;
    if (boundKind == VALUE_OBJECT) {
        bound = args[0].pObj;
    } else if (boundKind != VALUE_UNDEFINED) {
        // Any other value names an instance the way a with-block's target does: -1 self, -2 other,
        // -3 the room's first, an instance id, or an object index (its first instance).
        const int32_t id = RValue_ToInt32(&args[0]);
        bound = Instance_FindFirstForTarget(self, other, id);
        if (bound == nullptr && id != kStaticScope) {
            QxError("Unable to find instance for id %d", id);
            return;
        }
    }

    // Argument 1: a function object, whose script gets a new method.
    if ((args[1].kind & KIND_MASK) == VALUE_OBJECT) {
        QxObjectBase* object = args[1].pObj;
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_METHOD) return;
        auto* source = static_cast<CScriptRef*>(object);
        CScript* script = ScriptOf(source);
        if (script == nullptr) {
            SetObjectResult(result, source);
            return;
        }
        SetObjectResult(result, NewScriptMethod(script, bound));
        return;
    }

    // Or a function index.
    const int32_t n = RValue_ToInt32(&args[1]);
    if (bound == nullptr && g_MethodCache != nullptr) {
        if (QxObjectBase** cached = g_MethodCache->Find(n)) {
            SetObjectResult(result, *cached);
            return;
        }
    }
    if (n != -1 && (n & 0xFFFFFF) < g_BuiltinFunctionTable.m_count) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[n & 0xFFFFFF];
        CScriptRef* function =
            JS_NewNativeFunction(entry.m_function, entry.m_argCount < 0 ? 0 : entry.m_argCount, false);
        function->m_nativeArgCount = entry.m_argCount;
        if (bound != nullptr)
            Bind(function, bound);
        else
            Remember(n, function);
        SetObjectResult(result, function);
        return;
    }
    // An index with the function flag names nothing a method can run, and neither does a number that
    // names no script: the result stays as it was.
    if ((n & kFunctionIndexFlag) != 0) return;
    CScript* script = n < FUNCTION_ID_SCRIPT_BASE ? Script_FindByCodeIndex(n) : Script_Get(n - FUNCTION_ID_SCRIPT_BASE);
    if (script == nullptr) return;
    CScriptRef* function = NewScriptMethod(script, bound);
    if (bound == nullptr) Remember(n, function);
    SetObjectResult(result, function);
}

int32_t Method_ResolveIndex(const QxObjectBase* method) {
    if (method == nullptr || method->m_objectKind != OBJECT_KIND_METHOD) return -1;
    const auto* function = static_cast<const CScriptRef*>(method);
    if (function->m_pScript == nullptr && function->m_pNativeObjectFunction == nullptr) {
        for (int32_t i = g_BuiltinFunctionTable.m_count - 1; i >= 0; --i) {
            if (g_BuiltinFunctionTable.m_entries[i].m_function == function->m_pNativeFunction) return i;
        }
        return -1;
    }
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
        const CScript* script = Script_Get(i);
        if (script == nullptr) continue;
        bool match;
        if (script->m_pCode != nullptr || function->m_pScript != nullptr) {
            match = script == function->m_pScript;
        } else {
            match = script->m_pCompiledFunction != nullptr &&
                    script->m_pCompiledFunction->m_pFunction == function->m_pNativeObjectFunction;
        }
        if (match) return FUNCTION_ID_SCRIPT_BASE + i;
    }
    return -1;
}
