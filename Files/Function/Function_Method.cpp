/*
 * Turns a method value into its function index or its bound self, and calls a method with a slice
 * of an array as its arguments. The two readers share FunctionObject and leave the result as they
 * found it when the value is not callable. The call reduces offset and count to a first index, a
 * number of elements and a step of 1 or -1, copies those elements into a CallArguments and hands
 * their pointers to Code_CallMethodValue.
 */
#include "Files/Function/Function_Method.h"

#include <vector>

#include "Files/Code/JS_Callable.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM_Call.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// Null for anything but a callable object; the callers test for that before they read through the
// cast pointer.
const CScriptRef* FunctionObject(const RValue* value) {
    if (value->kind != VALUE_OBJECT || !JS_IsCallable(value)) return nullptr;
    return static_cast<const CScriptRef*>(value->pObj);
}

// The values a call is handed: copies holding their own references, released however the call ends.
class CallArguments {
public:
    // Both vectors get their full size here and never grow, so the pointers into m_values stay
    // valid for the whole call. The values start undefined, so Set and the destructor always find
    // a valid one.
    explicit CallArguments(int32_t count) : m_values(size_t(count)), m_pointers(size_t(count)) {
        for (int32_t i = 0; i < count; ++i) {
            RValue_SetUndefined(&m_values[size_t(i)]);
            m_pointers[size_t(i)] = &m_values[size_t(i)];
        }
    }
    ~CallArguments() {
        for (RValue& v : m_values) RValue_Destroy(&v);
    }
    // The pointers of a copy would still lead into the first object's values.
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    void Set(int32_t i, const RValue* value) { RValue_Assign(&m_values[size_t(i)], value); }
    RValue** Pointers() { return m_pointers.empty() ? nullptr : m_pointers.data(); }

private:
    std::vector<RValue> m_values;
    std::vector<RValue*> m_pointers;
};

} // namespace

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CScriptRef* function = FunctionObject(&args[0]);
    if (function == nullptr) return;
    RValue_Destroy(&result);
    RValue_SetRef(&result, REFTYPE_SCRIPT, Method_ResolveIndex(function));
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CScriptRef* function = FunctionObject(&args[0]);
    if (function == nullptr) return;
    const RValue& bound = function->m_boundSelf;
    if (RValue_Kind(&bound) != VALUE_OBJECT || bound.pObj == nullptr) return;
    RValue_Destroy(&result);
    if (bound.pObj->m_objectKind == OBJECT_KIND_INSTANCE) {
        RValue_SetRef(&result, REFTYPE_INSTANCE, static_cast<const CInstance*>(bound.pObj)->m_id);
        return;
    }
    result.pObj = bound.pObj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 1) {
        QxError("method_call : wrong number of arguments");
        return;
    }
    int32_t start = 0;
    int32_t count = 0;
    int32_t step = 1;
    const RValueArray* array = nullptr;
    if (argc >= 2) {
        if (args[1].kind != VALUE_ARRAY) {
            QxError("method_call : argument 1 must be an array");
            return;
        }
        array = args[1].pArray;
        const int64_t n = array != nullptr && array->m_pItems != nullptr ? array->m_length : 0;
        int64_t offset = argc >= 3 ? RValue_ToInt32(&args[2]) : 0;
        int64_t wanted = argc >= 4 ? RValue_ToInt32(&args[3]) : n;
        // With 5 elements, offset -2 becomes 3, and a wanted count of 10 is then cut to the 2
        // elements left. Offset -9 becomes -4 and then 0.
        if (offset < 0) offset += n;
        if (offset < 0) offset = 0;
        int64_t first = offset < n ? offset : n;
        int64_t taken;
        if (wanted >= 0) {
            taken = wanted < n - first ? wanted : n - first;
        } else {
            // Backward from the offset, which must name an element: one at or past the end starts
            // at the last, and an empty array gives no arguments.
            step = -1;
            if (first > n - 1) first = n - 1;
            // Offset -1 and count -3 on 5 elements give first 4 and taken 3, so elements 4, 3 and
            // 2 are passed in that order. With an empty array first is -1 and taken 0, so nothing
            // is read.
            taken = -wanted < first + 1 ? -wanted : first + 1;
        }
        if (taken < 0) taken = 0;
        start = int32_t(first);
        count = int32_t(taken);
    }
    CallArguments call(count);
    for (int32_t i = 0; i < count; ++i) call.Set(i, &array->m_pItems[start + i * step]);
    Code_CallMethodValue(self, other, &result, count, &args[0], call.Pointers());
}
