#include "Files/Instance/JS_Exception.h"

#include <cstring>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Conversion.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"

RValue g_UnhandledExceptionHandler = {{0.0}, 0, VALUE_UNDEFINED};
JSExceptionState g_JSException = {false,   false,  {{0.0}, 0, VALUE_UNDEFINED}, nullptr, 0, 0, 0, 0,
                                  nullptr, nullptr};

void JSTryRecord_FreeChain(JSTryRecord* record) {
    while (record != nullptr) {
        JSTryRecord* next = record->next;
        delete record;
        record = next;
    }
}

namespace {

// A values holder that releases its value however the scope ends.
struct ScopedValue {
    RValue value = {{0.0}, 0, VALUE_UNDEFINED};
    ScopedValue() = default;
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue() { RValue_Destroy(&value); }
};

// The innermost try record of an execution that takes the exception: the first frame, from the
// running one outward, that holds a record decides.
bool FindHandlerIn(VMExec* exec, VMFrame** frame, JSTryRecord** record) {
    for (VMFrame* f = exec->fp; f != nullptr; f = VM_PreviousFrame(exec, f)) {
        VM_CheckFrame(f);
        if (JSTryRecord* t = VM_FrameGetTry(f)) {
            if (t->catchTarget == -1 && t->finallyTarget == -1) return false;
            *frame = f;
            *record = t;
            return true;
        }
    }
    return false;
}

bool IsRuntimeErrorStruct(const RValue* value) {
    if (value->kind != VALUE_OBJECT || value->pObj == nullptr) return false;
    const char* name = value->pObj->m_pClassName;
    return name != nullptr && strcmp(name, "QxMVLException") == 0;
}

const char* MemberText(QxObjectBase* object, const char* name) {
    RValue* slot = object->FindVariable(name);
    return slot != nullptr && (slot->kind & KIND_MASK) == VALUE_STRING ? RValue_StringText(slot) : nullptr;
}

std::string DescribeWithoutText(const RValue* value) {
    if (value->kind != VALUE_OBJECT || value->pObj == nullptr) return RValue_KindName(value);
    const char* name = MemberText(value->pObj, "name");
    const char* message = MemberText(value->pObj, "message");
    if (name != nullptr && message != nullptr) return std::string(name) + ": " + message;
    const char* className = value->pObj->m_pClassName;
    return std::string("[object ") + (className != nullptr ? className : "Object") + "]";
}

void StoreException(const RValue* value) {
    RValue copy;
    RValue_CopyWithRef(&copy, value);
    RValue_Destroy(&g_JSException.exception);
    g_JSException.exception = copy;
    g_JSException.pending = true;
}

} // namespace

void JS_DispatchException() {
    // The handler is found first; frames are popped only on the way to it.
    VMExec* target = nullptr;
    VMFrame* frame = nullptr;
    JSTryRecord* record = nullptr;
    for (VMExec* e = g_CurrentVMExec; e != nullptr && target == nullptr; e = e->enclosing) {
        if (FindHandlerIn(e, &frame, &record)) target = e;
    }
    if (target != nullptr) {
        for (VMExec* e = g_CurrentVMExec; e != target; e = e->enclosing) {
            while (e->depth > 0) VM::PopFrame(e);
        }
        while (target->fp != frame && target->depth > 0) VM::PopFrame(target);
        target->pc = record->catchTarget != -1 ? record->catchTarget : record->finallyTarget;
        g_JSException.handler = target;
        g_JSException.resumeAt = record->stackOffset;
        g_JSException.resumeArgc = record->argc;
        g_JSException.resumeArgsOffset = record->argsOffset;
        g_JSException.resumeWriteContextDepth = record->writeContextDepth;
        g_JSException.resumeSelf = record->self;
        g_JSException.resumeOther = record->other;
        g_JSException.unwinding = true;
        return;
    }

    g_JSException.unwinding = false;
    if (IsRuntimeErrorStruct(&g_JSException.exception)) {
        QxMVLException thrown;
        RValue_CopyWithRef(&thrown.m_value, &g_JSException.exception);
        throw thrown;
    }
    ScopedValue text;
    const char* message = nullptr;
    if (JS_ToString(&text.value, &g_JSException.exception) == JS_CONVERT_OK)
        message = RValue_StringText(&text.value);
    // A value with no text of its own (an error object without a prototype) must not vanish: it is
    // reported by its name and message, or its class.
    std::string fallback;
    if (message == nullptr) {
        fallback = DescribeWithoutText(&g_JSException.exception);
        message = fallback.c_str();
    }
    if (g_JSException.exception.kind == VALUE_OBJECT && g_JSException.exception.pObj != nullptr) {
        const int32_t id = Code_Variable_Lookup("callstack");
        RValue* callstack = id >= 0 ? g_JSException.exception.pObj->FindSlot(id) : nullptr;
        if (callstack != nullptr && (callstack->kind & KIND_MASK) != VALUE_UNSET) {
            ScopedValue stackText;
            const char* stack = "";
            if (JS_ToString(&stackText.value, callstack) == JS_CONVERT_OK &&
                RValue_StringText(&stackText.value))
                stack = RValue_StringText(&stackText.value);
            QxError("Unable to find a handler for exception %s\n%s\n", message, stack);
            return;
        }
    }
    QxError("Unable to find a handler for exception %s\n", message);
}

void JS_Throw(const RValue* value) {
    IndexError.raised = false;
    StoreException(value);
    JS_DispatchException();
}

void JS_NewError(const char* kind, QxObjectBase* prototype, RValue* out, int32_t argc, RValue* args) {
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    JS_NewObject(*out, nullptr, nullptr, 0, nullptr);
    QxObjectBase* error = out->pObj;
    error->m_pPrototype = prototype;
    if (prototype != nullptr) GC_WriteBarrier(error, prototype);
    error->m_pClassName = "Error";
    error->m_flags |= OBJECT_FLAG_STRUCT;
    ScopedValue message;
    const char* text = "";
    if (argc > 0 && args != nullptr) {
        if ((args[0].kind & KIND_MASK) == VALUE_STRING) {
            text = RValue_StringText(&args[0]) != nullptr ? RValue_StringText(&args[0]) : "";
        } else if (JS_ToString(&message.value, &args[0]) == JS_CONVERT_OK &&
                   RValue_StringText(&message.value)) {
            text = RValue_StringText(&message.value);
        }
    }
    error->AddString("message", text, 0);
    error->AddString("name", kind, 0);
    error->AddString("callstack", "", 0);
}

void JS_ThrowReferenceError(const char* message) {
    ScopedValue text;
    QxCreateString(&text.value, message);
    ScopedValue error;
    JS_NewError("ReferenceError", nullptr, &error.value, 1, &text.value);
    StoreException(&error.value);
    JS_DispatchException();
}
