// Instruction handlers of the virtual machine: push, pop, variable access, discard and the break
// sub-operations.
//
// A variable access has an instance (scope), a variable id and an array index, decoded from the
// instruction, its reference word and the stack. Reads leave their result in a new 16-byte slot (or in
// the slot of the value they consumed); writes take the value from the stack. The common forms have
// handlers of their own: push.l, push.g, push.b, push.i and the local pop.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/NumberCast.h"
#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/JS_Conversion.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Managed.h"

namespace {

// Scopes the virtual machine adds to the targets of the variable access.
constexpr int32_t SCOPE_BUILTIN = -6;
constexpr int32_t SCOPE_LOCAL = -7;
constexpr int32_t SCOPE_LOCAL_OR_SELF = -8;
constexpr int32_t SCOPE_STACKTOP = -9;
constexpr int32_t SCOPE_MEMBER = -10;
constexpr int32_t SCOPE_INVALID_11 = -11;
constexpr int32_t SCOPE_INVALID_12 = -12;
constexpr int32_t SCOPE_ARGUMENT_SCOPE = -13;
constexpr int32_t SCOPE_UNSET = -14;
constexpr int32_t SCOPE_ARGUMENT = -15;
constexpr int32_t SCOPE_STATIC = -16;

// The marker member of a static struct whose statics have been initialised.
constexpr int32_t kStaticMarkerId = 99999;

// The array holder the last chain access reached, kept across a nested access by savearef.
GCArrayThing* s_savedArrayOwner = nullptr;

struct Access {
    int32_t instance;
    int32_t id;
    int32_t index;
    bool chain; // reads only: the slot or element read becomes an array, the result a ptr to it
    bool grow;  // reads only: the array grows to the index first
};

inline RValue Unset() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    return v;
}

inline int32_t KindOf(const RValue* v) {
    return v->kind & KIND_MASK;
}

inline bool Releases(int32_t kindWord) {
    const int32_t k = kindWord & KIND_MASK;
    return k < 32 && ((VM_KIND_BITS_RELEASED >> k) & 1) != 0;
}

// A value taken off the stack; what it holds is released however the handler ends.
struct Taken {
    RValue v;
    Taken() : v(Unset()) {}
    ~Taken() {
        if (Releases(v.kind)) RValue_Free(&v);
    }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    // The reference has been handed on.
    RValue Release() {
        RValue out = v;
        v = Unset();
        return out;
    }
};

// Decodes the access of a push or pop. Pops the array index (reads: when bit 31 is clear, or bits 31
// and 28 are both set; writes: when bit 31 is clear) and then the instance (when bit 29 is clear).
inline uint8_t* DecodeAccess(uint32_t word, uint8_t* sp, const uint32_t* operands, bool read, Access* a) {
    a->chain = false;
    a->grow = false;
    a->index = ARRAY_INDEX_NONE;
    if ((word & VM_WORD_HAS_OPERAND) == 0) {
        a->instance = int16_t(word & 0xFFFF);
        a->id = -1;
        return sp;
    }
    const uint32_t ref = *operands;
    a->id = int32_t(ref & VM_VARREF_ID_MASK);
    const bool noIndex = (ref & VM_VARREF_NO_INDEX) != 0;
    const bool chain = (ref & VM_VARREF_ARRAY_CHAIN) != 0;
    if (read) {
        a->chain = chain;
        a->grow = chain && noIndex;
    }
    if (!noIndex || (read && chain)) {
        a->index = VM_Load<int32_t>(sp);
        sp += 4;
    }
    if ((ref & VM_VARREF_IMMEDIATE_SCOPE) != 0) {
        a->instance = int16_t(word & 0xFFFF);
    } else {
        a->instance = VM_Load<int32_t>(sp);
        sp += 4;
        // The load-time stack check could not see which instance this is: the two scopes that take
        // values from the stack would take ones it never proved.
        if ((ref & VM_VARREF_STACK_SCOPE_UNPROVEN) != 0 && (ref & VM_VARREF_INSTANCE_ID) == 0 &&
            (a->instance == SCOPE_STACKTOP || a->instance == SCOPE_MEMBER))
            a->instance = SCOPE_INVALID_11;
    }
    if ((ref & VM_VARREF_INSTANCE_ID) != 0) a->instance += TARGET_INSTANCE_ID_BASE;
    return sp;
}

inline CInstance* PushAsInstance(QxObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

using VMQuick::CopiesPlain;
using VMQuick::SlotOf;

// The first global builtin variable (argument_relative): the argument variables follow it.
inline int32_t FirstGlobalBuiltin() {
    return g_InstanceBuiltinVariableCount;
}

// The code's static struct, made on first use: named after the code, and recorded as the static struct
// of the script of that index when the script runs this code and has none yet.
QxObjectBase* StaticStructOf(CCode* code) {
    if (code->m_pMethodPrototype == nullptr) {
        QxObjectBase* made = code->GetMethodPrototype();
        if (code->m_pName != nullptr) made->m_pClassName = code->m_pName;
        CScript* script = Script_Get(code->m_index);
        if (script != nullptr && script->m_pCode == code && script->m_pStaticStruct == nullptr)
            script->m_pStaticStruct = made;
    }
    return code->m_pMethodPrototype;
}

// What error messages show for the instance of a failed read: the running self's id for -1.
int32_t ShownInstance(const VMExec* exec, int32_t instance) {
    if (instance == TARGET_SELF && exec->self != nullptr && exec->self->m_objectKind == OBJECT_KIND_INSTANCE)
        return PushAsInstance(exec->self)->m_id;
    return instance;
}

// The argument base is only 4-byte aligned: argument n is read and written whole through a copy.
inline RValue ArgumentAt(int32_t n) {
    return VM_LoadValue(reinterpret_cast<const uint8_t*>(VM_CurrentArgs()) + size_t(n) * 16);
}
inline void StoreArgument(int32_t n, const RValue& v) {
    VM_StoreValue(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + size_t(n) * 16, v);
}

// "Variable %s.%s(%d, %d) cannot be resolved." built whole and raised as text: script names never
// act as a format.
void RaiseUnresolved(const VMExec* exec, const char* form, int32_t instance, const char* second, int32_t id,
                     int32_t index) {
    char text[kErrorMessageSize];
    snprintf(text, sizeof text, form,
             Variable_GetTargetName(PushAsInstance(exec->self), PushAsInstance(exec->other), instance),
             second, id, index);
    Error_RaiseText(text);
}

void ThrowUnresolved(const VMExec* exec, int32_t instance, int32_t id, int32_t index) {
    char text[kErrorMessageSize];
    snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
             Variable_GetTargetName(PushAsInstance(exec->self), PushAsInstance(exec->other), instance),
             Code_Variable_GetName(id), id, index);
    JS_ThrowReferenceError(text);
}

// The object a number-like target names: the first instance of that id or object index that is neither
// deleted nor waiting to be destroyed.
QxObjectBase* LiveTarget(const VMExec* exec, int32_t target) {
    QxObjectBase* found = Instance_FindFirstForTarget(exec->self, exec->other, target);
    if (found != nullptr && found->m_objectKind == OBJECT_KIND_INSTANCE && PushAsInstance(found)->IsGone())
        return nullptr;
    return found;
}

// The element index a computed member's key stands for: its number truncated to int32.
int32_t KeyIndex(const RValue* key) {
    switch (KindOf(key)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt32(key->val);
    case VALUE_INT32:
    case VALUE_REF:
        return key->v32;
    case VALUE_INT64:
        return int32_t(key->v64);
    default:
        return Double_TruncToInt32(RValue_ToReal(key));
    }
}

// ---------------------------------------------------------------------------------------------
// Reads

// Outcome of a read beyond success and failure: a thrown value is on its way to a handler.
enum ReadResult { READ_FAILED, READ_DONE, READ_UNWINDING };

ReadResult Done(bool ok) {
    return ok ? READ_DONE : READ_FAILED;
}

ReadResult ReadLocal(VMExec* exec, const Access& a, RValue* result) {
    QxObjectBase* locals = VM_FrameLocals(exec);
    if (locals == nullptr || locals->m_numSlots == 0) return READ_FAILED;
    RValue* slot = SlotOf(locals, a.id, a.chain);
    if (slot == nullptr) return READ_DONE; // never assigned: the result stays unset
    ArrayAccessObjectScope access(locals);
    return Done(RValue_GetIndexed(result, slot, locals, a.index, a.chain, a.grow));
}

ReadResult ReadArgument(const Access& a, RValue* result) {
    const int32_t g = FirstGlobalBuiltin();
    int32_t n;
    if (a.id == g + 1)
        n = a.index;
    else if (a.id > g + 1)
        n = a.id - g - 2;
    else
        return READ_FAILED;
    if (n < 0 || n >= VM_CurrentArgCount()) {
        RValue_Destroy(result);
        RValue_SetUndefined(result);
        return READ_DONE;
    }
    const RValue argument = ArgumentAt(n);
    RValue_Assign(result, &argument);
    return READ_DONE;
}

// The slot of an argument of this call (depth 0) or of an enclosing call: from the locals object the
// scope link is followed depth times; slot 0 of the object reached holds an object whose slot 1 holds
// the object whose slot k is the argument. Null when a link is missing.
RValue* ArgumentScopeSlot(VMExec* exec, int32_t id, RValue* depthZero) {
    const int32_t k = id & 0xFF, depth = (id >> 8) & 0xFF;
    if (depth == 0) {
        if (k >= VM_CurrentArgCount()) return nullptr;
        *depthZero = ArgumentAt(k);
        return depthZero;
    }
    QxObjectBase* o = VM_FrameLocals(exec);
    for (int32_t d = 0; d < depth && o != nullptr; ++d) o = o->m_pPrev;
    if (o == nullptr) return nullptr;
    for (int32_t link : {0, 1}) {
        RValue* s = SlotOf(o, link, false);
        if (s == nullptr || KindOf(s) != VALUE_OBJECT || s->pObj == nullptr) return nullptr;
        o = s->pObj;
    }
    return SlotOf(o, k, false);
}

ReadResult ReadStacktop(VMExec* exec, const Access& a, const RValue* target, RValue* result) {
    QxObjectBase* object = nullptr;
    switch (KindOf(target)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        const int32_t id = RValue_ToInt32(target);
        object = LiveTarget(exec, id);
        if (object == nullptr) {
            QxError("Unable to find instance for object index %d", id);
            return READ_FAILED;
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_OBJECT:
        object = target->pObj;
        break;
    case VALUE_UNDEFINED:
        if (g_VMIgnoreBadRefs) {
            RValue_SetUndefined(result);
            return READ_DONE;
        }
        RaiseUnresolved(exec, "Variable %s.%s(%d, %d) cannot be resolved.", a.instance,
                        Code_Variable_GetName(a.id), a.id, a.index);
        return READ_FAILED;
    case VALUE_UNSET:
        if (g_VMIgnoreBadRefs) {
            RValue_SetUndefined(result);
            return READ_DONE;
        }
        ThrowUnresolved(exec, a.instance, a.id, a.index);
        return JS_ResumePending() ? READ_UNWINDING : READ_FAILED;
    default: {
        const int32_t id = RValue_ToInt32(target);
        object = LiveTarget(exec, id);
        if (object == nullptr) {
            QxError("Unable to get object for index %d\n", id);
            return READ_FAILED;
        }
        break;
    }
    }
    if (object == nullptr) return READ_FAILED;
    return Done(Variable_GetValue(object, a.id, a.index, result, a.chain, a.grow));
}

ReadResult ReadMember(VMExec* exec, const Access& a, RValue* container, const RValue* key, RValue* result) {
    QxObjectBase* object = nullptr;
    switch (KindOf(container)) {
    case VALUE_ARRAY:
        return Done(RValue_GetIndexed(result, container, exec->self, KeyIndex(key), a.chain, a.grow));
    case VALUE_UNDEFINED:
        RaiseUnresolved(exec, "Variable %s.%s(%d, %d) cannot be resolved.", a.instance,
                        Code_Variable_GetName(a.id), a.id, a.index);
        return READ_FAILED;
    case VALUE_UNSET:
        ThrowUnresolved(exec, a.instance, a.id, a.index);
        if (JS_ResumePending()) return READ_UNWINDING;
        RValue_SetUndefined(result);
        return READ_DONE;
    case VALUE_PTR:
    case VALUE_OBJECT:
        object = container->pObj;
        break;
    default: {
        const int32_t id = RValue_ToInt32(container);
        object = LiveTarget(exec, id);
        if (object == nullptr) {
            QxError("Unable to get object for index %d\n", id);
            return READ_FAILED;
        }
        break;
    }
    }
    if (object == nullptr) return READ_FAILED;
    Taken name;
    if (JS_ToString(&name.v, key) != JS_CONVERT_OK) return JS_ResumePending() ? READ_UNWINDING : READ_FAILED;
    const char* text = RValue_StringText(&name.v);
    Struct_GetPropertyFromChain(object, result, text != nullptr ? text : "");
    if (JS_ResumePending()) return READ_UNWINDING;
    if (KindOf(result) == VALUE_UNSET) RValue_SetUndefined(result);
    return READ_DONE;
}

ReadResult Read(VMExec* exec, const Access& a, RValue* target, const RValue* key, RValue* result) {
    switch (a.instance) {
    case TARGET_SELF:
    case TARGET_OTHER: {
        QxObjectBase* object = a.instance == TARGET_SELF ? exec->self : exec->other;
        return Done(object != nullptr && Variable_GetValue(object, a.id, a.index, result, a.chain, a.grow));
    }
    case TARGET_NOONE:
        g_VariableNotFound = true;
        return READ_FAILED;
    case TARGET_GLOBAL:
        return Done(Variable_GlobalGetOrCreate(a.id, a.index, result, a.chain, a.grow));
    case SCOPE_BUILTIN:
        if (Variable_Global_IsMarked(a.id))
            return Done(Variable_GlobalGetOrCreate(a.id, a.index, result, a.chain, a.grow));
        if (a.id >= FirstGlobalBuiltin() && a.id <= VARIABLE_ID_BUILTIN_LIMIT)
            return Done(Variable_BuiltIn_Get(PushAsInstance(exec->self), a.id, a.index, result));
        return Done(exec->self != nullptr &&
                    Variable_GetValue(exec->self, a.id, a.index, result, a.chain, a.grow));
    case SCOPE_LOCAL:
        return ReadLocal(exec, a, result);
    case SCOPE_LOCAL_OR_SELF:
        if (a.id >= VARIABLE_ID_BASE && VM_FrameLocals(exec) != nullptr) {
            RValue* slot = SlotOf(VM_ExecLocalsObject(exec), a.id, false);
            if (slot != nullptr && KindOf(slot) != VALUE_UNSET) {
                ArrayAccessObjectScope access(VM_ExecLocalsObject(exec));
                if (RValue_GetIndexed(result, slot, VM_ExecLocalsObject(exec), a.index, a.chain, a.grow))
                    return READ_DONE;
            }
        }
        return Done(exec->self != nullptr &&
                    Variable_GetValue(exec->self, a.id, a.index, result, a.chain, a.grow));
    case SCOPE_STACKTOP:
        return ReadStacktop(exec, a, target, result);
    case SCOPE_MEMBER:
        return ReadMember(exec, a, target, key, result);
    case SCOPE_ARGUMENT_SCOPE: {
        RValue copy;
        RValue* slot = ArgumentScopeSlot(exec, a.id, &copy);
        if (slot == nullptr) return READ_FAILED;
        return Done(RValue_GetIndexed(result, slot, exec->self, a.index, false, false));
    }
    case SCOPE_UNSET:
        return READ_DONE;
    case SCOPE_ARGUMENT:
        return ReadArgument(a, result);
    case SCOPE_STATIC:
        if (VM_ExecCode(exec) == nullptr) return READ_FAILED;
        return Done(
            Variable_GetValue(StaticStructOf(VM_ExecCode(exec)), a.id, a.index, result, a.chain, a.grow));
    default:
        // Object indices, instance ids, all (-3) and the other invalid scopes.
        return Done(Variable_GetValueForTarget(a.instance, a.id, a.index, result, a.chain, a.grow));
    }
}

uint8_t* FinishRead(VMExec* exec, const Access& a, ReadResult outcome, RValue* resultValue, uint8_t* at);
void ReportWrite(VMExec* exec, const Access& a, bool ok);

[[gnu::noinline]] uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    Access a;
    sp = DecodeAccess(word, sp, operands, true, &a);
    // The result's slot: the consumed target's (stacktop), the key's (computed member), else a new one.
    Taken target, key;
    uint8_t* at;
    if (a.instance == SCOPE_STACKTOP) {
        target.v = VM_LoadValue(sp);
        at = sp;
    } else if (a.instance == SCOPE_MEMBER) {
        target.v = VM_LoadValue(sp);
        key.v = VM_LoadValue(sp + 16);
        at = sp + 16;
    } else {
        at = sp - 16;
    }
    Taken result;
    g_VariableNotFound = false;
    IndexError.raised = false;
    ReadResult outcome;
    {
        GCWriteContextScope context(nullptr);
        outcome = Read(exec, a, &target.v, &key.v, &result.v);
    }
    if (outcome == READ_UNWINDING) return sp;
    return FinishRead(exec, a, outcome, &result.v, at);
}

// push.v self.<name> / other.<name> of an instance's builtin variable (no index): its getter read as
// the general read reads it, without the access's decoding. Null, having read nothing, when the
// object is no instance or the id no instance builtin.
uint8_t* PushOwnBuiltin(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const int16_t scope = int16_t(word & 0xFFFF);
    QxObjectBase* object = scope == TARGET_SELF ? exec->self : exec->other;
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE || id < 0 ||
        id > VARIABLE_ID_BUILTIN_LIMIT || id >= g_InstanceBuiltinVariableCount)
        return nullptr;
    Taken result;
    g_VariableNotFound = false;
    IndexError.raised = false;
    bool ok;
    {
        GCWriteContextScope context(nullptr);
        ok = Variable_BuiltIn_Get(PushAsInstance(object), id, ARRAY_INDEX_NONE, &result.v);
    }
    // The getter wrote the fields one by one: each is read by itself (a read of two of them at once,
    // or a 16-byte copy, would wait for those stores to reach the cache), and the number is stored as
    // a whole value in one store. (The barrier keeps the two tests' reads apart.)
    if (__builtin_expect(ok && result.v.kind == VALUE_REAL, true)) {
        asm volatile("" ::: "memory");
        if (__builtin_expect(result.v.flags == 0, true)) {
            sp -= 16;
            VMQuick::StoreReal(sp, result.v.val);
            return sp;
        }
    }
    Access a;
    a.instance = scope;
    a.id = id;
    a.index = ARRAY_INDEX_NONE;
    a.chain = false;
    a.grow = false;
    return FinishRead(exec, a, ok ? READ_DONE : READ_FAILED, &result.v, sp - 16);
}

// pop.v.v self.<name> / other.<name> of a number into an instance's builtin variable (no index): its
// setter run as the general store runs it, without the access's decoding. Null, having stored
// nothing, unless the object is an instance, the id a settable instance builtin, the value a
// number, and the managed check off (the general store decides what that check refuses).
uint8_t* PopOwnBuiltin(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (sp + 16 > reinterpret_cast<uint8_t*>(exec->fp)) return nullptr;
    const int16_t scope = int16_t(word & 0xFFFF);
    QxObjectBase* object = scope == TARGET_SELF ? exec->self : exec->other;
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE || g_ManagedObjectCheck || id < 0 ||
        id > VARIABLE_ID_BUILTIN_LIMIT || id >= g_InstanceBuiltinVariableCount || id >= g_BuiltinVariableCount ||
        !g_BuiltinVariables[id].m_settable)
        return nullptr;
    const RValue value = VM_LoadValue(sp);
    if (value.kind != VALUE_REAL) return nullptr;
    IndexError.raised = false;
    const bool ok = Variable_BuiltIn_Set(PushAsInstance(object), id, ARRAY_INDEX_NONE, &value);
    Access a;
    a.instance = scope;
    a.id = id;
    a.index = ARRAY_INDEX_NONE;
    a.chain = false;
    a.grow = false;
    if (!ok || IndexError.raised) ReportWrite(exec, a, ok);
    return sp + 16;
}

// What a read leaves at `at` once it has run: its value, or the error its outcome or an unset value
// reports (the slot then holds undefined). result is emptied.
uint8_t* FinishRead(VMExec* exec, const Access& a, ReadResult outcome, RValue* resultValue, uint8_t* at) {
    Taken result;
    result.v = *resultValue;
    *resultValue = Unset();
    // The slot keeps an undefined value if a suppressed error ends the code here.
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    if (KindOf(&result.v) == VALUE_UNSET) {
        VM_Error(exec, "Variable %s.%s(%d, %d) not set before reading it.",
                 Variable_GetTargetName(PushAsInstance(exec->self), PushAsInstance(exec->other), a.instance),
                 Code_Variable_GetName(a.id), a.id, a.index);
        VM_StoreValue(at, undefinedValue);
        return at;
    }
    if (outcome == READ_FAILED) {
        if (IndexError.raised) {
            VM_Error(exec, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                     IndexError.index, IndexError.length, a.instance, Code_Variable_GetName(a.id), a.id,
                     a.index);
        } else if (g_VariableNotFound) {
            VM_Error(exec, "Unable to find any instance for object index '%d' name '%s'", a.instance,
                     Instance_ObjectName(a.instance));
        } else {
            VM_Error(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)",
                     ShownInstance(exec, a.instance), Code_Variable_GetName(a.id), a.id, a.index);
        }
        VM_StoreValue(at, undefinedValue);
        return at;
    }
    VM_StoreValue(at, result.Release());
    return at;
}

// ---------------------------------------------------------------------------------------------
// Writes

enum WriteResult { WRITE_FAILED, WRITE_DONE, WRITE_RETURN };

// Stores into the locals object's slot (the local case of pop and the local fast pop).
bool StoreLocal(VMExec* exec, int32_t id, int32_t index, const RValue* value) {
    QxObjectBase* locals = VM_FrameLocals(exec);
    if (locals == nullptr || locals->m_numSlots == 0) return true; // nothing to store into
    GCWriteContextScope context(locals);
    RValue_SetIndexed(SlotOf(locals, id, true), value, locals, index);
    return true;
}

// The bool value a delete leaves.
inline RValue DeleteAnswer(bool b) {
    RValue v;
    RValue_SetBool(&v, b);
    return v;
}

WriteResult WriteStacktop(VMExec* exec, const Access& a, const RValue* target, const RValue* value) {
    switch (KindOf(target)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        return Variable_SetOnTargets(RValue_ToInt32(target), a.id, a.index, value) ? WRITE_DONE
                                                                                   : WRITE_FAILED;
    case VALUE_PTR:
    case VALUE_OBJECT:
        if (target->pObj == nullptr) return WRITE_FAILED;
        return target->pObj->SetVariable(a.id, a.index, value) ? WRITE_DONE : WRITE_FAILED;
    default:
        if (!g_VMIgnoreBadRefs)
            RaiseUnresolved(exec, "Variable %s.%s(%d, %d) cannot be resolved.", a.instance,
                            Code_Variable_GetName(a.id), a.id, a.index);
        return WRITE_RETURN;
    }
}

// A computed member: an object's member by the key's text, or an array's element by the key's number.
// A delete leaves the object's delete hook's answer in *deleted.
WriteResult WriteMember(VMExec* exec, const Access& a, RValue* container, const RValue* key,
                        const RValue* value, bool isDelete, RValue* deleted) {
    switch (KindOf(container)) {
    case VALUE_OBJECT: {
        QxObjectBase* object = container->pObj;
        if (object == nullptr) return WRITE_FAILED;
        Taken name;
        if (JS_ToString(&name.v, key) != JS_CONVERT_OK || KindOf(&name.v) != VALUE_STRING) {
            if (JS_ResumePending()) return WRITE_RETURN;
            Error_RaiseText("could not convert array-style access key to a string");
            return WRITE_RETURN;
        }
        const char* text = RValue_StringText(&name.v);
        if (text == nullptr) text = "";
        if (isDelete) {
            DeletePropertyHook hook = JS_ResolveDelete(object);
            *deleted = DeleteAnswer(false);
            if (hook != nullptr) hook(object, deleted, text, false);
            return WRITE_DONE;
        }
        const int32_t id = Code_Variable_Find(text);
        RValue* slot = id >= 0 ? SlotOf(object, id, false) : nullptr;
        // Both take the value borrowed and leave it as it is.
        RValue* borrowed = const_cast<RValue*>(value);
        if (slot != nullptr && KindOf(slot) == VALUE_OBJECT && slot->pObj != nullptr &&
            slot->pObj->m_objectKind == OBJECT_KIND_ACCESSOR)
            Accessor_CallSetter(object, borrowed, slot);
        else
            Struct_SetProperty(object, borrowed, text, false);
        return JS_ResumePending() ? WRITE_RETURN : WRITE_DONE;
    }
    case VALUE_ARRAY:
        if (isDelete) return WRITE_DONE;
        RValue_SetIndexed(container, value, exec->self, KeyIndex(key));
        return WRITE_DONE;
    default: {
        if (g_VMIgnoreBadRefs) return WRITE_RETURN;
        Taken name;
        const char* text = nullptr;
        if (JS_ToString(&name.v, key) == JS_CONVERT_OK) text = RValue_StringText(&name.v);
        RaiseUnresolved(exec, "Variable %s[%s](%d, %d) cannot be resolved.", a.instance,
                        text != nullptr ? text : "", a.id, a.index);
        return WRITE_RETURN;
    }
    }
}

WriteResult Write(VMExec* exec, const Access& a, RValue* target, const RValue* key, const RValue* value,
                  bool isDelete, RValue* deleted) {
    if (isDelete) *deleted = DeleteAnswer(false);
    switch (a.instance) {
    case TARGET_SELF:
    case TARGET_OTHER: {
        if (isDelete) return WRITE_DONE;
        QxObjectBase* object = a.instance == TARGET_SELF ? exec->self : exec->other;
        return object != nullptr && object->SetVariable(a.id, a.index, value) ? WRITE_DONE : WRITE_FAILED;
    }
    case TARGET_ALL:
    case TARGET_NOONE:
    case SCOPE_INVALID_11:
    case SCOPE_INVALID_12:
    case SCOPE_UNSET:
        VM_Error(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.instance,
                 Code_Variable_GetName(a.id));
        return WRITE_RETURN;
    case TARGET_GLOBAL:
        if (!isDelete) Variable_Global_Set(a.id, a.index, value);
        return WRITE_DONE;
    case SCOPE_BUILTIN:
        if (isDelete) return WRITE_DONE;
        if (Variable_Global_IsMarked(a.id)) {
            Variable_Global_Set(a.id, a.index, value);
            return WRITE_DONE;
        }
        if (a.id < FirstGlobalBuiltin() || a.id > VARIABLE_ID_BUILTIN_LIMIT)
            return exec->self != nullptr && exec->self->SetVariable(a.id, a.index, value) ? WRITE_DONE
                                                                                          : WRITE_FAILED;
        if (a.id < g_BuiltinVariableCount && !g_BuiltinVariables[a.id].m_settable) {
            QxError("unable to set built in variable %s\n", Variable_BuiltIn_Name(a.id));
            return WRITE_RETURN;
        }
        return Variable_BuiltIn_Set(PushAsInstance(exec->self), a.id, a.index, value) ? WRITE_DONE
                                                                                      : WRITE_FAILED;
    case SCOPE_LOCAL:
        if (isDelete) {
            QxObjectBase* locals = VM_FrameLocals(exec);
            RValue* slot =
                locals != nullptr && locals->m_numSlots != 0 ? SlotOf(locals, a.id, false) : nullptr;
            *deleted = DeleteAnswer(slot != nullptr && KindOf(slot) == VALUE_UNDEFINED);
            return WRITE_DONE;
        }
        return StoreLocal(exec, a.id, a.index, value) ? WRITE_DONE : WRITE_FAILED;
    case SCOPE_LOCAL_OR_SELF:
        if (isDelete) return WRITE_DONE;
        if (Variable_Global_IsMarked(a.id)) {
            Variable_Global_Set(a.id, a.index, value);
            return WRITE_DONE;
        }
        return exec->self != nullptr && exec->self->SetVariable(a.id, a.index, value) ? WRITE_DONE
                                                                                      : WRITE_FAILED;
    case SCOPE_STACKTOP:
        if (isDelete) {
            if (KindOf(target) == VALUE_UNSET) {
                JS_ThrowReferenceError("Cannot find variable to delete");
                return WRITE_RETURN;
            }
            return WRITE_DONE;
        }
        return WriteStacktop(exec, a, target, value);
    case SCOPE_MEMBER:
        if (isDelete && KindOf(target) == VALUE_UNSET) {
            JS_ThrowReferenceError("Cannot find variable to delete");
            return WRITE_RETURN;
        }
        return WriteMember(exec, a, target, key, value, isDelete, deleted);
    case SCOPE_ARGUMENT_SCOPE: {
        if (isDelete) return WRITE_DONE;
        const int32_t k = a.id & 0xFF, depth = (a.id >> 8) & 0xFF;
        RValue copy;
        RValue* slot = ArgumentScopeSlot(exec, a.id, &copy);
        if (slot == nullptr) {
            VM_Error(exec, "Unable to find any instance for argument scope '%d / %d'", k, depth);
            return WRITE_RETURN;
        }
        RValue_Assign(slot, value);
        if (slot == &copy) StoreArgument(k, copy);
        return WRITE_DONE;
    }
    case SCOPE_ARGUMENT: {
        if (isDelete) return WRITE_DONE;
        const int32_t g = FirstGlobalBuiltin();
        int32_t n = -1, index = a.index;
        if (a.id == g + 1) {
            n = a.index;
            index = ARRAY_INDEX_NONE;
        } else if (a.id > g + 1) {
            n = a.id - g - 2;
        }
        if (n < 0 || n >= VM_CurrentArgCount()) return WRITE_FAILED;
        RValue slot = ArgumentAt(n);
        RValue_SetIndexed(&slot, value, nullptr, index);
        StoreArgument(n, slot);
        return WRITE_DONE;
    }
    case SCOPE_STATIC: {
        if (isDelete || VM_ExecCode(exec) == nullptr) return WRITE_DONE;
        QxObjectBase* statics = StaticStructOf(VM_ExecCode(exec));
        RValue* slot = SlotOf(statics, a.id, false);
        if (slot == nullptr) return statics->SetVariable(a.id, a.index, value) ? WRITE_DONE : WRITE_FAILED;
        GCWriteContextScope context(statics);
        RValue_SetIndexed(slot, value, statics, a.index);
        return WRITE_DONE;
    }
    default:
        if (isDelete) return WRITE_DONE;
        return Variable_SetOnTargets(a.instance, a.id, a.index, value) ? WRITE_DONE : WRITE_FAILED;
    }
}

// The errors of a write that failed or ran out of an array's range.
void ReportWrite(VMExec* exec, const Access& a, bool ok) {
    if (IndexError.raised) {
        VM_Error(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                 IndexError.index, IndexError.length, a.instance, Code_Variable_GetName(a.id), a.id, a.index);
    } else if (!ok) {
        if (g_ManagedReadOnlyDepth > 0)
            VM_Error(exec, "Pop :: Execution Error - Variable set failed %s. %s", Code_Variable_GetName(a.id),
                     g_ManagedReadOnlyReason);
        else
            VM_Error(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                     Code_Variable_GetName(a.id));
    }
}

// Reads the value of a pop by its type into out; the bytes it took, or -1 for a type with no value.
// int64s become an int64 value below the reference (second) and a number on top (first).
int32_t PopValue(uint32_t type, const uint8_t* at, bool onTop, RValue* out) {
    switch (type) {
    case VM_TYPE_DOUBLE:
        RValue_SetReal(out, VM_Load<double>(at));
        return 8;
    case VM_TYPE_INT32:
        RValue_SetReal(out, double(VM_Load<int32_t>(at)));
        return 4;
    case VM_TYPE_INT64:
        if (onTop)
            RValue_SetReal(out, double(VM_Load<int64_t>(at)));
        else
            RValue_SetInt64(out, VM_Load<int64_t>(at));
        return 8;
    case VM_TYPE_BOOL:
        RValue_SetBool(out, VM_Load<int32_t>(at) != 0);
        return 4;
    case VM_TYPE_VARIABLE:
        *out = VM_LoadValue(at);
        return 16;
    case VM_TYPE_STRING:
        out->pRefString = VM_Load<RefString*>(at);
        out->flags = 0;
        out->kind = VALUE_STRING;
        return 8;
    default:
        return -1;
    }
}

// pop.e: the top entry of the second type goes below the next n bytes (with n equal to its size the
// two entries change places); then the stack pointer moves by the immediate's second byte. Both stay
// within the running code's own stack.
uint8_t* SwapPop(uint32_t word, uint8_t* sp, VMExec* exec) {
    const int32_t s = VM_StackSize(VM_SecondType(word));
    const int32_t n = int32_t(int8_t(word & 0xFF)) * 4;
    const int32_t move = int32_t(int8_t((word >> 8) & 0xFF)) * 4;
    uint8_t* const limit = reinterpret_cast<uint8_t*>(exec->fp);
    if (n < 0 || sp + s + n > limit || sp + move > limit || sp + move < exec->stackBlock) {
        VM_Error(exec, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    if (s > 0 && n > 0) {
        uint8_t top[16];
        memcpy(top, sp, size_t(s));
        memmove(sp, sp + s, size_t(n));
        memcpy(sp + n, top, size_t(s));
    }
    return sp + move;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Handlers

namespace {
uint8_t* PushString(uint8_t* sp, const uint32_t* operands, VMExec* exec);
} // namespace

uint8_t* Push(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_INT64:
        sp -= 8;
        memcpy(sp, operands, 8);
        return sp;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        sp -= 4;
        memcpy(sp, operands, 4);
        return sp;
    case VM_TYPE_IMMEDIATE:
        return VMQuick::PushImmediate(word, sp);
    case VM_TYPE_STRING:
        return PushString(sp, operands, exec);
    case VM_TYPE_VARIABLE:
        if (VMQuick::IsArgumentByName(word, operands)) {
            if (uint8_t* pushed = VMQuick::PushPlainArgument(sp, VMQuick::PlainArgument(exec, *operands)))
                return pushed;
        } else if (VMQuick::IsMemberRead(word, operands)) {
            if (uint8_t* pushed = VMQuick::PushMember(sp, operands, reinterpret_cast<uint8_t*>(exec->fp)))
                return pushed;
        } else if (VMQuick::IsElementRead(word, operands)) {
            if (uint8_t* pushed = VMQuick::PushElement(word, sp, operands, exec)) return pushed;
        } else if (VMQuick::IsOwnRead(word, operands)) {
            if (uint8_t* pushed = VMQuick::PushOwn(word, sp, operands, exec)) return pushed;
            if (int16_t(word & 0xFFFF) != TARGET_GLOBAL) {
                if (uint8_t* pushed = VMQuick::PushBuiltinField(word, sp, operands, exec)) return pushed;
                if (uint8_t* pushed = PushOwnBuiltin(word, sp, operands, exec)) return pushed;
            }
        }
        return PushVariable(word, sp, operands, exec);
    default:
        // Debugger code blocks (.ds) are never run here: no debugger link delivers them.
        return VM_UnsupportedInstruction("Push", sp, exec);
    }
}

namespace {

// Every push of a string constant is a fresh string holding one reference (the stack's).
[[gnu::noinline]] uint8_t* PushString(uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const int32_t index = int32_t(*operands);
    const char* text = GameData_GetString(index);
    if (text == nullptr) {
        VM_Error(exec, "Push :: Execution Error - string index %d out of range [%d]", index,
                 GameData_StringCount());
        return sp;
    }
    RValue value;
    QxCreateString(&value, text);
    sp -= 8;
    VM_Store<RefString*>(sp, value.pRefString);
    return sp;
}

} // namespace

namespace {

// The slow roads of push.l and push.g: unset variables (an error) and values holding references.
[[gnu::noinline]] uint8_t* PushLocalSlow(uint8_t* sp, const uint32_t* operands, VMExec* exec,
                                         RValue** entry) {
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    QxObjectBase* locals = VM_FrameLocals(exec);
    const RValue* slot = locals != nullptr ? VMQuick::LocalSlotOf(locals, entry, id, false) : nullptr;
    sp -= 16;
    if (slot == nullptr || KindOf(slot) == VALUE_UNSET) {
        VM_StoreValue(sp, Unset());
        VM_Error(exec, "local variable %s(%d) not set before reading it.", Code_Variable_GetName(id), id);
        return sp;
    }
    if (VMQuick::PushesAsBytes(slot)) {
        // Numbers, the common local, and structs are copied as they are.
        VM_StoreValue(sp, *slot);
        return sp;
    }
    RValue value;
    RValue_CopyWithRef(&value, slot);
    VM_StoreValue(sp, value);
    return sp;
}

[[gnu::noinline]] uint8_t* PushGlobalSlow(uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    const RValue* slot = g_GlobalObject != nullptr ? SlotOf(g_GlobalObject, id, false) : nullptr;
    sp -= 16;
    if (slot == nullptr || KindOf(slot) == VALUE_UNSET) {
        VM_StoreValue(sp, Unset());
        VM_Error(exec, "global variable name '%s' index (%d) not set before reading it.",
                 Code_Variable_GetName(id), id);
        return sp;
    }
    if (VMQuick::PushesAsBytes(slot)) {
        VM_StoreValue(sp, *slot);
        return sp;
    }
    RValue value;
    RValue_CopyWithRef(&value, slot);
    VM_StoreValue(sp, value);
    return sp;
}

} // namespace

// The fast roads stay leaf functions: numbers, the common locals and globals, are copied as they are.
uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    RValue** entry = VMQuick::LocalEntryOf(exec, operands);
    if (uint8_t* pushed = VMQuick::PushLocal(sp, VM_ExecLocalsObject(exec), entry, operands)) return pushed;
    return PushLocalSlow(sp, operands, exec, entry);
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (uint8_t* pushed = VMQuick::PushSlot(sp, g_GlobalObject, operands)) return pushed;
    return PushGlobalSlow(sp, operands, exec);
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    RValue value;
    RValue_SetReal(&value, 0.0);
    sp -= 16;
    if (id < g_BuiltinVariableCount) {
        Taken result;
        result.v = value;
        Variable_BuiltIn_Get(nullptr, id, ARRAY_INDEX_NONE, &result.v);
        value = result.Release();
    } else {
        VM_StoreValue(sp, value);
        VM_Error(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", id,
                 g_BuiltinVariableCount);
    }
    VM_StoreValue(sp, value);
    return sp;
}

uint8_t* DoPushImmediate(uint32_t word, uint8_t* sp, const uint32_t*, VMExec*) {
    return VMQuick::PushImmediate(word, sp);
}

namespace {

[[gnu::noinline]] uint8_t* PopGeneral(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const uint32_t first = VM_FirstType(word);
    if (first == VM_TYPE_IMMEDIATE) return SwapPop(word, sp, exec);
    if (first != VM_TYPE_INT32 && first != VM_TYPE_VARIABLE) {
        VM_Error(exec, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const uint32_t second = VM_SecondType(word);
    Taken value;
    if (first == VM_TYPE_INT32) {
        const int32_t size = PopValue(second, sp, true, &value.v);
        if (size < 0) {
            VM_Error(exec, "Pop :: Execution Engine");
            return sp;
        }
        sp += size;
    }
    Access a;
    sp = DecodeAccess(word, sp, operands, false, &a);
    if (first == VM_TYPE_INT32 && (word & VM_WORD_HAS_OPERAND) != 0 &&
        (*operands & VM_VARREF_ARRAY_CHAIN) != 0)
        value.v.flags &= ~RVALUE_FLAG_CONFIGURABLE;
    Taken target, key;
    if (a.instance == SCOPE_STACKTOP) {
        target.v = VM_LoadValue(sp);
        sp += 16;
    } else if (a.instance == SCOPE_MEMBER) {
        target.v = VM_LoadValue(sp);
        key.v = VM_LoadValue(sp + 16);
        sp += 32;
    }
    bool isDelete = false;
    if (first == VM_TYPE_VARIABLE) {
        if (second == VM_TYPE_NONE) {
            isDelete = true;
        } else if (second == VM_TYPE_UNUSED) {
            value.v = Unset();
        } else {
            const int32_t size = PopValue(second, sp, false, &value.v);
            if (size < 0) {
                VM_Error(exec, "Pop :: Execution Engine");
                return sp;
            }
            sp += size;
        }
    }
    IndexError.raised = false;
    RValue deleted;
    const WriteResult outcome = Write(exec, a, &target.v, &key.v, &value.v, isDelete, &deleted);
    if (outcome == WRITE_RETURN) return sp;
    ReportWrite(exec, a, outcome == WRITE_DONE);
    if (isDelete) {
        // Every delete leaves one bool-like answer, whatever the scope.
        sp -= 16;
        VM_StoreValue(sp, deleted);
    }
    return sp;
}

} // namespace

uint8_t* Pop(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (uint8_t* popped = VMQuick::PopGlobalNumber(word, sp, operands)) return popped;
    if (VMQuick::IsOwnWrite(word, operands)) {
        if (uint8_t* popped = VMQuick::PopOwnNumber(word, sp, operands, exec)) return popped;
        if (uint8_t* popped = VMQuick::PopBuiltinField(word, sp, operands, exec)) return popped;
        if (uint8_t* popped = PopOwnBuiltin(word, sp, operands, exec)) return popped;
    }
    if (VMQuick::IsMemberWrite(word, operands)) {
        if (uint8_t* popped = VMQuick::PopMemberNumber(sp, operands, exec)) return popped;
    }
    return PopGeneral(word, sp, operands, exec);
}

namespace {

[[gnu::noinline]] uint8_t* PopLocalSlow(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec,
                                        RValue** entry) {
    const uint32_t ref = *operands;
    int32_t index = ARRAY_INDEX_NONE;
    if ((ref & VM_VARREF_NO_INDEX) == 0) {
        index = VM_Load<int32_t>(sp);
        sp += 4;
    }
    // A word that takes its instance from the stack is honoured as pop honours it, so that both
    // handlers of the word agree.
    if ((ref & VM_VARREF_IMMEDIATE_SCOPE) == 0)
        return Pop(word, sp - (index == ARRAY_INDEX_NONE ? 0 : 4), operands, exec);
    const int32_t id = int32_t(ref & VM_VARREF_ID_MASK);
    QxObjectBase* locals = VM_FrameLocals(exec);
    if (index == ARRAY_INDEX_NONE && locals != nullptr && locals->m_numSlots != 0) {
        RValue* slot = VMQuick::LocalSlotOf(locals, entry, id, true);
        // The counting loop's store: a number over a number (or a fresh local) needs no release, no
        // property and no barrier.
        const RValue top = VM_LoadValue(sp);
        if (top.kind == VALUE_REAL && (slot->kind == VALUE_REAL || slot->kind == VALUE_UNSET)) {
            *slot = top;
            return sp + 16;
        }
        // A string built in a loop: over anything but an object (which may be a property, whose
        // setter runs), the stack's reference moves into the local. The assignment and the release
        // of the popped value would leave the same, after counting the reference up and down.
        if ((top.kind & KIND_MASK) == VALUE_STRING && (slot->kind & KIND_MASK) != VALUE_OBJECT) {
            if (Kind_IsReference(slot->kind)) RValue_Free(slot);
            *slot = top;
            return sp + 16;
        }
        // The whole local: no index check can fail.
        Taken value;
        value.v = VM_LoadValue(sp);
        {
            GCWriteContextScope context(locals);
            RValue_SetIndexed(slot, &value.v, locals, ARRAY_INDEX_NONE);
        }
        return sp + 16;
    }
    Taken value;
    value.v = VM_LoadValue(sp);
    sp += 16;
    IndexError.raised = false;
    StoreLocal(exec, id, index, &value.v);
    const Access a{SCOPE_LOCAL, id, index, false, false};
    ReportWrite(exec, a, true);
    return sp;
}

} // namespace

uint8_t* DoPopLocalFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    RValue** entry = VMQuick::LocalEntryOf(exec, operands);
    if (uint8_t* popped = VMQuick::PopLocalNumber(sp, operands, VM_ExecLocalsObject(exec), entry))
        return popped;
    return PopLocalSlow(word, sp, operands, exec, entry);
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (word >= 0xFF000000u) return DoBreak(word, sp, operands, exec);
    // Never past the running code's own values into its frame.
    if (sp + VM_StackSize(VM_FirstType(word)) > reinterpret_cast<uint8_t*>(exec->fp)) {
        VM_Error(exec, "DoPopNull :: Execution Error - nothing on the stack to discard");
        return sp;
    }
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_INT64:
        return sp + 8;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        return sp + 4;
    case VM_TYPE_VARIABLE: {
        RValue v = VM_LoadValue(sp);
        const int32_t kind = v.kind & KIND_MASK;
        if (kind == VALUE_UNSET) {
            JS_ThrowReferenceError("DoPopNull : Could not find variable");
            if (JS_ResumePending()) return sp;
        } else if (kind < 32 && ((VM_KIND_BITS_RELEASED >> kind) & 1) != 0) {
            RValue_Free(&v);
        }
        return sp + 16;
    }
    case VM_TYPE_STRING:
        RefString_Release(VM_Load<RefString*>(sp));
        return sp + 8;
    default:
        return sp;
    }
}

// ---------------------------------------------------------------------------------------------
// The break sub-operations

namespace {

// The array an element operation works on: the value itself, or the value a ptr points at.
RValue* ArrayContainer(RValue* value) {
    if (KindOf(value) == VALUE_PTR && value->ptr != nullptr) return static_cast<RValue*>(value->ptr);
    return value;
}

uint8_t* BreakPushElement(uint8_t* sp) {
    const int32_t index = VM_Load<int32_t>(sp);
    Taken container;
    container.v = VM_LoadValue(sp + 4);
    Taken result;
    IndexError.raised = false;
    if (!RValue_GetIndexed(&result.v, ArrayContainer(&container.v), nullptr, index, false, false) &&
        IndexError.raised)
        QxError("Variable Index [%d] out of range [%d]", IndexError.index, IndexError.length);
    VM_StoreValue(sp + 4, result.Release());
    return sp + 4;
}

uint8_t* BreakPopElement(uint8_t* sp) {
    const int32_t index = VM_Load<int32_t>(sp);
    const RValue reference = VM_LoadValue(sp + 4);
    Taken value;
    value.v = VM_LoadValue(sp + 20);
    sp += 36;
    if (KindOf(&reference) != VALUE_PTR || reference.ptr == nullptr) {
        QxError("Array setup incorrect");
        return sp;
    }
    GCArrayThing* owner = g_pLastElementContainer;
    IndexError.raised = false;
    {
        GCWriteContextScope context(owner);
        RValue_SetIndexed(static_cast<RValue*>(reference.ptr), &value.v, owner, index);
    }
    g_pLastElementContainer = nullptr;
    if (IndexError.raised)
        QxError("Variable Index [%d] out of range [%d]", IndexError.index, IndexError.length);
    return sp;
}

uint8_t* BreakElementReference(uint8_t* sp) {
    const int32_t index = VM_Load<int32_t>(sp);
    Taken container;
    container.v = VM_LoadValue(sp + 4);
    sp += 4;
    RValue* array = ArrayContainer(&container.v);
    if (KindOf(array) != VALUE_ARRAY || array->pArray == nullptr) {
        QxError("variable is not an array");
        VM_StoreValue(sp, container.Release());
        return sp;
    }
    if (index < 0) {
        QxError("Variable Index [%d] out of range [%d]", index, Array_GetLength(array->pArray));
        VM_StoreValue(sp, container.Release());
        return sp;
    }
    RValue reference;
    RValue_SetUndefined(&reference);
    IndexError.raised = false;
    // The element read for writing grows the array, makes the element an array and records the owner.
    if (!RValue_GetIndexed(&reference, array, nullptr, index, true, true))
        QxError("Variable Index [%d] out of range [%d]", IndexError.index, IndexError.length);
    VM_StoreValue(sp, reference);
    return sp;
}

} // namespace

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    switch (word & 0xFFFF) {
    case VM_BREAK_CHKINDEX: {
        const int32_t index = VM_Load<int32_t>(sp);
        if (index < 0)
            VM_Error(exec, "Array index must be positive");
        else if (index > 31999)
            VM_Error(exec, "Array index must be < %d", 32000);
        return sp;
    }
    case VM_BREAK_PUSHAF:
        return BreakPushElement(sp);
    case VM_BREAK_POPAF:
        return BreakPopElement(sp);
    case VM_BREAK_PUSHAC:
        return BreakElementReference(sp);
    case VM_BREAK_SETOWNER:
        CurrentArrayOwner = VM_Load<int32_t>(sp);
        VM_NoteOwnerSet(exec);
        return sp + 4;
    case VM_BREAK_ISSTATICOK: {
        int32_t ok = 0;
        if (VM_ExecCode(exec) != nullptr) {
            const RValue* marker = SlotOf(StaticStructOf(VM_ExecCode(exec)), kStaticMarkerId, false);
            ok = marker != nullptr && KindOf(marker) != VALUE_UNSET ? 1 : 0;
        }
        sp -= 4;
        VM_Store<int32_t>(sp, ok);
        return sp;
    }
    case VM_BREAK_SETSTATIC:
        if (VM_ExecCode(exec) != nullptr) {
            RValue* marker = SlotOf(StaticStructOf(VM_ExecCode(exec)), kStaticMarkerId, true);
            RValue_Destroy(marker);
            RValue_SetReal(marker, 1.0);
        }
        return sp;
    case VM_BREAK_SAVEAREF:
        s_savedArrayOwner = g_pLastElementContainer;
        return sp;
    case VM_BREAK_RESTOREAREF:
        g_pLastElementContainer = s_savedArrayOwner;
        s_savedArrayOwner = nullptr;
        return sp;
    case VM_BREAK_ISNULLISH: {
        const RValue top = VM_LoadValue(sp);
        const int32_t kind = KindOf(&top);
        const bool nullish =
            kind == VALUE_UNDEFINED || kind == VALUE_NULL || (kind == VALUE_PTR && top.ptr == nullptr);
        sp -= 4;
        VM_Store<int32_t>(sp, nullish ? 1 : 0);
        return sp;
    }
    case VM_BREAK_PUSHREF: {
        const uint32_t operand = *operands;
        const int32_t type = int32_t(operand >> 24);
        RValue ref;
        RValue_SetRef(&ref, type == 14 ? REFTYPE_INSTANCE : REFTYPE_OBJECT + type,
                      int32_t(operand & 0xFFFFFF));
        sp -= 16;
        VM_StoreValue(sp, ref);
        return sp;
    }
    case VM_BREAK_BREAKPOINT:
        return VM_BreakpointHit(sp, exec);
    default:
        VM_Error(exec, "Unhandled break instruction %08x", word & 0xFFFF);
        return sp;
    }
}
