// The builtin `method`: a function object for a script id or builtin index, or a copy of a function
// object, bound to an object (or to nothing).
#include "Files/Instance/ScriptMethod.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"

namespace {

// The scope of a script's statics: asking to bind it gives an unbound method.
constexpr int32_t kStaticScope = -16;

void Bind(CScriptRef* function, QxObjectBase* bound) {
    if (bound == nullptr) return;
    function->m_boundSelf.pObj = bound;
    function->m_boundSelf.flags = 0;
    function->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(function, bound);
}

} // namespace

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

    // Argument 1: a function object (copied with the new binding), or a function index.
    if (args[1].kind == VALUE_OBJECT && args[1].pObj != nullptr &&
        args[1].pObj->m_objectKind == OBJECT_KIND_METHOD) {
        auto* source = static_cast<CScriptRef*>(args[1].pObj);
        RValue value;
        RValue_NewScriptRef(&value);
        auto* function = static_cast<CScriptRef*>(value.pObj);
        function->m_pPrototype = source->m_pPrototype;
        function->m_pClassName = source->m_pClassName;
        function->m_flags = source->m_flags;
        function->m_pScript = source->m_pScript;
        function->m_pNativeFunction = source->m_pNativeFunction;
        function->m_nativeArgCount = source->m_nativeArgCount;
        function->m_pNativeObjectFunction = source->m_pNativeObjectFunction;
        RValue_Assign(&function->m_capturedScope, &source->m_capturedScope);
        function->m_pConstructedPrototype = source->m_pConstructedPrototype;
        function->m_pHasInstance = source->m_pHasInstance;
        function->m_pConstruct = source->m_pConstruct;
        function->CopyVariables(source, false);
        Bind(function, bound);
        RValue_Destroy(&result);
        result = value;
        return;
    }
    const int32_t n = RValue_ToInt32(&args[1]);
    if (n >= FUNCTION_ID_SCRIPT_BASE) {
        CScript* script = Script_Get(n - FUNCTION_ID_SCRIPT_BASE);
        if (script == nullptr) {
            QxError("method :: %d is not a script", n);
            return;
        }
        RValue value;
        RValue_NewScriptRef(&value);
        auto* function = static_cast<CScriptRef*>(value.pObj);
        function->m_pClassName = "method";
        function->m_pScript = script;
        if ((script->m_codeIndex & SCRIPT_CODE_CONSTRUCTOR) != 0)
            function->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
        function->m_pConstructedPrototype = Script_GetStaticStruct(n);
        if (function->m_pConstructedPrototype != nullptr)
            GC_WriteBarrier(function, function->m_pConstructedPrototype);
        Bind(function, bound);
        RValue_Destroy(&result);
        result = value;
        return;
    }
    const char* name = nullptr;
    BuiltinFunction routine = nullptr;
    int32_t argCount = 0;
    if (!Function_Get(n, &name, &routine, &argCount)) {
        QxError("method :: %d is not a function index", n);
        return;
    }
    CScriptRef* function = JS_NewNativeFunction(routine, argCount < 0 ? 0 : argCount, false);
    function->m_nativeArgCount = argCount;
    Bind(function, bound);
    RValue_Destroy(&result);
    result.pObj = function;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
