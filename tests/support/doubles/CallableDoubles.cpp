// Stand-ins for the callable test (Code_IsCallable) and the builtin `method` (F_Method) until they are
// part of the runtime. The method double answers every function index with one shared function object.
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Method.h"
#include "Files/Instance/QxObjectBase.h"
#include "support/FunctionTables.h"

namespace {
QxObjectBase* FunctionObject() {
    static QxObjectBase* object = [] {
        auto* o = new QxObjectBase(0, VALUE_UNSET);
        o->m_objectKind = OBJECT_KIND_METHOD;
        return o;
    }();
    return object;
}
} // namespace

bool Code_IsCallable(const RValue* v) {
    int32_t kind = v->kind & KIND_MASK;
    if (v->kind == VALUE_OBJECT) return v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
    int32_t n;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) {
        n = int32_t(v->val);
    } else if (kind == VALUE_INT32 || kind == VALUE_INT64) {
        n = v->v32;
    } else if (kind == VALUE_REF && RValue_RefType(v) == REFTYPE_SCRIPT) {
        n = RValue_RefIndex(v);
    } else {
        return false;
    }
    if (n >= 0 && n < g_BuiltinFunctionTable.m_count) return true;
    return n >= FUNCTION_ID_SCRIPT_BASE && n - FUNCTION_ID_SCRIPT_BASE < TestScripts_Count();
}

void F_Method(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 2 || (args[1].kind & KIND_MASK) != VALUE_INT32) return;
    result.pObj = FunctionObject();
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
