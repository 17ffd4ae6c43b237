// Instruction handlers of the virtual machine: branches, duplication and with-blocks.
//
// A with-block runs its body once for every instance (or the struct) its target names, with self set
// to it and other to the self that entered the block. pushenv leaves this state on the VM stack, from
// the top down, in 8-byte slots:
//   the next instance to visit, null when none is left, or -1 in array mode;
//   in array mode: the end pointer of the instances still to visit, then the array's base;
//   the saved other, then the saved self.
// popenv takes the next instance and branches back to the body, or restores self and other when none
// is left. Blocks over three or more instances keep the array in a VMWithArray that the execution
// also records (VM_FreeWithArrays), so that an abandoned block never leaks it.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

struct VMWithArray {
    VMWithArray* next;      // the array of the with-block opened before this one, in the same execution
    int32_t distance;       // distance of the block's deepest array slot below the stack block's top
    int32_t count;          // entries of items
    QxObjectBase* items[1]; // null, then the instances still to visit (count entries)
};

int64_t g_VMBranchBudget = -1;

namespace {

constexpr uint32_t kStructMode = 0x800000;    // pushenv word bit 23: the target is a struct value
constexpr uint32_t kPopEnvEndForm = 0xF0;     // popenv type byte of the form that leaves the block
constexpr uint64_t kArrayMode = ~uint64_t(0); // the top slot of a block in array mode
constexpr int32_t kTargetSelf = -1;
constexpr int32_t kTargetOther = -2;
constexpr int32_t kTargetAll = -3;
constexpr int32_t kTargetNoone = -4;
constexpr int32_t kTargetGlobal = -5;
constexpr int32_t kTargetBuiltinSelf = -6;
constexpr int32_t kTargetLocal = -7;
constexpr int32_t kTargetStackTop = -9;
constexpr int32_t kInstanceIdBase = 100000;

// Moves the execution to the instruction at byte offset target of the running code. A target outside
// the code or inside an instruction's operands is a script error (code that was not checked at load).
inline bool JumpTo(VMExec* exec, int32_t target) {
    if (VM_BranchBudgetSpent()) {
        VM_Error(exec, "DoBranch :: Execution Error - the run's branch budget is spent");
        return false;
    }
    if (__builtin_expect(uint32_t(target) <= uint32_t(VM_ExecCodeSize(exec)), true)) {
        const int32_t index = VM_ExecBuffer(exec)->m_pOffsetMap[target >> 2];
        if (__builtin_expect(index >= 0, true)) {
            exec->pc = target;
            exec->nextIndex = index;
            return true;
        }
    }
    VM_Error(exec, "DoBranch :: Execution Error - branch at %d to %d, not an instruction of the code",
             exec->current, target);
    return false;
}

inline bool Branch(uint32_t word, VMExec* exec) {
    return JumpTo(exec, exec->current + VM_BranchOffset(word) * 4);
}

// The running code's own values must hold `bytes` bytes from sp; never read into its frame record.
inline bool OnStack(uint8_t* sp, int64_t bytes, VMExec* exec, const char* handler) {
    if (__builtin_expect(sp + bytes <= reinterpret_cast<uint8_t*>(exec->fp), true)) return true;
    VM_Error(exec, "%s :: Execution Error - %lld bytes called for, %lld on the stack", handler,
             static_cast<long long>(bytes),
             static_cast<long long>(reinterpret_cast<uint8_t*>(exec->fp) - sp));
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Branches

uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    Branch(word, exec);
    return sp;
}

uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    if (!OnStack(sp, 4, exec, "DoBranchTrue")) return sp;
    if (VM_Load<int32_t>(sp) != 0) Branch(word, exec);
    return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    if (!OnStack(sp, 4, exec, "DoBranchFalse")) return sp;
    if (VM_Load<int32_t>(sp) == 0) Branch(word, exec);
    return sp + 4;
}

// ---------------------------------------------------------------------------------------------
// Duplication

uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    const uint32_t type = (word >> 16) & 0xFF;
    if (type > VM_TYPE_STRING) return sp;

    if ((word & 0x8000) != 0) {
        // Swap: the top a items go below the next b items.
        int64_t itemSize;
        if (type == VM_TYPE_INT32)
            itemSize = 4;
        else if (type == VM_TYPE_VARIABLE)
            itemSize = 16;
        else {
            QxError("Argument type %d currently unhandled by DoDup swap mode", int32_t(type));
            return sp;
        }
        const int64_t a = word & 0x7FF;
        const int64_t b = (word >> 11) & 0xF;
        if (!OnStack(sp, (a + b) * itemSize, exec, "DoDup")) return sp;
        std::rotate(sp, sp + a * itemSize, sp + (a + b) * itemSize);
        return sp;
    }

    const int64_t count = int64_t(word & 0x7FFF) + 1;
    const int64_t itemSize = type == VM_TYPE_VARIABLE ? 16
                             : (type == VM_TYPE_DOUBLE || type == VM_TYPE_INT64 || type == VM_TYPE_STRING)
                                 ? 8
                                 : 4;
    const int64_t bytes = count * itemSize;
    if (!OnStack(sp, bytes, exec, "DoDup")) return sp;
    if (sp - bytes - exec->stackBlock < VM_STACK_MARGIN) {
        uint8_t* moved = VM_EnsureStack(sp, exec, int32_t(bytes));
        if (moved == nullptr) return sp;
        sp = moved;
    }
    uint8_t* copy = sp - bytes;
    if (type == VM_TYPE_VARIABLE) {
        for (int64_t i = 0; i < count; ++i) {
            const RValue value = VM_LoadValue(sp + i * 16);
            RValue duplicate;
            RValue_CopyWithRef(&duplicate, &value);
            VM_StoreValue(copy + i * 16, duplicate);
        }
    } else if (type == VM_TYPE_STRING) {
        for (int64_t i = 0; i < count; ++i) {
            const RefString* source = VM_Load<RefString*>(sp + i * 8);
            RValue duplicate;
            QxCreateString(&duplicate, source != nullptr ? source->m_text : nullptr);
            VM_Store<RefString*>(copy + i * 8, duplicate.pRefString);
        }
    } else {
        memcpy(copy, sp, size_t(bytes));
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------
// With-blocks

void VM_FreeWithArrays(VMExec* exec, int32_t distance) {
    while (exec->withArrays != nullptr && (distance < 0 || exec->withArrays->distance > distance)) {
        VMWithArray* array = exec->withArrays;
        exec->withArrays = array->next;
        QX_FREE(array);
    }
}

namespace {

inline void PushSlot(uint8_t*& sp, uint64_t value) {
    sp -= 8;
    VM_Store<uint64_t>(sp, value);
}
inline void PushPointer(uint8_t*& sp, const void* pointer) {
    PushSlot(sp, uint64_t(reinterpret_cast<uintptr_t>(pointer)));
}
template <class T> inline T* SlotPointer(const uint8_t* at) {
    return reinterpret_cast<T*>(uintptr_t(VM_Load<uint64_t>(at)));
}

// The ordered set of instances one pushenv gathers, threaded through each instance's with-link.
// Emptied again before the handler returns; no script code runs while it holds anything.
struct WithSet {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
    int32_t count = 0;        // instances, each counted once
    CInstance* found[2] = {}; // the first two in the order they were first found

    void Unlink(CInstance* i) {
        InstanceLink& link = i->m_withLink;
        (link.prev != nullptr ? link.prev->m_withLink.next : first) = link.next;
        (link.next != nullptr ? link.next->m_withLink.prev : last) = link.prev;
        link.next = link.prev = nullptr;
    }
    void Append(CInstance* i) {
        InstanceLink& link = i->m_withLink;
        link.prev = last;
        link.next = nullptr;
        (last != nullptr ? last->m_withLink.next : first) = i;
        last = i;
    }
    // A newly found instance goes to the end and counts; one already in the set moves to the end.
    void Add(CInstance* i) {
        if (i->m_withLink.owner == this) {
            Unlink(i);
            Append(i);
            return;
        }
        i->m_withLink.owner = this;
        Append(i);
        if (count < 2) found[count] = i;
        ++count;
    }
    void Clear() {
        for (CInstance* i = first; i != nullptr;) {
            CInstance* next = i->m_withLink.next;
            i->m_withLink = InstanceLink{};
            i = next;
        }
        first = last = nullptr;
        count = 0;
        found[0] = found[1] = nullptr;
    }
};
WithSet g_withSet;

// Empties the set however the handler ends.
struct WithSetScope {
    WithSetScope() = default;
    WithSetScope(const WithSetScope&) = delete;
    WithSetScope& operator=(const WithSetScope&) = delete;
    ~WithSetScope() { g_withSet.Clear(); }
};

// Adds every instance of the target that takes part in with-blocks, in the iterator's order.
void Gather(int32_t target) {
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, nullptr, nullptr, false);
    for (QxObjectBase* found; (found = InstanceIterator_Get(&it)) != nullptr;) {
        InstanceIterator_Next(&it);
        if (found->m_objectKind != OBJECT_KIND_INSTANCE) continue;
        auto* i = static_cast<CInstance*>(found);
        if (i->TakesPartInWith()) g_withSet.Add(i);
    }
}

// Skips the block: a null slot above the saved self and other, then on to the matching popenv.
uint8_t* Skip(uint32_t word, uint8_t* sp, VMExec* exec) {
    PushSlot(sp, 0);
    Branch(word, exec);
    return sp;
}

// Enters the block over the gathered set (self and other already saved on the stack).
uint8_t* EnterGathered(uint32_t word, uint8_t* sp, VMExec* exec) {
    const int32_t k = g_withSet.count;
    if (k == 0) return Skip(word, sp, exec);
    QxObjectBase* previousSelf = exec->self;
    if (k == 1) {
        PushSlot(sp, 0);
        exec->self = g_withSet.found[0];
    } else if (k == 2) {
        PushSlot(sp, 0);
        PushPointer(sp, g_withSet.found[1]);
        exec->self = g_withSet.found[0];
    } else {
        // From the last instance back to the first: the array holds null, then all but the last.
        auto* array = static_cast<VMWithArray*>(
            QX_CALLOC(offsetof(VMWithArray, items) + uint64_t(k) * sizeof(QxObjectBase*)));
        array->count = k;
        int32_t n = 1;
        for (CInstance* i = g_withSet.first; i != g_withSet.last; i = i->m_withLink.next)
            array->items[n++] = i;
        PushPointer(sp, array->items);
        array->distance = int32_t(VM_StackTop(exec) - sp);
        array->next = exec->withArrays;
        exec->withArrays = array;
        VM_FrameNoteOwns(exec->fp);
        PushPointer(sp, array->items + k);
        PushSlot(sp, kArrayMode);
        exec->self = g_withSet.last;
    }
    exec->other = previousSelf;
    return sp;
}

// Restores other and self from the two slots at sp; returns the stack pointer above them.
uint8_t* Restore(uint8_t* sp, VMExec* exec) {
    exec->other = SlotPointer<QxObjectBase>(sp);
    exec->self = SlotPointer<QxObjectBase>(sp + 8);
    return sp + 16;
}

// The recorded array whose items start at base; null when none is (a damaged with state).
VMWithArray* FindArray(VMExec* exec, QxObjectBase** base) {
    for (VMWithArray* a = exec->withArrays; a != nullptr; a = a->next)
        if (a->items == base) return a;
    return nullptr;
}

void FreeArray(VMExec* exec, VMWithArray* array) {
    for (VMWithArray** link = &exec->withArrays; *link != nullptr; link = &(*link)->next) {
        if (*link != array) continue;
        *link = array->next;
        QX_FREE(array);
        return;
    }
}

// The array of a block in array mode whose top slot is at sp; a script error when it is not one of
// this execution's recorded arrays or its end pointer has left it.
VMWithArray* ArrayAt(uint8_t* sp, VMExec* exec) {
    auto** base = SlotPointer<QxObjectBase*>(sp + 16);
    auto** end = SlotPointer<QxObjectBase*>(sp + 8);
    VMWithArray* array = FindArray(exec, base);
    if (array == nullptr || end <= base || end > base + array->count) {
        VM_Error(exec, "DoPopEnv :: Execution Error - with-block state damaged");
        return nullptr;
    }
    return array;
}

} // namespace

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    // The block changes self and other inside the running frame, whose return must give the caller
    // back its own.
    VM_KeepCallerSelf(exec);
    QxObjectBase* self = exec->self;
    QxObjectBase* other = exec->other;

    if ((word & kStructMode) != 0) {
        if (!OnStack(sp, 16, exec, "DoPushEnv")) return sp;
        const RValue value = VM_LoadValue(sp);
        if (value.kind != VALUE_OBJECT || value.pObj == nullptr) {
            VM_ReleaseValueAt(sp);
            VM_Error(exec, "FOo");
            return sp + 16;
        }
        // The value's slot holds the saved self and other.
        VM_Store<uint64_t>(sp + 8, uint64_t(reinterpret_cast<uintptr_t>(self)));
        VM_Store<uint64_t>(sp, uint64_t(reinterpret_cast<uintptr_t>(other)));
        PushSlot(sp, 0);
        exec->other = self;
        exec->self = value.pObj;
        return sp;
    }

    if (!OnStack(sp, 4, exec, "DoPushEnv")) return sp;
    int32_t target = VM_Load<int32_t>(sp);
    sp += 4;
    QxObjectBase* direct = nullptr; // a -9 target that names an object
    bool skip = false;
    if (target == kTargetStackTop && (word & VM_PUSHENV_TARGET_PROVEN) == 0) {
        // The load-time stack check could not see this target: the value below it was never proven.
        VM_Error(exec, "DoPushEnv :: Execution Error - with-block target %d taken from the stack", target);
        return sp;
    }
    if (target == kTargetStackTop) {
        if (!OnStack(sp, 16, exec, "DoPushEnv")) return sp;
        RValue value = VM_LoadValue(sp);
        sp += 16;
        RValueRelease release{&value};
        switch (value.kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
        case VALUE_REF:
            target = RValue_ToInt32(&value);
            break;
        case VALUE_UNDEFINED:
            skip = true;
            break;
        case VALUE_OBJECT:
            if (value.pObj == nullptr) {
                skip = true;
                break;
            }
            direct = value.pObj;
            break;
        default:
            // Any other payload is not an instance or struct to run the body for.
            VM_Error(exec, "invalid with reference");
            return sp;
        }
    }

    PushPointer(sp, self);
    PushPointer(sp, other);
    if (skip) return Skip(word, sp, exec);
    if (direct != nullptr) {
        PushSlot(sp, 0);
        exec->other = self;
        exec->self = direct;
        return sp;
    }

    switch (target) {
    case kTargetSelf:
    case kTargetBuiltinSelf:
        exec->other = self;
        PushSlot(sp, 0);
        return sp;
    case kTargetOther:
        exec->self = other;
        exec->other = self;
        PushSlot(sp, 0);
        return sp;
    case kTargetAll: {
        WithSetScope scope;
        Gather(kTargetAll);
        return EnterGathered(word, sp, exec);
    }
    case kTargetGlobal:
        VM_Error(exec, "Cannot use global in with statement");
        return sp;
    case kTargetLocal:
        VM_Error(exec, "Cannot use local in with statement");
        return sp;
    case kTargetNoone:
        return Skip(word, sp, exec);
    default:
        break;
    }
    if (target >= kInstanceIdBase) {
        CInstance* instance = InstanceIdMap_Find(target);
        if (instance == nullptr || !instance->TakesPartInWith()) return Skip(word, sp, exec);
        exec->other = self;
        exec->self = instance;
        PushSlot(sp, 0);
        return sp;
    }
    if (target >= 0) {
        WithSetScope scope;
        Gather(target);
        return EnterGathered(word, sp, exec);
    }
    return Skip(word, sp, exec); // the other negative targets
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    // (A frame that entered the block has kept its caller's self and other already; one that did not,
    // a damaged block, keeps them now.)
    VM_KeepCallerSelf(exec);
    if (((word >> 16) & 0xFF) == kPopEnvEndForm) {
        // Leaving the block early: drop what is left of the iteration, restore self and other.
        if (!OnStack(sp, 24, exec, "DoPopEnv")) return sp;
        if (VM_Load<uint64_t>(sp) == kArrayMode) {
            if (!OnStack(sp, 40, exec, "DoPopEnv")) return sp;
            VMWithArray* array = ArrayAt(sp, exec);
            if (array == nullptr) return sp;
            FreeArray(exec, array);
            sp += 24;
        } else {
            while (VM_Load<uint64_t>(sp) != 0) {
                sp += 8;
                if (!OnStack(sp, 24, exec, "DoPopEnv")) return sp;
            }
            sp += 8;
        }
        return Restore(sp, exec);
    }

    if (!OnStack(sp, 24, exec, "DoPopEnv")) return sp;
    const uint64_t top = VM_Load<uint64_t>(sp);
    if (top == 0) return Restore(sp + 8, exec);
    if (top == kArrayMode) {
        if (!OnStack(sp, 40, exec, "DoPopEnv")) return sp;
        VMWithArray* array = ArrayAt(sp, exec);
        if (array == nullptr) return sp;
        QxObjectBase** end = SlotPointer<QxObjectBase*>(sp + 8) - 1;
        if (*end == nullptr) {
            FreeArray(exec, array);
            return Restore(sp + 24, exec);
        }
        exec->self = *end;
        VM_Store<uint64_t>(sp + 8, uint64_t(reinterpret_cast<uintptr_t>(end)));
        Branch(word, exec);
        return sp;
    }
    exec->self = reinterpret_cast<QxObjectBase*>(uintptr_t(top));
    Branch(word, exec);
    return sp + 8;
}
