/*
 * Decides from a value's kind whether it can be called, looking inside objects only.
 */
#include "Files/Code/JS_Callable.h"

#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

bool JS_IsCallable(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_OBJECT:
        // The null test must come first, since the object kind is read through the pointer.
        return v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    case VALUE_UNSET:
        return false;
    // A kind not listed above is reported instead of silently counting as not callable.
    default:
        QxError("unhandled type for JS_IsCallable %d", v->kind & KIND_MASK);
        return false;
    }
}
