// The plain case of call.v: a function object that runs a bytecode script.
//
// A method call (a struct's member function called through call.v) is nearly always this case, and
// the general handler's road through it (turning numbers into function objects, bound arguments,
// padding to "length", a Locals object made at the call) then does nothing but checks. The dispatch
// loop runs the plain case in place with VM_PushFrame; the handler (VM_Call.cpp) takes the same
// decision with the same function first, so both loops call the same code with the same self and
// other.
#pragma once

#include <cstdint>

#include "Files/Code/CCode.h"
#include "Files/Value/RValue.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Frame.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_BuiltIn.h"

// What the plain case calls: the code and its prepared buffer, and the self and other it runs with.
struct VMPlainMethodCall {
    CCode* code;
    VMBuffer* buffer;
    QxObjectBase* self;
    QxObjectBase* other;
};

// A function object's script code and that code's buffer.
struct VMMethodCode {
    CCode* code;
    VMBuffer* buffer;
};
// Finds the code and buffer of a function object's script and remembers them in the object. (Given
// back as a value: a caller that handed out their addresses would keep both in memory.)
[[gnu::noinline, gnu::cold]] inline VMMethodCode VM_NoteMethodCode(CScriptRef* function) {
    CCode* const code = function->m_pScript->m_pCode;
    VMBuffer* const buffer = code != nullptr ? code->m_pVM : nullptr;
    __atomic_store_n(&function->m_pLastCode, code, __ATOMIC_RELAXED);
    __atomic_store_n(&function->m_pLastBuffer, buffer, __ATOMIC_RELAXED);
    return VMMethodCode{code, buffer};
}

// The plain case's test of the function object itself (VM_PlainMethodCallOf says what it is), the
// self value already found to name `named`. kProven: the caller is the proven loop, which enters in
// place only code that was proven (VMBuffer::m_provenMethodArgc); the checking loop and the handler
// enter any code of the plain case. kWatchTested: the caller found both script watch switches off
// (ScriptWatchAny, one load for the trace and the profiler, which the push then need not test).
template <bool kProven, bool kWatchTested = false>
[[gnu::always_inline]] inline bool VM_PlainMethodOf(CScriptRef* function, QxObjectBase* named, int32_t argc,
                                                    const VMExec* exec, VMPlainMethodCall* out) {
    const CScript* script = function->m_pScript;
    if (script == nullptr || function->m_capturedScope.kind == VALUE_OBJECT) return false;
    if (function->m_pVariables != nullptr && function->m_pVariables->Count() != 0) return false;
    // The code and buffer the function object remembers are used once they prove to be the script's:
    // what follows reads them without waiting for the loads through the script (the checks' loads run
    // beside it). Relaxed atomics: two threads could call through the same object.
    CCode* code = __atomic_load_n(&function->m_pLastCode, __ATOMIC_RELAXED);
    VMBuffer* buffer = __atomic_load_n(&function->m_pLastBuffer, __ATOMIC_RELAXED);
    if (__builtin_expect(code == nullptr || code != script->m_pCode || buffer != code->m_pVM, false)) {
        const VMMethodCode noted = VM_NoteMethodCode(function);
        code = noted.code;
        buffer = noted.buffer;
    }
    // (Kept in general registers: the tests below read through the buffer at once, and the frame
    // stores each; as a pair in a vector register they would be taken apart again for the tests.)
    asm("" : "+r"(code), "+r"(buffer));
    // (A buffer whose code was never called has not noted its plain call yet: the handler does. The
    // note leaves out constructors and code that keeps its Locals object or asks for "Arguments".)
    if (buffer == nullptr || argc < (kProven ? buffer->m_provenMethodArgc : buffer->m_methodArgc))
        return false;
    if (!kWatchTested && g_bScriptTrace) return false;
    // A bound function runs on its own self; the option makes its other the named one (else the
    // caller's other). An unbound one runs on the named self, its other the caller's self with the
    // option, else the caller's other.
    QxObjectBase* bound = function->m_boundSelf.kind == VALUE_OBJECT ? function->m_boundSelf.pObj : nullptr;
    out->code = code;
    out->buffer = buffer;
    out->self = bound != nullptr ? bound : named;
    out->other = bound != nullptr ? (g_OptionBoundMethodSeesCaller ? named : exec->other)
                                  : (g_OptionBoundMethodSeesCaller ? exec->self : exec->other);
    return true;
}

// True, with *out filled, when call.v with argc arguments of callee and selfValue (call.v finds the
// callee at sp, the self value at sp + 16, the arguments from sp + 32) is the plain case: the
// callee a function object running a script whose code is prepared, takes no more arguments than
// the call gives and is neither a constructor nor code that keeps its Locals object or asks for an
// "Arguments" object; the function object has no members (so no bound arguments and no "length" to
// pad to) and no captured scope; the self value a number (the running self), a pointer or an object
// (a reference, which names an instance by id, takes the handler); no script trace. False, with
// nothing read beyond those values, otherwise.
template <bool kProven = false, bool kWatchTested = false>
[[gnu::always_inline]] inline bool VM_PlainMethodCallOf(const RValue& callee, const RValue& selfValue,
                                                        int32_t argc, const VMExec* exec,
                                                        VMPlainMethodCall* out) {
    if (callee.kind != VALUE_OBJECT || callee.pObj == nullptr ||
        callee.pObj->m_objectKind != OBJECT_KIND_METHOD)
        return false;
    QxObjectBase* named;
    switch (selfValue.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        named = exec->self;
        break;
    case VALUE_PTR:
    case VALUE_OBJECT:
        named = static_cast<QxObjectBase*>(selfValue.ptr);
        break;
    default:
        return false;
    }
    return VM_PlainMethodOf<kProven, kWatchTested>(static_cast<CScriptRef*>(callee.pObj), named, argc, exec,
                                                   out);
}
// The same for the callee and self value where call.v finds them on the stack.
template <bool kProven = false, bool kWatchTested = false>
[[gnu::always_inline]] inline bool VM_PlainMethodCall(const uint8_t* sp, int32_t argc, const VMExec* exec,
                                                      VMPlainMethodCall* out) {
    return VM_PlainMethodCallOf<kProven, kWatchTested>(VM_LoadValue(sp), VM_LoadValue(sp + 16), argc, exec,
                                                       out);
}

// The object's own slot of member id when push.v stacktop.<id> would read it in place
// (VMQuick::OwnPlainReadSlot) and the slot holds a value that could be a method (VM_MethodInSlot says
// which), else null: no instance builtin, the object's own slot.
[[gnu::always_inline]] inline const RValue* VM_OwnMemberSlot(QxObjectBase* object, int32_t id) {
    // (The id first: a member past the builtin ids needs no look at the object's kind.)
    if (id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT && object->m_objectKind == OBJECT_KIND_INSTANCE &&
        id < g_InstanceBuiltinVariableCount)
        return nullptr;
    // VMQuick::SlotOf's lookup, the object's three fields read at once: the object is not needed again.
    RValue* const slots = object->m_pSlots;
    const uint32_t slotCount = object->m_numSlots;
    VariableMap* const map = object->m_pVariables;
    return slots != nullptr && id >= 0 && uint32_t(id) < slotCount ? &slots[id]
           : map != nullptr                                        ? VMQuick::MapSlotOf(map, id)
                                                                   : nullptr;
}
// The function object a member's slot (may be null) holds when push.v stacktop.<id> would read it in
// place and VM_PlainMethodCallOf would take it as its callee: exactly an object value (so set, and no
// property object) that is a function object. Null otherwise. The two tests in one: a function object
// is never a property object, and an object value is never unset.
[[gnu::always_inline]] inline CScriptRef* VM_MethodInSlot(const RValue* slot) {
    if (slot == nullptr || slot->kind != VALUE_OBJECT || slot->pObj == nullptr ||
        slot->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return nullptr;
    return static_cast<CScriptRef*>(slot->pObj);
}
// VM_OwnMemberSlot, remembered in the group's member site when the object keeps every member in its
// variable map and is no instance (VMMemberSite): the epoch is read before the lookup, so that a move
// during it leaves the site stale rather than trusted. (Plain stores, as the call sites': two threads
// running one code at once could tear a site.)
[[gnu::noinline]] inline const RValue* VM_FindMemberSlot(QxObjectBase* object, int32_t id,
                                                         VMMemberSite* site) {
    const uint64_t epoch = ObjectMembers_Epoch();
    const RValue* slot = VM_OwnMemberSlot(object, id);
    if (slot != nullptr && object->m_pSlots == nullptr && object->m_objectKind != OBJECT_KIND_INSTANCE)
        *site = VMMemberSite{epoch, object, const_cast<RValue*>(slot), 0};
    return slot;
}
// The slot of member id of the object a method call group at instruction i finds its callee in: the
// slot its site remembers while that is still the object's and nothing has moved since (the object's
// slot array, kind and variable map were looked at when it was remembered, and stay so while the epoch
// holds), else VM_FindMemberSlot's.
[[gnu::always_inline]] inline const RValue* VM_MemberSlotAt(QxObjectBase* object, int32_t id,
                                                            VMMemberSite* site) {
    if (__builtin_expect(site->object == object && site->epoch == ObjectMembers_Epoch(), true))
        return site->slot;
    return VM_FindMemberSlot(object, id, site);
}

// Pushes the plain case's frame for the argc arguments at args (the callee and self value below
// them are left to the frame, which is written over them: neither holds a count) as VM_CallScript
// would, with room for the frame already made; the callee then runs on its self and other, from
// where the caller puts it (VM_PushFrame). Returns the callee's empty stack pointer. The caller goes
// on at returnPc, instruction returnIndex. kProfiled: as VM_PushFrameOn's (false: the caller found the
// profiler off).
// stored: as VM_PushFrameOn's.
template <bool kProfiled = true>
[[gnu::always_inline]] inline uint8_t* VM_PushPlainMethod(const VMPlainMethodCall& call, int32_t argc,
                                                          uint8_t* args, VMExec* exec, int32_t returnPc,
                                                          int32_t returnIndex, bool* stored = nullptr) {
    return VM_PushFrameOn<true, kProfiled>(call.code, call.buffer, argc, args, exec, nullptr, returnPc,
                                           returnIndex, call.self, call.other, stored);
}
// The same, with exec set to start at the code's first instruction.
[[gnu::always_inline]] inline uint8_t* VM_EnterPlainMethod(const VMPlainMethodCall& call, int32_t argc,
                                                           uint8_t* args, VMExec* exec, int32_t returnPc,
                                                           int32_t returnIndex) {
    uint8_t* calleeSp = VM_PushPlainMethod(call, argc, args, exec, returnPc, returnIndex);
    const int32_t start = call.code->m_offset;
    exec->pc = start;
    exec->nextIndex = VM_IndexAt(call.buffer->m_pOffsetMap, start, call.buffer->m_size);
    return calleeSp;
}
