// Instruction handlers of the virtual machine: calls and returns; and the call entries of compiled
// code (builtins, extension functions and method values held in values).
//
// A call consumes its arguments (16-byte values, argument 0 at sp) and leaves its result in the slot
// of the deepest argument (argument argc - 1, the highest address); with no arguments the result is
// pushed. A bytecode script call does not run here: it writes a frame below the arguments and
// switches the execution to the callee, whose return pops the frame and stores the result the same
// way.
#include <cstddef>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/RValue.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_CallValue.h"
#include "Files/Code/VM_Frame.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Instance/JS_Function.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

bool g_VMIgnoreBadRefs = false;

namespace {

inline CInstance* AsInstance(QxObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

// Builtins read their arguments as an RValue array; the VM stack is only 4-byte aligned, so an
// argument block that is not 8-byte aligned is handed over through an aligned copy.
class AlignedArgs {
public:
    AlignedArgs(uint8_t* at, int32_t argc) : m_at(at), m_argc(argc) {
        if ((reinterpret_cast<uintptr_t>(at) & 7) == 0 || argc <= 0) {
            m_values = reinterpret_cast<RValue*>(at);
            return;
        }
        m_values =
            argc <= kLocal ? m_local : static_cast<RValue*>(QX_MALLOC(uint64_t(argc) * sizeof(RValue)));
        memcpy(static_cast<void*>(m_values), at, size_t(argc) * 16);
    }
    ~AlignedArgs() {
        if (m_values == reinterpret_cast<RValue*>(m_at)) return;
        // The callee may have changed the values it was given: they go back to the stack.
        memcpy(m_at, static_cast<const void*>(m_values), size_t(m_argc) * 16);
        if (m_values != m_local) QX_FREE(m_values);
    }
    AlignedArgs(const AlignedArgs&) = delete;
    AlignedArgs& operator=(const AlignedArgs&) = delete;
    RValue* Get() { return m_values; }

private:
    static constexpr int32_t kLocal = 16;
    uint8_t* m_at;
    int32_t m_argc;
    RValue* m_values;
    RValue m_local[kLocal];
};

// Pushes an empty write context for the length of a call when the collector's barrier is active.
class CallWriteContext {
public:
    explicit CallWriteContext(QxObjectBase* object) : m_pushed(g_GCActive) {
        if (m_pushed) GC_PushWriteContext(object);
    }
    ~CallWriteContext() {
        if (m_pushed) GC_PopWriteContext(1);
    }
    CallWriteContext(const CallWriteContext&) = delete;
    CallWriteContext& operator=(const CallWriteContext&) = delete;

private:
    bool m_pushed;
};

// A native call's arguments and result when a script error unwinds through the call: the resume
// restarts the stack above them and nothing else would release them. A call that comes back says so
// (Returned) before its result is stored; only a call left by an exception releases them here. (A
// flag rather than the count of uncaught exceptions, which costs two thread-local lookups a call.)
class UnwindRelease {
public:
    UnwindRelease(uint8_t* sp, int32_t argc, RValue* result) : m_sp(sp), m_argc(argc), m_result(result) {}
    ~UnwindRelease() {
        if (m_returned) return;
        VM_ReleaseValues(m_sp, m_argc);
        RValue_Destroy(m_result);
        RValue_SetUndefined(m_result);
    }
    void Returned() { m_returned = true; }
    UnwindRelease(const UnwindRelease&) = delete;
    UnwindRelease& operator=(const UnwindRelease&) = delete;

private:
    uint8_t* m_sp;
    int32_t m_argc;
    RValue* m_result;
    bool m_returned = false;
};

// Releases the argc arguments at sp and stores result in the deepest argument's slot (pushed when
// there are none); returns the new stack pointer. With a resume pending the arguments and the result
// are released and the stack left as it is: the loop is about to leave or to restart the stack at
// the handler, above them.
uint8_t* StoreCallResult(uint8_t* sp, int32_t argc, RValue* result) {
    if (JS_ResumePending()) {
        VM_ReleaseValues(sp, argc);
        RValue_Destroy(result);
        return sp;
    }
    VM_ReleaseValues(sp, argc);
    uint8_t* dst = sp + int64_t(argc - 1) * 16;
    VM_StoreValue(dst, *result);
    return dst;
}

// Moves the argc values at args down the stack to follow them with undefined ones up to count (the
// stack grows when its margin would be passed); the block's new start, whose count values end where
// the argc did, so the call's result still takes the slot of the deepest value the caller pushed.
// Null when the stack cannot grow (the error is raised). Out of line: calls that pass what their
// callee takes never come here.
uint8_t* PadArguments(uint8_t* args, int32_t argc, int32_t count, VMExec* exec)
    __attribute__((noinline, cold));
uint8_t* PadArguments(uint8_t* args, int32_t argc, int32_t count, VMExec* exec) {
    uint8_t* moved = args - int64_t(count - argc) * 16;
    if (moved - exec->stackBlock < VM_STACK_MARGIN) {
        uint8_t* grown = VM_EnsureStack(moved, exec, 0);
        if (grown == nullptr) return nullptr;
        args += grown - moved;
        moved = grown;
    }
    memmove(moved, args, size_t(argc) * 16);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    for (int32_t i = argc; i < count; ++i) VM_StoreValue(moved + int64_t(i) * 16, undefinedValue);
    return moved;
}

// Enters the builtin with the call's argc over the slots values at sp (argc, or more when padded)
// and leaves its result in the deepest slot.
__attribute__((always_inline)) inline uint8_t* EnterBuiltin(const BuiltinFunctionEntry* entry, int32_t id,
                                                            int32_t argc, int32_t slots, uint8_t* sp,
                                                            VMExec* exec, bool writeContext) {
    RValue result;
    RValue_SetUndefined(&result);
    UnwindRelease unwind(sp, slots, &result);
    {
        AlignedArgs args(sp, slots);
        StackTraceLink link(entry->m_name, -1);
        CurrentBuiltinScope current(entry);
        ProfilerMarkScope mark(PROFILER_BUILTIN, id);
        if (writeContext && g_GCActive) {
            CallWriteContext context(nullptr);
            entry->m_function(result, AsInstance(exec->self), AsInstance(exec->other), argc, args.Get());
        } else {
            entry->m_function(result, AsInstance(exec->self), AsInstance(exec->other), argc, args.Get());
        }
    }
    unwind.Returned();
    g_CurrentVMExec = exec;
    return StoreCallResult(sp, slots, &result);
}

// A builtin with a fixed count reads that many values without counting them: a call passing fewer
// is padded with undefined ones on the stack, released with the arguments; the builtin keeps the
// call's argc (see BuiltinArgs). Out of line, so that calls passing the count pay one compare.
uint8_t* EnterBuiltinPadded(const BuiltinFunctionEntry* entry, int32_t id, int32_t argc, uint8_t* sp,
                            VMExec* exec, bool writeContext) __attribute__((noinline, cold));
uint8_t* EnterBuiltinPadded(const BuiltinFunctionEntry* entry, int32_t id, int32_t argc, uint8_t* sp,
                            VMExec* exec, bool writeContext) {
    uint8_t* padded = PadArguments(sp, argc, entry->m_argCount, exec);
    if (padded == nullptr) return sp;
    return EnterBuiltin(entry, id, argc, entry->m_argCount, padded, exec, writeContext);
}

uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMExec* exec, bool writeContext) {
    if (id < 0 || id >= g_BuiltinFunctionTable.m_count) {
        VM_Error(exec, "DoCall :: Execution Error - function index %d is not a builtin (%d builtins)", id,
                 g_BuiltinFunctionTable.m_count);
        return sp;
    }
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctionTable.m_entries[id];
    if (__builtin_expect(argc < entry->m_argCount, 0))
        return EnterBuiltinPadded(entry, id, argc, sp, exec, writeContext);
    return EnterBuiltin(entry, id, argc, argc, sp, exec, writeContext);
}

uint8_t* CallExtension(int32_t id, int32_t argc, uint8_t* sp, VMExec* exec) {
    if (id > FUNCTION_ID_EXTENSION_BASE + Extension_GetHighestId()) {
        VM_Error(exec, "DoCall :: Execution Error - function id %d names no extension function", id);
        return sp;
    }
    RValue result;
    RValue_SetUndefined(&result);
    UnwindRelease unwind(sp, argc, &result);
    {
        AlignedArgs args(sp, argc);
        Extension_Call(AsInstance(exec->self), AsInstance(exec->other), id - FUNCTION_ID_EXTENSION_BASE, argc,
                       args.Get(), &result);
    }
    unwind.Returned();
    g_CurrentVMExec = exec;
    return StoreCallResult(sp, argc, &result);
}

uint8_t* CallScriptById(int32_t id, int32_t argc, uint8_t* sp, VMExec* exec) {
    return VM_CallScript(Script_Get(id - FUNCTION_ID_SCRIPT_BASE), argc, sp, exec, nullptr);
}

// Script id 499999: the script is the first argument, which the call drops.
uint8_t* CallScriptFromArgument(int32_t argc, uint8_t* sp, VMExec* exec) {
    if (argc < 1) {
        VM_Error(exec, "DoCall :: Execution Error - call of function 499999 without a script argument");
        return sp;
    }
    RValue first = VM_LoadValue(sp);
    const int32_t id = QxGetInt32(&first, 0);
    if (id < FUNCTION_ID_SCRIPT_BASE) {
        VM_Error(exec, "DoCall :: Execution Error - %d is not a script id", id);
        return sp;
    }
    VM_ReleaseValueAt(sp);
    return CallScriptById(id, argc - 1, sp + 16, exec);
}

// The int32 that a callable number, bool or script reference names, or false for other kinds.
bool CallableIndex(const RValue* value, int32_t* n) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        *n = RValue_ToInt32(value);
        return true;
    case VALUE_REF:
        if (RValue_RefType(value) != REFTYPE_SCRIPT) return false;
        *n = RValue_RefIndex(value);
        return true;
    default:
        return false;
    }
}

bool IndexIsCallable(int32_t n) {
    if (n >= 0 && n < g_BuiltinFunctionTable.m_count) return true;
    return n >= FUNCTION_ID_SCRIPT_BASE && Script_Get(n - FUNCTION_ID_SCRIPT_BASE) != nullptr;
}

// The function object the builtin `method` makes for a builtin index or script id.
void MakeMethod(RValue* out, CInstance* self, CInstance* other, int32_t n) {
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    RValue_SetInt32(&args[1], n);
    RValue_SetUndefined(out);
    F_Method(*out, self, other, 2, args);
}

CScriptRef* AsFunctionObject(const RValue* value) {
    if (value->kind != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
    if (value->pObj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
    return static_cast<CScriptRef*>(value->pObj);
}

QxObjectBase* BoundSelf(const CScriptRef* function) {
    return function->m_boundSelf.kind == VALUE_OBJECT ? function->m_boundSelf.pObj : nullptr;
}

int32_t LengthVariableId() {
    static JSVariableIdCache cache;
    return JS_CachedVariableId(&cache, "length");
}

// The function object's "length" member as a count, 0 without one.
int32_t FunctionLength(CScriptRef* function) {
    if (function->m_pVariables == nullptr || function->m_pVariables->Count() == 0) return 0; // no members
    const int32_t id = LengthVariableId();
    if (id < 0) return 0;
    RValue* slot = function->FindSlot(id);
    if (slot == nullptr) return 0;
    const int32_t kind = slot->kind & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return 0;
    const int32_t length = RValue_ToInt32(slot);
    return length > 0 ? length : 0;
}

// What a callv's self value names. Numbers name the running self, pointers and objects themselves, a
// reference the first instance its id names (an instance id, an object index, -1 self, ...); a
// reference that names none, such as the id of a destroyed instance, is `missing`. Other kinds name
// nothing.
struct NamedSelf {
    bool named = false;
    bool missing = false;
    QxObjectBase* object = nullptr;
};

NamedSelf SelfFromValue(const RValue* value, const VMExec* exec) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        return {true, false, exec->self};
    case VALUE_PTR:
    case VALUE_OBJECT:
        return {true, false, static_cast<QxObjectBase*>(value->ptr)};
    case VALUE_REF: {
        QxObjectBase* found = Instance_FindFirstForTarget(exec->self, exec->other, RValue_RefIndex(value));
        return {true, found == nullptr, found};
    }
    default:
        return {};
    }
}

// The values of a bound function's "[[BoundArgs]]", or null.
RValueArray* BoundArgs(CScriptRef* function) {
    if (BoundSelf(function) == nullptr) return nullptr;
    // A function with no members has none to find, whatever the name's id: the name is not looked
    // up. (A game that never binds arguments has no "[[BoundArgs]]" name, and its lookup, which
    // finds nothing to cache, would otherwise run by text on every call of a bound method.)
    if (function->m_pVariables == nullptr || function->m_pVariables->Count() == 0) return nullptr;
    static JSVariableIdCache cache;
    const int32_t id = JS_CachedVariableId(&cache, "[[BoundArgs]]");
    if (id < 0) return nullptr;
    RValue* holder = function->FindSlot(id);
    if (holder == nullptr || holder->kind != VALUE_OBJECT || holder->pObj == nullptr) return nullptr;
    QxObjectBase* object = holder->pObj;
    RValue* slot =
        object->m_pSlots != nullptr && object->m_numSlots > 1 ? &object->m_pSlots[1] : object->FindSlot(1);
    if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_ARRAY || slot->pArray == nullptr) return nullptr;
    return slot->pArray;
}

// callv: the callee at sp, the self value above it, then the arguments.
uint8_t* CallValue(uint32_t word, uint8_t* sp, VMExec* exec) {
    int32_t argc = int32_t(word & 0xFFFF);
    // The plain case of a script's function object, as the release loop runs it in place.
    VMPlainMethodCall plain;
    if (VM_PlainMethodCall(sp, argc, exec, &plain)) {
        uint8_t* args = sp + 32;
        const int32_t room = int32_t(plain.buffer->m_entryRoom);
        if (args - exec->stackBlock < room + VM_STACK_MARGIN) {
            uint8_t* moved = VM_EnsureStack(args, exec, room);
            if (moved == nullptr) return sp;
            args = moved;
        }
        return VM_EnterPlainMethod(plain, argc, args, exec, exec->pc, exec->nextIndex);
    }
    uint8_t* argsEnd = sp + 32 + int64_t(argc) * 16;
    RValue callee = VM_LoadValue(sp);
    RValue made;
    RValue_SetUndefined(&made);
    CScriptRef* function = nullptr;
    int32_t n = 0;
    if (callee.kind == VALUE_OBJECT) {
        function = AsFunctionObject(&callee);
    } else if (CallableIndex(&callee, &n)) {
        if (IndexIsCallable(n)) {
            MakeMethod(&made, AsInstance(exec->self), AsInstance(exec->other), n);
            function = AsFunctionObject(&made);
        } else {
            QxError("attempting to call invalid function with script index %d", n);
        }
    }
    if (function == nullptr) {
        if ((callee.kind & KIND_MASK) == VALUE_UNSET) {
            JS_ThrowReferenceError("Invalid callv target");
            if (JS_ResumePending()) return sp;
        } else if (!g_VMIgnoreBadRefs) {
            QxError("Invalid callv target #2");
        }
        // Where the error lets the code go on, the call still takes its values and gives undefined:
        // the stack is as the load-time check proved it.
        VM_ReleaseValues(sp, argc + 2);
        RValue undefinedValue;
        RValue_SetUndefined(&undefinedValue);
        VM_StoreValue(argsEnd - 16, undefinedValue);
        return argsEnd - 16;
    }

    const RValue selfValue = VM_LoadValue(sp + 16);
    QxObjectBase* bound = BoundSelf(function);
    QxObjectBase* self;
    QxObjectBase* other;

    // Bound arguments go before the call's own, from the self value's slot downward.
    uint8_t* args = sp + 32;
    if (RValueArray* boundArgs = BoundArgs(function)) {
        const int32_t k = boundArgs->m_length;
        uint8_t* first = args - int64_t(k) * 16;
        if (first - exec->stackBlock < VM_STACK_MARGIN) {
            uint8_t* moved = VM_EnsureStack(first, exec, 0);
            if (moved == nullptr) return sp;
            const ptrdiff_t shift = moved - first;
            sp += shift;
            args += shift;
            argsEnd += shift;
            first = moved;
        }
        VM_ReleaseValueAt(sp + 16);
        for (int32_t i = 0; i < k; ++i) {
            RValue copy;
            RValue_CopyWithRef(&copy, &boundArgs->m_pItems[i]);
            VM_StoreValue(first + int64_t(i) * 16, copy);
        }
        args = first;
        argc += k;
    }

    if (function->m_pScript != nullptr) {
        // A reference that names no instance falls back on the running self.
        if (bound != nullptr) {
            self = bound;
            other = exec->other;
            if (g_OptionBoundMethodSeesCaller) {
                const NamedSelf named = SelfFromValue(&selfValue, exec);
                if (named.named) other = named.missing ? exec->self : named.object;
            }
        } else {
            const NamedSelf named = SelfFromValue(&selfValue, exec);
            self = !named.named ? nullptr : named.missing ? exec->self : named.object;
            other = g_OptionBoundMethodSeesCaller ? exec->self : exec->other;
        }
        CScript* script = function->m_pScript;
        CCode* code = script->m_pCode;
        const int32_t flags = code != nullptr ? code->m_codeFlags : 0;
        // Code that asks for an "Arguments" object finds it in slot 0 of its Locals object.
        const bool usesArguments =
            code != nullptr &&
            (flags & (CODE_FLAG_USES_ARGUMENTS | CODE_FLAG_NO_LOCALS)) == CODE_FLAG_USES_ARGUMENTS;
        // A Locals object nothing else holds waits, as for a plain call, until something asks for the
        // frame's locals (VM.h); one that the code keeps, that links to a captured scope or that holds
        // an "Arguments" object is made now.
        const bool madeLater = (flags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) == 0 &&
                               function->m_capturedScope.kind != VALUE_OBJECT;
        QxObjectBase* locals = nullptr;
        if (code != nullptr && (flags & CODE_FLAG_NO_LOCALS) == 0 && !madeLater) {
            locals = Code_CreateLocals(usesArguments && code->m_localsCount < 1 ? 1 : code->m_localsCount);
            if (locals != nullptr && function->m_capturedScope.kind == VALUE_OBJECT)
                locals->m_pPrev = function->m_capturedScope.pObj;
        }
        // The Locals object goes again unless the callee's frame takes it (a refused constructor
        // call unwinds from inside VM_CallScript).
        struct PendingLocals {
            QxObjectBase* locals;
            ~PendingLocals() { Code_FreeLocals(locals); }
        } pending{locals};
        const int32_t m = FunctionLength(function);
        if (m > argc) {
            uint8_t* moved = PadArguments(args, argc, m, exec);
            if (moved == nullptr) return sp;
            argsEnd = moved + int64_t(m) * 16;
            args = moved;
            argc = m;
        }
        if (usesArguments) JS_AttachArgumentsObject(locals, function, argc, args);
        const int32_t depth = exec->depth;
        uint8_t* calleeSp = VM_CallScript(script, argc, args, exec, locals);
        if (exec->depth == depth) return calleeSp; // nothing was called: the locals go now
        pending.locals = nullptr;
        // The frame frees its Locals object when it returns, unless the code keeps it or an
        // "Arguments" object hangs from it: then the collector takes it.
        if (locals != nullptr && (flags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) == 0) {
            VM_FrameSetLocalsBorrowed(exec->fp, 0);
            VM_FrameNoteOwns(exec->fp);
        }
        // The callee runs on a self and other of its own: its return gives the caller back its own.
        VM_KeepCallerSelf(exec);
        exec->self = self;
        exec->other = other;
        CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
        return calleeSp;
    }

    if (function->m_pNativeFunction == nullptr && function->m_pNativeObjectFunction == nullptr) {
        QxError("Invalid callv target #1");
        return sp;
    }
    if (bound != nullptr) {
        self = bound;
        other = exec->self;
    } else {
        const NamedSelf named = SelfFromValue(&selfValue, exec);
        self = named.named ? named.object : exec->self;
        other = named.named ? exec->self : exec->other;
        // A native routine gets no stand-in self: a reference to no instance is an error (while
        // errors are suppressed, the routine runs without a self).
        if (named.missing) QxError("Unable to get object for index %d\n", RValue_RefIndex(&selfValue));
    }
    // A builtin's routine reads its fixed count of values: missing ones are padded on the stack, and
    // the routine keeps the count it was called with (see BuiltinArgs).
    int32_t slots = argc;
    if (function->m_pNativeFunction != nullptr && argc < function->m_nativeArgCount) {
        uint8_t* moved = PadArguments(args, argc, function->m_nativeArgCount, exec);
        if (moved == nullptr) return sp;
        slots = function->m_nativeArgCount;
        // The stack may have moved: every pointer into it follows the block's end.
        const ptrdiff_t shift = (moved + int64_t(slots) * 16) - argsEnd;
        sp += shift;
        argsEnd += shift;
        args = moved;
    }
    RValue result;
    RValue_SetUndefined(&result);
    UnwindRelease unwind(args, slots, &result);
    {
        AlignedArgs values(args, slots);
        CallWriteContext context(self);
        if (function->m_pNativeFunction != nullptr) {
            function->m_pNativeFunction(result, AsInstance(self), AsInstance(other), argc, values.Get());
        } else {
            RValue* local[16];
            RValue** pointers =
                argc <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(argc) * sizeof(RValue*)));
            for (int32_t i = 0; i < argc; ++i) pointers[i] = &values.Get()[i];
            function->m_pNativeObjectFunction(AsInstance(self), AsInstance(other), result, argc, pointers);
            if (pointers != local) QX_FREE(pointers);
        }
    }
    unwind.Returned();
    g_CurrentVMExec = exec;
    if (JS_ResumePending()) {
        VM_ReleaseValues(args, slots);
        RValue_Destroy(&result);
        return sp;
    }
    VM_ReleaseValues(args, slots);
    VM_StoreValue(argsEnd - 16, result);
    return argsEnd - 16;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Handlers

namespace {

// The argument count comes from the code: the values it names must be on the running code's own
// stack, between sp and the frame record, never beyond it.
inline bool ArgumentsOnStack(uint8_t* sp, int32_t slots, VMExec* exec) {
    if (__builtin_expect(sp + int64_t(slots) * 16 <= reinterpret_cast<uint8_t*>(exec->fp), true)) return true;
    VM_Error(exec, "DoCall :: Execution Error - %d values called for, %d on the stack", slots,
             int32_t((reinterpret_cast<uint8_t*>(exec->fp) - sp) / 16));
    return false;
}

} // namespace

uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const uint32_t type = VM_FirstType(word);
    if (type == VM_TYPE_VARIABLE) {
        if (!ArgumentsOnStack(sp, int32_t(word & 0xFFFF) + 2, exec)) return sp;
        return CallValue(word, sp, exec);
    }
    if (type != VM_TYPE_INT32 || (word & VM_WORD_HAS_OPERAND) == 0) {
        VM_Error(exec, "DoCall :: Execution Engine type error");
        return sp;
    }
    const int32_t argc = int32_t(word & 0xFFFF);
    if (!ArgumentsOnStack(sp, argc, exec)) return sp;
    const int32_t id = int32_t(*operands);
    if (id < FUNCTION_ID_SCRIPT_BASE) return CallBuiltin(id, argc, sp, exec, false);
    if (id == FUNCTION_ID_EXTENSION_BASE - 1) return CallScriptFromArgument(argc, sp, exec);
    if (id < FUNCTION_ID_EXTENSION_BASE) return CallScriptById(id, argc, sp, exec);
    return CallExtension(id, argc, sp, exec);
}

uint8_t* DoCallBuiltinFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (!ArgumentsOnStack(sp, int32_t(word & 0xFFFF), exec)) return sp;
    return CallBuiltin(int32_t(*operands), int32_t(word & 0xFFFF), sp, exec, true);
}

uint8_t* DoCallScriptFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (!ArgumentsOnStack(sp, int32_t(word & 0xFFFF), exec)) return sp;
    return CallScriptById(int32_t(*operands), int32_t(word & 0xFFFF), sp, exec);
}

namespace {

// The returned value of the first type as a whole value: ret leaves a 16-byte value whatever the
// type, so that the caller's stack holds exactly one call result.
int32_t ReturnedValue(uint32_t type, uint8_t* sp, RValue* out) {
    switch (type) {
    case VM_TYPE_DOUBLE:
        RValue_SetReal(out, VM_Load<double>(sp));
        return 8;
    case VM_TYPE_FLOAT:
        RValue_SetReal(out, double(VM_Load<float>(sp)));
        return 4;
    case VM_TYPE_INT32:
        RValue_SetInt32(out, VM_Load<int32_t>(sp));
        return 4;
    case VM_TYPE_INT64:
        RValue_SetInt64(out, VM_Load<int64_t>(sp));
        return 8;
    case VM_TYPE_BOOL:
        RValue_SetBool(out, VM_Load<int32_t>(sp) != 0);
        return 4;
    case VM_TYPE_VARIABLE:
        *out = VM_LoadValue(sp);
        return 16;
    case VM_TYPE_STRING:
        out->pRefString = VM_Load<RefString*>(sp);
        out->flags = 0;
        out->kind = VALUE_STRING;
        return 8;
    default:
        RValue_SetUndefined(out);
        return 0;
    }
}

} // namespace

uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    const uint32_t type = VM_FirstType(word);
    if (type != VM_TYPE_IMMEDIATE && sp + VM_StackSize(type) > reinterpret_cast<uint8_t*>(exec->fp)) {
        VM_Error(exec, "DoRet :: Execution Error - nothing on the stack to return");
        return sp;
    }
    RValue value;
    const int32_t size = ReturnedValue(type, sp, &value);
    if (exec->depth == 0) {
        exec->pc = VM_ExecCodeSize(exec);
        if (size == 16) return sp;
        sp += size - 16;
        VM_StoreValue(sp, value);
        return sp;
    }
    uint8_t* above = VM::PopFrame(exec);
    VM_StoreValue(above - 16, value);
    return above - 16;
}

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    if (exec->depth == 0) {
        exec->pc = VM_ExecCodeSize(exec);
        return reinterpret_cast<uint8_t*>(exec->fp);
    }
    uint8_t* above = VM::PopFrame(exec) - 16;
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    VM_StoreValue(above, undefinedValue);
    return above;
}

// ---------------------------------------------------------------------------------------------
// Script calls and frame pops

uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMExec* exec, QxObjectBase* locals) {
    if (script == nullptr) {
        VM_Error(exec, "call to non-existent script\n");
        return sp;
    }
    CCode* code = script->m_pCode;
    if (code == nullptr || code->m_pVM == nullptr) {
        // Nothing to run: the call still consumes its arguments and gives undefined.
        RValue undefinedValue;
        RValue_SetUndefined(&undefinedValue);
        VM_ReleaseValues(sp, argc);
        uint8_t* dst = sp + int64_t(argc - 1) * 16;
        VM_StoreValue(dst, undefinedValue);
        return dst;
    }
    if (g_bScriptTrace)
        g_MainConsole->Output("script call = %s\n", script->m_pName != nullptr ? script->m_pName : "");
    if ((code->m_codeFlags & CODE_FLAG_CONSTRUCTOR) != 0 && g_JSConstructorCounter <= 0)
        QxError("calling a constructor directly - constructors should only be called using new");

    VMBuffer* buffer = code->m_pVM;
    if (buffer->m_pHandlers == nullptr && !buffer->PrepareHandlers()) {
        VM_Error(exec, "DoCall :: Execution Error - malformed code in %s",
                 code->m_pName != nullptr ? code->m_pName : "<unnamed code>");
        return sp;
    }
    // Code the load-time check never saw is checked on its first entry.
    if (__builtin_expect(!code->m_stackChecked, false)) VM_ProveUnchecked(code);
    // A start inside an instruction (or before the code) has no instruction index to run from.
    if (!VM_PrepareEntry(code, buffer)) {
        VM_Error(exec, "DoCall :: Execution Error - %s starts at %d, inside an instruction",
                 code->m_pName != nullptr ? code->m_pName : "<unnamed code>", code->m_offset);
        return sp;
    }
    const int32_t n = code->m_argCount;
    const int32_t pad = argc < n ? n - argc : 0;
    const int32_t room = pad * 16 + int32_t(buffer->m_entryRoom);
    if (sp - exec->stackBlock < room + VM_STACK_MARGIN) {
        uint8_t* moved = VM_EnsureStack(sp, exec, room);
        if (moved == nullptr) return sp;
        sp = moved;
    }
    if (pad > 0) {
        memmove(sp - int64_t(pad) * 16, sp, size_t(argc) * 16);
        sp -= int64_t(pad) * 16;
        RValue undefinedValue;
        RValue_SetUndefined(&undefinedValue);
        for (int32_t i = argc; i < n; ++i) VM_StoreValue(sp + int64_t(i) * 16, undefinedValue);
        argc = n;
    }

    return VM_EnterCode(code, buffer, argc, sp, exec, locals);
}

void VM_ReleaseArguments(uint8_t* args, int32_t argc) {
    VM_ReleaseValues(args, argc);
}

void VM_FreeFrameOwned(VMExec* exec, uint8_t* frame) {
    // With-blocks the callee left open (an error or a resume passing through it) go with it.
    if (exec->withArrays != nullptr) VM_FreeWithArrays(exec, int32_t(VM_StackTop(exec) - frame));
    const auto* at = reinterpret_cast<const VMFrame*>(frame);
    QxObjectBase* locals = VM_FrameLocalsObject(at);
    if (locals != nullptr && VM_FrameLocalsBorrowed(at) == 0) Code_FreeLocals(locals);
    if (JSTryRecord* record = VMFrameIO::Get<JSTryRecord*>(frame, offsetof(VMFrame, tryRecord)))
        JSTryRecord_FreeChain(record);
}

void VM_ReturnOwned(VMExec* exec, uint8_t* frame, uint32_t owns) {
    QxObjectBase* self = exec->self;
    if ((owns & VM_FRAME_OWNS) != 0) VM_FreeFrameOwned(exec, frame);
    if ((owns & VM_FRAME_KEEPS_CALLER) != 0) {
        self = VMFrameIO::Get<QxObjectBase*>(frame, offsetof(VMFrame, savedSelf));
        exec->self = self;
        exec->other = VMFrameIO::Get<QxObjectBase*>(frame, offsetof(VMFrame, savedOther));
    }
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
}

uint8_t* VM::PopFrame(VMExec* exec) {
    return VM_LeaveFrame(exec);
}

// ---------------------------------------------------------------------------------------------
// Entries of compiled code

RValue* QxCallBuiltin(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                      RValue** args) {
    RValue_Destroy(result);
    RValue_SetUndefined(result);
    if (index < 0 || index >= g_BuiltinFunctionTable.m_count) {
        QxError("QxCallBuiltin :: function index %d is not a builtin (%d builtins)", index,
                g_BuiltinFunctionTable.m_count);
        return result;
    }
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctionTable.m_entries[index];
    // A builtin with a fixed count reads that many values: the block holds undefined ones after the
    // caller's (the builtin keeps the call's argc, see BuiltinArgs).
    if (argc < 0) argc = 0;
    const int32_t slots = argc > entry->m_argCount ? argc : entry->m_argCount;
    RValue local[16];
    RValue* copies =
        slots <= 16 ? local : static_cast<RValue*>(QX_MALLOC(uint64_t(slots) * sizeof(RValue)));
    // The builtin borrows the caller's values: whatever it made of them (a builtin may release an
    // argument and leave it undefined, as @@delete@@ does) goes back to the caller, also when an error
    // unwinds, so that the caller never releases a value the builtin already released.
    struct GiveBack {
        RValue* copies;
        RValue* local;
        RValue** args;
        int32_t argc;
        int32_t slots;
        ~GiveBack() {
            for (int32_t i = 0; i < argc; ++i) *args[i] = copies[i];
            for (int32_t i = argc; i < slots; ++i) RValue_Destroy(&copies[i]);
            if (copies != local) QX_FREE(copies);
        }
    } giveBack{copies, local, args, argc, slots};
    for (int32_t i = 0; i < argc; ++i) copies[i] = *args[i];
    for (int32_t i = argc; i < slots; ++i) RValue_SetUndefined(&copies[i]);
    CurrentBuiltinScope current(entry);
    entry->m_function(*result, self, other, argc, copies);
    return result;
}

RValue* QxCallExtension(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t id,
                        RValue** args) {
    // The copies hold references; they are released however the call ends.
    RValueCopies copies(args, argc);
    int32_t kind = -1;
    int32_t nativeIndex = -1;
    if (Extension_GetFunctionCallInfo(id - FUNCTION_ID_EXTENSION_BASE, &kind, &nativeIndex)) {
        if (kind == EXTENSION_CALL_NATIVE)
            DLL_Call(self, other, nativeIndex, argc, copies.Get(), result);
        else if (kind == EXTENSION_CALL_BUILTIN)
            Extension_CallById(self, other, id, argc, copies.Get(), result);
    }
    return result;
}

bool Code_IsCallable(const RValue* value) {
    if (value->kind == VALUE_OBJECT)
        return value->pObj != nullptr && value->pObj->m_objectKind == OBJECT_KIND_METHOD;
    int32_t n;
    return CallableIndex(value, &n) && IndexIsCallable(n);
}

RValue* Code_CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* method,
                             RValue** args) {
    RValue made;
    RValue_SetUndefined(&made);
    const RValue* callee = method;
    int32_t n;
    if (method->kind != VALUE_OBJECT && CallableIndex(method, &n)) {
        if (!IndexIsCallable(n)) {
            QxError("attempting to call invalid function with script index %d", n);
            return result;
        }
        MakeMethod(&made, self, other, n);
        callee = &made;
    } else if ((method->kind & KIND_MASK) == VALUE_REF) {
        QxError("argument is not a method, unable to call");
        return result;
    }
    CScriptRef* function = AsFunctionObject(callee);
    if (function == nullptr) {
        QxError("argument is not a method, unable to call");
        return result;
    }
    RValue_Destroy(result);
    RValue_SetUndefined(result);
    if (QxObjectBase* bound = BoundSelf(function)) {
        if (g_OptionBoundMethodSeesCaller) other = self;
        self = AsInstance(bound);
    }
    if (function->m_pNativeObjectFunction != nullptr) {
        function->m_pNativeObjectFunction(self, other, *result, argc, args);
        return result;
    }
    RValueCopies copies(args, argc);
    Method_Invoke(reinterpret_cast<QxObjectBase*>(self), reinterpret_cast<QxObjectBase*>(other), result,
                  function, argc, copies.Get());
    return result;
}
