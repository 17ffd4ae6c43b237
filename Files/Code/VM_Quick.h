// The common cases of the hottest instructions, decided without the general handlers: numbers in
// locals, globals and arguments, arithmetic and comparison of numbers, and the stores of numbers.
//
// Each returns the new stack pointer, or null when the case is not a common one and the instruction's
// general handler must run instead; a null answer changes nothing. The handlers try these first, and
// the dispatch loop runs them in place (without a handler call) for the instructions that decoding
// marked, so the two roads cannot drift apart.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Files/Base/NumberCast.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Code_String.h"
#include "Files/Code/Exception.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Field.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Managed.h"

// Quick kinds, one per instruction of the pre-decoded tables: what the dispatch loop runs in place.
// Each names one exact instruction shape (and so its length); VM_QUICK_NONE calls the handler.
enum VMQuickKind : uint8_t {
    VM_QUICK_NONE = 0,
    VM_QUICK_PUSH_IMMEDIATE,  // push.e / pushi.e: 4 bytes
    VM_QUICK_PUSH_4,          // push.f, push.i, push.b with the operand word: 8 bytes
    VM_QUICK_PUSH_8,          // push.d, push.l with the operand words: 12 bytes
    VM_QUICK_PUSH_ARGUMENT,   // push.v of an argument by its own name: 8 bytes
    VM_QUICK_PUSH_LOCAL,      // push.l.v with its reference: 8 bytes
    VM_QUICK_PUSH_GLOBAL,     // push.g.v with its reference: 8 bytes
    VM_QUICK_POP_LOCAL,       // pop.v.v to a local: 8 bytes
    VM_QUICK_POP_GLOBAL,      // pop.v.v to a global by name, whole: 8 bytes
    VM_QUICK_CONV_INT_TO_VAR, // conv.i.v: 4 bytes
    VM_QUICK_ADD,             // the operators without operand words: 4 bytes
    VM_QUICK_SUB,
    VM_QUICK_MUL,
    VM_QUICK_DIV,
    VM_QUICK_SET,              // a comparison: 4 bytes
    VM_QUICK_SET_BRANCH_FALSE, // a comparison followed by bf: 4 + 4 bytes
    VM_QUICK_SET_BRANCH_TRUE,  // a comparison followed by bt: 4 + 4 bytes
    VM_QUICK_BRANCH,           // b, bt, bf: 4 bytes
    VM_QUICK_BRANCH_TRUE,
    VM_QUICK_BRANCH_FALSE,
    VM_QUICK_CALL_SCRIPT,  // call.i of a script by id: 8 bytes
    VM_QUICK_RETURN_VALUE, // ret.v: 4 bytes
    // A push of a variable by name, then of an int32 constant (push.e, or push.i with its word), then
    // an operator or comparison of that pair (types .i.v, quick kind ADD to SET_BRANCH_TRUE): the whole
    // group in one step when the variable holds a number. Otherwise the push runs alone, as the push
    // kind of the same source (argument, local or global) would.
    VM_QUICK_ARGUMENT_CONSTANT,
    VM_QUICK_LOCAL_CONSTANT,
    VM_QUICK_GLOBAL_CONSTANT,
    // push.v of a struct's or instance's own variable, the object taken off the stack (stacktop
    // scope, by name, no index): 8 bytes. A method call on a struct member begins with one.
    VM_QUICK_PUSH_MEMBER,
    // push.v of an element of an array held by a local, self or a global (immediate scope, index on the
    // stack, no chain): 8 bytes.
    VM_QUICK_PUSH_ELEMENT,
    VM_QUICK_CONV_VAR_TO_INT, // conv.v.i: 4 bytes
    // push.v self.<name> / other.<name> / global.<name> (by name, no index): 8 bytes.
    VM_QUICK_PUSH_OWN,
    // pop.v.v self.<name> / other.<name> (by name, no index): 8 bytes.
    VM_QUICK_POP_OWN,
    // call.v (no operand word): 4 bytes. Runs in place in its plain case (VM_CallValue.h).
    VM_QUICK_CALL_VALUE,
    // push.v of an argument by its own name followed by ret.v: 8 + 4 bytes. A called script whose
    // argument is plain returns its bytes in one step; otherwise the push runs alone.
    VM_QUICK_RETURN_ARGUMENT,
    // A local's update by an int32 constant: push.l.v of the local, the constant (push.e, or push.i
    // with its word), an operator (add, sub, mul or div .i.v) and pop.v.v of the result back into the
    // same local, whole: the whole loop counter step in one, the number stored straight into the
    // local's place. Otherwise the first three run as the local-constant group would, and the pop alone.
    VM_QUICK_LOCAL_UPDATE,
    // push.v of an argument by its own name followed by pop.v.v of it into a local (8 + 8 bytes): a
    // script copying its argument into a local, in one step when the argument is a number. Otherwise
    // the push runs alone.
    VM_QUICK_ARGUMENT_TO_LOCAL,
    // pop.v.v of a whole value into an element of a local (immediate scope, index on the stack, no
    // chain): 8 bytes. An array filled in a loop stores each element with one.
    VM_QUICK_POP_LOCAL_ELEMENT,
    // An element read or store indexed by a local's number: push.l.v of the local, conv.v.i, then the
    // shape of VM_QUICK_PUSH_ELEMENT or of VM_QUICK_POP_LOCAL_ELEMENT (8 + 4 + 8 bytes). The whole
    // group in one step when the local holds a number and the read or store can be done in place;
    // otherwise the push runs alone, as the local push would.
    VM_QUICK_LOCAL_INDEX_ELEMENT,
    VM_QUICK_LOCAL_INDEX_STORE,
    // A local's sum with an element: push.l.v of the local, the four instructions of
    // VM_QUICK_LOCAL_INDEX_ELEMENT, add.v.v and pop.v.v of the result back into the same local, whole
    // (8 + 8 + 4 + 8 + 4 + 8 bytes): an array summed in a loop, in one step when the local, the index
    // and the element are numbers. Otherwise the push runs alone.
    VM_QUICK_LOCAL_ADD_ELEMENT,
    // A string constant appended to a local: push.l.v of the local, push.s of the constant, add.s.v
    // and pop.v.v of the join back into the same local (8 + 8 + 4 + 8 bytes). When the local holds a
    // string in the frame's Locals object, the joined string goes straight into its place: no copy
    // of the local's reference and no string made for the constant. Otherwise the push runs alone.
    VM_QUICK_LOCAL_APPEND,
    // push.l.v of a local followed by ret.v (8 + 4 bytes): a called script returning a local's plain
    // value (a number) in one step; otherwise the push runs alone.
    VM_QUICK_RETURN_LOCAL,
    // A method call on a struct held by a local: push.l.v of the local (the self value), push.l.v of
    // it again, push.v stacktop.<name> (VM_QUICK_PUSH_MEMBER) and call.v (8 + 8 + 8 + 4 bytes), the
    // arguments pushed before them. When the local holds an object whose own member can be read in
    // place and the call is call.v's plain case (VM_CallValue.h), the callee's frame is pushed at
    // once: the object, the member and the self value are never pushed (the frame is written where
    // they would lie). Otherwise the push runs alone.
    VM_QUICK_LOCAL_METHOD_CALL,
    // rem and mod without operand words: 4 bytes. Their number pairs run in place (Arith), a zero
    // divisor and every other pair by the handler.
    VM_QUICK_REM,
    VM_QUICK_MOD,
    // push.v global.<name> (VM_QUICK_PUSH_OWN's shape) of a global past the builtin ids: 8 bytes. The
    // global's slot is found by its place in the global slot table, as push.g's is.
    VM_QUICK_PUSH_GLOBAL_OWN,
    // VM_QUICK_LOCAL_CONSTANT and VM_QUICK_ARGUMENT_CONSTANT whose comparison is fused with its
    // conditional branch (kind SET_BRANCH_FALSE or SET_BRANCH_TRUE): a loop's or an if's test of a
    // variable against a constant. The test and the branch run in one step when the variable holds a
    // number, with none of the general group's choices between operators; otherwise the group runs
    // as its own kind would.
    VM_QUICK_LOCAL_COMPARE_BRANCH,
    VM_QUICK_ARGUMENT_COMPARE_BRANCH,
    // VM_QUICK_LOCAL_UPDATE of an addition of a push.e constant (8 + 4 + 4 + 8 bytes): a loop
    // counter's step, whose lengths and operator are then known without reading the group's entry.
    VM_QUICK_LOCAL_INCREMENT,
    // pop.v.v stacktop.<name> (by name, no index): a struct's or instance's own variable written
    // through the object on top, the value below it: 8 bytes. A number over a number runs in place.
    VM_QUICK_POP_MEMBER,
    // A push of a local (push.l.v, or push.v local by name) followed by VM_QUICK_PUSH_MEMBER or
    // VM_QUICK_POP_MEMBER of the same object (8 + 8 bytes): a member of a struct held in a local read
    // or written without the object ever going onto the stack. In one step when the local holds an
    // object (no property) whose member is read or written in place; otherwise the push runs alone.
    VM_QUICK_LOCAL_MEMBER,
    VM_QUICK_LOCAL_MEMBER_STORE,
    // popz.v (no operand word): 4 bytes. A value that holds nothing to release and is set (an unset
    // one is an error the handler raises) is dropped in place.
    VM_QUICK_POPZ_VALUE,
    // push.e / pushi.e of an int16 followed by conv.i.v (4 + 4 bytes): an integer constant pushed as a
    // whole number value in one step.
    VM_QUICK_PUSH_INT_VALUE,
    // A push of a local (push.l.v, or push.v local by name) followed by add.v.v (8 + 4 bytes): the
    // local's number added to the number on top, which the sum replaces. Otherwise the push runs alone.
    VM_QUICK_LOCAL_ADD,
    // push.v self.<name> / other.<name> (VM_QUICK_PUSH_OWN's shape) of an instance builtin variable
    // (an id below the instance builtin count when decoded): 8 bytes. A row with a field kind
    // (BuiltinFieldKind) is read from the instance's member in place; any other goes to the handler,
    // whose getter reads it.
    VM_QUICK_PUSH_BUILTIN,
    // pop.v.v self.<name> / other.<name> (VM_QUICK_POP_OWN's shape) of such an id: 8 bytes. A number
    // stored into a row with a field kind by Variable_BuiltIn_StoreField; anything else, and every
    // store while the managed check is on, goes to the handler.
    VM_QUICK_POP_BUILTIN,
    // A builtin field's update by a constant: VM_QUICK_PUSH_BUILTIN, an int32 constant (push.e, or
    // push.i with its word) or a double one (push.d), add, sub, mul or div of the pair (.i.v or
    // .d.v), and VM_QUICK_POP_BUILTIN of the same variable (8 + 4, 8 or 12 + 4 + 8 bytes): x += 2,
    // hspeed *= 0.99. In one step when the field can be read and stored in place; otherwise the push
    // runs alone.
    VM_QUICK_BUILTIN_UPDATE,
    // A builtin field's update by another: VM_QUICK_PUSH_BUILTIN of the field, VM_QUICK_PUSH_BUILTIN of
    // another (of self or other), add, sub, mul or div .v.v, and VM_QUICK_POP_BUILTIN of the first
    // (8 + 8 + 4 + 8 bytes): x += hspeed. In one step when both fields can be read and the first
    // stored in place; otherwise the push runs alone.
    VM_QUICK_BUILTIN_UPDATE_BY_FIELD,
    // A member of a struct held by a local updated by another local's number: VM_QUICK_LOCAL_MEMBER of
    // the member, VM_QUICK_LOCAL_ADD of the other local (push.l.v, add.v.v) and
    // VM_QUICK_LOCAL_MEMBER_STORE of the same member through the same local (8 + 8 + 8 + 4 + 8 + 8
    // bytes): s.a += k. In one step when the member's slot is the one its read's site remembers
    // (VM_LocalMemberSiteAt) and both it and the other local hold numbers: the sum goes straight into
    // the slot. Otherwise the member's read runs as VM_QUICK_LOCAL_MEMBER would.
    VM_QUICK_LOCAL_MEMBER_UPDATE,
    // The kind one past the last instruction: the end of the code, where a step that goes on to the
    // next instruction arrives after the last one.
    VM_QUICK_END,
};

namespace VMQuick {

// Scope of a variable reference naming an argument by its own name (argument0, argument1, ...).
constexpr int32_t kScopeArgument = -15;
// Scope of a reference to a local, and of one whose object is taken off the stack.
constexpr int32_t kScopeLocal = -7;
constexpr int32_t kScopeStacktop = -9;

// ---------------------------------------------------------------------------------------------
// Slots and plain values

// The slot a variable map holds for id, or null: the id's home cell is read first, and only an id
// that sits elsewhere (displaced by a neighbour) or is absent takes the probe. A stored entry's hash
// is never 0, so a cell whose hash and key match is the id's entry, the one the probe would find;
// nothing is remembered between calls, so nothing can go stale.
[[gnu::always_inline]] inline RValue* MapSlotOf(VariableMap* map, int32_t id) {
    const int32_t hash = VariableMap::StoredHash(id);
    const VariableMap::Entry& home = map->Entries()[hash & map->Mask()];
    if (__builtin_expect(home.hash == hash && home.key == id, true)) return home.value;
    RValue** found = map->Find(id);
    return found != nullptr ? *found : nullptr;
}

// Slot id of an object: its slot-array entry when the id lies in the array, else its variable map's
// slot (made when create is set). Ids past the slot count never index the array.
inline RValue* SlotOf(QxObjectBase* object, int32_t id, bool create) {
    if (object->m_pSlots != nullptr && id >= 0 && uint32_t(id) < object->m_numSlots)
        return &object->m_pSlots[id];
    // The map looked up here, inline: every local and global read and write comes this way.
    if (object->m_pVariables != nullptr) {
        if (RValue* found = MapSlotOf(object->m_pVariables, id)) return found;
    }
    return create ? object->GetOrCreateSlot(id) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Locals through the running frame's local slot cache (VM.h)

// The cache entry of the local that instruction i of the running code (whose quick kinds are quick)
// names, or null when the instruction names none or the frame has no entries.
[[gnu::always_inline]] inline RValue** LocalEntryAt(const VMExec* exec, const VMQuickEntry* quick, intptr_t i) {
    const int32_t slot = VM_LocalSlotAt(quick, i);
    return uint32_t(slot) < uint32_t(exec->localCount) ? exec->localCache + slot : nullptr;
}

// The place of the local that instruction i names (of the running code, whose quick kinds are quick)
// when the running frame has found it (its cache entry set): the local's value in the frame's local
// values or in its Locals object, the place every lookup of the local finds. Null otherwise: the
// dispatch loop's first look, before PlainLocal's roads.
[[gnu::always_inline]] inline RValue* LocalPlaceAt(const VMExec* exec, const VMQuickEntry* quick, intptr_t i) {
    const int32_t slot = VM_LocalSlotAt(quick, i);
    return uint32_t(slot) < uint32_t(exec->localCount) ? exec->localCache[slot] : nullptr;
}

// The same for a handler, from its operand words: null as well when they are not in the running code.
inline RValue** LocalEntryOf(const VMExec* exec, const uint32_t* operands) {
    if (exec->localCount <= 0) return nullptr;
    const uintptr_t word = (reinterpret_cast<uintptr_t>(operands) -
                            reinterpret_cast<uintptr_t>(VM_RunningBuffer(exec)->m_pCode)) /
                               4 -
                           1;
    if (word >= uintptr_t(uint32_t(VM_RunningBuffer(exec)->m_size) / 4)) return nullptr;
    const int32_t instruction = VM_RunningBuffer(exec)->m_pOffsetMap[word];
    return instruction >= 0 ? LocalEntryAt(exec, VM_RunningBuffer(exec)->m_pQuick, instruction) : nullptr;
}

// SlotOf(locals, id, create), remembered in the cache entry (may be null). A slot of the slot array
// and a slot of the map alike stay in place for the object's life (the array is never regrown, and an
// id is either below its count or in the map for good), and nothing else takes the id's place; so the
// entry holds either, and a Locals object handed in (Code_CreateLocals gives it a slot array) has its
// locals found by the groups that start from a found place, as a frame's own local values are.
[[gnu::always_inline]] inline RValue* LocalSlotOf(QxObjectBase* locals, RValue** entry, int32_t id,
                                                  bool create) {
    if (entry != nullptr && *entry != nullptr) return *entry;
    RValue* slot = SlotOf(locals, id, create);
    if (entry != nullptr) *entry = slot;
    return slot;
}

// A value that can be copied as its 16 bytes: it holds no counted reference and is no (possibly owning)
// ptr, so the copy is what the counted copy would make.
inline bool CopiesPlain(const RValue* v) {
    return !Kind_IsReference(v->kind) && (v->kind & KIND_MASK) != VALUE_PTR;
}
// Whether a value is set and can be copied as its 16 bytes (CopiesPlain), the number first: a script's
// variables nearly always hold one, and the groups then go on to their arithmetic at once.
// SetAndPlainKind: the same from the value's kind word alone.
[[gnu::always_inline]] inline bool SetAndPlainKind(int32_t kind) {
    if (__builtin_expect(kind == VALUE_REAL, true)) return true;
    return (kind & KIND_MASK) != VALUE_UNSET && !Kind_IsReference(kind) && (kind & KIND_MASK) != VALUE_PTR;
}
[[gnu::always_inline]] inline bool SetAndPlain(const RValue* v) {
    return SetAndPlainKind(v->kind);
}

// Variable reference bits that make a reference "by name, whole, no index": the shape of the reads
// and writes these fast cases take.
constexpr uint32_t kRefShape =
    VM_VARREF_NO_INDEX | VM_VARREF_IMMEDIATE_SCOPE | VM_VARREF_INSTANCE_ID | VM_VARREF_ARRAY_CHAIN;
constexpr uint32_t kRefWhole = VM_VARREF_NO_INDEX | VM_VARREF_IMMEDIATE_SCOPE;

// ---------------------------------------------------------------------------------------------
// Pushes

// push.e and pushi: the sign-extended immediate as an int32.
inline uint8_t* PushImmediate(uint32_t word, uint8_t* sp) {
    sp -= 4;
    VM_Store<int32_t>(sp, int32_t(int16_t(word & 0xFFFF)));
    return sp;
}

// Stores the number d at `at` as a whole value (a real, flags 0) in one 16-byte store: a later read
// of the whole value (a return's, a call's argument copy) is then served by the store that wrote it,
// where a value written field by field makes that read wait for the stores to reach the cache.
[[gnu::always_inline]] inline void StoreReal(uint8_t* at, double d) {
#if defined(__SSE2__)
    static_assert(VALUE_REAL == 0 && offsetof(RValue, val) == 0 && sizeof(RValue) == 16,
                  "a real with flags 0 is the number's 8 bytes then 8 zero bytes");
    _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_set_sd(d));
#else
    RValue value;
    RValue_SetReal(&value, d);
    VM_StoreValue(at, value);
#endif
}

// conv.i.v: the int32 on top becomes a whole value holding the number (a real, as every script
// number is); the stack grows by 12 bytes.
inline uint8_t* ConvIntToVar(uint8_t* sp) {
    const double d = double(VM_Load<int32_t>(sp));
    sp -= 12;
    StoreReal(sp, d);
    return sp;
}

// push.e of an int16 and conv.i.v at once: the whole value holding the number goes on the stack.
[[gnu::always_inline]] inline uint8_t* PushIntValue(uint32_t word, uint8_t* sp) {
    sp -= 16;
    StoreReal(sp, double(int16_t(word & 0xFFFF)));
    return sp;
}

// The type byte of conv.v.i (first type variable, second int32; the low nibble of the byte before it
// clear), as `word & kConvVarToIntMask` shows it.
constexpr uint32_t kConvVarToIntMask = 0xFF0F00;
constexpr uint32_t kConvVarToInt = 0x250000;

// conv.v.i of a number (an array index, most often): the whole value on top becomes its int32,
// truncated toward zero (INT32_MIN out of range), and the stack shrinks by 12 bytes. fp: the running
// code's frame. Null, changing nothing, for any other kind (the handler converts it or reports it).
// kProven (here and below): the code's stack use was proven at load, so the operand is there.
template <bool kProven = false> inline uint8_t* ConvNumberToInt(uint8_t* sp, const uint8_t* fp) {
    if (!kProven && sp + 16 > fp) return nullptr;
    const RValue v = VM_LoadValue(sp);
    if (v.kind != VALUE_REAL) return nullptr;
    VM_Store<int32_t>(sp + 12, Double_TruncToInt32(v.val));
    return sp + 12;
}

// A local's slot when its bytes can be pushed as they are (set, and holding no counted reference),
// through its cache entry (may be null).
[[gnu::always_inline]] inline const RValue* PlainLocal(QxObjectBase* locals, RValue** entry,
                                                       const uint32_t* operands) {
    const RValue* slot;
    if (entry != nullptr && *entry != nullptr)
        slot = *entry;
    else if (locals != nullptr)
        slot = LocalSlotOf(locals, entry, int32_t(*operands & VM_VARREF_ID_MASK), false);
    else
        return nullptr;
    return slot != nullptr && SetAndPlain(slot) ? slot : nullptr;
}

// Pushes the plain value at slot (null: nothing, null returned).
inline uint8_t* PushPlain(uint8_t* sp, const RValue* slot) {
    if (slot == nullptr) return nullptr;
    sp -= 16;
    VM_StoreValue(sp, *slot);
    return sp;
}

// Whether a variable's value goes onto the VM stack as its bytes: a plain value, or a struct or
// instance, which holds no count. The stack is no container for the collector: it holds values only
// while a script runs, and collections run between frames, when no script is running, so a value on
// it is kept alive by the variable it was read from (a store from the stack into a container passes
// that store's barrier). The barrier a counted copy would run records the top write context as the
// holder, which the stack is not; the general read runs it under an empty context for that reason.
inline bool PushesAsBytes(const RValue* v) {
    return CopiesPlain(v) || (v->kind & KIND_MASK) == VALUE_OBJECT;
}

// Pushes the set value at slot as every push copies a variable: a plain value or a struct as its
// bytes, a string, an array or a ptr through the counted copy, which takes the reference. A struct
// held in a local is pushed on every method call on it, so it stays in place. Null (nothing pushed)
// for a missing or unset slot, whose read is an error the handler reports.
[[gnu::always_inline]] inline uint8_t* PushSet(uint8_t* sp, const RValue* slot) {
    if (slot == nullptr) return nullptr;
    sp -= 16;
    if (__builtin_expect(slot->kind == VALUE_REAL, true)) {
        VM_StoreValue(sp, *slot);
        return sp;
    }
    if ((slot->kind & KIND_MASK) == VALUE_UNSET) return nullptr;
    if (__builtin_expect(PushesAsBytes(slot), true)) {
        VM_StoreValue(sp, *slot);
        return sp;
    }
    RValue value;
    RValue_CopyWithRef(&value, slot);
    VM_StoreValue(sp, value);
    return sp;
}

// push.g of a set value in the global object.
[[gnu::always_inline]] inline uint8_t* PushSlot(uint8_t* sp, QxObjectBase* object, const uint32_t* operands) {
    if (object == nullptr) return nullptr;
    return PushSet(sp, SlotOf(object, int32_t(*operands & VM_VARREF_ID_MASK), false));
}

// push.l of a set value in the locals, through the local's cache entry (may be null).
[[gnu::always_inline]] inline uint8_t* PushLocal(uint8_t* sp, QxObjectBase* locals, RValue** entry,
                                                 const uint32_t* operands) {
    // A set entry is the local's place, in the frame's local values or in its Locals object.
    if (entry != nullptr && *entry != nullptr) return PushSet(sp, *entry);
    if (locals == nullptr) return nullptr;
    return PushSet(sp, LocalSlotOf(locals, entry, int32_t(*operands & VM_VARREF_ID_MASK), false));
}

// Whether a push.v word with its reference word reads a whole local by name (scope -7, no index):
// decoding gives it push.l's quick kind, whose in-place roads take only the values whose general
// read is their bytes (QuickLocalRead).
inline bool IsLocalRead(uint32_t word, const uint32_t* operands) {
    return (word & VM_WORD_HAS_OPERAND) != 0 && VM_Opcode(word) == VM_OP_PUSH &&
           VM_FirstType(word) == VM_TYPE_VARIABLE && int16_t(word & 0xFFFF) == kScopeLocal &&
           (*operands & kRefShape) == kRefWhole;
}

// Whether a local read by the push word `word` (push.l or push.v local) may push the value at slot
// as its bytes. push.l pushes every set value so (PushSet); the general read of push.v runs a
// property's getter and gives an array its copy owner, so push.v takes in place only a value set
// and plain (a number first).
[[gnu::always_inline]] inline bool QuickLocalRead(uint32_t word, const RValue* slot) {
    return __builtin_expect(slot->kind == VALUE_REAL, true) || VM_Opcode(word) != VM_OP_PUSH || SetAndPlain(slot);
}

// Whether a push word with its reference word reads a script's argument by its own name (argument0,
// argument1, ...) with no index: the shape the argument fast case takes. Decoding checks it once for
// the dispatch loop.
inline bool IsArgumentByName(uint32_t word, const uint32_t* operands) {
    return (word & VM_WORD_HAS_OPERAND) != 0 && int16_t(word & 0xFFFF) == kScopeArgument &&
           (*operands & kRefShape) == kRefWhole;
}

// The number of the argument such a reference names (0 for argument0; negative for an id before the
// argument variables): they follow the first global builtin variable (argument_relative).
inline int32_t ArgumentNumber(uint32_t ref) {
    return int32_t(ref & VM_VARREF_ID_MASK) - g_InstanceBuiltinVariableCount - 2;
}

// Argument n of the running frame, as bytes that can be pushed as they are (set, and holding no
// counted reference), else null (also for no such argument).
// (Read straight from the running frame: while its handlers run, no scope of VM_CurrentArgs is open
// at its execution's level.)
[[gnu::always_inline]] inline const uint8_t* PlainArgumentNumbered(const VMExec* exec, int32_t n) {
    if (n < 0 || n >= VM_RunningArgc(exec)) return nullptr;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(exec->fp) + sizeof(VMFrame) + size_t(n) * 16;
    const RValue argument = VM_LoadValue(at);
    return SetAndPlain(&argument) ? at : nullptr;
}
// The same for the argument a reference names.
inline const uint8_t* PlainArgument(const VMExec* exec, uint32_t ref) {
    return PlainArgumentNumbered(exec, ArgumentNumber(ref));
}
// Where the running frame's argument n lies, or null when the frame has no such argument.
[[gnu::always_inline]] inline const uint8_t* ArgumentAt(const VMExec* exec, int32_t n) {
    // (One unsigned test: a negative number names no argument either.)
    if (uint32_t(n) >= uint32_t(VM_RunningArgc(exec))) return nullptr;
    return reinterpret_cast<const uint8_t*>(exec->fp) + sizeof(VMFrame) + size_t(uint32_t(n)) * 16;
}

// Pushes the bytes of a plain argument (null: nothing, null returned).
inline uint8_t* PushPlainArgument(uint8_t* sp, const uint8_t* argument) {
    if (argument == nullptr) return nullptr;
    sp -= 16;
    memcpy(sp, argument, 16);
    return sp;
}

// ---------------------------------------------------------------------------------------------
// Members and elements read in place

// Whether a member's own slot can be read in place: set, and no property object (whose getter runs).
// A number first: a member nearly always holds one.
[[gnu::always_inline]] inline bool PlainReadable(const RValue* slot) {
    if (__builtin_expect(slot->kind == VALUE_REAL, true)) return true;
    return (slot->kind & KIND_MASK) != VALUE_UNSET &&
           !((slot->kind & KIND_MASK) == VALUE_OBJECT && slot->pObj != nullptr &&
             slot->pObj->m_objectKind == OBJECT_KIND_PROPERTY);
}

// The object's own slot of variable id when a read of it needs none of the general read's roads: no
// instance builtin (served by its getter), the slot the object's own (no prototype walk), set (an
// unset one is an error the handler reports) and no property object (whose getter runs). Else null.
[[gnu::always_inline]] inline const RValue* OwnPlainReadSlot(QxObjectBase* object, int32_t id) {
    if (object->m_objectKind == OBJECT_KIND_INSTANCE && id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT &&
        id < g_InstanceBuiltinVariableCount)
        return nullptr;
    const RValue* slot = SlotOf(object, id, false);
    return slot != nullptr && PlainReadable(slot) ? slot : nullptr;
}

// Stores a read's result at `at` as the general read makes it: a plain value as its bytes, a reference
// copied with its count under an empty write context (a value on the stack is in no container, so
// the collector's barrier records nothing). An object holds no count: its bytes are the copy. An
// array handed out gets the running scope as its copy owner when it has none.
[[gnu::always_inline]] inline void StoreRead(uint8_t* at, const RValue* slot) {
    if (__builtin_expect(CopiesPlain(slot) || (slot->kind & KIND_MASK) == VALUE_OBJECT, true)) {
        VM_StoreValue(at, *slot);
        return;
    }
    RValue value;
    {
        GCWriteContextScope context(nullptr);
        RValue_CopyWithRef(&value, slot);
    }
    VM_StoreValue(at, value);
}

// Whether a push word with its reference word reads a member of the object on the stack by name,
// with no index: the shape VM_QUICK_PUSH_MEMBER takes.
inline bool IsMemberRead(uint32_t word, const uint32_t* operands) {
    return (word & VM_WORD_HAS_OPERAND) != 0 && VM_FirstType(word) == VM_TYPE_VARIABLE &&
           int16_t(word & 0xFFFF) == kScopeStacktop && (*operands & kRefShape) == kRefWhole;
}

// The same for an element of a local's, self's or a global array, the index on the stack:
// VM_QUICK_PUSH_ELEMENT.
inline bool IsElementRead(uint32_t word, const uint32_t* operands) {
    const int16_t scope = int16_t(word & 0xFFFF);
    return (word & VM_WORD_HAS_OPERAND) != 0 && VM_FirstType(word) == VM_TYPE_VARIABLE &&
           (scope == kScopeLocal || scope == TARGET_SELF || scope == TARGET_GLOBAL) &&
           (*operands & kRefShape) == VM_VARREF_IMMEDIATE_SCOPE;
}

// push.v stacktop.<member>: the struct or instance value on top (which holds no counted reference)
// gives way to its member's value. fp: the running code's frame, the end of its own values. Null,
// changing nothing, unless the top is an object whose own member can be read in place.
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PushMember(uint8_t* sp, const uint32_t* operands, const uint8_t* fp) {
    if (!kProven && sp + 16 > fp) return nullptr;
    const RValue target = VM_LoadValue(sp);
    if ((target.kind & KIND_MASK) != VALUE_OBJECT || target.pObj == nullptr) return nullptr;
    const RValue* slot = OwnPlainReadSlot(target.pObj, int32_t(*operands & VM_VARREF_ID_MASK));
    if (slot == nullptr) return nullptr;
    g_VariableNotFound = false;
    IndexError.raised = false;
    StoreRead(sp, slot);
    return sp;
}

// The object a local holds when a member group (VM_QUICK_LOCAL_MEMBER and its store) may take it
// from the local's place as a push would have left it: an object that is no property, whose bytes
// are what push.l and push.v both push. Null otherwise.
[[gnu::always_inline]] inline QxObjectBase* GroupObject(const RValue* place) {
    if (place == nullptr || (place->kind & KIND_MASK) != VALUE_OBJECT || place->pObj == nullptr ||
        place->pObj->m_objectKind == OBJECT_KIND_PROPERTY)
        return nullptr;
    return place->pObj;
}

// The slot of member id of an object a member group found in a local, looked up as SlotOf finds it,
// and remembered in the group's site when the object keeps every member in its variable map and is no
// instance: the terms a method call's site is kept on (VM_FindMemberSlot). The epoch is read before
// the lookup, so that a move during it leaves the site stale rather than trusted. Out of line: a
// group finds its site's slot nearly always.
[[gnu::noinline]] inline RValue* NoteMemberSlot(QxObjectBase* object, int32_t id, VMMemberSite* site) {
    const uint64_t epoch = ObjectMembers_Epoch();
    RValue* slot = SlotOf(object, id, false);
    if (slot != nullptr && object->m_pSlots == nullptr && object->m_objectKind != OBJECT_KIND_INSTANCE)
        *site = VMMemberSite{epoch, object, slot, 0};
    return slot;
}

// The slot the site remembers for object, while it is still that object's and no member of any
// object has moved since it was found; else null.
[[gnu::always_inline]] inline RValue* RememberedMemberSlot(const QxObjectBase* object,
                                                           const VMMemberSite* site) {
    return site->object == object && site->epoch == ObjectMembers_Epoch() ? site->slot : nullptr;
}

// VM_QUICK_LOCAL_MEMBER: the member of the object a local holds (GroupObject) read in place as
// PushMember reads it, its value stored at `at`; the member's slot is the one the group's site
// remembers (RememberedMemberSlot) while that holds. False, changing nothing, otherwise.
[[gnu::always_inline]] inline bool ReadLocalMember(const RValue* place, const uint32_t* operands, uint8_t* at,
                                                   VMMemberSite* site) {
    QxObjectBase* object = GroupObject(place);
    if (object == nullptr) return false;
    const RValue* slot = RememberedMemberSlot(object, site);
    if (__builtin_expect(slot == nullptr, false)) {
        // An instance or an object with a slot array is looked up each time, as PushMember does.
        const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
        if (object->m_objectKind == OBJECT_KIND_INSTANCE || object->m_pSlots != nullptr)
            slot = OwnPlainReadSlot(object, id);
        else
            slot = NoteMemberSlot(object, id, site);
        if (slot == nullptr) return false;
    }
    if (!PlainReadable(slot)) return false;
    g_VariableNotFound = false;
    IndexError.raised = false;
    StoreRead(at, slot);
    return true;
}

// Whether a push word with its reference word reads a variable of self, other or the global object by
// name, with no index: the shape VM_QUICK_PUSH_OWN takes.
inline bool IsOwnRead(uint32_t word, const uint32_t* operands) {
    const int16_t scope = int16_t(word & 0xFFFF);
    return (word & VM_WORD_HAS_OPERAND) != 0 && VM_FirstType(word) == VM_TYPE_VARIABLE &&
           (scope == TARGET_SELF || scope == TARGET_OTHER || scope == TARGET_GLOBAL) &&
           (*operands & kRefShape) == kRefWhole;
}

// push.v self.<name> / other.<name> / global.<name>: the variable's value pushed when it is the
// object's own, set, and neither an instance builtin nor a property. Null, changing nothing, otherwise
// (a global not yet made, or unset, reads through the handler: it may name a builtin function).
[[gnu::always_inline]] inline uint8_t* PushOwn(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                               const VMExec* exec) {
    const int16_t scope = int16_t(word & 0xFFFF);
    QxObjectBase* object = scope == TARGET_SELF    ? exec->self
                           : scope == TARGET_OTHER ? exec->other
                                                   : g_GlobalObject;
    if (object == nullptr) return nullptr;
    const RValue* slot = OwnPlainReadSlot(object, int32_t(*operands & VM_VARREF_ID_MASK));
    if (slot == nullptr) return nullptr;
    g_VariableNotFound = false;
    IndexError.raised = false;
    sp -= 16;
    StoreRead(sp, slot);
    return sp;
}

// Whether a push.v or pop.v.v of self.<name> / other.<name> (IsOwnRead's or IsOwnWrite's shape) names
// an instance builtin variable by the table as it is when the code is decoded: the shapes
// VM_QUICK_PUSH_BUILTIN and VM_QUICK_POP_BUILTIN take. Their steps check the table again.
inline bool NamesInstanceBuiltin(uint32_t word, const uint32_t* operands) {
    const int16_t scope = int16_t(word & 0xFFFF);
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    return (scope == TARGET_SELF || scope == TARGET_OTHER) && id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT &&
           id < g_InstanceBuiltinVariableCount;
}

// The instance a builtin field of self or other is read from or stored into, when it may be done in
// place: the object is an instance and the id names an instance row with a field kind. Null
// otherwise. *row: that row.
[[gnu::always_inline]] inline CInstance* BuiltinFieldOwner(uint32_t word, const uint32_t* operands,
                                                           const VMExec* exec, const BuiltinVariableEntry** row) {
    QxObjectBase* object = int16_t(word & 0xFFFF) == TARGET_SELF ? exec->self : exec->other;
    const uint32_t id = *operands & VM_VARREF_ID_MASK;
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE ||
        id >= uint32_t(g_InstanceBuiltinVariableCount) || g_BuiltinVariables[id].m_fieldKind == BUILTIN_FIELD_NONE)
        return nullptr;
    *row = &g_BuiltinVariables[id];
    return static_cast<CInstance*>(object);
}

// The real the row's getter reads: the member, direction and speed settled first.
[[gnu::always_inline]] inline double BuiltinFieldValue(const CInstance* instance, const BuiltinVariableEntry* row) {
    if (row->m_fieldKind >= BUILTIN_FIELD_DIRECTION) instance->SettleMotion();
    return double(instance->*row->m_field);
}

// push.v self.<name> / other.<name> of an instance builtin with a field kind: the member pushed as
// the real the getter reads (direction and speed settled first), with what every read clears.
// Null, changing nothing, otherwise.
[[gnu::always_inline]] inline uint8_t* PushBuiltinField(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                        const VMExec* exec) {
    const BuiltinVariableEntry* row;
    const CInstance* instance = BuiltinFieldOwner(word, operands, exec, &row);
    if (instance == nullptr) return nullptr;
    const double value = BuiltinFieldValue(instance, row);
    g_VariableNotFound = false;
    IndexError.raised = false;
    sp -= 16;
    StoreReal(sp, value);
    return sp;
}

// pop.v.v of a number into an instance builtin with a field kind of self or other, as the setter
// stores it (Variable_BuiltIn_StoreField). Null, changing nothing, for any other value or row, and
// while the managed check is on (the general store decides what it refuses).
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PopBuiltinField(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                       const VMExec* exec) {
    if (!kProven && sp + 16 > reinterpret_cast<const uint8_t*>(exec->fp)) return nullptr;
    const RValue top = VM_LoadValue(sp);
    if (top.kind != VALUE_REAL || g_ManagedObjectCheck) return nullptr;
    const BuiltinVariableEntry* row;
    CInstance* instance = BuiltinFieldOwner(word, operands, exec, &row);
    if (instance == nullptr) return nullptr;
    IndexError.raised = false;
    Variable_BuiltIn_StoreFieldOf(instance, *row, top.val);
    return sp + 16;
}

// push.v global.<name> of a global past the builtin ids, its slot (may be null) found by its place
// in the global slot table (GlobalSlotAt): what PushOwn does for the global object, which holds no
// builtin of an instance past those ids. Null, changing nothing, for a missing or unset slot or a
// property (the handler reads them).
[[gnu::always_inline]] inline uint8_t* PushGlobalOwn(uint8_t* sp, const RValue* slot) {
    if (slot == nullptr || (slot->kind & KIND_MASK) == VALUE_UNSET) return nullptr;
    if ((slot->kind & KIND_MASK) == VALUE_OBJECT && slot->pObj != nullptr &&
        slot->pObj->m_objectKind == OBJECT_KIND_PROPERTY)
        return nullptr;
    g_VariableNotFound = false;
    IndexError.raised = false;
    sp -= 16;
    StoreRead(sp, slot);
    return sp;
}

// Whether a pop word with its reference word stores a whole value into a variable of self or other
// by name, with no index: the shape VM_QUICK_POP_OWN takes.
inline bool IsOwnWrite(uint32_t word, const uint32_t* operands) {
    const int16_t scope = int16_t(word & 0xFFFF);
    return (word & VM_WORD_HAS_OPERAND) != 0 && ((word >> 16) & 0xFF) == 0x55 &&
           (scope == TARGET_SELF || scope == TARGET_OTHER) && (*operands & kRefShape) == kRefWhole;
}

// pop.v.v of a number into a variable of self or other that holds a number: the object's own slot,
// no instance builtin (its setter runs), and no managed instance (whose writes are checked). A number
// over a number needs no release, no property and no barrier; the slot takes the value's bytes as
// the general store's assignment would. Null, changing nothing, otherwise.
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PopOwnNumber(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                    const VMExec* exec) {
    if (!kProven && sp + 16 > reinterpret_cast<const uint8_t*>(exec->fp)) return nullptr;
    const RValue top = VM_LoadValue(sp);
    if (top.kind != VALUE_REAL) return nullptr;
    QxObjectBase* object = int16_t(word & 0xFFFF) == TARGET_SELF ? exec->self : exec->other;
    if (object == nullptr) return nullptr;
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    if (object->m_objectKind == OBJECT_KIND_INSTANCE &&
        (g_ManagedObjectCheck ||
         (id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT && id < g_InstanceBuiltinVariableCount)))
        return nullptr;
    RValue* slot = SlotOf(object, id, false);
    if (slot == nullptr || slot->kind != VALUE_REAL) return nullptr;
    IndexError.raised = false;
    *slot = top;
    return sp + 16;
}

// The store PopMemberNumber makes of the number top into object's own variable (the reference's),
// when it holds a number: false, changing nothing, otherwise.
[[gnu::always_inline]] inline bool StoreMemberNumber(QxObjectBase* object, const uint32_t* operands, const RValue& top) {
    if (top.kind != VALUE_REAL) return false;
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    if (object->m_objectKind == OBJECT_KIND_INSTANCE &&
        (g_ManagedObjectCheck ||
         (id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT && id < g_InstanceBuiltinVariableCount)))
        return false;
    RValue* slot = SlotOf(object, id, false);
    if (slot == nullptr || slot->kind != VALUE_REAL) return false;
    IndexError.raised = false;
    *slot = top;
    return true;
}

// VM_QUICK_LOCAL_MEMBER_STORE: StoreMemberNumber's store into object (GroupObject's), the member's
// slot the one the group's site remembers (RememberedMemberSlot) while that holds; a remembered
// object is no instance, so neither the managed check nor a builtin applies to it. False, changing
// nothing, otherwise.
[[gnu::always_inline]] inline bool StoreLocalMemberNumber(QxObjectBase* object, const uint32_t* operands,
                                                          const RValue& top, VMMemberSite* site) {
    if (top.kind != VALUE_REAL) return false;
    RValue* slot = RememberedMemberSlot(object, site);
    if (__builtin_expect(slot == nullptr, false)) {
        if (object->m_objectKind == OBJECT_KIND_INSTANCE || object->m_pSlots != nullptr)
            return StoreMemberNumber(object, operands, top);
        slot = NoteMemberSlot(object, int32_t(*operands & VM_VARREF_ID_MASK), site);
        if (slot == nullptr) return false;
    }
    if (slot->kind != VALUE_REAL) return false;
    IndexError.raised = false;
    *slot = top;
    return true;
}

// Whether a pop word with its reference word stores a whole value into a variable of the object on
// the stack by name, with no index: the shape VM_QUICK_POP_MEMBER takes.
inline bool IsMemberWrite(uint32_t word, const uint32_t* operands) {
    return (word & VM_WORD_HAS_OPERAND) != 0 && ((word >> 16) & 0xFF) == 0x55 &&
           int16_t(word & 0xFFFF) == kScopeStacktop && (*operands & kRefShape) == kRefWhole;
}

// pop.v.v stacktop.<name>: the object on top, the value below it. A number over a number in the
// object's own slot is stored as PopOwnNumber stores it (the general store is the object's
// SetVariable, as for self), and both entries leave the stack; the object, a struct or instance,
// holds no count to release. Null, changing nothing, otherwise.
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PopMemberNumber(uint8_t* sp, const uint32_t* operands, const VMExec* exec) {
    if (!kProven && sp + 32 > reinterpret_cast<const uint8_t*>(exec->fp)) return nullptr;
    const RValue target = VM_LoadValue(sp);
    if ((target.kind & KIND_MASK) != VALUE_OBJECT || target.pObj == nullptr) return nullptr;
    return StoreMemberNumber(target.pObj, operands, VM_LoadValue(sp + 16)) ? sp + 32 : nullptr;
}

// The slot that holds the array of an element read (push.v local/self/global.<name>[index], the shape
// IsElementRead takes), when the read may look there in place: a local of the frame's Locals object,
// a global already made, or self's own plain variable. Null otherwise (the handler decides).
// entry: the local's cache entry (may be null; never given for self or a global).
[[gnu::always_inline]] inline const RValue* ElementHolder(uint32_t word, const uint32_t* operands,
                                                          const VMExec* exec, RValue** entry) {
    const int32_t id = int32_t(*operands & VM_VARREF_ID_MASK);
    const int16_t scope = int16_t(word & 0xFFFF);
    if (scope == kScopeLocal) {
        // A frame whose Locals object is still pending holds only numbers in its locals: no array.
        QxObjectBase* locals = VM_RunningLocalsObject(exec);
        if (locals == nullptr || locals->m_numSlots == 0) return nullptr;
        return LocalSlotOf(locals, entry, id, false);
    }
    if (scope == TARGET_GLOBAL) {
        // A global not yet made goes to the handler, which makes it as every global read does.
        if (g_GlobalObject == nullptr) return nullptr;
        return SlotOf(g_GlobalObject, id, false);
    }
    if (exec->self == nullptr) return nullptr;
    return OwnPlainReadSlot(exec->self, id);
}

// Element [index] of the array slot holds, when a read of it can be done in place: the slot holds an
// array, the index lies inside it, and the element is set and no property (whose getter runs). Null
// otherwise. Changes nothing: NoteElementRead does what the read does besides the copy.
[[gnu::always_inline]] inline const RValue* ReadableElement(const RValue* slot, int32_t index) {
    if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_ARRAY || slot->pArray == nullptr) return nullptr;
    const RValueArray* array = slot->pArray;
    if (index < 0 || index >= array->m_length) return nullptr;
    const RValue* element = &array->m_pItems[index];
    // A number, what arrays nearly always hold, is neither unset nor a property.
    if (__builtin_expect(element->kind == VALUE_REAL, true)) return element;
    if ((element->kind & KIND_MASK) == VALUE_UNSET ||
        ((element->kind & KIND_MASK) == VALUE_OBJECT && element->pObj != nullptr &&
         element->pObj->m_objectKind == OBJECT_KIND_PROPERTY))
        return nullptr;
    return element;
}

// What every element read does besides the copy: the array learns its copy owner, and no element is
// left waiting for a write.
[[gnu::always_inline]] inline void NoteElementRead(RValueArray* array) {
    if (ArrayCopyOnWrite && array->m_copyOwner == 0) array->m_copyOwner = CurrentArrayOwner;
    g_pLastElementContainer = nullptr;
    g_VariableNotFound = false;
    IndexError.raised = false;
}

// Stores element (ReadableElement's) at `at` as the read stores it, a number as its bytes.
[[gnu::always_inline]] inline void StoreElement(uint8_t* at, const RValue* element) {
    if (__builtin_expect(element->kind == VALUE_REAL, true))
        VM_StoreValue(at, *element);
    else
        StoreRead(at, element);
}

// The read of element [index] of the array ElementHolder finds, its value stored at `at`: false,
// changing nothing, when the read is not one done in place.
[[gnu::always_inline]] inline bool ReadElementAt(uint32_t word, const uint32_t* operands, const VMExec* exec,
                                                 RValue** entry, int32_t index, uint8_t* at) {
    const RValue* holder = ElementHolder(word, operands, exec, entry);
    const RValue* element = ReadableElement(holder, index);
    if (element == nullptr) return false;
    NoteElementRead(holder->pArray);
    StoreElement(at, element);
    return true;
}

// push.v of element [index] (the int32 on top) of the array a local, self or a global holds, when the array
// has that element, set and no property: the index gives way to the element's value. Null, changing
// nothing, otherwise (a missing variable, a non-array, an index out of range: the handler reports).
// entry: the cache entry of the local the read names (may be null).
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PushElement(uint32_t word, uint8_t* sp, const uint32_t* operands,
                                                   const VMExec* exec, RValue** entry = nullptr) {
    if (!kProven && sp + 4 > reinterpret_cast<const uint8_t*>(exec->fp)) return nullptr;
    if (!ReadElementAt(word, operands, exec, entry, VM_Load<int32_t>(sp), sp - 12)) return nullptr;
    return sp - 12;
}

// The int32 index conv.v.i makes of a number: Double_TruncToInt32, truncated toward zero and
// INT32_MIN for NaN and values out of range, which is what the processor's truncation gives where it
// has one, without the range checks.
[[gnu::always_inline]] inline int32_t IndexOf(const RValue* number) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(number->val));
#else
    return Double_TruncToInt32(number->val);
#endif
}

// popz.v of the value on top when it is set and holds nothing to release: the value is dropped.
// fp: the running code's frame, the end of its own values. Null, changing nothing, otherwise.
template <bool kProven = false> [[gnu::always_inline]] inline uint8_t* DropPlain(uint8_t* sp, const uint8_t* fp) {
    if (!kProven && sp + 16 > fp) return nullptr;
    const int32_t kind = VM_Load<int32_t>(sp + 12) & KIND_MASK;
    if (kind == VALUE_UNSET || (kind < 32 && ((VM_KIND_BITS_RELEASED >> kind) & 1) != 0)) return nullptr;
    return sp + 16;
}

// ---------------------------------------------------------------------------------------------
// Stores

// A number over a number or an unset local at its place (null: none, false): the store that needs
// no release, no property and no barrier. The dispatch loop tries it first at the place the frame
// found for the local (when the store is of the whole local and the frame has made no Locals object,
// or one with a slot array), before StoreLocalNumber's lookup, which ends in it.
[[gnu::always_inline]] inline bool StoreNumberInPlace(RValue* place, const RValue& top) {
    if (place == nullptr || top.kind != VALUE_REAL || (place->kind != VALUE_REAL && place->kind != VALUE_UNSET))
        return false;
    *place = top;
    return true;
}

// pop.v.v of a number into a whole local by name: a number over a number (or a fresh local) needs no
// release, no property and no barrier. A local's first store makes its slot here, as the general store
// would: every call of a script with locals begins with one.
// entry: the local's cache entry (may be null).
// StoreLocalNumber stores top (the value the pop would take off the stack) and gives true, or gives
// false and changes nothing.
[[gnu::always_inline]] inline bool StoreLocalNumber(const RValue& top, uint32_t ref, QxObjectBase* locals,
                                                    RValue** entry) {
    if ((ref & kRefWhole) != kRefWhole) return false;
    // Without a Locals object a set entry is one of the frame's local values (VM.h), which hold numbers.
    const bool valueEntry = locals == nullptr && entry != nullptr && *entry != nullptr;
    if (!valueEntry && (locals == nullptr || locals->m_numSlots == 0)) return false;
    if (top.kind != VALUE_REAL) return false;
    return StoreNumberInPlace(valueEntry ? *entry : LocalSlotOf(locals, entry, int32_t(ref & VM_VARREF_ID_MASK), true),
                              top);
}
inline uint8_t* PopLocalNumber(uint8_t* sp, const uint32_t* operands, QxObjectBase* locals, RValue** entry) {
    return StoreLocalNumber(VM_LoadValue(sp), *operands, locals, entry) ? sp + 16 : nullptr;
}

// The store of a local's string joined with a constant's text (VM_QUICK_LOCAL_APPEND), when the
// local holds a string in a Locals object (a frame whose Locals object is still pending holds only
// numbers): the local gets a new string of its text then the constant's, flags 0, and its old record
// loses its reference, which is what the push, the join and the pop leave one by one (the pop moves
// the join's reference into the local over a string). False, changing nothing, otherwise.
// entry: the local's cache entry (may be null).
[[gnu::always_inline]] inline bool AppendLocalString(QxObjectBase* locals, RValue** entry, int32_t id,
                                                     const char* text) {
    if (locals == nullptr || locals->m_numSlots == 0 || text == nullptr) return false;
    RValue* slot = LocalSlotOf(locals, entry, id, false);
    if (slot == nullptr || slot->kind != VALUE_STRING) return false;
    return RefString_AppendText(slot, text, int32_t(strlen(text)));
}

// Whether the reference word of a local pop.v.v (DoPopLocalFast's words) names an element of the
// local: immediate scope, an index on the stack, no instance id and no chain. The shape
// VM_QUICK_POP_LOCAL_ELEMENT takes.
inline bool IsLocalElementWrite(uint32_t ref) {
    return (ref & kRefShape) == VM_VARREF_IMMEDIATE_SCOPE;
}

// The store of pop.v.v local.<id>[index] (IsLocalElementWrite) when it needs none of the general
// store's roads: a number going into an array the frame's Locals object holds in the local, which
// this scope may write in place (its copy owner, or held by nothing else), is not immutable, and
// whose element at the index holds a number, or lies just past the end within the room the array
// already has (the growth by one that filling an array makes; the room is zeroed as growth would).
// What the general store does besides the write is done too: the array learns its copy owner, and
// no index error stays raised. False, changing nothing, otherwise (a missing local or a non-array, an
// index out of range or past the room, a shared array, a counted or property element: the handler
// decides and reports). ref: the pop's reference word; entry: the local's cache entry (may be null).
[[gnu::always_inline]] inline bool StoreLocalElementNumber(const RValue& value, int32_t index, uint32_t ref,
                                                           const VMExec* exec, RValue** entry) {
    if (value.kind != VALUE_REAL) return false;
    // A frame whose Locals object is still pending holds only numbers in its locals: no array.
    QxObjectBase* locals = VM_RunningLocalsObject(exec);
    if (locals == nullptr || locals->m_numSlots == 0) return false;
    RValue* slot = LocalSlotOf(locals, entry, int32_t(ref & VM_VARREF_ID_MASK), false);
    if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_ARRAY || slot->pArray == nullptr) return false;
    RValueArray* array = slot->pArray;
    if ((array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) return false;
    if (ArrayCopyOnWrite && array->m_copyOwner != CurrentArrayOwner &&
        array->m_refCount.load(std::memory_order_relaxed) != 1)
        return false;
    const int32_t length = array->m_length;
    RValue* element;
    if (uint32_t(index) < uint32_t(length)) {
        element = &array->m_pItems[index];
        if (element->kind != VALUE_REAL) return false;
    } else if (index == length && array->m_capacity > length) {
        element = &array->m_pItems[index];
        array->m_length = length + 1;
    } else {
        return false;
    }
    if (ArrayCopyOnWrite && array->m_copyOwner == 0) array->m_copyOwner = CurrentArrayOwner;
    IndexError.raised = false;
    *element = value;
    return true;
}

// The pop itself: the index is the int32 on top, the value the whole value below it. Null, changing
// nothing, when the store is not one done in place.
template <bool kProven = false>
[[gnu::always_inline]] inline uint8_t* PopLocalElementNumber(uint8_t* sp, const uint32_t* operands,
                                                             const VMExec* exec, RValue** entry) {
    if (!kProven && sp + 20 > reinterpret_cast<const uint8_t*>(exec->fp)) return nullptr;
    return StoreLocalElementNumber(VM_LoadValue(sp + 4), VM_Load<int32_t>(sp), *operands, exec, entry)
               ? sp + 20
               : nullptr;
}

// Whether a pop word with its reference word stores a whole value into a global by name, with no
// index: the shape VM_QUICK_POP_GLOBAL takes.
inline bool IsGlobalWrite(uint32_t word, const uint32_t* operands) {
    return (word & VM_WORD_HAS_OPERAND) != 0 && int16_t(word & 0xFFFF) == TARGET_GLOBAL &&
           ((word >> 16) & 0xFF) == 0x55 && (*operands & kRefShape) == kRefWhole;
}

// The store of pop.v.v global.<id> (IsGlobalWrite) when the value on top and the global's slot both
// hold a number: the slot keeps its flags and needs no release and no barrier. The slot is the map's,
// as every global store finds it.
[[gnu::always_inline]] inline uint8_t* StoreGlobalNumber(uint8_t* sp, int32_t id) {
    if (g_GlobalObject == nullptr) return nullptr;
    VariableMap* map = g_GlobalObject->m_pVariables;
    if (map == nullptr) return nullptr;
    const RValue top = VM_LoadValue(sp);
    if (top.kind != VALUE_REAL) return nullptr;
    RValue* slot = MapSlotOf(map, id);
    if (slot == nullptr || slot->kind != VALUE_REAL) return nullptr;
    slot->v64 = top.v64;
    return sp + 16;
}

// The global object's slot for the global that instruction i of the running code names (push.g, a
// global pop, the push of a global-constant group; operands: its reference word), found by the place
// decoding gave it in the global slot table (Variable_GlobalSlotIndex, kept complemented in the
// instruction's int32 so that it reads as no local slot): one indexed load once the table has
// remembered the slot, the map's lookup the first time. Null when the global object has no slot for
// it in its map (the handler decides: it reports the read, or makes the global).
[[gnu::always_inline]] inline RValue* GlobalSlotAt(const VMQuickEntry* quick, intptr_t i,
                                                   const uint32_t* operands) {
    return Variable_GlobalSlotAt(~VM_LocalSlotAt(quick, i), int32_t(*operands & VM_VARREF_ID_MASK));
}

// The store of pop.v.v global.<id> (IsGlobalWrite) into the global's slot (GlobalSlotAt's, may be
// null), when the value on top and the slot both hold a number: as StoreGlobalNumber's.
[[gnu::always_inline]] inline uint8_t* StoreGlobalNumberInto(uint8_t* sp, RValue* slot) {
    const RValue top = VM_LoadValue(sp);
    if (top.kind != VALUE_REAL || slot == nullptr || slot->kind != VALUE_REAL) return nullptr;
    slot->v64 = top.v64;
    return sp + 16;
}

// pop.v.v of a number into a global by name with no index, when the global's slot holds a number.
// Null, changing nothing, for any other pop.
inline uint8_t* PopGlobalNumber(uint32_t word, uint8_t* sp, const uint32_t* operands) {
    if (!IsGlobalWrite(word, operands)) return nullptr;
    return StoreGlobalNumber(sp, int32_t(*operands & VM_VARREF_ID_MASK));
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

enum Op { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR };

// Integer arithmetic wraps; done on unsigned operands so that it is defined.
inline int32_t Wrap32(uint32_t v) {
    return int32_t(v);
}
inline int64_t Wrap64(uint64_t v) {
    return int64_t(v);
}
// Truncating division and remainder; the most negative value by -1 wraps (quotient itself, remainder
// 0) instead of trapping.
inline int32_t Div32(int32_t a, int32_t b) {
    return b == -1 ? Wrap32(0u - uint32_t(a)) : a / b;
}
inline int64_t Div64(int64_t a, int64_t b) {
    return b == -1 ? Wrap64(0u - uint64_t(a)) : a / b;
}
inline int32_t Mod32(int32_t a, int32_t b) {
    return b == -1 ? 0 : a % b;
}
inline int64_t Mod64(int64_t a, int64_t b) {
    return b == -1 ? 0 : a % b;
}

// Add, sub, mul and div of two numbers.
template <Op OP> inline double RealOp(double a, double b) {
    if constexpr (OP == OP_ADD) return a + b;
    if constexpr (OP == OP_SUB) return a - b;
    if constexpr (OP == OP_MUL) return a * b;
    return a / b;
}
template <Op OP> inline int32_t Int32Op(int32_t a, int32_t b) {
    if constexpr (OP == OP_ADD) return Wrap32(uint32_t(a) + uint32_t(b));
    if constexpr (OP == OP_SUB) return Wrap32(uint32_t(a) - uint32_t(b));
    return Wrap32(uint32_t(a) * uint32_t(b));
}

// VM_QUICK_LOCAL_MEMBER_UPDATE: the member of the object a local holds (place) plus the number of
// another local (by: its place, may be null) stored back into the member, as the read, the addition
// of two numbers and the store of a number over a number leave it; only through the slot the site
// remembers (RememberedMemberSlot), which the read fills. False, changing nothing, otherwise.
[[gnu::always_inline]] inline bool AddLocalToMember(const RValue* place, const RValue* by,
                                                    VMMemberSite* site) {
    QxObjectBase* object = GroupObject(place);
    if (object == nullptr || by == nullptr || by->kind != VALUE_REAL) return false;
    RValue* slot = RememberedMemberSlot(object, site);
    if (slot == nullptr || slot->kind != VALUE_REAL) return false;
    RValue_SetReal(slot, RealOp<OP_ADD>(slot->val, by->val));
    g_VariableNotFound = false;
    IndexError.raised = false;
    return true;
}

// rem (the whole quotient) with a real on either side and an int32 or a real on the other: both
// truncated to integers and divided, 64 bits wide, but 32 when the left side is an int32 (the real
// divisor then truncated to int32 and the quotient wrapped as an int32's). A divisor whose int32
// truncation is 0 is a division by zero: false, for the caller to report.
inline bool RealQuotient(double a, double b, bool leftInt32, double* out) {
    const int32_t divisor32 = Double_TruncToInt32(b);
    if (divisor32 == 0) return false;
    *out = leftInt32 ? double(Div32(int32_t(a), divisor32))
                     : double(Div64(Double_TruncToInt64(a), Double_TruncToInt64(b)));
    return true;
}

// mod with a number beside a real: fmod's remainder of the truncated quotient, with the left side's
// sign. A divisor within 1e-10 of zero is a division by zero: false, for the caller to report.
// fmod's remainder is exact, so any exact road gives its bits: two whole numbers below 2^31 (a counter
// by a count, what scripts mostly take the modulo of) divide in doubles without the library's loop.
// Their quotient, below 2^31 / |b|, lies at least 1/|b| from the next integer, far beyond its
// rounding, so its truncation is the exact one and a - q * b is exact; a zero remainder takes a's
// sign, as fmod's does.
inline bool RealRemainder(double a, double b, double* out) {
    if (std::fabs(b) < 1e-10) return false;
    if (std::fabs(a) < 2147483648.0 && std::fabs(b) < 2147483648.0) {
        const double wholeA = double(int32_t(a)), wholeB = double(int32_t(b));
        if (wholeA == a && wholeB == b) {
            const double q = double(int32_t(a / b));
            const double r = a - q * b;
            *out = r != 0 ? r : std::copysign(0.0, a);
            return true;
        }
    }
    *out = std::fmod(a, b);
    return true;
}

// OP (add, sub, mul, div, rem or mod) of two numbers, a real on at least one side (leftInt32: the
// left one is an int32, which only rem's truncation tells apart): the general road's real result, or
// false where that road reports a division by zero (the handler's road then runs).
template <Op OP> [[gnu::always_inline]] inline bool MixedRealOp(double a, double b, bool leftInt32, double* out) {
    if constexpr (OP == OP_REM) {
        return RealQuotient(a, b, leftInt32, out);
    } else if constexpr (OP == OP_MOD) {
        return RealRemainder(a, b, out);
    } else {
        *out = RealOp<OP>(a, b);
        return true;
    }
}

// The int32 pairs of div, rem and mod: truncating, wrapping; false for a zero divisor.
template <Op OP> inline bool Int32Quotient(int32_t a, int32_t b, int32_t* out) {
    if (b == 0) return false;
    *out = OP == OP_MOD ? Mod32(a, b) : Div32(a, b);
    return true;
}

// Stores a real result as a whole number value at `at`.
[[gnu::always_inline]] inline uint8_t* StoreRealValue(uint8_t* at, double d) {
    RValue r;
    RValue_SetReal(&r, d);
    VM_StoreValue(at, r);
    return at;
}

// The pairs Arith leaves out of the dispatch loop's own code: a whole-value number beside a raw double,
// two raw numbers (doubles or int32s, or one of each) but the real pairs of add, sub, mul and div and
// the int32 pairs of add, sub and mul, which Arith takes itself. types: the word's type byte.
template <Op OP> [[gnu::noinline]] uint8_t* MoreArith(uint32_t types, uint8_t* sp) {
    double result;
    switch (types) {
    case VM_TYPE_DOUBLE | (VM_TYPE_VARIABLE << 4): { // whole value op double
        RValue a;
        memcpy(&a, sp + 8, 16);
        if (a.kind != VALUE_REAL) return nullptr;
        if (!MixedRealOp<OP>(a.val, VM_Load<double>(sp), false, &result)) return nullptr;
        return StoreRealValue(sp + 8, result);
    }
    case VM_TYPE_VARIABLE | (VM_TYPE_DOUBLE << 4): { // double op whole value
        RValue b;
        memcpy(&b, sp, 16);
        if (b.kind != VALUE_REAL) return nullptr;
        if (!MixedRealOp<OP>(VM_Load<double>(sp + 16), b.val, false, &result)) return nullptr;
        return StoreRealValue(sp + 8, result);
    }
    case VM_TYPE_DOUBLE | (VM_TYPE_DOUBLE << 4):
        if (!MixedRealOp<OP>(VM_Load<double>(sp + 8), VM_Load<double>(sp), false, &result)) return nullptr;
        VM_Store<double>(sp + 8, result);
        return sp + 8;
    case VM_TYPE_INT32 | (VM_TYPE_DOUBLE << 4): // double op int32
        if (!MixedRealOp<OP>(VM_Load<double>(sp + 4), double(VM_Load<int32_t>(sp)), false, &result))
            return nullptr;
        VM_Store<double>(sp + 4, result);
        return sp + 4;
    case VM_TYPE_DOUBLE | (VM_TYPE_INT32 << 4): // int32 op double
        if (!MixedRealOp<OP>(double(VM_Load<int32_t>(sp + 8)), VM_Load<double>(sp), true, &result))
            return nullptr;
        VM_Store<double>(sp + 4, result);
        return sp + 4;
    case VM_TYPE_INT32 | (VM_TYPE_INT32 << 4): {
        const int32_t a = VM_Load<int32_t>(sp + 4), b = VM_Load<int32_t>(sp);
        int32_t v;
        if constexpr (OP == OP_ADD || OP == OP_SUB || OP == OP_MUL) {
            v = Int32Op<OP>(a, b);
        } else if (!Int32Quotient<OP>(a, b, &v)) {
            return nullptr;
        }
        VM_Store<int32_t>(sp + 4, v);
        return sp + 4;
    }
    default:
        return nullptr;
    }
}

// The common pairs of a two-operand operator (add, sub, mul, div, rem, mod): two numbers in whole
// values, a whole-value number with an int32 on either side, two raw doubles or int32s, and the rest
// of MoreArith's pairs (a whole-value number beside a raw double, the other raw pairs). Each gives
// what the general road gives the pair, bit for bit; a zero divisor, a value that is no number (of
// kind real) and every other pair are left to it (null). The dispatch loop runs the first pairs in
// its own code, as before the others were taken; they stay as small as they were.
template <Op OP> inline uint8_t* Arith(uint32_t word, uint8_t* sp) {
    constexpr bool kReal = OP == OP_DIV || OP == OP_ADD || OP == OP_SUB || OP == OP_MUL;
    constexpr bool kNumber = kReal || OP == OP_REM || OP == OP_MOD;
    constexpr uint32_t kValues = VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4);
    // Two whole values, what compiled expressions nearly always combine, before the other pairs.
    const uint32_t types = __builtin_expect((word >> 16) & 0xFF, kValues);
    double result;
    switch (types) {
    case kValues: {
        RValue a, b;
        memcpy(&b, sp, 16);
        memcpy(&a, sp + 16, 16);
        if ((a.kind | b.kind) != VALUE_REAL) return nullptr; // both exactly kind 0
        if constexpr (kNumber) {
            if (!MixedRealOp<OP>(a.val, b.val, false, &result)) return nullptr;
            VM_Store<double>(sp + 16, result);
            VM_Store<int32_t>(sp + 24, 0);
            return sp + 16;
        }
        return nullptr;
    }
    case VM_TYPE_INT32 | (VM_TYPE_VARIABLE << 4): { // whole value op int32
        RValue a;
        memcpy(&a, sp + 4, 16);
        if (a.kind != VALUE_REAL) return nullptr;
        if constexpr (kNumber) {
            if (!MixedRealOp<OP>(a.val, double(VM_Load<int32_t>(sp)), false, &result)) return nullptr;
            return StoreRealValue(sp + 4, result);
        }
        return nullptr;
    }
    case VM_TYPE_VARIABLE | (VM_TYPE_INT32 << 4): { // int32 op whole value
        RValue b;
        memcpy(&b, sp, 16);
        if (b.kind != VALUE_REAL) return nullptr;
        if constexpr (kNumber) {
            if (!MixedRealOp<OP>(double(VM_Load<int32_t>(sp + 16)), b.val, true, &result)) return nullptr;
            return StoreRealValue(sp + 4, result);
        }
        return nullptr;
    }
    case VM_TYPE_DOUBLE | (VM_TYPE_DOUBLE << 4):
        if constexpr (kReal) {
            VM_Store<double>(sp + 8, RealOp<OP>(VM_Load<double>(sp + 8), VM_Load<double>(sp)));
            return sp + 8;
        }
        break;
    case VM_TYPE_INT32 | (VM_TYPE_INT32 << 4):
        if constexpr (OP == OP_ADD || OP == OP_SUB || OP == OP_MUL) {
            VM_Store<int32_t>(sp + 4, Int32Op<OP>(VM_Load<int32_t>(sp + 4), VM_Load<int32_t>(sp)));
            return sp + 4;
        }
        break;
    default:
        break;
    }
    if constexpr (kNumber) return MoreArith<OP>(types, sp);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Comparison

enum CompareKind { CMP_LT = 1, CMP_LE = 2, CMP_EQ = 3, CMP_NE = 4, CMP_GE = 5, CMP_GT = 6 };

// The six tests on a difference with the tolerance e. A loop's condition is nearly always "less
// than": it is tested before the table of the others.
inline bool TestDifference(uint32_t kind, double diff, double e) {
    if (__builtin_expect(kind == CMP_LT, true)) return diff < -e;
    switch (kind) {
    case CMP_LE:
        return diff <= e;
    case CMP_EQ:
        return diff >= -e && diff <= e;
    case CMP_NE:
        return diff > e || diff < -e;
    case CMP_GE:
        return diff >= -e;
    case CMP_GT:
        return diff > e;
    default:
        return false;
    }
}

// The difference of two doubles with the runtime's rules for NaN: equal infinities give 0, two NaNs
// give 2e (unequal, "greater"), one NaN stays NaN (every test false).
inline double RealDifference(double a, double b, double e) {
    const double diff = a - b;
    if (!std::isnan(diff)) return diff;
    if (std::isinf(a) && std::isinf(b)) return 0.0;
    if (std::isnan(a) && std::isnan(b)) return 2 * e;
    return diff;
}

// The loop conditions: two numbers in whole values, and a whole-value number with an int32 on top.
// The bool result (an int32) is stored where the left operand began. e: the comparison tolerance.
inline uint8_t* Compare(uint32_t word, uint8_t* sp, double e) {
    const uint32_t kind = (word >> 8) & 0xF;
    switch ((word >> 16) & 0xFF) {
    case VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4): {
        RValue a, b;
        memcpy(&b, sp, 16);
        memcpy(&a, sp + 16, 16);
        if ((a.kind | b.kind) != VALUE_REAL) return nullptr;
        VM_Store<int32_t>(sp + 28, TestDifference(kind, RealDifference(a.val, b.val, e), e) ? 1 : 0);
        return sp + 28;
    }
    case VM_TYPE_INT32 | (VM_TYPE_VARIABLE << 4): {
        RValue a;
        memcpy(&a, sp + 4, 16);
        if (a.kind != VALUE_REAL) return nullptr;
        const double b = double(VM_Load<int32_t>(sp));
        VM_Store<int32_t>(sp + 16, TestDifference(kind, RealDifference(a.val, b, e), e) ? 1 : 0);
        return sp + 16;
    }
    default:
        return nullptr;
    }
}

} // namespace VMQuick
