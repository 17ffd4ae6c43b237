#include "Files/Instance/JS_Exception.h"

#include <cstring>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Unwind.h"
#include "Files/Code/VM_DebugCallstack.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Conversion.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Access.h"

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
    for (VMFrame* f = exec->fp; f != nullptr; f = VM_PreviousFrame(f)) {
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
    // Resuming at a handler moves the execution like a branch: in the fuzz builds an endless loop of
    // throws and catches spends the run's branch budget too (at a resume's cost), and the exception
    // then goes uncaught.
    if (target != nullptr && VM_BranchBudgetSpent(VM_RESUME_BUDGET_COST)) target = nullptr;
    if (target != nullptr) {
        // What the abandoned code left on the stacks goes with it: every value of the frames popped
        // and of the executions left, and in the handler's frame those pushed since the try. Each
        // execution's running frame is the one that raised (or called what raised); each frame
        // below it had a callee's frame popped off it.
        VMUnwindScope unwinding;
        for (VMExec* e = g_CurrentVMExec; e != target; e = e->enclosing) {
            uint8_t* low = nullptr;
            while (e->depth > 0) {
                VM_ReleaseAbandonedValues(e, low, nullptr);
                low = VM::PopFrame(e);
            }
            VM_ReleaseAbandonedValues(e, low, nullptr);
        }
        uint8_t* low = nullptr;
        while (target->fp != frame && target->depth > 0) {
            VM_ReleaseAbandonedValues(target, low, nullptr);
            low = VM::PopFrame(target);
        }
        VM_ReleaseAbandonedValues(target, low, VM_StackTop(target) - record->stackOffset);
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
    g_VariableNotFound = false;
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
    error->AddString("callstack", VM_GetCallstackText(), 0);
    // Internal slot 0: the plain object whose "constructor" leads back to the error.
    QxObjectBase* holder =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    holder->m_pPrototype = JS_GetObjectPrototype();
    RValue* constructor = holder->GetOrCreateSlotByName("constructor");
    constructor->pObj = error;
    constructor->kind = VALUE_OBJECT;
    constructor->flags = 6;
    GC_WriteBarrier(holder, error);
    RValue* slot = error->GetOrCreateSlot(0);
    RValue_Destroy(slot);
    slot->pObj = holder;
    slot->kind = VALUE_OBJECT;
    slot->flags = 6;
    GC_WriteBarrier(error, holder);
}

void JS_ThrowReferenceError(const char* message) {
    ScopedValue text;
    QxCreateString(&text.value, message);
    ScopedValue error;
    JS_NewError("ReferenceError", nullptr, &error.value, 1, &text.value);
    StoreException(&error.value);
    JS_DispatchException();
}

// ---------------------------------------------------------------------------------------------
// The builtins of try, catch, finally and throw

namespace {

// A place the running code can resume at: -1 (none), or the start of one of its instructions (the
// code's end included).
bool IsTryTarget(const VMExec* exec, int32_t target) {
    if (target == -1) return true;
    return uint32_t(target) <= uint32_t(VM_ExecCodeSize(exec)) && (target & 3) == 0 &&
           VM_ExecBuffer(exec)->m_pOffsetMap[target >> 2] >= 0;
}

} // namespace

void F_JSTryHook(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    VMExec* e = g_CurrentVMExec;
    if (e == nullptr || e->fp == nullptr) return;
    uint8_t* top = VM_StackTop(e);
    // The stack as it was before the two arguments were pushed: the caught value goes just below.
    // Compiled code pushes the two targets on the running frame's stack; a call that brings its
    // arguments from elsewhere (a function value, an argument array) gives no place to resume at,
    // and a target that is not an instruction would resume in the middle of one.
    auto* at = reinterpret_cast<uint8_t*>(args);
    auto* past = at + size_t(argc > 0 ? argc : 0) * sizeof(RValue);
    if (argc != 2 || at < e->stackBlock || past > reinterpret_cast<uint8_t*>(e->fp)) {
        VM_Error(e, "try at %d: its catch and finally targets must be the two values just pushed",
                 e->current);
        return;
    }
    const int32_t catchTarget = QxGetInt32(args, 0);
    const int32_t finallyTarget = QxGetInt32(args, 1);
    if (!IsTryTarget(e, catchTarget) || !IsTryTarget(e, finallyTarget)) {
        VM_Error(e, "try at %d names target %d, which is not an instruction of the code", e->current,
                 IsTryTarget(e, catchTarget) ? finallyTarget : catchTarget);
        return;
    }
    auto* record = new JSTryRecord{VM_FrameGetTry(e->fp),
                                   reinterpret_cast<QxObjectBase*>(self),
                                   reinterpret_cast<QxObjectBase*>(other),
                                   int32_t(top - past),
                                   catchTarget,
                                   finallyTarget,
                                   VM_CurrentArgCount(),
                                   int32_t(top - reinterpret_cast<uint8_t*>(VM_CurrentArgs())),
                                   GC_GetWriteContextDepth() - 1};
    VM_FrameSetTry(e->fp, record);
}

void F_JSTryUnhook(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    VMExec* e = g_CurrentVMExec;
    if (e == nullptr || e->fp == nullptr) return;
    JSTryRecord* record = VM_FrameGetTry(e->fp);
    if (record == nullptr) return;
    VM_KeepCallerSelf(e);
    e->self = record->self;
    e->other = record->other;
    VM_FrameSetTry(e->fp, record->next);
    delete record;
}

void F_JSThrow(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    RValue undefined = {{0.0}, 0, VALUE_UNDEFINED};
    StoreException(argc > 0 ? &args[0] : &undefined);
    JS_DispatchException();
}

void F_JSFinishCatch(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    g_JSException.pending = false;
    g_JSException.handler = nullptr;
}

void F_JSFinishFinally(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    if (!g_JSException.pending) return;
    JS_DispatchException();
    // The caller releases a result it drops on the way to the handler, so this copy holds its own
    // reference.
    RValue_Destroy(&result);
    RValue_CopyWithRef(&result, &g_JSException.exception);
}

void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                 RValue* args) {
    RValue handler = {{0.0}, 0, VALUE_UNDEFINED};
    if (argc > 0) handler = args[0];
    ScopedValue made;
    switch (handler.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        const int32_t n = RValue_ToInt32(&handler);
        const bool builtin = n >= 0 && n < g_BuiltinFunctionTable.m_count;
        const bool script =
            n >= FUNCTION_ID_SCRIPT_BASE && Script_Get(n - FUNCTION_ID_SCRIPT_BASE) != nullptr;
        if (!builtin && !script) {
            QxError("attempting to call invalid function with script index %d", n);
            break;
        }
        RValue pair[2];
        RValue_SetUndefined(&pair[0]);
        RValue_SetReal(&pair[1], n);
        F_Method(made.value, self, other, 2, pair);
        handler = made.value;
        break;
    }
    case VALUE_UNDEFINED:
        break;
    case VALUE_OBJECT:
        if (handler.pObj == nullptr || handler.pObj->m_objectKind != OBJECT_KIND_METHOD)
            QxError("argument needs to be callable");
        break;
    case VALUE_STRING:
    case VALUE_NULL:
    case VALUE_UNSET:
        QxError("argument needs to be callable");
        break;
    default:
        QxError("unhandled type for JS_IsCallable %d", handler.kind & KIND_MASK);
        QxError("argument needs to be callable");
        break;
    }
    RValue& previous = g_UnhandledExceptionHandler;
    if ((previous.kind & KIND_MASK) == VALUE_OBJECT && previous.pObj != nullptr) GC_RemoveRoot(previous.pObj);
    if ((handler.kind & KIND_MASK) == VALUE_OBJECT && handler.pObj != nullptr) GC_AddRoot(handler.pObj);
    RValue_Destroy(&result);
    result = previous; // the reference the handler held passes to the result
    RValue_CopyWithRef(&previous, &handler);
}
