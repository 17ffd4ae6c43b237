#include "Files/Code/VMBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Value/Error.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

const VMHandler VM_HandlerTable[32] = {
    Push,          DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, Pop,    DoDup,     DoConv,
    DoMul,         DoDiv,       DoRem,        DoMod,         DoAdd,           DoSub,  DoAnd,     DoOr,
    DoXor,         DoNeg,       DoNot,        DoShl,         DoShr,           DoSet,  DoBranch,  DoBranchTrue,
    DoBranchFalse, DoCall,      DoPushEnv,    DoPopEnv,      DoRet,           DoExit, DoPopNull, DoPopNull,
};

int32_t VM_StackSize(uint32_t type) {
    static const int32_t sizes[7] = {8, 4, 4, 8, 4, 16, 8};
    return type < 7 ? sizes[type] : 0;
}

uint8_t* VM_UnsupportedInstruction(const char* name, uint8_t* sp, VMExec* exec) {
    VM_Error(exec, "%s :: Execution Error - instruction not supported", name);
    return sp;
}

struct VMPreparedTables {
    uint32_t* code;
    int32_t size;
    int32_t users; // buffers holding these tables
    bool cached;   // entered in the prepare cache under code
    VMHandler* handlers;
    int32_t* offsetMap;
    VMQuickEntry* quick;      // the kinds and int32s (local and global slots, branch targets, ...)
    VMQuickEntry* quickBlock; // the block that holds the quick table, after the call sites
    int32_t localSlotCount;
    int32_t* localSlotIds; // the local id of each dense slot (localSlotCount of them; null for none)
};

namespace {

// Code pointers are at least word-aligned, so the low bits carry little; the hash is the low 32 bits
// of the address + 1 (kept to 31 bits by the map).
struct CodePtrKeyOps {
    static uint32_t Hash(uint32_t* key) { return uint32_t(reinterpret_cast<uintptr_t>(key)) + 1u; }
    static bool Equal(uint32_t* a, uint32_t* b) { return a == b; }
};
typedef RobinHoodMap<uint32_t*, VMPreparedTables*, CodePtrKeyOps> PrepareCache;

// Made on first use; VM_ShutdownHook drops it.
PrepareCache* g_prepareCache = nullptr;

PrepareCache& Cache() {
    if (g_prepareCache == nullptr) g_prepareCache = new PrepareCache(8);
    return *g_prepareCache;
}

// The choices below run once per instruction in both builds of the tables (BuildTables), and are
// inlined into each as into one: a call per instruction would cost more than most choices.

// The handler that decoding installs for the instruction at code[wordIndex]; the caller has checked
// that the instruction's operand words lie inside the code.
[[gnu::always_inline]] inline VMHandler ChooseHandler(const uint32_t* code, int32_t wordIndex) {
    const uint32_t word = code[wordIndex];
    const uint32_t index = VM_HandlerIndex(word);
    switch (index) {
    case VM_HANDLER_POP:
        // pop.v.v to a local (scope -7) with its operand word
        if ((word & 0xFFFFFF) == 0x55FFF9 && (word & VM_WORD_HAS_OPERAND) != 0) return DoPopLocalFast;
        break;
    case VM_HANDLER_CALL:
        // A call by id has its id in the operand word; without one the general handler decides.
        if (VM_FirstType(word) == VM_TYPE_INT32 && (word & VM_WORD_HAS_OPERAND) != 0) {
            const int32_t id = int32_t(code[wordIndex + 1]);
            if (id >= 0 && id < 100000) return DoCallBuiltinFast;
            if (id >= 100000 && id <= 499998) return DoCallScriptFast;
            return DoCall;
        }
        break;
    case VM_HANDLER_CONV:
        if ((word & 0xFF0F00) == 0x520000) return DoConvIntToVar;
        break;
    default:
        break;
    }
    return VM_HandlerTable[index];
}

// The quick kind of the instruction at code[wordIndex] whose handler decoding chose; next is the word
// of the instruction after it, or 0 at the end. Only the exact shapes the dispatch loop runs in place
// get a kind, so that its instruction lengths are the kind's.
[[gnu::always_inline]] inline uint8_t ChooseQuick(const uint32_t* code, int32_t wordIndex, VMHandler handler,
                                                  uint32_t next) {
    const uint32_t word = code[wordIndex];
    const bool operand = (word & VM_WORD_HAS_OPERAND) != 0;
    if (handler == Push) {
        if (!operand)
            return VM_FirstType(word) == VM_TYPE_IMMEDIATE ? VM_QUICK_PUSH_IMMEDIATE : VM_QUICK_NONE;
        switch (VM_FirstType(word)) {
        case VM_TYPE_FLOAT:
        case VM_TYPE_INT32:
        case VM_TYPE_BOOL:
            return VM_QUICK_PUSH_4;
        case VM_TYPE_DOUBLE:
        case VM_TYPE_INT64:
            return VM_QUICK_PUSH_8;
        case VM_TYPE_VARIABLE:
            if (VMQuick::IsArgumentByName(word, code + wordIndex + 1)) return VM_QUICK_PUSH_ARGUMENT;
            if (VMQuick::IsLocalRead(word, code + wordIndex + 1)) return VM_QUICK_PUSH_LOCAL;
            if (VMQuick::IsMemberRead(word, code + wordIndex + 1)) return VM_QUICK_PUSH_MEMBER;
            if (VMQuick::IsElementRead(word, code + wordIndex + 1)) return VM_QUICK_PUSH_ELEMENT;
            if (VMQuick::IsOwnRead(word, code + wordIndex + 1)) {
                if (VMQuick::NamesInstanceBuiltin(word, code + wordIndex + 1)) return VM_QUICK_PUSH_BUILTIN;
                return int16_t(word & 0xFFFF) == TARGET_GLOBAL &&
                               int32_t(code[wordIndex + 1] & VM_VARREF_ID_MASK) > VARIABLE_ID_BUILTIN_LIMIT
                           ? VM_QUICK_PUSH_GLOBAL_OWN
                           : VM_QUICK_PUSH_OWN;
            }
            return VM_QUICK_NONE;
        default:
            return VM_QUICK_NONE;
        }
    }
    if (handler == DoPushImmediate) return operand ? VM_QUICK_NONE : VM_QUICK_PUSH_IMMEDIATE;
    if (handler == DoPushLocal) return operand ? VM_QUICK_PUSH_LOCAL : VM_QUICK_NONE;
    if (handler == DoPushGlobal) return operand ? VM_QUICK_PUSH_GLOBAL : VM_QUICK_NONE;
    if (handler == DoPopLocalFast)
        return VMQuick::IsLocalElementWrite(code[wordIndex + 1]) ? VM_QUICK_POP_LOCAL_ELEMENT : VM_QUICK_POP_LOCAL;
    if (handler == DoCallScriptFast) return VM_QUICK_CALL_SCRIPT;
    if (handler == Pop) {
        if (VMQuick::IsGlobalWrite(word, code + wordIndex + 1)) return VM_QUICK_POP_GLOBAL;
        if (VMQuick::IsMemberWrite(word, code + wordIndex + 1)) return VM_QUICK_POP_MEMBER;
        if (!VMQuick::IsOwnWrite(word, code + wordIndex + 1)) return VM_QUICK_NONE;
        return VMQuick::NamesInstanceBuiltin(word, code + wordIndex + 1) ? VM_QUICK_POP_BUILTIN : VM_QUICK_POP_OWN;
    }
    if (operand) return VM_QUICK_NONE;
    if (handler == DoConvIntToVar) return VM_QUICK_CONV_INT_TO_VAR;
    if (handler == DoConv && (word & VMQuick::kConvVarToIntMask) == VMQuick::kConvVarToInt)
        return VM_QUICK_CONV_VAR_TO_INT;
    if (handler == DoRet && VM_FirstType(word) == VM_TYPE_VARIABLE) return VM_QUICK_RETURN_VALUE;
    if (handler == DoCall && VM_FirstType(word) == VM_TYPE_VARIABLE) return VM_QUICK_CALL_VALUE;
    if (handler == DoPopNull && word == (uint32_t(VM_OP_POPZ) << 24 | uint32_t(VM_TYPE_VARIABLE) << 16))
        return VM_QUICK_POPZ_VALUE;
    if (handler == DoAdd) return VM_QUICK_ADD;
    if (handler == DoSub) return VM_QUICK_SUB;
    if (handler == DoMul) return VM_QUICK_MUL;
    if (handler == DoDiv) return VM_QUICK_DIV;
    if (handler == DoRem) return VM_QUICK_REM;
    if (handler == DoMod) return VM_QUICK_MOD;
    if (handler == DoBranch) return VM_QUICK_BRANCH;
    if (handler == DoBranchTrue) return VM_QUICK_BRANCH_TRUE;
    if (handler == DoBranchFalse) return VM_QUICK_BRANCH_FALSE;
    if (handler == DoSet) {
        // A comparison whose bool goes straight to a conditional branch: both in one step.
        if ((next & VM_WORD_HAS_OPERAND) == 0 && VM_Opcode(next) == VM_OP_BF)
            return VM_QUICK_SET_BRANCH_FALSE;
        if ((next & VM_WORD_HAS_OPERAND) == 0 && VM_Opcode(next) == VM_OP_BT) return VM_QUICK_SET_BRANCH_TRUE;
        return VM_QUICK_SET;
    }
    return VM_QUICK_NONE;
}

// The group kind of a variable push (quick kind `push`) whose next two instructions are an int32
// constant push and an operator or comparison of the pair (and, for a local's update, the store of
// the result back into that local), of an argument push followed by ret.v or by a store into a
// local, or of the other shapes VMQuickKind lists (a method call on a local's struct among them);
// the push's own kind otherwise.
[[gnu::always_inline]] inline uint8_t ChooseGroup(uint8_t push, const VMQuickEntry* quick,
                                                  const uint32_t* code, const int32_t* starts, int32_t i,
                                                  int32_t count) {
    // An integer constant made a whole value at once.
    if (push == VM_QUICK_PUSH_IMMEDIATE && i + 1 < count && quick[i + 1].kind == VM_QUICK_CONV_INT_TO_VAR)
        return VM_QUICK_PUSH_INT_VALUE;
    // An argument returned at once (the base case of a recursion, a method giving back its argument).
    if (push == VM_QUICK_PUSH_ARGUMENT && i + 1 < count && quick[i + 1].kind == VM_QUICK_RETURN_VALUE)
        return VM_QUICK_RETURN_ARGUMENT;
    // A local returned at once (a recursion's base case that named its argument).
    if (push == VM_QUICK_PUSH_LOCAL && i + 1 < count && quick[i + 1].kind == VM_QUICK_RETURN_VALUE)
        return VM_QUICK_RETURN_LOCAL;
    // A method call on a struct held by a local (the self value and the object are the same local),
    // pushed by push.l: the group takes the object as push.l takes it.
    if (push == VM_QUICK_PUSH_LOCAL && i + 3 < count && quick[i + 1].kind == VM_QUICK_PUSH_LOCAL &&
        VM_Opcode(code[starts[i] / 4]) == VM_OP_PUSHLOC && VM_Opcode(code[starts[i + 1] / 4]) == VM_OP_PUSHLOC &&
        VM_LocalSlotAt(quick, i) >= 0 && VM_LocalSlotAt(quick, i) == VM_LocalSlotAt(quick, i + 1) &&
        quick[i + 2].kind == VM_QUICK_PUSH_MEMBER && quick[i + 3].kind == VM_QUICK_CALL_VALUE)
        return VM_QUICK_LOCAL_METHOD_CALL;
    // A local added to the value on top.
    if (push == VM_QUICK_PUSH_LOCAL && i + 1 < count && quick[i + 1].kind == VM_QUICK_ADD &&
        ((code[starts[i + 1] / 4] >> 16) & 0xFF) == (VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4)))
        return VM_QUICK_LOCAL_ADD;
    // A member of a struct held by a local updated by another local's number, stored back into the same
    // member through the same local: s.a += k.
    if (push == VM_QUICK_PUSH_LOCAL && i + 5 < count && quick[i + 1].kind == VM_QUICK_PUSH_MEMBER &&
        quick[i + 2].kind == VM_QUICK_PUSH_LOCAL && quick[i + 3].kind == VM_QUICK_ADD &&
        ((code[starts[i + 3] / 4] >> 16) & 0xFF) == (VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4)) &&
        quick[i + 4].kind == VM_QUICK_PUSH_LOCAL && quick[i + 5].kind == VM_QUICK_POP_MEMBER &&
        VM_LocalSlotAt(quick, i) >= 0 && VM_LocalSlotAt(quick, i) == VM_LocalSlotAt(quick, i + 4) &&
        (code[starts[i + 1] / 4 + 1] & VM_VARREF_ID_MASK) ==
            (code[starts[i + 5] / 4 + 1] & VM_VARREF_ID_MASK))
        return VM_QUICK_LOCAL_MEMBER_UPDATE;
    // A member of a struct held by a local, read or written through it.
    if (push == VM_QUICK_PUSH_LOCAL && i + 1 < count && quick[i + 1].kind == VM_QUICK_PUSH_MEMBER)
        return VM_QUICK_LOCAL_MEMBER;
    if (push == VM_QUICK_PUSH_LOCAL && i + 1 < count && quick[i + 1].kind == VM_QUICK_POP_MEMBER)
        return VM_QUICK_LOCAL_MEMBER_STORE;
    // A builtin field of self or other updated by a constant and stored back into the same field.
    if (push == VM_QUICK_PUSH_BUILTIN && i + 3 < count && quick[i + 3].kind == VM_QUICK_POP_BUILTIN &&
        quick[i + 2].kind >= VM_QUICK_ADD && quick[i + 2].kind <= VM_QUICK_DIV) {
        const uint32_t* read = code + starts[i] / 4;
        const uint32_t* store = code + starts[i + 3] / 4;
        const uint32_t constant = code[starts[i + 1] / 4];
        const uint32_t types = (code[starts[i + 2] / 4] >> 16) & 0xFF;
        const bool int32Constant = (quick[i + 1].kind == VM_QUICK_PUSH_IMMEDIATE ||
                                    (quick[i + 1].kind == VM_QUICK_PUSH_4 && VM_FirstType(constant) == VM_TYPE_INT32)) &&
                                   types == (VM_TYPE_INT32 | (VM_TYPE_VARIABLE << 4));
        const bool doubleConstant = quick[i + 1].kind == VM_QUICK_PUSH_8 && VM_FirstType(constant) == VM_TYPE_DOUBLE &&
                                    types == (VM_TYPE_DOUBLE | (VM_TYPE_VARIABLE << 4));
        const bool sameField = (read[0] & 0xFFFF) == (store[0] & 0xFFFF) &&
                               (read[1] & VM_VARREF_ID_MASK) == (store[1] & VM_VARREF_ID_MASK);
        if ((int32Constant || doubleConstant) && sameField) return VM_QUICK_BUILTIN_UPDATE;
        if (quick[i + 1].kind == VM_QUICK_PUSH_BUILTIN && types == (VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4)) &&
            sameField)
            return VM_QUICK_BUILTIN_UPDATE_BY_FIELD;
    }
    // An argument stored into a local at once (a script naming its argument).
    if (push == VM_QUICK_PUSH_ARGUMENT && i + 1 < count && quick[i + 1].kind == VM_QUICK_POP_LOCAL &&
        (code[starts[i + 1] / 4 + 1] & VMQuick::kRefWhole) == VMQuick::kRefWhole)
        return VM_QUICK_ARGUMENT_TO_LOCAL;
    // An element read or store indexed by a local, and a local's sum with such a read.
    if (push == VM_QUICK_PUSH_LOCAL && i + 2 < count && quick[i + 1].kind == VM_QUICK_CONV_VAR_TO_INT) {
        if (quick[i + 2].kind == VM_QUICK_PUSH_ELEMENT) return VM_QUICK_LOCAL_INDEX_ELEMENT;
        if (quick[i + 2].kind == VM_QUICK_POP_LOCAL_ELEMENT) return VM_QUICK_LOCAL_INDEX_STORE;
    }
    if (push == VM_QUICK_PUSH_LOCAL && i + 5 < count && quick[i + 1].kind == VM_QUICK_PUSH_LOCAL &&
        quick[i + 2].kind == VM_QUICK_CONV_VAR_TO_INT && quick[i + 3].kind == VM_QUICK_PUSH_ELEMENT &&
        quick[i + 4].kind == VM_QUICK_ADD &&
        ((code[starts[i + 4] / 4] >> 16) & 0xFF) == (VM_TYPE_VARIABLE | (VM_TYPE_VARIABLE << 4)) &&
        quick[i + 5].kind == VM_QUICK_POP_LOCAL &&
        (code[starts[i + 5] / 4 + 1] & VMQuick::kRefShape) == VMQuick::kRefWhole &&
        VM_LocalSlotAt(quick, i) >= 0 && VM_LocalSlotAt(quick, i) == VM_LocalSlotAt(quick, i + 5))
        return VM_QUICK_LOCAL_ADD_ELEMENT;
    if (i + 2 >= count) return push;
    // A string constant joined to a local and stored back into it: a string built up in a loop.
    if (push == VM_QUICK_PUSH_LOCAL && i + 3 < count && quick[i + 2].kind == VM_QUICK_ADD &&
        quick[i + 3].kind == VM_QUICK_POP_LOCAL && VM_LocalSlotAt(quick, i) >= 0 &&
        VM_LocalSlotAt(quick, i) == VM_LocalSlotAt(quick, i + 3)) {
        const uint32_t text = code[starts[i + 1] / 4];
        const uint32_t join = code[starts[i + 2] / 4];
        if (VM_Opcode(text) == VM_OP_PUSH && VM_FirstType(text) == VM_TYPE_STRING &&
            starts[i + 2] - starts[i + 1] == 8 && ((join >> 16) & 0xFF) == (VM_TYPE_STRING | (VM_TYPE_VARIABLE << 4)) &&
            (code[starts[i + 3] / 4 + 1] & VMQuick::kRefShape) == VMQuick::kRefWhole)
            return VM_QUICK_LOCAL_APPEND;
    }
    const uint32_t constant = code[starts[i + 1] / 4];
    const bool int32Constant = quick[i + 1].kind == VM_QUICK_PUSH_IMMEDIATE ||
                               (quick[i + 1].kind == VM_QUICK_PUSH_4 && VM_FirstType(constant) == VM_TYPE_INT32);
    const uint8_t op = quick[i + 2].kind;
    const bool pairOp = op >= VM_QUICK_ADD && op <= VM_QUICK_SET_BRANCH_TRUE &&
                        ((code[starts[i + 2] / 4] >> 16) & 0xFF) == (VM_TYPE_INT32 | (VM_TYPE_VARIABLE << 4));
    if (!int32Constant || !pairOp) return push;
    // The result stored back into the local it was read from: the update of a counter.
    // The store is of the whole local, as the in-place store takes it.
    if (push == VM_QUICK_PUSH_LOCAL && op <= VM_QUICK_DIV && i + 3 < count && quick[i + 3].kind == VM_QUICK_POP_LOCAL &&
        VM_LocalSlotAt(quick, i) >= 0 && VM_LocalSlotAt(quick, i) == VM_LocalSlotAt(quick, i + 3) &&
        (code[starts[i + 3] / 4 + 1] & VMQuick::kRefWhole) == VMQuick::kRefWhole)
        return op == VM_QUICK_ADD && quick[i + 1].kind == VM_QUICK_PUSH_IMMEDIATE ? VM_QUICK_LOCAL_INCREMENT
                                                                                  : VM_QUICK_LOCAL_UPDATE;
    const bool branches = op == VM_QUICK_SET_BRANCH_FALSE || op == VM_QUICK_SET_BRANCH_TRUE;
    switch (push) {
    case VM_QUICK_PUSH_ARGUMENT:
        return branches ? VM_QUICK_ARGUMENT_COMPARE_BRANCH : VM_QUICK_ARGUMENT_CONSTANT;
    case VM_QUICK_PUSH_LOCAL:
        return branches ? VM_QUICK_LOCAL_COMPARE_BRANCH : VM_QUICK_LOCAL_CONSTANT;
    case VM_QUICK_PUSH_GLOBAL:
        return VM_QUICK_GLOBAL_CONSTANT;
    default:
        return push;
    }
}

// The dense local slot of the instruction at code[wordIndex] whose handler decoding chose: for push.l
// and the local pop.v.v with their reference word, and for push.v's read of a whole local or an
// element of one (push.v local.<name>[index]), the slot of the id the reference names (a new one,
// numbered in order, for an id not met before); -1 for every other instruction.
[[gnu::always_inline]] inline int32_t LocalSlot(const uint32_t* code, int32_t wordIndex, VMHandler handler,
                                                std::unordered_map<int32_t, int32_t>* ids) {
    if ((code[wordIndex] & VM_WORD_HAS_OPERAND) == 0) return -1;
    // An element read of a local, and push.v's read of a whole local, find the local through the
    // frame's cache entry too.
    const bool localElement = handler == Push && int16_t(code[wordIndex] & 0xFFFF) == VMQuick::kScopeLocal &&
                              (VMQuick::IsElementRead(code[wordIndex], code + wordIndex + 1) ||
                               VMQuick::IsLocalRead(code[wordIndex], code + wordIndex + 1));
    if (handler != DoPushLocal && handler != DoPopLocalFast && !localElement) return -1;
    const int32_t id = int32_t(code[wordIndex + 1] & VM_VARREF_ID_MASK);
    return ids->emplace(id, int32_t(ids->size())).first->second;
}

void FreeTables(VMPreparedTables* tables);

// Builds the tables, or null when the instruction lengths do not fit the size. kCounted: count is
// the number of instructions as the load-time check found it (VM_CheckedStarts), and null also when
// the words do not hold exactly that many; else the instructions are counted here.
template <bool kCounted> VMPreparedTables* BuildTables(uint32_t* code, int32_t size, int32_t count = 0) {
    if (size < 0 || (size & 3) != 0) return nullptr;
    if constexpr (!kCounted) {
        for (int32_t pos = 0; pos < size; ++count) {
            const int32_t length = VM_InstructionLength(code[pos / 4]);
            if (length > size - pos) return nullptr;
            pos += length;
        }
    }
    VMPreparedTables* tables =
        new VMPreparedTables{code, size, 1, false, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    tables->handlers = static_cast<VMHandler*>(QX_CALLOC(uint64_t(count + 1) * sizeof(VMHandler)));
    tables->quick = static_cast<VMQuickEntry*>(QX_CALLOC(uint64_t(count + 1) * sizeof(VMQuickEntry)));
    tables->quickBlock = tables->quick;
    const int32_t words = size / 4;
    tables->offsetMap = static_cast<int32_t*>(QX_CALLOC(uint64_t(words + 1) * sizeof(int32_t)));
    for (int32_t i = 0; i < words; ++i) tables->offsetMap[i] = -1;

    std::vector<int32_t> starts(size_t(count) + 1);
    std::unordered_map<int32_t, int32_t> localIds;
    int32_t i = 0;
    for (int32_t pos = 0; pos < size; ++i) {
        if constexpr (kCounted) {
            if (i >= count || VM_InstructionLength(code[pos / 4]) > size - pos) {
                FreeTables(tables);
                return nullptr;
            }
        }
        starts[size_t(i)] = pos;
        tables->offsetMap[pos / 4] = i;
        tables->handlers[i] = ChooseHandler(code, pos / 4);
        const int32_t next = pos + VM_InstructionLength(code[pos / 4]);
        tables->quick[i].kind = ChooseQuick(code, pos / 4, tables->handlers[i], next < size ? code[next / 4] : 0);
        tables->quick[i].aux = LocalSlot(code, pos / 4, tables->handlers[i], &localIds);
        pos = next;
    }
    if (kCounted && i != count) {
        FreeTables(tables);
        return nullptr;
    }
    tables->quick[count].aux = -1;
    tables->localSlotCount = int32_t(localIds.size());
    if (!localIds.empty()) {
        tables->localSlotIds = static_cast<int32_t*>(QX_MALLOC(uint64_t(localIds.size()) * sizeof(int32_t)));
        for (const auto& [id, slot] : localIds) tables->localSlotIds[slot] = id;
    }
    // A branch's target is found in the offset map once, here, rather than at every step.
    for (i = 0; i < count; ++i) {
        if (tables->quick[i].kind < VM_QUICK_BRANCH || tables->quick[i].kind > VM_QUICK_BRANCH_FALSE) continue;
        const int32_t target = starts[size_t(i)] + VM_BranchOffset(code[starts[size_t(i)] / 4]) * 4;
        // The code's end has the index one past the last instruction, whose kind is the end's.
        const int32_t index = target == size                    ? count
                              : uint32_t(target) < uint32_t(size) ? tables->offsetMap[target >> 2]
                                                                  : -1;
        tables->quick[i].aux = index >= 0 ? -2 - index : -1;
    }
    // Groups look at the kinds of the instructions after them, so they are chosen once those exist.
    for (i = 0; i < count; ++i)
        tables->quick[i].kind = ChooseGroup(tables->quick[i].kind, tables->quick, code, starts.data(), i, count);
    tables->quick[count].kind = VM_QUICK_END;
    // A variable-constant group's operands, and the number of the argument an argument push names,
    // read once here rather than at every run (VMQuickEntry).
    for (i = 0; i < count; ++i) {
        const uint8_t kind = tables->quick[i].kind;
        if (kind == VM_QUICK_PUSH_ARGUMENT || kind == VM_QUICK_ARGUMENT_CONSTANT ||
            kind == VM_QUICK_RETURN_ARGUMENT || kind == VM_QUICK_ARGUMENT_TO_LOCAL ||
            kind == VM_QUICK_ARGUMENT_COMPARE_BRANCH)
            tables->quick[i].aux = VMQuick::ArgumentNumber(code[starts[size_t(i)] / 4 + 1]);
        // A global named by the code: its place in the global slot table (VMQuick::GlobalSlotAt).
        if (kind == VM_QUICK_PUSH_GLOBAL || kind == VM_QUICK_GLOBAL_CONSTANT || kind == VM_QUICK_POP_GLOBAL ||
            kind == VM_QUICK_PUSH_GLOBAL_OWN)
            tables->quick[i].aux =
                ~Variable_GlobalSlotIndex(int32_t(code[starts[size_t(i)] / 4 + 1] & VM_VARREF_ID_MASK));
        if (kind != VM_QUICK_ARGUMENT_CONSTANT && kind != VM_QUICK_LOCAL_CONSTANT &&
            kind != VM_QUICK_GLOBAL_CONSTANT && kind != VM_QUICK_LOCAL_UPDATE &&
            kind != VM_QUICK_LOCAL_INCREMENT && kind != VM_QUICK_LOCAL_COMPARE_BRANCH &&
            kind != VM_QUICK_ARGUMENT_COMPARE_BRANCH)
            continue;
        const uint32_t* w = code + starts[size_t(i)] / 4;
        const bool immediate = tables->quick[i + 1].kind == VM_QUICK_PUSH_IMMEDIATE;
        const int32_t opWords = immediate ? 3 : 4;
        tables->quick[i].groupOpWords = uint8_t(opWords);
        tables->quick[i].groupTest = uint8_t((w[opWords] >> 8) & 0xF);
        tables->quick[i + 1].aux = immediate ? int32_t(int16_t(w[2] & 0xFFFF)) : int32_t(w[3]);
    }
    // Each script call gets a site before the table, which its int32 names by its distance in entries
    // (VM_CallSiteAt), and so does each method call on a local's struct, named by its call.v's int32
    // (VM_MemberSiteAt), and each member read or store through a local's struct, named by its second
    // instruction's int32 (VM_LocalMemberSiteAt); the sites start unresolved.
    int32_t calls = 0;
    for (i = 0; i < count; ++i)
        calls += tables->quick[i].kind == VM_QUICK_CALL_SCRIPT ||
                 tables->quick[i].kind == VM_QUICK_LOCAL_METHOD_CALL ||
                 tables->quick[i].kind == VM_QUICK_LOCAL_MEMBER ||
                 tables->quick[i].kind == VM_QUICK_LOCAL_MEMBER_STORE ||
                 tables->quick[i].kind == VM_QUICK_LOCAL_MEMBER_UPDATE;
    if (calls > 0) {
        constexpr int32_t kSiteEntries = int32_t(sizeof(VMCallSite) / sizeof(VMQuickEntry));
        auto* block = static_cast<VMQuickEntry*>(
            QX_CALLOC(uint64_t(calls * kSiteEntries + count + 1) * sizeof(VMQuickEntry)));
        VMQuickEntry* quick = block + calls * kSiteEntries;
        memcpy(static_cast<void*>(quick), tables->quick, size_t(count + 1) * sizeof(VMQuickEntry));
        QX_FREE(tables->quickBlock);
        tables->quickBlock = block;
        tables->quick = quick;
        int32_t site = 0;
        for (i = 0; i < count; ++i) {
            if (quick[i].kind == VM_QUICK_CALL_SCRIPT) quick[i].aux = -(++site) * kSiteEntries;
            // (The group's fourth instruction is its call.v, whose int32 serves nothing else.)
            if (quick[i].kind == VM_QUICK_LOCAL_METHOD_CALL) quick[i + 3].aux = -(++site) * kSiteEntries;
            // (The member's push or pop through stacktop names no local: its int32 is free too.)
            if (quick[i].kind == VM_QUICK_LOCAL_MEMBER || quick[i].kind == VM_QUICK_LOCAL_MEMBER_STORE ||
                quick[i].kind == VM_QUICK_LOCAL_MEMBER_UPDATE)
                quick[i + 1].aux = -(++site) * kSiteEntries;
        }
    }
    return tables;
}

void FreeTables(VMPreparedTables* tables) {
    QX_FREE(tables->handlers);
    QX_FREE(tables->offsetMap);
    QX_FREE(tables->quickBlock);
    if (tables->localSlotIds != nullptr) QX_FREE(tables->localSlotIds);
    delete tables;
}

bool IsBorrowed(const void* code) {
    return GameData_Contains(code) || GameData_DebugContains(code);
}

} // namespace

uint64_t g_VMCallEpoch = 1;

VMBuffer::VMBuffer(uint32_t* code, int32_t size, uint32_t localsCount, int32_t argWord)
    : m_size(size), m_localsCount(localsCount), m_argWord(argWord), m_pCode(code), m_pHandlers(nullptr),
      m_pOffsetMap(nullptr), m_pQuick(nullptr), m_borrowed(code != nullptr && IsBorrowed(code)) {
    // (A buffer made where a freed one was must not be taken for it by a call site.)
    VM_ForgetCallSites();
}

VMBuffer::~VMBuffer() {
    VM_ForgetCallSites();
    VM_ForgetBreakpointsIn(m_pCode, m_size);
    ReleasePrepared();
    if (m_pCode != nullptr && !m_borrowed) QX_FREE(m_pCode);
}

bool VMBuffer::PrepareHandlers() {
    if (m_pHandlers != nullptr) return true;

    PrepareCache& cache = Cache();
    VMPreparedTables** found = cache.Find(m_pCode);
    if (found != nullptr && (*found)->size == m_size) {
        m_pPrepared = *found;
        ++m_pPrepared->users;
    } else {
        // The load-time check found the instruction starts already: their count sizes the tables, and
        // the walk that fills them confirms it.
        const uint64_t* checked = nullptr;
        VMPreparedTables* tables = nullptr;
        if (m_size >= 0 && VM_CheckedStarts(m_pCode, m_size, &checked))
            tables = BuildTables<true>(m_pCode, m_size, int32_t(VM_CountStarts(checked, m_size / 4) - 1));
        if (tables == nullptr) tables = BuildTables<false>(m_pCode, m_size);
        if (tables == nullptr) return false;
        // Another buffer over the same words with a different size keeps its entry; these tables
        // then serve this buffer alone.
        if (found == nullptr) {
            cache.Insert(m_pCode, tables);
            tables->cached = true;
        }
        m_pPrepared = tables;
    }
    m_pHandlers = m_pPrepared->handlers;
    m_pOffsetMap = m_pPrepared->offsetMap;
    m_pQuick = m_pPrepared->quick;
    m_localSlotCount = m_pPrepared->localSlotCount;
    m_pLocalSlotIds = m_pPrepared->localSlotIds;
    return true;
}

void VMBuffer::ReleasePrepared() {
    VMPreparedTables* tables = m_pPrepared;
    if (tables == nullptr) return;
    VM_ForgetCallSites();
    m_pPrepared = nullptr;
    m_pHandlers = nullptr;
    ForgetEntry();
    m_pOffsetMap = nullptr;
    m_pQuick = nullptr;
    m_localSlotCount = 0;
    m_pLocalSlotIds = nullptr;
    if (--tables->users > 0) return;
    if (tables->cached && g_prepareCache != nullptr) {
        VMPreparedTables** entry = g_prepareCache->Find(tables->code);
        if (entry != nullptr && *entry == tables) g_prepareCache->Remove(tables->code);
    }
    FreeTables(tables);
}

void VM_ShutdownHook() {
    delete g_prepareCache;
    g_prepareCache = nullptr;
    // The creation code and the split source texts belong to the game being shut down.
    CodeTable_Free();
    SourceLines_Free();
    Code_FreeSpareLocals();
}

int32_t VMBuffer_PrepareCacheCount() {
    return g_prepareCache != nullptr ? g_prepareCache->Count() : 0;
}

// ---------------------------------------------------------------------------------------------
// VMWriteBuffer

VMWriteBuffer::VMWriteBuffer(int32_t capacity)
    : VMBuffer(nullptr, capacity > 0 ? (capacity + 3) & ~3 : 0, 0, 0) {
    m_pCode = static_cast<uint32_t*>(QX_CALLOC(m_size > 0 ? uint64_t(m_size) : 4));
    m_pCursor = m_pCode;
}

void VMWriteBuffer::EnsureCapacity(int64_t n) {
    const int64_t used = Used();
    int64_t capacity = m_size;
    if (capacity - used >= n) return;
    if (capacity < 4) capacity = 4; // doubling must start from something
    while (capacity - used < n) capacity *= 2;
    if (capacity > 0x7FFFFFFC) {
        QxError("VMWriteBuffer :: code of %lld bytes is too large", static_cast<long long>(capacity));
        return;
    }
    // Tables built over the old array must not outlive it.
    ReleasePrepared();
    uint32_t* code = static_cast<uint32_t*>(QX_CALLOC(uint64_t(capacity)));
    memcpy(code, m_pCode, size_t(used));
    QX_FREE(m_pCode);
    m_pCode = code;
    m_pCursor = code + used / 4;
    m_size = int32_t(capacity);
}

void VMWriteBuffer::Write(std::initializer_list<uint32_t> words) {
    EnsureCapacity(int64_t(words.size()) * 4);
    if (int64_t(m_size) - Used() < int64_t(words.size()) * 4) return; // could not grow
    for (uint32_t w : words) *m_pCursor++ = w;
}

void VMWriteBuffer::WriteDouble(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    Write({uint32_t(bits), uint32_t(bits >> 32)});
}

void VMWriteBuffer::WriteFloat(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    Write({bits});
}

void VMWriteBuffer::WriteInt32(int32_t value) {
    Write({uint32_t(value)});
}

void VMWriteBuffer::WriteInt64(int64_t value) {
    Write({uint32_t(uint64_t(value)), uint32_t(uint64_t(value) >> 32)});
}

void VMWriteBuffer::WriteBool(int32_t value) {
    Write({(value & 0xFF) != 0 ? 1u : 0u});
}

// ---------------------------------------------------------------------------------------------
// Checking loaded code

namespace {

bool Fault(char* message, int32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool Fault(char* message, int32_t size, const char* format, ...) {
    if (message != nullptr && size > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, size_t(size), format, args);
        va_end(args);
    }
    return false;
}

// The operand checks of the instruction at pos (whose operand words lie inside the code): its string,
// the function it calls and its branch target, which must be a start (isStart, by byte offset).
template <typename IsStart>
bool OperandsPass(const uint32_t* code, int32_t size, int32_t pos, const VMCodeLimits& limits,
                  IsStart isStart, char* message, int32_t messageSize) {
    const uint32_t word = code[pos / 4];
    const uint32_t opcode = VM_Opcode(word);
    const bool operand = (word & VM_WORD_HAS_OPERAND) != 0;
    if (operand && VM_FirstType(word) == VM_TYPE_STRING) {
        const uint32_t index = code[pos / 4 + 1];
        if (index >= uint32_t(limits.stringCount))
            return Fault(message, messageSize, "string %u at %d is beyond the string count %d", index, pos,
                         limits.stringCount);
    }
    if (opcode == VM_OP_CALL && VM_FirstType(word) == VM_TYPE_INT32) {
        const int32_t id = int32_t(code[pos / 4 + 1]);
        if (id < 0)
            return Fault(message, messageSize, "call at %d of function %d, which names nothing", pos, id);
        if (id < 100000 && id >= limits.builtinCount)
            return Fault(message, messageSize, "call at %d of builtin %d is beyond the builtin count %d", pos,
                         id, limits.builtinCount);
        if (id >= 100000 && id <= 499998 && limits.scriptCount >= 0 && id - 100000 >= limits.scriptCount)
            return Fault(message, messageSize, "call at %d of script %d is beyond the script count %d", pos,
                         id - 100000, limits.scriptCount);
        if (id >= 500000 && limits.extensionCount >= 0 && id - 500000 >= limits.extensionCount)
            return Fault(message, messageSize, "call at %d of extension function %d is beyond their count %d",
                         pos, id - 500000, limits.extensionCount);
    }
    if (VM_IsBranchOpcode(opcode)) {
        // The end form of popenv (type byte 0xF0) leaves its block without branching.
        if (opcode == VM_OP_POPENV && ((word >> 16) & 0xFF) == 0xF0) return true;
        const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
        if (target < 0 || target > size || !isStart(target))
            return Fault(message, messageSize, "branch at %d to %lld is not an instruction of the code", pos,
                         static_cast<long long>(target));
    }
    return true;
}

// The checks in one walk over code whose instruction starts the load-time stack check found (bits,
// VM_CheckedStarts): true when every operand passes and the walk lands on exactly those starts. False
// on any fault, and on starts that are not the words' own (rewritten since), which the walk that
// finds them itself then reports.
bool PassesWithCheckedStarts(const uint32_t* code, int32_t size, int32_t start, const VMCodeLimits& limits,
                             const uint64_t* bits) {
    const auto isStart = [bits](int64_t pos) { return ((bits[pos >> 8] >> ((pos >> 2) & 63)) & 1) != 0; };
    if (start < 0 || start > size || (start & 3) != 0 || !isStart(start)) return false;
    int64_t landed = 1; // the end
    for (int32_t pos = 0; pos < size; ++landed) {
        const int32_t length = VM_InstructionLength(code[pos / 4]);
        if (length > size - pos || !isStart(pos) ||
            !OperandsPass(code, size, pos, limits, isStart, nullptr, 0))
            return false;
        pos += length;
    }
    return landed == VM_CountStarts(bits, size / 4);
}

} // namespace

bool VM_ValidateCode(const uint32_t* code, int32_t size, int32_t start, const VMCodeLimits& limits,
                     char* message, int32_t messageSize) {
    if (size < 0 || (size & 3) != 0)
        return Fault(message, messageSize, "bytecode length %d is not a whole number of words", size);
    const uint64_t* checked = nullptr;
    if (VM_CheckedStarts(code, size, &checked) && PassesWithCheckedStarts(code, size, start, limits, checked))
        return true;
    // Instruction starts, one flag per word (plus the end).
    std::vector<bool> starts(size_t(size / 4) + 1, false);
    for (int32_t pos = 0; pos < size;) {
        starts[size_t(pos / 4)] = true;
        const int32_t length = VM_InstructionLength(code[pos / 4]);
        if (length > size - pos)
            return Fault(message, messageSize,
                         "instruction %08x at %d runs past the end of the code (%d bytes)", code[pos / 4],
                         pos, size);
        pos += length;
    }
    starts[size_t(size / 4)] = true;
    if (start < 0 || start > size || (start & 3) != 0 || !starts[size_t(start / 4)])
        return Fault(message, messageSize, "start offset %d is not an instruction of the code", start);
    const auto isStart = [&starts](int64_t pos) { return bool(starts[size_t(pos / 4)]); };
    for (int32_t pos = 0; pos < size; pos += VM_InstructionLength(code[pos / 4])) {
        if (!OperandsPass(code, size, pos, limits, isStart, message, messageSize)) return false;
    }
    return true;
}
