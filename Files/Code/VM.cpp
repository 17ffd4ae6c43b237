// The virtual machine's entry, its dispatch loops, the stack blocks and stack growth.
#include "Files/Code/VM.h"

#include <cstdlib>

#include "Files/Base/Console.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Value/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Option/ScriptWatch.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_CallValue.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_Frame.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Value/GC.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Option/CommandLineOptions.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

VMExec* g_CurrentVMExec = nullptr;
VMArgumentsOverride g_VMArgumentsOverride = {nullptr, nullptr, 0, false};
RValue* g_VMLocalCache[VM_LOCAL_CACHE_SIZE];
RValue g_VMLocalValues[VM_LOCAL_CACHE_SIZE + VM_LOCAL_VALUES_SKEW];

namespace {

// Where the first frames' cache entries and local values lie, chosen at start-up from where the
// linker put things. The processor checks a load against the stores before it by the addresses' low
// 12 bits first, and takes a match there for a dependency until the whole addresses are compared:
// entries are read by every local's access and values written by its stores, and what every call and
// return writes (the argument and array-owner globals, the stack block's top page, where the frames of
// shallow code lie) or every local's store (the other array) must not match them in those bits. Left
// where the arrays begin, they did (the arrays are whole pages long, so the globals placed next to
// them begin alike in the low bits): a method call loop ran 6-10% slower.
struct LocalPlacement {
    RValue** top;    // the first frames' entries begin here
    uintptr_t delta; // g_VMLocalValuesDelta
};

// Whether two spans of a page (an offset and a length, wrapping at the page's end) share a byte.
bool Overlap(uintptr_t a, uintptr_t aLength, uintptr_t b, uintptr_t bLength) {
    return ((b - a) & 4095) < aLength || ((a - b) & 4095) < bLength;
}

LocalPlacement PlaceLocals() {
    auto offset = [](const void* p) { return reinterpret_cast<uintptr_t>(p) & 4095; };
    const uintptr_t busy[] = {offset(&CurrentArrayOwner),
                              offset(&g_VMLocalCacheTop), offset(&g_VariableNotFound), offset(&IndexError),
                              offset(&g_CurrentVMExec)};
    // Kept clear: the entries and the values of the first 64 frame slots, each away from the other, from
    // 64 bytes around each global above and from the page's last 768 bytes (a stack block's top is
    // page-aligned).
    constexpr uintptr_t kEntrySpan = 512, kValueSpan = 1024, kStackSpan = 768;
    auto clear = [&](uintptr_t start, uintptr_t length) {
        for (const uintptr_t at : busy)
            if (Overlap(start, length, (at - 64) & 4095, 128)) return false;
        return !Overlap(start, length, 4096 - kStackSpan, kStackSpan);
    };
    const uintptr_t entries = offset(g_VMLocalCache), values = offset(g_VMLocalValues);
    // e and v: the first entry's and its value's distance into their arrays' first page (the arrays
    // keep their own alignment). Without a clear place the first slots are used.
    uintptr_t firstEntry = 0, firstValue = 0;
    for (uintptr_t e = 0; e < 4096; e += 64) {
        if (!clear((entries + e) & 4095, kEntrySpan)) continue;
        uintptr_t v = 0;
        while (v < 4096 && (!clear((values + v) & 4095, kValueSpan) ||
                            Overlap((entries + e) & 4095, kEntrySpan, (values + v) & 4095, kValueSpan)))
            v += 64;
        if (v == 4096) continue;
        firstEntry = e;
        firstValue = v;
        break;
    }
    // Entry t's value is value t + skew: the first entry's lies firstValue bytes into its array.
    const uintptr_t t = firstEntry / sizeof(RValue*);
    const uintptr_t skew = (firstValue / sizeof(RValue) + VM_LOCAL_VALUES_SKEW - t % VM_LOCAL_VALUES_SKEW) %
                           VM_LOCAL_VALUES_SKEW;
    return {g_VMLocalCache + t,
            reinterpret_cast<uintptr_t>(g_VMLocalValues + skew) - 2 * reinterpret_cast<uintptr_t>(g_VMLocalCache)};
}

const LocalPlacement s_localPlacement = PlaceLocals();

} // namespace

RValue** g_VMLocalCacheTop = s_localPlacement.top;
const uintptr_t g_VMLocalValuesDelta = s_localPlacement.delta;

namespace {

constexpr int32_t kBlockBytes = 32768;

CBucket<uint32_t(kBlockBytes), 1048576u, false> s_stackPool;
const bool s_stackPoolCounted = (g_pVMStackBlockPool = &s_stackPool, true);

int32_t s_nesting = 0;

// Bytes of stack block that an execution needs for its arguments, base frame and the margin.
int64_t StackNeeded(int32_t n) {
    return int64_t(n) * 16 + 16 + int64_t(sizeof(VMFrame)) + VM_STACK_MARGIN;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Stack blocks

namespace {

// The block the last execution gave back, kept out of the pool for the next one: most executions
// (an event, a callback, a method called from a builtin) start and end one after another, and then
// neither takes the pool's lock. It is still counted as in use by the pool (VM_StackPool_UsedCount
// does not count it). Pass-through builds keep none, so that the sanitizer sees every block go.
void* s_spareBlock = nullptr;

[[gnu::always_inline]] inline void* TakeStackBlock(bool clear) {
    (void)s_stackPoolCounted;
#if QX_MM_SYSTEM_MALLOC
    // Pass-through builds: every block straight from the allocator, so the sanitizer sees overruns.
    return MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, clear);
#else
    if (void* block = s_spareBlock; __builtin_expect(block != nullptr, true)) {
        s_spareBlock = nullptr;
        if (clear) memset(block, 0, kBlockBytes);
        return block;
    }
    return s_stackPool.AllocSlot(clear);
#endif
}

} // namespace

void* VM_StackPool_Get(bool clear) {
    return TakeStackBlock(clear);
}

void VM_StackPool_Release(void* block) {
    if (block == nullptr) return;
    if (!s_stackPool.FreeSlot(block)) QX_FREE(block);
}

namespace {

// Gives back an execution's stack block of size bytes: a block of the starting size is the pool's
// (VM::Exec takes every other size, and every grown block, from the allocator), so the pool need not
// look for its chunk.
[[gnu::always_inline]] inline void ReleaseStackBlock(void* block, int32_t size) {
#if QX_MM_SYSTEM_MALLOC
    (void)size;
    VM_StackPool_Release(block);
#else
    if (block == nullptr) return;
    if (size != VM_STACK_START)
        QX_FREE(block);
    else if (s_spareBlock == nullptr)
        s_spareBlock = block;
    else
        s_stackPool.FreeOwnSlot(block);
#endif
}

} // namespace

int32_t VM_StackPool_UsedCount() {
    return s_stackPool.GetUsedCount() - (s_spareBlock != nullptr ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Frames

const char* VM_ExecName(const VMExec* exec) {
    return exec != nullptr && VM_ExecCode(exec) != nullptr ? VM_ExecCode(exec)->m_pName : nullptr;
}

VMBuffer* VM_ExecLineTable(const VMExec* exec) {
    return exec != nullptr && VM_ExecCode(exec) != nullptr ? VM_ExecCode(exec)->m_pVMDebugInfo : nullptr;
}

const char* VM_ExecSource(const VMExec* exec) {
    return exec != nullptr && VM_ExecCode(exec) != nullptr ? VM_ExecCode(exec)->m_pText : nullptr;
}

JSTryRecord* VM_FrameGetTry(const VMFrame* at) {
    JSTryRecord* record;
    memcpy(&record, reinterpret_cast<const uint8_t*>(at) + offsetof(VMFrame, tryRecord), sizeof record);
    return record;
}

void VM_FrameSetTry(VMFrame* at, JSTryRecord* record) {
    memcpy(reinterpret_cast<uint8_t*>(at) + offsetof(VMFrame, tryRecord), &record, sizeof record);
    if (record != nullptr) VM_FrameNoteOwns(at);
}

void VM_StackCorrupt(const VMFrame* at) {
    // Nothing read from a corrupt stack can be trusted, not even to report it properly.
    g_MainConsole->Output("VM :: stack corruption: frame marker %08x at %p\n", VM_FrameMarker(at),
                          static_cast<const void*>(at));
    abort();
}

VMFrame* VM_PreviousFrame(const VMFrame* at) {
    int32_t previous;
    memcpy(&previous, reinterpret_cast<const uint8_t*>(at) + offsetof(VMFrame, previousFrame),
           sizeof previous);
    return previous < 0 ? nullptr
                        : reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(const_cast<VMFrame*>(at)) + previous);
}

// ---------------------------------------------------------------------------------------------
// Locals

namespace {

// What freed Locals objects leave for new ones: a script with locals makes a Locals object on every
// call, with a slot array, and its first local makes a variable map; its return frees both. Their
// memory is handed to the next Locals objects instead. A new object gets a spare slot array zeroed
// and marked unset as a fresh one is, and an empty spare map, which is one holding nothing to
// everything that reads maps (no variable is found, none is visited); its first local goes into it as
// into a map made then.
constexpr int32_t kSpares = 32;
VariableMap* s_spareMaps[kSpares];
int32_t s_spareMapCount = 0;
struct SpareSlots {
    RValue* slots;
    uint32_t capacity;
};
SpareSlots s_spareSlots[kSpares];
int32_t s_spareSlotsCount = 0;

// The class name of the objects Code_CreateLocals makes, by which Code_FreeLocals knows them.
constexpr const char* kLocalsClass = "Locals";

} // namespace

QxObjectBase* Code_CreateLocals(int32_t count) {
    if (count < 1) return nullptr;
    const bool spareSlots =
        s_spareSlotsCount > 0 && s_spareSlots[s_spareSlotsCount - 1].capacity >= uint32_t(count);
    QxObjectBase* locals = QxObjectBase_Alloc(uint32_t(count), VALUE_UNSET, OBJECT_KIND_PLAIN, !spareSlots);
    if (spareSlots) {
        RValue* slots = s_spareSlots[--s_spareSlotsCount].slots;
        memset(static_cast<void*>(slots), 0, size_t(count) * sizeof(RValue));
        for (int32_t i = 0; i < count; ++i) slots[i].kind = VALUE_UNSET;
        if (locals->m_pSlots != nullptr) QX_FREE(locals->m_pSlots);
        locals->m_pSlots = slots;
        locals->m_capacity = uint32_t(count);
    }
    locals->m_pClassName = kLocalsClass;
    locals->m_pPrototype = nullptr;
    locals->m_pPrev = nullptr; // the scope link
    if (locals->m_pVariables == nullptr && s_spareMapCount > 0) {
        locals->m_pVariables = s_spareMaps[--s_spareMapCount];
        locals->m_mapTag = 0; // as for a map made on the first store
    }
    return locals;
}

void Code_FreeLocals(QxObjectBase* locals) {
    if (locals == nullptr) return;
    // Only an object the write barrier remembered is in a remembered set (the collector's sweep
    // relies on the same mark), and nearly no call's Locals object is.
    if (g_GCActive && (locals->m_flags & OBJECT_FLAG_REMEMBERED) != 0) GC_RememberedSetRemoveAll(locals);
    // The values go now, in the order the free would release them: the slot array's, then the map's.
    // Only an object Code_CreateLocals made leaves anything behind.
    const bool made = locals->m_objectKind == OBJECT_KIND_PLAIN && locals->m_pClassName == kLocalsClass;
    RValue* slots = nullptr;
    const uint32_t capacity = locals->m_capacity;
    if (made && locals->m_pSlots != nullptr && s_spareSlotsCount < kSpares &&
        capacity >= locals->m_numSlots) {
        slots = locals->m_pSlots;
        for (uint32_t i = 0; i < locals->m_numSlots; ++i)
            if (Kind_IsReference(slots[i].kind)) RValue_Free(&slots[i]);
        locals->m_pSlots = nullptr;
    }
    VariableMap* map = nullptr;
    if (made && locals->m_pVariables != nullptr && s_spareMapCount < kSpares) {
        locals->FreeVariables(true, nullptr); // a small map stays, emptied
        map = locals->m_pVariables;
        locals->m_pVariables = nullptr;
    }
    // With its values released and its slot array and map taken, the object has nothing left for
    // the free's own pass over variables; anything not taken is freed by it as usual.
    if (made)
        QxObjectBase::FreeReleasedToPool(locals);
    else
        QxObjectBase::FreeToPool(locals, false);
    if (slots != nullptr) s_spareSlots[s_spareSlotsCount++] = SpareSlots{slots, capacity};
    if (map != nullptr) s_spareMaps[s_spareMapCount++] = map;
}

void Code_FreeSpareLocals() {
    while (s_spareMapCount > 0) delete s_spareMaps[--s_spareMapCount];
    while (s_spareSlotsCount > 0) QX_FREE(s_spareSlots[--s_spareSlotsCount].slots);
}

QxObjectBase* VM_MakeLocals(const CCode* code, const VMBuffer* buffer, RValue** entries, int32_t count) {
    QxObjectBase* locals = Code_CreateLocals(code != nullptr ? code->m_localsCount : 0);
    const int32_t* ids = buffer != nullptr ? buffer->m_pLocalSlotIds : nullptr;
    const int32_t known = ids != nullptr ? buffer->m_localSlotCount : 0;
    for (int32_t k = 0; k < count; ++k) {
        RValue* value = entries[k];
        entries[k] = nullptr;
        if (value != VM_LocalValueOf(entries + k)) continue;
        if ((value->kind & KIND_MASK) == VALUE_UNSET) continue;
        // A local value is a number: it moves into the object's slot with nothing to count or release.
        const RValue moved = *value;
        value->kind = VALUE_UNSET;
        if (locals == nullptr || k >= known) continue;
        const int32_t id = ids[k];
        RValue* slot = VMQuick::SlotOf(locals, id, true);
        if (slot == nullptr) continue;
        *slot = moved;
        entries[k] = slot;
    }
    return locals;
}

QxObjectBase* VM_MakeFrameLocals(VMExec* exec) {
    VMFrame* const at = exec->fp;
    if (at == nullptr) return nullptr;
    QxObjectBase* locals = VM_FrameLocalsObject(at);
    if (VM_FrameLocalsBorrowed(at) != VM_LOCALS_PENDING || locals != nullptr) return locals;
    locals = VM_MakeLocals(VM_FrameCode(at), VM_FrameBuffer(at), exec->localCache, exec->localCount);
    VM_ExecSetLocalsObject(exec, locals);
    VM_FrameSetLocalsBorrowed(at, 0);
    VM_FrameNoteOwns(at);
    return locals;
}

void VM_MakeAllLocals(VMExec* exec) {
    VM_MakeFrameLocals(exec);
    // Each frame record holds its own state; a caller's cache entries end where its callee's begin.
    RValue** entries = exec->localCache;
    for (VMFrame* at = exec->fp; at != nullptr;) {
        VM_CheckFrame(at);
        VMFrame* const caller = VM_PreviousFrame(at);
        if (caller == nullptr) break; // the base frame: no caller
        VM_CheckFrame(caller);
        const int32_t count = VM_FrameLocalCount(caller);
        if (count < 0 || count > entries - g_VMLocalCache) break;
        entries -= count;
        if (VM_FrameLocalsBorrowed(caller) == VM_LOCALS_PENDING && VM_FrameLocalsObject(caller) == nullptr) {
            VM_FrameSetLocalsObject(
                caller, VM_MakeLocals(VM_FrameCode(caller), VM_FrameBuffer(caller), entries, count));
            VM_FrameSetLocalsBorrowed(caller, 0);
            // The caller's return frees it.
            VM_FrameNoteOwns(caller);
        }
        at = caller;
    }
}

// ---------------------------------------------------------------------------------------------
// Stack growth

uint8_t* VM_EnsureStack(uint8_t* sp, VMExec* exec, int32_t bytes) {
    uint8_t* base = exec->stackBlock;
    if (sp - base >= int64_t(bytes) + VM_STACK_MARGIN) return sp;
    // Growth copies the whole stack, so past VM_STACK_LINEAR_LIMIT it goes by half the size, keeping
    // deep recursion linear.
    int64_t size = exec->stackSize;
    while (sp - base + (size - exec->stackSize) < int64_t(bytes) + VM_STACK_MARGIN) {
        size += size < VM_STACK_LINEAR_LIMIT ? VM_STACK_STEP
                                             : (size / 2 + VM_STACK_STEP - 1) / VM_STACK_STEP * VM_STACK_STEP;
    }
    if (size > VM_STACK_LIMIT) {
        VM_Error(exec, "VM_GrowStack :: Execution Error - stack overflow, more than %d bytes of VM stack",
                 VM_STACK_LIMIT);
        return nullptr;
    }
    const int64_t grow = size - exec->stackSize;
    auto* block = static_cast<uint8_t*>(QX_CALLOC(uint64_t(size)));
    memcpy(block + grow, base, size_t(exec->stackSize));
    const ptrdiff_t shift = (block + grow) - base;
    auto rebase = [&](auto* p) {
        auto* q = reinterpret_cast<uint8_t*>(p);
        return q >= base && q <= base + exec->stackSize ? reinterpret_cast<decltype(p)>(q + shift) : p;
    };
    if (exec->fp != nullptr) exec->fp = rebase(exec->fp);
    ReleaseStackBlock(base, exec->stackSize);
    exec->stackBlock = block;
    exec->stackSize = int32_t(size);
    return sp + shift;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMExec* exec) {
    uint8_t* moved = VM_EnsureStack(sp, exec, 0);
    return moved != nullptr ? moved : sp;
}

// ---------------------------------------------------------------------------------------------
// Frames popped without running code

namespace {

// Frames that a suppressed VM_Error abandoned (it ends the loop with the depth cleared): popped as
// returns would pop them, so that their arguments, try records and Locals objects are released.
void PopAbandonedFrames(VMExec* exec) {
    int32_t frames = 0;
    for (VMFrame* f = exec->fp; f != nullptr; f = VM_PreviousFrame(f)) {
        VM_CheckFrame(f);
        ++frames;
    }
    exec->depth = frames - 1;
    while (exec->depth > 0) VM::PopFrame(exec);
}

// A resume for this execution: the stack restarts one value below the resume position with the
// caught value there; the argument base and count come back.
uint8_t* ApplyResume(VMExec* exec) {
    // The catch target may be one the load-time check never walked (a try reached through callv).
    exec->proofLost = 1;
    uint8_t* top = VM_StackTop(exec);
    uint8_t* sp = top - g_JSException.resumeAt - 16;
    // With-blocks entered after the try are abandoned: their arrays go, self and other are the try's.
    if (exec->withArrays != nullptr) VM_FreeWithArrays(exec, g_JSException.resumeAt);
    VM_KeepCallerSelf(exec);
    exec->self = g_JSException.resumeSelf;
    exec->other = g_JSException.resumeOther;
    RValue caught;
    RValue_CopyWithRef(&caught, &g_JSException.exception);
    VM_StoreValue(sp, caught);
    g_JSException.unwinding = false;
    // (The argument base is the try's frame's, which the unwinding made the running one again.)
    VM_ExecSetArgc(exec, g_JSException.resumeArgc);
    return sp;
}

// A called script ends without returning (it ran off its end, or a resume for an enclosing
// execution unwinds it): its frame goes and it returns the number 0.
uint8_t* ReturnZeroFromFrame(VMExec* exec) {
    uint8_t* sp = VM::PopFrame(exec) - 16;
    RValue zero;
    RValue_SetReal(&zero, 0.0);
    VM_StoreValue(sp, zero);
    return sp;
}

// What a script error caught by a dispatch loop leads to, once a try record has taken it.
enum class CaughtError { Retry, Leave, Resume };

CaughtError ThrowCaughtError(QxMVLException& e, VMExec* exec) {
    RValue value = e.m_value;
    e.m_value.kind = VALUE_UNDEFINED;
    JS_Throw(&value);
    RValue_Destroy(&value);
    if (!JS_ResumePending()) return CaughtError::Retry;
    return g_JSException.handler != exec ? CaughtError::Leave : CaughtError::Resume;
}

// After a loop ends at depth 0: frames a suppressed error abandoned are popped.
void EndAtDepthZero(VMExec* exec) {
    if (exec->fp != nullptr && VM_PreviousFrame(exec->fp) != nullptr) {
        PopAbandonedFrames(exec);
        exec->pc = VM_ExecCodeSize(exec);
    }
}

// Whether a try record in this execution or an enclosing one would take an exception: the first
// frame (innermost outward) holding a record decides by its catch and finally targets.
bool FindsHandler() {
    for (VMExec* e = g_CurrentVMExec; e != nullptr; e = e->enclosing) {
        for (VMFrame* f = e->fp; f != nullptr; f = VM_PreviousFrame(f)) {
            VM_CheckFrame(f);
            if (JSTryRecord* t = VM_FrameGetTry(f)) return t->catchTarget != -1 || t->finallyTarget != -1;
        }
    }
    return false;
}

// The target of the branch at pc (instruction branchIndex, whose word is word, at `at`) with its
// instruction index and words, as decoding found it (VM_BranchTargetIndexAt: the code's end has the
// index one past the last instruction, whose kind is the end); false when decoding found no
// instruction there (the branch handler then raises the error).
inline bool BranchTarget(const VMQuickEntry* quick, intptr_t branchIndex, int32_t pc, uint32_t word, int32_t* target,
                         int32_t* index, const uint32_t** at) {
    // A spent budget (fuzz builds) leaves the branch to its handler, which reports it.
    if (VM_BranchBudgetSpent()) return false;
    *index = VM_BranchTargetIndexAt(quick, branchIndex);
    const int32_t offset = VM_BranchOffset(word);
    *target = pc + offset * 4;
    *at += offset;
    return *index >= 0;
}

// A conditional branch (bt when onTrue, else bf) at *pc (its words at *at) over the bool at *sp, run
// in place: pops the bool and moves to the target or to the next instruction. False, with nothing
// changed, when the handler must run instead: no bool on the stack, or a target that is not an
// instruction (proven code always has its bool).
template <bool kProven>
inline bool RunConditionalBranch(VMExec* exec, const VMQuickEntry* quick, uint32_t word, bool onTrue, uint8_t** sp,
                                 int32_t* pc, intptr_t* i, const uint32_t** at) {
    if (!kProven && *sp + 4 > reinterpret_cast<uint8_t*>(exec->fp)) return false;
    const bool taken = (VM_Load<int32_t>(*sp) != 0) == onTrue;
    int32_t target = *pc + 4, targetIndex = int32_t(*i + 1);
    const uint32_t* targetAt = *at;
    if (!taken)
        ++targetAt;
    else if (!BranchTarget(quick, *i, *pc, word, &target, &targetIndex, &targetAt))
        return false;
    exec->current = *pc;
    *sp += 4;
    *pc = target;
    *i = targetIndex;
    *at = targetAt;
    return true;
}

// The int32 constant of a group whose variable push is instruction i, as a number; *opWords: the
// words from the push to the group's operator (both found by decoding, VMQuickEntry).
[[gnu::always_inline]] inline double GroupConstant(const VMQuickEntry* quick, intptr_t i, intptr_t* opWords) {
    *opWords = quick[i].groupOpWords;
    return double(quick[i + 1].aux);
}

// A group's arithmetic (op one of VM_QUICK_ADD to VM_QUICK_DIV) of two numbers.
[[gnu::always_inline]] inline double GroupArithmetic(uint8_t op, double a, double b) {
    switch (op) {
    case VM_QUICK_ADD:
        return VMQuick::RealOp<VMQuick::OP_ADD>(a, b);
    case VM_QUICK_SUB:
        return VMQuick::RealOp<VMQuick::OP_SUB>(a, b);
    case VM_QUICK_MUL:
        return VMQuick::RealOp<VMQuick::OP_MUL>(a, b);
    default:
        return VMQuick::RealOp<VMQuick::OP_DIV>(a, b);
    }
}

// What RunGroup did: nothing (the push runs alone), went on to the instruction after the group
// (*at moved with pc), or branched (*at moved with pc as well; the code's end has its own kind).
enum GroupOutcome { GROUP_NOT_RUN, GROUP_NEXT, GROUP_BRANCHED };

// RunGroup for a group whose comparison is fused with its conditional branch (the compare-branch
// kinds): the same outcome, with no choice between operators to make, the stack untouched (the
// branch pops the bool the comparison would push).
template <bool kProven>
[[gnu::always_inline]] inline GroupOutcome RunCompareBranch(VMExec* exec, const RValue& value,
                                                            const VMQuickEntry* quick, const uint8_t* sp,
                                                            int32_t* pc, intptr_t* i, const uint32_t** at) {
    if (value.kind != VALUE_REAL) return GROUP_NOT_RUN;
    if (!kProven && sp > reinterpret_cast<const uint8_t*>(exec->fp)) return GROUP_NOT_RUN;
    const VMQuickEntry& entry = quick[*i];
    const double e = g_MathEpsilon;
    const bool test = VMQuick::TestDifference(
        entry.groupTest, VMQuick::RealDifference(value.val, double(quick[*i + 1].aux), e), e);
    const intptr_t opWords = entry.groupOpWords;
    const int32_t branchPc = *pc + int32_t(opWords) * 4 + 4;
    const uint32_t* const w = *at;
    if (test != (quick[*i + 2].kind == VM_QUICK_SET_BRANCH_TRUE)) {
        exec->current = branchPc;
        *pc = branchPc + 4;
        *at = w + opWords + 2;
        *i += 4;
        return GROUP_NEXT;
    }
    int32_t target, targetIndex;
    const uint32_t* targetAt = w + opWords + 1;
    if (!BranchTarget(quick, *i + 3, branchPc, *targetAt, &target, &targetIndex, &targetAt))
        return GROUP_NOT_RUN;
    exec->current = branchPc;
    *pc = target;
    *i = targetIndex;
    *at = targetAt;
    return GROUP_BRANCHED;
}

// A group of a variable push (8 bytes, instruction *i at *pc, its words at *at), an int32 constant
// push and an operator or comparison of the pair, possibly followed by the conditional branch of a
// fused comparison; value is what the variable holds. Runs the whole group when the common case holds
// throughout: value a number, and the branch (if any) able to run. Otherwise changes nothing.
template <bool kProven>
[[gnu::always_inline]] inline GroupOutcome RunGroup(VMExec* exec, const RValue& value, const VMQuickEntry* quick,
                                                    uint8_t** sp, int32_t* pc, intptr_t* i, const uint32_t** at) {
    if (value.kind != VALUE_REAL) return GROUP_NOT_RUN;
    const uint32_t* w = *at;
    intptr_t opWords;
    const double b = GroupConstant(quick, *i, &opWords);
    const int32_t opPc = *pc + int32_t(opWords) * 4;
    const uint8_t op = quick[*i + 2].kind;
    double result;
    switch (op) {
    case VM_QUICK_ADD:
    case VM_QUICK_SUB:
    case VM_QUICK_MUL:
    case VM_QUICK_DIV:
        result = GroupArithmetic(op, value.val, b);
        break;
    default: {
        // A comparison fused with its branch is the compare-branch road's (the global's group comes
        // here; the local's and the argument's go there at once).
        if (op != VM_QUICK_SET) return RunCompareBranch<kProven>(exec, value, quick, *sp, pc, i, at);
        const double e = g_MathEpsilon;
        const bool test = VMQuick::TestDifference(quick[*i].groupTest, VMQuick::RealDifference(value.val, b, e), e);
        *sp -= 4;
        VM_Store<int32_t>(*sp, test ? 1 : 0);
        exec->current = opPc;
        *pc = opPc + 4;
        *at = w + opWords + 1;
        *i += 3;
        return GROUP_NEXT;
    }
    }
    RValue r;
    RValue_SetReal(&r, result);
    *sp -= 16;
    VM_StoreValue(*sp, r);
    exec->current = opPc;
    *pc = opPc + 4;
    *at = w + opWords + 1;
    *i += 3;
    return GROUP_NEXT;
}

// The place of the local a local update (instruction i) stores back into, when the update can be
// made there: the frame has found the local, it holds a number, and no Locals object without a slot
// array holds it (that store is the handler's). Null otherwise.
[[gnu::always_inline]] inline RValue* UpdatableLocalNumber(const VMExec* exec, const VMQuickEntry* quick,
                                                           intptr_t i) {
    RValue* const place = VMQuick::LocalPlaceAt(exec, quick, i);
    const QxObjectBase* const locals = VM_RunningLocalsObject(exec);
    return place != nullptr && place->kind == VALUE_REAL && (locals == nullptr || locals->m_numSlots != 0)
               ? place
               : nullptr;
}

// VM_QUICK_LOCAL_APPEND's join of the local with the constant, the group's words at `at`; out of line,
// so that the dispatch loop keeps its registers for the hot kinds.
[[gnu::noinline]] bool AppendLocalConstant(const VMExec* exec, const VMQuickEntry* quick, intptr_t i,
                                           const uint32_t* at) {
    return VMQuick::AppendLocalString(VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i),
                                      int32_t(at[1] & VM_VARREF_ID_MASK), GameData_GetString(int32_t(at[3])));
}

// The group VM_QUICK_LOCAL_ADD_ELEMENT (instruction i, its words at `at`) by the general lookups:
// push.l.v of the sum's local, push.l.v of the index's, conv.v.i, push.v of the element, add.v.v and
// pop.v.v back into the sum's local. When the two locals and the element are numbers and the read
// can be done in place, the sum goes straight into the local's place (the one the push read:
// decoding matched the slots, and the store's reference is whole) and the read does what it does
// besides its copy; true. A Locals object without slots takes no store in place (the general store
// leaves it). Otherwise false, nothing changed.
[[gnu::noinline]] bool AddElementToLocal(VMExec* exec, const VMQuickEntry* quick, int32_t i, const uint32_t* at) {
    QxObjectBase* const locals = VM_RunningLocalsObject(exec);
    RValue* const sum =
        const_cast<RValue*>(VMQuick::PlainLocal(locals, VMQuick::LocalEntryAt(exec, quick, i), at + 1));
    if (sum == nullptr || sum->kind != VALUE_REAL || (locals != nullptr && locals->m_numSlots == 0))
        return false;
    const RValue* index = VMQuick::PlainLocal(locals, VMQuick::LocalEntryAt(exec, quick, i + 1), at + 3);
    if (index == nullptr || index->kind != VALUE_REAL) return false;
    const RValue* holder =
        VMQuick::ElementHolder(at[5], at + 6, exec, VMQuick::LocalEntryAt(exec, quick, i + 3));
    const RValue* element = VMQuick::ReadableElement(holder, VMQuick::IndexOf(index));
    if (element == nullptr || element->kind != VALUE_REAL) return false;
    RValue_SetReal(sum, VMQuick::RealOp<VMQuick::OP_ADD>(sum->val, element->val));
    VMQuick::NoteElementRead(holder->pArray);
    return true;
}

// The inner loop: runs instructions until the code ends, or until a resume leaves for another
// execution (then *leave is set).
//
// The instructions that decoding gave a quick kind run in place while their common case holds; the
// program counter and instruction index then live in locals, and exec->pc and exec->nextIndex are
// written only before a handler runs (which may read them, or move them) and when the loop leaves.
// exec->current is kept exact throughout: error reports and branches read it.
//
// Dispatch is threaded: each quick kind is a label, kKinds maps the kinds to them, and every kind
// that runs in place ends in its own copy of the dispatch (VM_DISPATCH) rather than in a jump back
// to one shared switch. Each copy's indirect jump is then predicted from that kind's own history
// (after a comparison a branch usually follows, after a push an operator), and no range check is
// made, the table covering every kind decoding writes. A kind whose common case does not hold goes
// to `general`, which runs the instruction's handler from the handler table; the checks that every
// step needs (the code's end, the stack's margin) come first in each copy, and their rare outcome
// is handled once, at `checked`.
//
// kProven: the running code's stack use was proven at load (VM_CodeProven) and its frame reserved the
// proven depth when it was entered, so no step can take the stack below its room or read below the
// frame's floor: the loop makes neither check. When a call or a return switches to code that was not
// proven, or a try resumes, the loop leaves with *again set and the caller runs the checking loop.
template <bool kProven>
uint8_t* RunInstructionsIn(VMExec* exec, uint8_t* sp, bool* leave, bool* again, const VMBuffer* entry = nullptr) {
    static const void* const kKinds[] = {
        &&quick_none,                    // VM_QUICK_NONE
        &&quick_push_immediate,          // VM_QUICK_PUSH_IMMEDIATE
        &&quick_push_4,                  // VM_QUICK_PUSH_4
        &&quick_push_8,                  // VM_QUICK_PUSH_8
        &&quick_push_argument,           // VM_QUICK_PUSH_ARGUMENT
        &&quick_push_local,              // VM_QUICK_PUSH_LOCAL
        &&quick_push_global,             // VM_QUICK_PUSH_GLOBAL
        &&quick_pop_local,               // VM_QUICK_POP_LOCAL
        &&quick_pop_global,              // VM_QUICK_POP_GLOBAL
        &&quick_conv_int_to_var,         // VM_QUICK_CONV_INT_TO_VAR
        &&quick_add,                     // VM_QUICK_ADD
        &&quick_sub,                     // VM_QUICK_SUB
        &&quick_mul,                     // VM_QUICK_MUL
        &&quick_div,                     // VM_QUICK_DIV
        &&quick_set,                     // VM_QUICK_SET
        &&quick_set_branch,              // VM_QUICK_SET_BRANCH_FALSE
        &&quick_set_branch,              // VM_QUICK_SET_BRANCH_TRUE
        &&quick_branch,                  // VM_QUICK_BRANCH
        &&quick_branch_conditional,      // VM_QUICK_BRANCH_TRUE
        &&quick_branch_conditional,      // VM_QUICK_BRANCH_FALSE
        &&quick_call_script,             // VM_QUICK_CALL_SCRIPT
        &&quick_return_value,            // VM_QUICK_RETURN_VALUE
        &&quick_argument_constant,       // VM_QUICK_ARGUMENT_CONSTANT
        &&quick_local_constant,          // VM_QUICK_LOCAL_CONSTANT
        &&quick_global_constant,         // VM_QUICK_GLOBAL_CONSTANT
        &&quick_push_member,             // VM_QUICK_PUSH_MEMBER
        &&quick_push_element,            // VM_QUICK_PUSH_ELEMENT
        &&quick_conv_var_to_int,         // VM_QUICK_CONV_VAR_TO_INT
        &&quick_push_own,                // VM_QUICK_PUSH_OWN
        &&quick_pop_own,                 // VM_QUICK_POP_OWN
        &&quick_call_value,              // VM_QUICK_CALL_VALUE
        &&quick_return_argument,         // VM_QUICK_RETURN_ARGUMENT
        &&quick_local_update,            // VM_QUICK_LOCAL_UPDATE
        &&quick_argument_to_local,       // VM_QUICK_ARGUMENT_TO_LOCAL
        &&quick_pop_local_element,       // VM_QUICK_POP_LOCAL_ELEMENT
        &&quick_local_index_element,     // VM_QUICK_LOCAL_INDEX_ELEMENT
        &&quick_local_index_store,       // VM_QUICK_LOCAL_INDEX_STORE
        &&quick_local_add_element,       // VM_QUICK_LOCAL_ADD_ELEMENT
        &&quick_local_append,            // VM_QUICK_LOCAL_APPEND
        &&quick_return_local,            // VM_QUICK_RETURN_LOCAL
        &&quick_local_method_call,       // VM_QUICK_LOCAL_METHOD_CALL
        &&quick_rem,                     // VM_QUICK_REM
        &&quick_mod,                     // VM_QUICK_MOD
        &&quick_push_global_own,         // VM_QUICK_PUSH_GLOBAL_OWN
        &&quick_local_compare_branch,    // VM_QUICK_LOCAL_COMPARE_BRANCH
        &&quick_argument_compare_branch, // VM_QUICK_ARGUMENT_COMPARE_BRANCH
        &&quick_local_increment,         // VM_QUICK_LOCAL_INCREMENT
        &&quick_pop_member,              // VM_QUICK_POP_MEMBER
        &&quick_local_member,            // VM_QUICK_LOCAL_MEMBER
        &&quick_local_member_store,      // VM_QUICK_LOCAL_MEMBER_STORE
        &&quick_popz_value,              // VM_QUICK_POPZ_VALUE
        &&quick_push_int_value,          // VM_QUICK_PUSH_INT_VALUE
        &&quick_local_add,               // VM_QUICK_LOCAL_ADD
        &&quick_push_builtin,            // VM_QUICK_PUSH_BUILTIN
        &&quick_pop_builtin,             // VM_QUICK_POP_BUILTIN
        &&quick_builtin_update,          // VM_QUICK_BUILTIN_UPDATE
        &&quick_builtin_update_by_field, // VM_QUICK_BUILTIN_UPDATE_BY_FIELD
        &&quick_local_member_update,     // VM_QUICK_LOCAL_MEMBER_UPDATE
        &&quick_end,                     // VM_QUICK_END
    };
    static_assert(sizeof kKinds / sizeof kKinds[0] == size_t(VM_QUICK_END) + 1,
                  "every quick kind has its label, in the order of VMQuickKind");
    static_assert(VM_QUICK_SET_BRANCH_TRUE == VM_QUICK_SET_BRANCH_FALSE + 1 &&
                      VM_QUICK_BRANCH_FALSE == VM_QUICK_BRANCH_TRUE + 1 &&
                      VM_QUICK_ARGUMENT_CONSTANT == VM_QUICK_RETURN_VALUE + 1,
                  "the table above lists the kinds in this order");

    for (;;) {
        int32_t pc;
        intptr_t i;
        // Only the quick kinds stay in a register across steps: every other table of the running
        // code is read from its buffer on the rare roads that need it (a handler's, a call's, a
        // return's), so a call and a return load no more of them than they use.
        VMQuickEntry* quick;
        // The running instruction's first word: kept beside pc by every step (each adds its length to
        // both), and set again from pc by the roads that move pc anywhere, so that no step has to
        // work out its words' address from pc.
        const uint32_t* at;
        if (entry != nullptr) {
            // The first pass of an execution that starts at its buffer's noted entry (ExecNoted: the
            // start is an instruction inside the code, and exec->pc and exec->nextIndex were written
            // from the same note), so neither the end nor the offset map is looked at.
            pc = entry->m_entryPc;
            i = entry->m_entryIndex;
            at = entry->m_pEntryWords;
            quick = entry->m_pQuick;
            entry = nullptr;
        } else {
            // The running buffer and pc read once as the loop starts: the store of the index below
            // could otherwise be taken to move them.
            const VMBuffer* const running = VM_ExecBuffer(exec);
            const int32_t startPc = exec->pc;
            if (startPc >= (running != nullptr ? running->m_size : 0)) break;
            const int32_t index = running->m_pOffsetMap[startPc >> 2];
            if (index < 0) {
                VM_Error(exec, "VM::Run :: Execution Error - jump to %d, inside an instruction", startPc);
                return sp;
            }
            exec->nextIndex = index;
            pc = startPc;
            i = index;
            quick = running->m_pQuick;
            at = running->m_pCode + (pc >> 2);
        }
        // The lowest stack pointer that keeps the margin. Only VM_EnsureStack moves the block, and
        // only handlers and the margin check at `checked` call it: both reload this before the next
        // dispatch, so no dispatch has to read the block's address again. (The in-place calls compare
        // the stack pointer's distance above the block's start with the room they need, margin
        // included, VMBuffer::m_entryReach: never the stack pointer less the room, an address that
        // can lie below the block.)
        const uint8_t* stackFloor = exec->stackBlock + VM_STACK_MARGIN;
        uint32_t word;
        uint8_t* next;

// On to the instruction at pc (index i) after a step that went on to the next instruction: its
// kind is the next one in the table, and the table's last kind (VM_QUICK_END, one past the last
// instruction) is the end of the code, so no step compares pc with the code's size. A stack short
// of its margin is seen to at `checked`; proven code has its room. Each kind reads its own words
// (VM_FETCH): at the end there are none to read.
#define VM_DISPATCH()                                                                                 \
    do {                                                                                              \
        if (__builtin_expect(!kProven && sp < stackFloor, false)) goto checked;                       \
        goto* kKinds[quick[i].kind];                                                                  \
    } while (0)
// The same after a step that cannot have lowered the stack (a pop, an operator, a read that replaces
// the value on top): the margin held before it, so it still holds and is not checked again. Every
// road that can lower the stack (pushes, handlers, calls, returns) checks it.
#define VM_DISPATCH_KEPT() goto* kKinds[quick[i].kind]
// After a road that moved pc anywhere in the running code (words: its words; a return, a handler):
// the end is seen by pc first (such a pc may be the end without the end's index), and the
// instruction's words are found from pc. A branch needs neither: decoding gave its target the end's
// index when it is the end, and it moves `at` by its offset.
#define VM_DISPATCH_MOVED(words, codeSize)                                                            \
    do {                                                                                              \
        if (__builtin_expect(pc >= (codeSize), false)) goto ended;                                    \
        at = (words) + (pc >> 2);                                                                     \
        VM_DISPATCH();                                                                                \
    } while (0)
// The running instruction's first word, read by each kind as it starts (at is kept with pc).
#define VM_FETCH()                                                                                    \
    do {                                                                                              \
        word = *at;                                                                                   \
    } while (0)
// pc and at move on together by a byte length.
#define VM_ADVANCE(length)                                                                            \
    do {                                                                                              \
        const int32_t advance = (length);                                                             \
        pc += advance;                                                                                \
        at += advance >> 2;                                                                           \
    } while (0)
// An instruction of the given byte length ran in place and left the stack at next (null: its
// common case did not hold, and the handler runs it instead). VM_STEP_KEPT: one that lowers no stack.
#define VM_STEP(length)                                                                               \
    do {                                                                                              \
        if (__builtin_expect(next == nullptr, false)) goto general;                                   \
        exec->current = pc;                                                                           \
        sp = next;                                                                                    \
        VM_ADVANCE(length);                                                                           \
        ++i;                                                                                          \
        VM_DISPATCH();                                                                                \
    } while (0)
#define VM_STEP_KEPT(length)                                                                          \
    do {                                                                                              \
        if (__builtin_expect(next == nullptr, false)) goto general;                                   \
        exec->current = pc;                                                                           \
        sp = next;                                                                                    \
        VM_ADVANCE(length);                                                                           \
        ++i;                                                                                          \
        VM_DISPATCH_KEPT();                                                                           \
    } while (0)

// Into a callee whose frame was just pushed (VM_PushFrame) through its buffer's in-place gate (its
// start is an instruction inside it): its first instruction and the tables of its buffer go
// straight into the registers. Code that was not proven runs in the checking loop, from exec
// (provenGate: the gate passed was the proven loop's, which only proven code opens). stored: the push
// made the store of the callee's first instruction pair (VMBuffer::m_entryStoreFrom), so the callee
// starts after the pair, as that pair's own step would leave it.
#define VM_ENTER(code_, buffer_, provenGate, stored)                                                         \
    do {                                                                                                     \
        const VMBuffer* const entered = (buffer_);                                                           \
        pc = entered->m_entryPc;                                                                             \
        i = entered->m_entryIndex;                                                                           \
        at = entered->m_pEntryWords;                                                                         \
        if (stored) {                                                                                        \
            exec->current = pc + 8;                                                                          \
            pc += 16;                                                                                        \
            i += 2;                                                                                          \
            at += 4;                                                                                         \
        }                                                                                                    \
        if (kProven && !(provenGate) && !VM_CodeProven(code_)) {                                             \
            exec->pc = pc;                                                                                   \
            exec->nextIndex = i;                                                                             \
            goto switched;                                                                                   \
        }                                                                                                    \
        quick = entered->m_pQuick;                                                                           \
        VM_DISPATCH();                                                                                       \
    } while (0)
// Back in the caller after a return in place (VM_PopFrame left its pc and index in the registers,
// and its buffer in `returned`): that buffer's tables go into the registers too. The proven loop
// goes on only in a caller whose buffer noted a proven entry (VM_PrepareEntry: its code was proven,
// and the note is closed when that changes); any other goes on in the checking loop, which runs
// proven code as well.
// In the proven loop the caller's pc is never looked at for the end: the index its call wrote beside it
// is the end's (VM_QUICK_END) when it is the end. Its words lie pc bytes into the code: every frame that
// loop pops was pushed by a call in it, in place or through a handler, whose pc went on by whole
// instructions.
#define VM_RETURNED() VM_RETURNED_TO(pc, i)
// The same, where the caller's pc and index for the checking loop are given (VM_RETURNED_POPPED).
#define VM_RETURNED_TO(switchPc, switchIndex)                                                                \
    do {                                                                                                     \
        if (kProven && returned->m_provenArgc == INT32_MAX) {                                                \
            exec->pc = (switchPc);                                                                           \
            exec->nextIndex = (switchIndex);                                                                 \
            goto switched;                                                                                   \
        }                                                                                                    \
        quick = returned->m_pQuick;                                                                          \
        if (kProven) {                                                                                       \
            at =                                                                                             \
                reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(returned->m_pCode) + pc); \
            VM_DISPATCH();                                                                                   \
        }                                                                                                    \
        VM_DISPATCH_MOVED(returned->m_pCode, returned->m_size);                                              \
    } while (0)
// VM_RETURNED after VM_PopCheckedReturn popped the record at `popped`: a caller that goes on in the
// checking loop has its pc and index read again from that record (still as the call wrote it), so
// that the registers the loop goes on with are not copied for that rare road.
#define VM_RETURNED_POPPED(popped)                                                                           \
    VM_RETURNED_TO(VMFrameIO::Get<int32_t>((popped), offsetof(VMFrame, savedPc)),                            \
                   VMFrameIO::Get<int32_t>((popped), offsetof(VMFrame, savedIndex)))

        VM_DISPATCH();

    checked:
        if (pc >= VM_RunningBuffer(exec)->m_size) goto ended;
        if (sp - exec->stackBlock < VM_STACK_MARGIN) {
            exec->pc = pc;
            exec->nextIndex = i;
            uint8_t* moved = VM_EnsureStack(sp, exec, 0);
            if (moved == nullptr) return sp;
            sp = moved;
            stackFloor = exec->stackBlock + VM_STACK_MARGIN;
        }
        goto* kKinds[quick[i].kind];

    quick_end:
    ended:
        exec->pc = pc;
        exec->nextIndex = i;
        continue; // the outer loop sees the end

    quick_push_immediate:
        VM_FETCH();
        next = VMQuick::PushImmediate(word, sp);
        VM_STEP(4);
    quick_push_4:
        VM_FETCH();
        next = sp - 4;
        memcpy(next, at + 1, 4);
        VM_STEP(8);
    quick_push_8:
        VM_FETCH();
        next = sp - 8;
        memcpy(next, at + 1, 8);
        VM_STEP(12);
    quick_argument_constant:
        VM_FETCH();
        if (const uint8_t* argument = VMQuick::PlainArgumentNumbered(exec, VM_ArgumentNumberAt(quick, i))) {
            const GroupOutcome group = RunGroup<kProven>(exec, VM_LoadValue(argument), quick, &sp, &pc, &i, &at);
            if (group == GROUP_NEXT) VM_DISPATCH();
            if (group == GROUP_BRANCHED) VM_DISPATCH_KEPT();
        }
        // Not the group's common case: the push alone.
    quick_push_argument:
        VM_FETCH();
        next = VMQuick::PushPlainArgument(sp, VMQuick::PlainArgumentNumbered(exec, VM_ArgumentNumberAt(quick, i)));
        VM_STEP(8);
    quick_argument_to_local: {
        VM_FETCH();
        // The argument's number goes straight into the local's place (first into the frame's own
        // value when no Locals object is made: decoding gave this kind only to a store of the whole
        // local); otherwise the push runs alone and the store as its own step.
        // First the common case, a frame that has made no Locals object: a place it has found is one
        // of its own values, which hold nothing but numbers (VM.h), so a number goes over it as it is.
        if (VM_RunningLocalsObject(exec) == nullptr) {
            if (RValue* const own = VMQuick::LocalPlaceAt(exec, quick, i + 1); own != nullptr) {
                // (The argument is read as a value, its kind taken from it: g++ then copies it as the
                // two words its push wrote, each read served by the store that wrote it, where a test
                // of the kind alone had it copied as one 16-byte word, which waits for both stores.)
                if (const uint8_t* argument = VMQuick::ArgumentAt(exec, VM_ArgumentNumberAt(quick, i));
                    argument != nullptr && VM_LoadValue(argument).kind == VALUE_REAL) {
                    *own = VM_LoadValue(argument);
                    exec->current = pc + 8;
                    VM_ADVANCE(16);
                    i += 2;
                    VM_DISPATCH_KEPT();
                }
            }
        }
        const uint8_t* argument = VMQuick::PlainArgumentNumbered(exec, VM_ArgumentNumberAt(quick, i));
        if (argument != nullptr) {
            const RValue value = VM_LoadValue(argument);
            RValue* const own =
                VM_RunningLocalsObject(exec) == nullptr ? VMQuick::LocalPlaceAt(exec, quick, i + 1) : nullptr;
            if (VMQuick::StoreNumberInPlace(own, value) ||
                (value.kind == VALUE_REAL &&
                 VMQuick::StoreLocalNumber(value, at[3], VM_RunningLocalsObject(exec),
                                           VMQuick::LocalEntryAt(exec, quick, i + 1)))) {
                exec->current = pc + 8;
                VM_ADVANCE(16);
                i += 2;
                VM_DISPATCH_KEPT();
            }
        }
        goto quick_push_argument;
    }
    quick_local_compare_branch : {
        // A local the frame has found that holds a number: the test and the branch at once. Every
        // other case takes the general group's road.
        if (const RValue* place = VMQuick::LocalPlaceAt(exec, quick, i);
            __builtin_expect(place != nullptr, true)) {
            const GroupOutcome group = RunCompareBranch<kProven>(exec, *place, quick, sp, &pc, &i, &at);
            if (group == GROUP_NEXT) VM_DISPATCH();
            if (group == GROUP_BRANCHED) VM_DISPATCH_KEPT();
        }
        goto quick_local_constant;
    }
    quick_argument_compare_branch:
        if (const uint8_t* argument = VMQuick::PlainArgumentNumbered(exec, VM_ArgumentNumberAt(quick, i))) {
            const GroupOutcome group =
                RunCompareBranch<kProven>(exec, VM_LoadValue(argument), quick, sp, &pc, &i, &at);
            if (group == GROUP_NEXT) VM_DISPATCH();
            if (group == GROUP_BRANCHED) VM_DISPATCH_KEPT();
        }
        goto quick_argument_constant;
    quick_local_constant: {
        VM_FETCH();
        const RValue* slot = VMQuick::LocalPlaceAt(exec, quick, i);
        if (slot == nullptr || !VMQuick::SetAndPlain(slot))
            slot = VMQuick::PlainLocal(VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i),
                                       at + 1);
        if (slot != nullptr) {
            const GroupOutcome group = RunGroup<kProven>(exec, *slot, quick, &sp, &pc, &i, &at);
            if (group == GROUP_NEXT) VM_DISPATCH();
            if (group == GROUP_BRANCHED) VM_DISPATCH_KEPT();
        }
        next = VMQuick::PushPlain(sp, slot);
        VM_STEP(8);
    }
    quick_local_update: {
        VM_FETCH();
        // The local's new number goes straight into its place; a store that is not the common one
        // leaves the value on the stack, as the group would, for the pop's own step.
        // First the common case: the frame has found the local, which holds a number. The pop's
        // reference is whole (decoding gives this kind to no other), so its store of a number over a
        // number is made in place unless a Locals object without a slot array holds the local (the
        // handler's road then).
        if (RValue* place = UpdatableLocalNumber(exec, quick, i)) {
            intptr_t opWords;
            const double b = GroupConstant(quick, i, &opWords);
            RValue result;
            RValue_SetReal(&result, GroupArithmetic(quick[i + 2].kind, place->val, b));
            *place = result;
            exec->current = pc + int32_t(opWords) * 4 + 4;
            VM_ADVANCE(int32_t(opWords) * 4 + 12);
            i += 4;
            VM_DISPATCH_KEPT();
        }
        // Otherwise the first three run as the local-constant group, and the pop as its own step.
        goto quick_local_constant;
    }
    quick_local_increment : {
        // quick_local_update's common case with its operator and lengths known: push.l.v (8 bytes),
        // push.e (4), add.i.v (4) and the pop (8).
        if (RValue* place = UpdatableLocalNumber(exec, quick, i)) {
            RValue result;
            RValue_SetReal(&result, VMQuick::RealOp<VMQuick::OP_ADD>(place->val, double(quick[i + 1].aux)));
            *place = result;
            exec->current = pc + 16;
            VM_ADVANCE(24);
            i += 4;
            VM_DISPATCH_KEPT();
        }
        goto quick_local_update;
    }
    quick_local_append:
        VM_FETCH();
        // The join goes straight into the local; otherwise the push runs alone and the rest as their
        // own steps.
        if (AppendLocalConstant(exec, quick, i, at)) {
            exec->current = pc + 20;
            VM_ADVANCE(28);
            i += 4;
            VM_DISPATCH_KEPT();
        }
        goto quick_push_local;
    quick_push_local:
        VM_FETCH();
        // A local the frame has found is pushed from its place; the lookup is the rare road. push.v's
        // read of a local pushes in place only what its general read would push as bytes.
        if (const RValue* place = VMQuick::LocalPlaceAt(exec, quick, i); __builtin_expect(place != nullptr, true))
            next = VMQuick::QuickLocalRead(word, place) ? VMQuick::PushSet(sp, place) : nullptr;
        else if (VM_Opcode(word) != VM_OP_PUSH)
            next = VMQuick::PushLocal(sp, VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i),
                                      at + 1);
        else
            next = VMQuick::PushPlain(
                sp, VMQuick::PlainLocal(VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i), at + 1));
        VM_STEP(8);
    quick_global_constant:
        VM_FETCH();
        if (const RValue* slot = VMQuick::GlobalSlotAt(quick, i, at + 1)) {
            if (VMQuick::SetAndPlain(slot)) {
                const GroupOutcome group = RunGroup<kProven>(exec, *slot, quick, &sp, &pc, &i, &at);
                if (group == GROUP_NEXT) VM_DISPATCH();
                if (group == GROUP_BRANCHED) VM_DISPATCH_KEPT();
            }
        }
        // Not the group's common case: the push alone.
    quick_push_global:
        VM_FETCH();
        next = VMQuick::PushSet(sp, VMQuick::GlobalSlotAt(quick, i, at + 1));
        VM_STEP(8);
    quick_local_member_update:
        // The sum goes straight into the member's slot, nothing pushed; otherwise the member's read runs
        // as its own group.
        if (VMQuick::AddLocalToMember(VMQuick::LocalPlaceAt(exec, quick, i),
                                      VMQuick::LocalPlaceAt(exec, quick, i + 2),
                                      VM_LocalMemberSiteAt(quick, i))) {
            exec->current = pc + 36;
            VM_ADVANCE(44);
            i += 6;
            VM_DISPATCH_KEPT();
        }
    quick_local_member:
        // The member's value goes where the push would have put the object; otherwise the push runs
        // alone.
        if (VMQuick::ReadLocalMember(VMQuick::LocalPlaceAt(exec, quick, i), at + 3, sp - 16,
                                     VM_LocalMemberSiteAt(quick, i))) {
            exec->current = pc + 8;
            sp -= 16;
            VM_ADVANCE(16);
            i += 2;
            VM_DISPATCH();
        }
        goto quick_push_local;
    quick_local_member_store:
        // The number on top goes into the member; otherwise the push runs alone.
        if (QxObjectBase* object = VMQuick::GroupObject(VMQuick::LocalPlaceAt(exec, quick, i));
            object != nullptr && (kProven || sp + 16 <= reinterpret_cast<uint8_t*>(exec->fp)) &&
            VMQuick::StoreLocalMemberNumber(object, at + 3, VM_LoadValue(sp),
                                            VM_LocalMemberSiteAt(quick, i))) {
            exec->current = pc + 8;
            sp += 16;
            VM_ADVANCE(16);
            i += 2;
            VM_DISPATCH_KEPT();
        }
        goto quick_push_local;
    quick_push_member:
        VM_FETCH();
        next = VMQuick::PushMember<kProven>(sp, at + 1, reinterpret_cast<uint8_t*>(exec->fp));
        VM_STEP_KEPT(8);
    quick_push_element:
        VM_FETCH();
        next = VMQuick::PushElement<kProven>(word, sp, at + 1, exec);
        VM_STEP(8);
    quick_local_index_element: {
        VM_FETCH();
        // The local's number is the index (as conv.v.i makes it) and the element takes the place the
        // three instructions leave it in; otherwise the push runs alone.
        const RValue* index =
            VMQuick::PlainLocal(VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i), at + 1);
        if (index != nullptr && index->kind == VALUE_REAL &&
            VMQuick::ReadElementAt(at[3], at + 4, exec, VMQuick::LocalEntryAt(exec, quick, i + 2),
                                   VMQuick::IndexOf(index), sp - 16)) {
            exec->current = pc + 12;
            sp -= 16;
            VM_ADVANCE(20);
            i += 3;
            VM_DISPATCH();
        }
        next = VMQuick::PushPlain(sp, index);
        VM_STEP(8);
    }
    quick_local_index_store: {
        VM_FETCH();
        // The value the store takes is the one below the index the three instructions would make.
        const RValue* index =
            VMQuick::PlainLocal(VM_RunningLocalsObject(exec), VMQuick::LocalEntryAt(exec, quick, i), at + 1);
        if (index != nullptr && index->kind == VALUE_REAL &&
            (kProven || sp + 16 <= reinterpret_cast<uint8_t*>(exec->fp)) &&
            VMQuick::StoreLocalElementNumber(VM_LoadValue(sp), VMQuick::IndexOf(index), at[4], exec,
                                             VMQuick::LocalEntryAt(exec, quick, i + 2))) {
            exec->current = pc + 12;
            sp += 16;
            VM_ADVANCE(20);
            i += 3;
            VM_DISPATCH_KEPT();
        }
        next = VMQuick::PushPlain(sp, index);
        VM_STEP(8);
    }
    quick_local_add_element: {
        VM_FETCH();
        // A local's array, and the three locals' places already in their cache entries (what a loop
        // finds from its second round on): the element added in place. Every other case of the group
        // is AddElementToLocal's, and what that cannot do, the push's alone.
        RValue* const sum = VMQuick::LocalPlaceAt(exec, quick, i);
        const RValue* const index = VMQuick::LocalPlaceAt(exec, quick, i + 1);
        const RValue* const holder = VMQuick::LocalPlaceAt(exec, quick, i + 3);
        const QxObjectBase* const locals = VM_RunningLocalsObject(exec);
        if (sum != nullptr && index != nullptr && holder != nullptr && locals != nullptr &&
            locals->m_numSlots != 0 && (sum->kind | index->kind) == VALUE_REAL) {
            const RValue* element = VMQuick::ReadableElement(holder, VMQuick::IndexOf(index));
            if (element != nullptr && element->kind == VALUE_REAL) {
                RValue_SetReal(sum, VMQuick::RealOp<VMQuick::OP_ADD>(sum->val, element->val));
                VMQuick::NoteElementRead(holder->pArray);
                exec->current = pc + 32;
                VM_ADVANCE(40);
                i += 6;
                VM_DISPATCH_KEPT();
            }
        }
        if (AddElementToLocal(exec, quick, i, at)) {
            exec->current = pc + 32;
            VM_ADVANCE(40);
            i += 6;
            VM_DISPATCH_KEPT();
        }
        next = VMQuick::PushPlain(sp, VMQuick::PlainLocal(VM_RunningLocalsObject(exec),
                                                          VMQuick::LocalEntryAt(exec, quick, i), at + 1));
        VM_STEP(8);
    }
    quick_pop_local: {
        VM_FETCH();
        // First the store into the local's found place (the whole local, in the frame's own value or
        // in a Locals object with a slot array), then the general store.
        const QxObjectBase* const locals = VM_RunningLocalsObject(exec);
        const bool found = (at[1] & VMQuick::kRefWhole) == VMQuick::kRefWhole &&
                           (locals == nullptr || locals->m_numSlots != 0);
        if (VMQuick::StoreNumberInPlace(found ? VMQuick::LocalPlaceAt(exec, quick, i) : nullptr, VM_LoadValue(sp))) {
            next = sp + 16;
            VM_STEP_KEPT(8);
        }
        next = VMQuick::PopLocalNumber(sp, at + 1, VM_RunningLocalsObject(exec),
                                       VMQuick::LocalEntryAt(exec, quick, i));
        VM_STEP_KEPT(8);
    }
    quick_pop_local_element:
        VM_FETCH();
        next = VMQuick::PopLocalElementNumber<kProven>(sp, at + 1, exec, VMQuick::LocalEntryAt(exec, quick, i));
        VM_STEP_KEPT(8);
    quick_pop_global:
        VM_FETCH();
        next = VMQuick::StoreGlobalNumberInto(sp, VMQuick::GlobalSlotAt(quick, i, at + 1));
        VM_STEP_KEPT(8);
    quick_conv_int_to_var:
        VM_FETCH();
        next = VMQuick::ConvIntToVar(sp);
        VM_STEP(4);
    quick_push_own:
        VM_FETCH();
        next = VMQuick::PushOwn(word, sp, at + 1, exec);
        VM_STEP(8);
    quick_push_builtin:
        VM_FETCH();
        next = VMQuick::PushBuiltinField(word, sp, at + 1, exec);
        VM_STEP(8);
    quick_pop_builtin:
        VM_FETCH();
        next = VMQuick::PopBuiltinField<kProven>(word, sp, at + 1, exec);
        VM_STEP_KEPT(8);
    quick_builtin_update: {
        VM_FETCH();
        // The field's new number stored as the pop would store it, with nothing on the stack;
        // otherwise the push runs alone and the rest as their own steps.
        const BuiltinVariableEntry* row;
        if (CInstance* instance = VMQuick::BuiltinFieldOwner(word, at + 1, exec, &row);
            instance != nullptr && !g_ManagedObjectCheck) {
            const uint32_t* constant = at + 2;
            double b;
            int32_t constantBytes;
            if (VM_FirstType(*constant) == VM_TYPE_DOUBLE) {
                memcpy(&b, constant + 1, 8);
                constantBytes = 12;
            } else if ((*constant & VM_WORD_HAS_OPERAND) != 0) {
                b = double(int32_t(constant[1]));
                constantBytes = 8;
            } else {
                b = double(int16_t(*constant & 0xFFFF));
                constantBytes = 4;
            }
            const double a = VMQuick::BuiltinFieldValue(instance, row);
            g_VariableNotFound = false;
            IndexError.raised = false;
            Variable_BuiltIn_StoreFieldOf(instance, *row, GroupArithmetic(quick[i + 2].kind, a, b));
            exec->current = pc + 12 + constantBytes;
            VM_ADVANCE(20 + constantBytes);
            i += 4;
            VM_DISPATCH_KEPT();
        }
        goto quick_push_builtin;
    }
    quick_builtin_update_by_field: {
        VM_FETCH();
        // Both fields read as their pushes read them, the first's new number stored as the pop
        // stores it; otherwise the first push runs alone and the rest as their own steps.
        const BuiltinVariableEntry *row, *by;
        CInstance* instance = VMQuick::BuiltinFieldOwner(word, at + 1, exec, &row);
        if (instance != nullptr && !g_ManagedObjectCheck) {
            if (const CInstance* other = VMQuick::BuiltinFieldOwner(at[2], at + 3, exec, &by)) {
                const double a = VMQuick::BuiltinFieldValue(instance, row);
                const double b = VMQuick::BuiltinFieldValue(other, by);
                g_VariableNotFound = false;
                IndexError.raised = false;
                Variable_BuiltIn_StoreFieldOf(instance, *row, GroupArithmetic(quick[i + 2].kind, a, b));
                exec->current = pc + 20;
                VM_ADVANCE(28);
                i += 4;
                VM_DISPATCH_KEPT();
            }
        }
        goto quick_push_builtin;
    }
    quick_push_global_own:
        VM_FETCH();
        next = VMQuick::PushGlobalOwn(sp, VMQuick::GlobalSlotAt(quick, i, at + 1));
        VM_STEP(8);
    quick_pop_own:
        VM_FETCH();
        next = VMQuick::PopOwnNumber<kProven>(word, sp, at + 1, exec);
        VM_STEP_KEPT(8);
    quick_push_int_value:
        VM_FETCH();
        // (The step is the conv's: exec->current is its offset, as the two steps leave it.)
        exec->current = pc + 4;
        sp = VMQuick::PushIntValue(word, sp);
        VM_ADVANCE(8);
        i += 2;
        VM_DISPATCH();
    quick_local_add:
        // A number on top and a local the frame has found holding a number: the sum goes over the top
        // as add.v.v leaves it (the top's flags cleared, its kind a number's); otherwise the push runs
        // alone. (The top's kind and number are read by themselves: the step that wrote them may have
        // written them apart.)
        if (const RValue* place = VMQuick::LocalPlaceAt(exec, quick, i);
            place != nullptr && place->kind == VALUE_REAL &&
            (kProven || sp + 16 <= reinterpret_cast<uint8_t*>(exec->fp)) && VM_Load<int32_t>(sp + 12) == VALUE_REAL) {
            VM_Store<double>(sp, VMQuick::RealOp<VMQuick::OP_ADD>(VM_Load<double>(sp), place->val));
            VM_Store<int32_t>(sp + 8, 0);
            exec->current = pc + 8;
            VM_ADVANCE(12);
            i += 2;
            VM_DISPATCH_KEPT();
        }
        goto quick_push_local;
    quick_popz_value:
        next = VMQuick::DropPlain<kProven>(sp, reinterpret_cast<uint8_t*>(exec->fp));
        VM_STEP_KEPT(4);
    quick_pop_member:
        next = VMQuick::PopMemberNumber<kProven>(sp, at + 1, exec);
        VM_STEP_KEPT(8);
    quick_conv_var_to_int:
        VM_FETCH();
        next = VMQuick::ConvNumberToInt<kProven>(sp, reinterpret_cast<uint8_t*>(exec->fp));
        VM_STEP_KEPT(4);
    quick_add:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_ADD>(word, sp);
        VM_STEP_KEPT(4);
    quick_sub:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_SUB>(word, sp);
        VM_STEP_KEPT(4);
    quick_mul:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_MUL>(word, sp);
        VM_STEP_KEPT(4);
    quick_div:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_DIV>(word, sp);
        VM_STEP_KEPT(4);
    quick_rem:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_REM>(word, sp);
        VM_STEP_KEPT(4);
    quick_mod:
        VM_FETCH();
        next = VMQuick::Arith<VMQuick::OP_MOD>(word, sp);
        VM_STEP_KEPT(4);
    quick_set:
        VM_FETCH();
        next = VMQuick::Compare(word, sp, g_MathEpsilon);
        VM_STEP_KEPT(4);
    quick_set_branch:
        VM_FETCH();
        next = VMQuick::Compare(word, sp, g_MathEpsilon);
        if (next == nullptr) goto general;
        // The comparison is done; the branch after it (decoded as bf or bt, 4 bytes) follows in the
        // same step unless its own handler must report a fault.
        exec->current = pc;
        sp = next;
        pc += 4;
        ++i;
        ++at;
        RunConditionalBranch<kProven>(exec, quick, *at, quick[i - 1].kind == VM_QUICK_SET_BRANCH_TRUE, &sp, &pc, &i,
                                      &at);
        VM_DISPATCH_KEPT();
    quick_branch: {
        VM_FETCH();
        int32_t target, targetIndex;
        const uint32_t* targetAt = at;
        if (!BranchTarget(quick, i, pc, word, &target, &targetIndex, &targetAt)) goto general;
        exec->current = pc;
        pc = target;
        i = targetIndex;
        at = targetAt;
        VM_DISPATCH_KEPT();
    }
    quick_branch_conditional:
        VM_FETCH();
        if (RunConditionalBranch<kProven>(exec, quick, word, quick[i].kind == VM_QUICK_BRANCH_TRUE, &sp, &pc, &i, &at))
            VM_DISPATCH_KEPT();
        goto general;
    quick_call_script: {
        VM_FETCH();
        // The frame goes below the arguments and the callee's code takes over; the call handler's
        // check of the stack comes first (it reports the fault).
        const int32_t argc = int32_t(word & 0xFFFF);
        // Proven code pushed the values it calls with.
        if (!kProven && sp + int64_t(argc) * 16 > reinterpret_cast<uint8_t*>(exec->fp)) goto general;
        exec->current = pc;
        CCode* code;
        VMBuffer* buffer;
        if (kProven) {
            // What the id resolved to the last time, while nothing has changed since; else the script
            // table's answer, remembered for the next time.
            VMCallSite* const site = VM_CallSiteAt(quick, i);
            if (__builtin_expect(site->epoch == g_VMCallEpoch, true)) {
                code = site->code;
                buffer = site->buffer;
                // A site remembers only a buffer that was there.
                if (buffer == nullptr) __builtin_unreachable();
            } else {
                CScript* const script = Script_Get(int32_t(at[1]) - FUNCTION_ID_SCRIPT_BASE);
                code = script != nullptr ? script->m_pCode : nullptr;
                buffer = code != nullptr ? code->m_pVM : nullptr;
                if (buffer != nullptr) *site = VMCallSite{g_VMCallEpoch, buffer, code, 0};
            }
        } else {
            CScript* const script = Script_Get(int32_t(at[1]) - FUNCTION_ID_SCRIPT_BASE);
            code = script != nullptr ? script->m_pCode : nullptr;
            buffer = code != nullptr ? code->m_pVM : nullptr;
        }
        // The plain call switches the code here: a callee whose buffer noted its plain call (it was
        // prepared, starts at an instruction and is no constructor to guard; here in the proven
        // loop, it was proven) given all its arguments, room for its frame and its proven depth,
        // no trace to print and no profiler recording (both tested at once). Anything else takes
        // VM_CallScript's every step, the first call of each code included.
        if (buffer != nullptr && argc >= (kProven ? buffer->m_provenArgc : buffer->m_plainArgc) &&
            !ScriptWatchAny() && sp - exec->stackBlock >= buffer->m_entryReach) {
            // The caller's next instruction goes into the frame from here, and the callee's first
            // into the registers: exec's copies are not needed. (No mark to open.)
            bool stored = false;
            sp = VM_PushFrame<false>(code, buffer, argc, sp, exec, nullptr, pc + 8, i + 1, &stored);
            VM_ENTER(code, buffer, true, stored);
        }
        exec->pc = pc + 8;
        exec->nextIndex = i + 1;
        // (The script is looked up again here, off the plain road, rather than kept in a register
        // across it.)
        sp = VM_CallScript(Script_Get(int32_t(at[1]) - FUNCTION_ID_SCRIPT_BASE), argc, sp, exec, nullptr);
        goto handled;
    }
    quick_call_value: {
        VM_FETCH();
        // A function object running a script, in the plain case (VM_CallValue.h): the callee's code
        // takes over here as the handler would make it. The handler's check that the callee, the
        // self value and the arguments are on the stack comes first (it reports the fault).
        const int32_t argc = int32_t(word & 0xFFFF);
        uint8_t* args = sp + 32;
        VMPlainMethodCall plain;
        // (With the trace or the profiler on, the handler takes the call: both tested at once.)
        if ((!kProven && args + int64_t(argc) * 16 > reinterpret_cast<uint8_t*>(exec->fp)) ||
            ScriptWatchAny() || !VM_PlainMethodCall<kProven, true>(sp, argc, exec, &plain) ||
            args - exec->stackBlock < plain.buffer->m_entryReach)
            goto general;
        exec->current = pc;
        bool stored = false;
        sp = VM_PushPlainMethod<false>(plain, argc, args, exec, pc + 4, i + 1, &stored);
        // (The proven loop took only a callee that was proven.)
        VM_ENTER(plain.code, plain.buffer, true, stored);
    }
    quick_local_method_call: {
        VM_FETCH();
        // push.l.v p, push.l.v p, push.v stacktop.<name>, call.v argc (words at at, at + 2, at + 4
        // and at + 6), the arguments at sp: when the local holds an object whose own member is read
        // in place, and the member and the object make call.v's plain case, the callee's frame goes
        // below the arguments at once, where the unpushed callee and self value would have lain
        // under it. Otherwise the push runs alone.
        const int32_t argc = int32_t(at[6] & 0xFFFF);
        const RValue* place = VMQuick::LocalPlaceAt(exec, quick, i);
        if (place == nullptr || (place->kind & KIND_MASK) != VALUE_OBJECT || place->pObj == nullptr ||
            (!kProven && sp + int64_t(argc) * 16 > reinterpret_cast<uint8_t*>(exec->fp)))
            goto quick_push_local;
        // The member's read in place and call.v's test of its value in one (VM_MethodInSlot), its slot
        // found where the group's site remembers it while nothing has moved (VM_MemberSlotAt); the self
        // value is the object itself.
        QxObjectBase* const object = place->pObj;
        CScriptRef* const function = VM_MethodInSlot(
            VM_MemberSlotAt(object, int32_t(at[5] & VM_VARREF_ID_MASK), VM_MemberSiteAt(quick, i)));
        VMPlainMethodCall plain;
        // (With the trace or the profiler on, the call's own handler takes it: both tested at once.)
        if (function == nullptr || ScriptWatchAny() ||
            !VM_PlainMethodOf<kProven, true>(function, object, argc, exec, &plain) ||
            sp - exec->stackBlock < plain.buffer->m_entryReach)
            goto quick_push_local;
        // (What the member's read leaves besides its value.)
        g_VariableNotFound = false;
        IndexError.raised = false;
        exec->current = pc + 24;
        bool stored = false;
        sp = VM_PushPlainMethod<false>(plain, argc, sp, exec, pc + 28, i + 4, &stored);
        // (The proven loop took only a callee that was proven.)
        VM_ENTER(plain.code, plain.buffer, true, stored);
    }
    quick_return_argument: {
        VMBuffer* returned;
        VM_FETCH();
        // push.v of a plain argument, then ret.v from a called script: the argument's bytes are the
        // value returned (they hold no reference, so the release of the arguments leaves them whole).
        // Otherwise the push runs alone and the return as its own step.
        if (kProven) {
            // The check and the pop share their reads of the record: the argument's number is below
            // the count (a negative one names none), and a frame's only argument, found plain, is
            // not looked at again for a release.
            auto* const f = reinterpret_cast<uint8_t*>(exec->fp);
            const uint64_t argcOwns = VMFrameIO::Get<uint64_t>(f, offsetof(VMFrame, argc));
            const int32_t argc = int32_t(uint32_t(argcOwns));
            const int32_t n = VM_ArgumentNumberAt(quick, i);
            if (uint32_t(n) >= uint32_t(argc)) goto quick_push_argument;
            const int32_t depth = exec->depth;
            if (argc == 1) {
                // A frame's only argument returned: the value goes into its own slot, where it already
                // lies, so only its kind is looked at and nothing is copied.
                const int32_t kind = VM_Load<int32_t>(f + sizeof(VMFrame) + offsetof(RValue, kind));
                if (!VMQuick::SetAndPlainKind(kind) || depth == 0) goto quick_push_argument;
                exec->current = pc + 8;
                sp = VM_PopCheckedReturn(exec, f, argcOwns, depth, true, &pc, &i, &returned) - 16;
                VM_RETURNED_POPPED(f);
            }
            const RValue value = VM_LoadValue(f + sizeof(VMFrame) + size_t(n) * 16);
            if (!VMQuick::SetAndPlain(&value) || depth == 0) goto quick_push_argument;
            exec->current = pc + 8;
            sp = VM_PopCheckedReturn(exec, f, argcOwns, depth, false, &pc, &i, &returned) - 16;
            VM_StoreValue(sp, value);
            VM_RETURNED_POPPED(f);
        }
        const uint8_t* argument = VMQuick::PlainArgumentNumbered(exec, VM_ArgumentNumberAt(quick, i));
        if (argument == nullptr || exec->depth == 0) goto quick_push_argument;
        const RValue value = VM_LoadValue(argument);
        exec->current = pc + 8;
        sp = VM_PopFrame<kProven>(exec, &pc, &i, &returned) - 16;
        VM_StoreValue(sp, value);
        VM_RETURNED();
    }
    quick_return_local: {
        VMBuffer* returned;
        VM_FETCH();
        // push.l.v of a local holding a plain value, then ret.v from a called script: the value is
        // returned (it holds no reference, so it is copied out before the frame and its locals go).
        // Otherwise the push runs alone and the return as its own step.
        const RValue* slot = VMQuick::LocalPlaceAt(exec, quick, i);
        const int32_t depth = exec->depth;
        if (slot == nullptr || !VMQuick::SetAndPlain(slot) || depth == 0) goto quick_push_local;
        const RValue value = *slot;
        exec->current = pc + 8;
        if (kProven) {
            auto* const f = reinterpret_cast<uint8_t*>(exec->fp);
            sp = VM_PopCheckedReturn(exec, f, VMFrameIO::Get<uint64_t>(f, offsetof(VMFrame, argc)), depth,
                                     false, &pc, &i, &returned) -
                 16;
            VM_StoreValue(sp, value);
            VM_RETURNED_POPPED(f);
        }
        sp = VM_PopFrame<kProven>(exec, &pc, &i, &returned) - 16;
        VM_StoreValue(sp, value);
        VM_RETURNED();
    }
    quick_return_value: {
        VMBuffer* returned;
        VM_FETCH();
        // A return from a called script: its frame goes and the value takes the deepest argument's
        // slot. At depth 0 (the execution ends) or with nothing to return, the handler decides.
        // Proven code has its value above the floor.
        const int32_t depth = exec->depth;
        if (kProven && depth == 0) {
            // The execution's own code returns: the value stays where it is for the loop's caller, as
            // the handler would leave it, and the code ends (proven code has its value above the floor).
            // (The running frame and its buffer are there: their code is running.)
            exec->current = pc;
            exec->pc = VM_RunningBuffer(exec)->m_size;
            exec->nextIndex = int32_t(i) + 1;
            return sp;
        }
        if (depth == 0 || (!kProven && sp + 16 > reinterpret_cast<uint8_t*>(exec->fp))) goto general;
        const RValue value = VM_LoadValue(sp);
        // The pop restores the caller's pc and index: the return's own are never read.
        exec->current = pc;
        if (kProven) {
            auto* const f = reinterpret_cast<uint8_t*>(exec->fp);
            sp = VM_PopCheckedReturn(exec, f, VMFrameIO::Get<uint64_t>(f, offsetof(VMFrame, argc)), depth,
                                     false, &pc, &i, &returned) -
                 16;
            VM_StoreValue(sp, value);
            VM_RETURNED_POPPED(f);
        }
        sp = VM_PopFrame<kProven>(exec, &pc, &i, &returned) - 16;
        VM_StoreValue(sp, value);
        // A return raises nothing and moves no stack: the caller's code goes on at once.
        VM_RETURNED();
    }

    quick_none:
        VM_FETCH();
    general:
        // The general road: the handler sees the execution as the handler table's loop leaves it.
        // The word is read again (at is still the instruction's), so that no kind keeps it in a
        // register for this road.
        word = *at;
        exec->current = pc;
        exec->pc = pc + VM_InstructionLength(word);
        exec->nextIndex = i + 1;
        sp = VM_RunningBuffer(exec)->m_pHandlers[i](word, sp, at + 1, exec);
    handled:
        // A handler ran, or a call or return ran in place as its handler would.
        if (__builtin_expect(g_JSException.unwinding, false)) {
            if (g_JSException.handler != exec) {
                *leave = true;
                return sp;
            }
            sp = ApplyResume(exec);
            if (kProven) goto switched;
            continue; // the handler's pc needs its instruction index
        }
        // Calls and returns switch the code; branches move the counter; the stack may have grown.
        if (kProven && !VM_CodeProven(VM_RunningCode(exec))) goto switched;
        stackFloor = exec->stackBlock + VM_STACK_MARGIN;
        pc = exec->pc;
        i = exec->nextIndex;
        quick = VM_RunningBuffer(exec)->m_pQuick;
        VM_DISPATCH_MOVED(VM_RunningBuffer(exec)->m_pCode, VM_RunningBuffer(exec)->m_size);

    switched:
        // Code that was not proven runs on in the checking loop (exec holds where it goes on).
        *again = true;
        return sp;

#undef VM_STEP
#undef VM_STEP_KEPT
#undef VM_FETCH
#undef VM_DISPATCH
#undef VM_DISPATCH_KEPT
#undef VM_DISPATCH_MOVED
#undef VM_ADVANCE
#undef VM_ENTER
#undef VM_RETURNED
    }
    return sp;
}

// The release loop: proven code runs without the run-time stack checks until it calls or returns
// into code that was not proven, or a resume leaves the stack as the check did not see it; the
// checking loop then runs the rest (every frame reserved its room all the same, so the next entry
// here may prove again, unless a script error or a resume has been seen).
[[gnu::always_inline]] inline uint8_t* RunInstructions(VMExec* exec, uint8_t* sp, bool* leave) {
    if (exec->proofLost == 0 && VM_CodeProven(VM_RunningCode(exec))) {
        bool again = false;
        sp = RunInstructionsIn<true>(exec, sp, leave, &again);
        if (!again) return sp;
    }
    return RunInstructionsIn<false>(exec, sp, leave, nullptr);
}

// What an execution's base frame can leave behind when it ends: a try record (nothing pops that frame,
// so the record goes with the execution) and the with-blocks still open. (Both calls only for what is
// there: most executions leave neither.)
[[gnu::always_inline]] inline void ReleaseLeftBehind(VMExec* e) {
    if (e->fp != nullptr) {
        if (JSTryRecord* const record = VM_FrameGetTry(e->fp); record != nullptr) {
            JSTryRecord_FreeChain(record);
            VM_FrameSetTry(e->fp, nullptr);
        }
    }
    if (e->withArrays != nullptr) VM_FreeWithArrays(e, -1);
}

// Where an execution's arguments come from and go back to: an array of values, or (a call from
// native code that holds its arguments apart) an array of pointers to them.
template <bool kPointers> struct ExecArgs {
    void* list; // RValue* or RValue**
    RValue& operator[](int32_t i) const {
        if constexpr (kPointers)
            return *static_cast<RValue**>(list)[i];
        else
            return static_cast<RValue*>(list)[i];
    }
};

// Steps 8 and 9 of an execution, on both roads out of VM::Exec: unlink the record (the argument base
// and count are the enclosing execution's again with it), restore the array owner, give back the
// stack block, free an owned Locals.
// kPadded: the code may have been handed fewer arguments than its frame holds (ExecWith pads them);
// an entry that pads nothing leaves its frame the count handed in (only a resume rewrites it, with the
// count the frame had when its try began), so there are no padding slots to release.
template <bool kPointers, bool kPadded = true> struct ExecRetire {
    VMExec* exec;
    ExecArgs<kPointers> args;
    int32_t argc;
    int64_t savedOwner;
    RValue** savedLocalCacheTop;
    bool unwound = true; // cleared on the normal road
    // The code can write none of its arguments and leaves neither a try record nor a with-block on its
    // frame (VM_CodeKeepsArguments, noted with its entry): on the normal road the caller's values are
    // already what the frame holds, and there is nothing to clear.
    bool keepsArguments = false;

    [[gnu::always_inline]] ~ExecRetire() {
        VMExec* e = exec;
        if (unwound) {
            // An exception left the loop: the frames still on the stack are popped without running
            // code, so nothing they own is lost, and no later search reads this record.
            if (e->fp != nullptr) PopAbandonedFrames(e);
        } else if (keepsArguments) {
            // (Nothing to give back or clear.)
        } else if (!JS_ResumePending() && e->fp != nullptr) {
            // The possibly changed arguments go back to the caller (they lie above the base frame);
            // values the code stored into the padding slots are released.
            uint8_t* current = VM_ExecArgs(e);
            for (int32_t i = 0; i < argc; ++i) args[i] = VM_LoadValue(current + size_t(i) * 16);
            if constexpr (kPadded)
                for (int32_t i = argc; i < VM_ExecArgc(e); ++i) VM_ReleaseValueAt(current + size_t(i) * 16);
        }
        if (!(keepsArguments && !unwound)) ReleaseLeftBehind(e);
        if (e->enclosing != nullptr) e->enclosing->nested = nullptr;
        g_CurrentVMExec = e->enclosing;
        CurrentArrayOwner = savedOwner;
        g_VMLocalCacheTop = savedLocalCacheTop;
        // (The base record, which holds the Locals object, goes with the block. The record itself
        // goes with its entry's scope, unlinked above: nothing reads it again, so it is not cleared.)
        QxObjectBase* const locals = VM_ExecLocalsObject(e);
        const bool ownsLocals = locals != nullptr && VM_ExecLocalsBorrowed(e) == 0;
        ReleaseStackBlock(e->stackBlock, e->stackSize);
        if (ownsLocals) Code_FreeLocals(locals);
        --s_nesting;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The entry

int32_t VM::NestingDepth() {
    return s_nesting;
}

namespace {

// The first pass's loop, when it is not Instructions: it is handed the entry RunLoop was given.
using VMFirstPass = uint8_t* (*)(VMExec*, uint8_t*, bool*, const VMBuffer*);

template <uint8_t* (*Instructions)(VMExec*, uint8_t*, bool*), bool kDebug, VMFirstPass First = nullptr>
[[gnu::always_inline]] inline void RunLoop(VMExec* exec, RValue* result, const VMBuffer* entry = nullptr);

// The first pass of an execution whose code is proven (its caller saw to that) and which has lost no
// proof yet (a new one), starting at the noted entry of its buffer `entry`: RunInstructions without
// its gate.
[[gnu::always_inline]] inline uint8_t* RunProvenInstructions(VMExec* exec, uint8_t* sp, bool* leave,
                                                             const VMBuffer* entry) {
    bool again = false;
    sp = RunInstructionsIn<true>(exec, sp, leave, &again, entry);
    if (!again) return sp;
    return RunInstructionsIn<false>(exec, sp, leave, nullptr);
}

// Where an execution starts: its record and its base frame's record (which holds the code's own
// state, as a call's record holds its callee's) are written from it in place, field by field: a
// memset of either, read back at once, waits for its stores.
struct ExecStart {
    uint8_t* block;
    VMFrame* fp;
    CInstance* self;
    CInstance* other;
    RValue** localCache;
    int32_t localCount;
    int32_t localsBorrowed;
    QxObjectBase* locals;
    int32_t stackSize;
    int32_t argc; // as the base frame holds it
    VMBuffer* buffer;
    CCode* code;
    // The start's instruction index, when the entry knows it (the loop finds it otherwise).
    int32_t startIndex = 0;
};

[[gnu::always_inline]] inline void StartExec(VMExec& exec, const ExecStart& at) {
    static_assert(sizeof(VMExec) == 104, "every field of the record is set below");
    exec.nested = nullptr;
    exec.enclosing = g_CurrentVMExec;
    exec.stackBlock = at.block;
    exec.self = reinterpret_cast<QxObjectBase*>(at.self);
    exec.other = reinterpret_cast<QxObjectBase*>(at.other);
    exec.localCache = at.localCache;
    exec.localCount = at.localCount;
    exec.locals = at.locals;
    exec.fp = at.fp;
    exec.withArrays = nullptr;
    exec.stackSize = at.stackSize;
    exec.pc = at.code->m_offset;
    exec.nextIndex = at.startIndex;
    exec.depth = 0;
    exec.current = 0;
    exec.proofLost = 0;
}

static_assert(offsetof(VMFrame, savedOther) == offsetof(VMFrame, savedSelf) + 8,
              "the base frame clears savedSelf and savedOther as one 16-byte word");

[[gnu::always_inline]] inline void WriteBaseFrame(const ExecStart& at) {
    using VMFrameIO::Set;
    VMFrame* const fp = at.fp;
    Set<uint32_t>(fp, offsetof(VMFrame, marker), VM_FRAME_MARKER);
    Set<int32_t>(fp, offsetof(VMFrame, savedPc), 0);
    Set<int32_t>(fp, offsetof(VMFrame, savedIndex), 0);
    Set<int32_t>(fp, offsetof(VMFrame, previousFrame), -1);
    // (The count and the owns word as one store, as a call's push makes them; savedSelf and
    // savedOther as one 16-byte word of zeros.)
    Set<uint64_t>(fp, offsetof(VMFrame, argc), uint64_t(uint32_t(at.argc)));
    VM_FrameSetCountsWord(fp, VM_FrameCountsWord(at.localsBorrowed, at.localCount));
    Set<VMZeroPair>(fp, offsetof(VMFrame, savedSelf), kVMZeroPair);
    Set<VMBuffer*>(fp, offsetof(VMFrame, buffer), at.buffer);
    Set<CCode*>(fp, offsetof(VMFrame, code), at.code);
    Set<QxObjectBase*>(fp, offsetof(VMFrame, locals), at.locals);
    Set<JSTryRecord*>(fp, offsetof(VMFrame, tryRecord), nullptr);
}

template <bool kPointers>
void ExecWith(CCode* code, CInstance* self, CInstance* other, RValue* result, QxObjectBase* locals, int32_t argc,
              ExecArgs<kPointers> args) {
    if (code == nullptr || code->m_pVM == nullptr) return;
    if (g_bScriptTrace) g_MainConsole->Output("script = %s\n", code->m_pName != nullptr ? code->m_pName : "");
    if (s_nesting >= VM_NESTING_LIMIT) {
        QxError("VM::Exec :: Execution Error - code nested more than %d deep through builtins",
                VM_NESTING_LIMIT);
        return;
    }
    VMBuffer* buffer = code->m_pVM;
    if (buffer->m_pHandlers == nullptr && !buffer->PrepareHandlers()) {
        VM_Error(g_CurrentVMExec, "VM::Exec :: Execution Error - malformed code in %s",
                 code->m_pName != nullptr ? code->m_pName : "<unnamed code>");
        return;
    }
    // Code the load-time check never saw is checked on its first entry.
    if (__builtin_expect(!code->m_stackChecked, false)) VM_ProveUnchecked(code);
    // (A start that is no instruction is reported as the loop begins.) The notes of an entry stay
    // until the buffer forgets them (its tables released, its code's proven depth changed), so code
    // entered again finds them made.
    if (buffer->m_plainArgc == INT32_MAX || buffer->m_entryPc != code->m_offset) VM_PrepareEntry(code, buffer);
    if (argc < 0 || args.list == nullptr) argc = 0;
    const int32_t n = argc > code->m_argCount ? argc : code->m_argCount;
    // The first frame reserves what the code's proven depth needs, as every call does.
    const int64_t needed = StackNeeded(n) + VM_CodeStackRoom(code);

    // A block from the pool, or a block of its own for a very long argument list or a deep code.
    int32_t stackSize = VM_STACK_START;
    uint8_t* block;
    if (needed <= VM_STACK_START) {
        block = static_cast<uint8_t*>(TakeStackBlock(false));
    } else {
        const int64_t size = (needed + VM_STACK_STEP - 1) / VM_STACK_STEP * VM_STACK_STEP;
        if (size > VM_STACK_LIMIT) {
            QxError("VM::Exec :: Execution Error - %d arguments do not fit the VM stack", n);
            return;
        }
        stackSize = int32_t(size);
        block = static_cast<uint8_t*>(QX_MALLOC(uint64_t(size)));
    }
    if (block == nullptr) return;

    uint8_t* top = block + stackSize;
    uint8_t* argBase = top - 16 - size_t(n) * 16;
    for (int32_t i = 0; i < argc; ++i) VM_StoreValue(argBase + size_t(i) * 16, args[i]);
    RValue undefinedValue;
    RValue_SetUndefined(&undefinedValue);
    for (int32_t i = argc; i < n; ++i) VM_StoreValue(argBase + size_t(i) * 16, undefinedValue);

    // Without a Locals object handed in, the code's locals live in its local values while they fit.
    RValue** const localCache = g_VMLocalCacheTop;
    const int32_t values =
        locals == nullptr && (code->m_codeFlags & CODE_FLAG_NO_LOCALS) == 0 && code->m_localsCount > 0
            ? VM_ClaimLocalValues(localCache, buffer->m_localSlotCount)
            : 0;
    const int32_t localCount = values > 0 ? values : VM_ClaimLocalCache(localCache, buffer->m_localSlotCount);
    QxObjectBase* frameLocals;
    int32_t localsBorrowed;
    if (locals != nullptr) {
        frameLocals = locals;
        localsBorrowed = 1;
    } else if (values > 0) {
        // The Locals object waits until something asks for it (VM.h).
        frameLocals = nullptr;
        localsBorrowed = VM_LOCALS_PENDING;
    } else {
        frameLocals = code->m_localsCount > 0 ? Code_CreateLocals(code->m_localsCount) : nullptr;
        localsBorrowed = 0;
    }
    const ExecStart at{.block = block,
                       .fp = reinterpret_cast<VMFrame*>(argBase - sizeof(VMFrame)),
                       .self = self,
                       .other = other,
                       .localCache = localCache,
                       .localCount = localCount,
                       .localsBorrowed = localsBorrowed,
                       .locals = frameLocals,
                       .stackSize = stackSize,
                       .argc = n,
                       .buffer = buffer,
                       .code = code};
    VMExec exec;
    StartExec(exec, at);
    ExecRetire<kPointers> retire{&exec, args, argc, CurrentArrayOwner, localCache};
    ++s_nesting;
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
    WriteBaseFrame(at);

    if (exec.enclosing != nullptr) exec.enclosing->nested = &exec;
    g_CurrentVMExec = &exec;

    if (Debugger_IsConnected()) {
        VM::RunDebug(&exec, result, false);
    } else {
        RunLoop<RunInstructions, false>(&exec, result);
    }
    retire.unwound = false;
}

// ExecWith's road for a call from native code with its arguments apart (ExecByPointers) into code
// whose entry the plain method call has noted (VM_PrepareEntry: proven, enterable, keeping no Locals
// object and asking for no "Arguments" object), given at least its argument count, and whose locals
// the note says how to claim: every choice ExecWith makes at each entry (preparing, proving, noting,
// padding, the stack it needs, where its locals live) was made when the entry was noted, so only the
// records are written here. False, with nothing changed, for any other call (ExecWith then runs it).
// The records it writes are the ones ExecWith writes for such a call, and the loop and the way out
// (ExecRetire) are ExecWith's own, so the code sees, returns, raises and leaves behind the same.
[[gnu::always_inline]] inline bool ExecNoted(CCode* code, CInstance* self, CInstance* other, RValue* result,
                                             QxObjectBase* locals, int32_t argc, RValue** args) {
    VMBuffer* const buffer = code->m_pVM;
    // (A count below the code's is padded and a negative one clamped, and one past what the starting
    // block holds takes a block of its own: ExecWith's. The note was made once the code was proven and
    // prepared, as the in-place call relies on; the code's own proof is read as well, since the first
    // pass below skips the release loop's gate, and code that lost it is checked again by ExecWith.)
    if (buffer == nullptr || argc < buffer->m_provenMethodArgc || argc > buffer->m_provenNativeArgcMax ||
        buffer->m_entryPc != code->m_offset || locals != nullptr || argc < 0 ||
        (args == nullptr && argc > 0) || !VM_CodeProven(code))
        return false;
    if (g_bScriptTrace || s_nesting >= VM_NESTING_LIMIT || Debugger_IsConnected()) return false;
    RValue** const localCache = g_VMLocalCacheTop;
    const int64_t bare = buffer->m_bareCounts;
    // (Code that names no local is the common case: its counts are read first.)
    if (bare < 0 &&
        (buffer->m_claimCounts == 0 || reinterpret_cast<uintptr_t>(localCache) > buffer->m_claimLimit))
        return false;
    auto* const block = static_cast<uint8_t*>(TakeStackBlock(false));
    if (block == nullptr) return false;

    uint8_t* const argBase = block + VM_STACK_START - 16 - size_t(argc) * 16;
    for (int32_t i = 0; i < argc; ++i) VM_StoreValue(argBase + size_t(i) * 16, *args[i]);
    // Code that names no local claims nothing and owns no object (ExecWith's counts for it: none
    // borrowed, no entries); code with locals keeps them in its local values, its object pending.
    int32_t localCount = 0;
    int32_t localsBorrowed = 0;
    if (bare < 0) {
        localCount = int32_t(buffer->m_claimCounts >> 32);
        VM_PointAtLocalValues(localCache, localCount);
        localsBorrowed = VM_LOCALS_PENDING;
    }
    const ExecStart at{.block = block,
                       .fp = reinterpret_cast<VMFrame*>(argBase - sizeof(VMFrame)),
                       .self = self,
                       .other = other,
                       .localCache = localCache,
                       .localCount = localCount,
                       .localsBorrowed = localsBorrowed,
                       .locals = nullptr,
                       .stackSize = VM_STACK_START,
                       .argc = argc,
                       .buffer = buffer,
                       .code = code,
                       .startIndex = buffer->m_entryIndex};
    VMExec exec;
    StartExec(exec, at);
    ExecRetire<true, false> retire{&exec, ExecArgs<true>{args}, argc, CurrentArrayOwner, localCache};
    retire.keepsArguments = buffer->m_entryKeepsArguments;
    ++s_nesting;
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
    WriteBaseFrame(at);
    if (exec.enclosing != nullptr) exec.enclosing->nested = &exec;
    g_CurrentVMExec = &exec;
    // (Proven, as tested above, and a new execution has lost no proof.)
    RunLoop<RunInstructions, false, RunProvenInstructions>(&exec, result, buffer);
    retire.unwound = false;
    return true;
}

} // namespace

void VM::Exec(CCode* code, CInstance* self, CInstance* other, RValue* result, QxObjectBase* locals,
              int32_t argc, RValue* args) {
    ExecWith<false>(code, self, other, result, locals, argc, ExecArgs<false>{args});
}

void VM::ExecByPointers(CCode* code, CInstance* self, CInstance* other, RValue* result, QxObjectBase* locals,
                        int32_t argc, RValue** args) {
    if (code != nullptr && ExecNoted(code, self, other, result, locals, argc, args)) return;
    ExecWith<true>(code, self, other, result, locals, argc, ExecArgs<true>{args});
}

int32_t VM::ExecMethodByPointers(CCode* code, CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                 RValue** args) {
    // (What Method_Call has tested, so that the entry's own tests of it fall away.)
    if (code == nullptr || code->m_pVM == nullptr || argc < 0) __builtin_unreachable();
    if (!ExecNoted(code, self, other, result, nullptr, argc, args))
        ExecWith<true>(code, self, other, result, nullptr, argc, ExecArgs<true>{args});
    return JS_ResumePending() ? METHOD_UNWINDING : METHOD_DONE;
}

// ---------------------------------------------------------------------------------------------
// The dispatch loops

namespace {

// The inner loop of the debug dispatch: each instruction runs through the handler of the word now in
// the code rather than the pre-decoded table, so a break word the debugger wrote in is seen. Stops
// when the code ends, or when a resume for another execution has unwound every called frame of this
// one (then *leave is set).
uint8_t* RunInstructionsDebug(VMExec* exec, uint8_t* sp, bool* leave) {
    while (exec->pc < VM_ExecCodeSize(exec)) {
        if (sp - exec->stackBlock < VM_STACK_MARGIN) {
            uint8_t* moved = VM_EnsureStack(sp, exec, 0);
            if (moved == nullptr) return sp;
            sp = moved;
        }
        const int32_t pc = exec->pc;
        const uint32_t* at = VM_ExecBuffer(exec)->m_pCode + (pc >> 2);
        const uint32_t word = *at;
        exec->current = pc;
        exec->pc = pc + 4;
        if ((word & VM_WORD_HAS_OPERAND) != 0) exec->pc += VM_DecodeOperandSize[VM_FirstType(word)];
        const int32_t index = VM_ExecBuffer(exec)->m_pOffsetMap[pc >> 2];
        exec->nextIndex = index + 1;
        if (g_DebuggerState.stepMode >= 0 && VM_DebugStepStopsAt(exec, pc)) {
            // The step is done; the debugger may ask for the next one while stopped here.
            VM_DebugClearStep();
            g_DebuggerState.stoppedExec = exec;
            g_DebuggerState.stoppedAt = pc;
            if (g_DebuggerCalls.breakLoop != nullptr) g_DebuggerCalls.breakLoop();
        }
        // The break loop may have set or removed a breakpoint here: run what the code holds now.
        const uint32_t now = *at;
        if (now != word) exec->pc = pc + VM_InstructionLength(now);
        sp = VM_HandlerTable[VM_HandlerIndex(now)](now, sp, at + 1, exec);
        g_DebuggerState.stoppedExec = nullptr;
        if (g_JSException.unwinding) {
            if (g_JSException.handler == exec) {
                sp = ApplyResume(exec);
                continue;
            }
            if (exec->depth == 0) {
                *leave = true;
                return sp;
            }
            // A resume for another execution: unwind this one frame by frame.
            sp = ReturnZeroFromFrame(exec);
        }
    }
    return sp;
}

// The outer loop both dispatch loops share, around their inner loop: a called script that runs off
// its end returns 0 and its caller goes on; a script error that a try record of this or an enclosing
// execution takes resumes there (or leaves, when the record is an enclosing execution's); any other
// error travels on to the enclosing loop or a top-level guard. The value left on the stack goes to
// result (may be null) unless the loop left for another execution.
// First, when given, runs the first pass from entry (the error roads' passes and the later ones are
// Instructions').
template <uint8_t* (*Instructions)(VMExec*, uint8_t*, bool*), bool kDebug, VMFirstPass First>
[[gnu::always_inline]] inline void RunLoop(VMExec* exec, RValue* result, const VMBuffer* entry) {
    g_CurrentVMExec = exec;
    uint8_t* sp = reinterpret_cast<uint8_t*>(exec->fp);
    bool leave = false;
    bool first = First != nullptr;
    for (;;) {
        try {
            if (first) {
                first = false;
                if constexpr (First != nullptr) sp = First(exec, sp, &leave, entry);
            } else {
                sp = Instructions(exec, sp, &leave);
            }
        } catch (QxMVLException& e) {
            // The handler that raised it may have left the stack half changed.
            exec->proofLost = 1;
            if (!FindsHandler()) {
                // The debugger looks at the execution the error left.
                if constexpr (kDebug) g_CurrentVMExec = Debugger_IsConnected() ? exec : nullptr;
                throw;
            }
            const CaughtError caught = ThrowCaughtError(e, exec);
            if (caught == CaughtError::Retry) continue;
            if (caught == CaughtError::Leave) {
                leave = true;
                break;
            }
            sp = ApplyResume(exec);
            continue;
        }
        if (leave) break;
        if (exec->depth > 0) {
            // A called script ran off its end: it returns the number 0.
            sp = ReturnZeroFromFrame(exec);
            continue;
        }
        EndAtDepthZero(exec);
        break;
    }
    if (result != nullptr && !leave && sp < reinterpret_cast<uint8_t*>(exec->fp)) {
        memcpy(static_cast<void*>(result), sp, 16);
    }
}

} // namespace

void VM::Run(VMExec* exec, RValue* result) {
    RunLoop<RunInstructions, false>(exec, result);
}

void VM::RunDebug(VMExec* exec, RValue* result, bool flag) {
    RunLoop<RunInstructionsDebug, true>(exec, result);
    if (flag && VM_ExecLocalsBorrowed(exec) > 0 && VM_ExecLocalsObject(exec) != nullptr) {
        Code_FreeLocals(VM_ExecLocalsObject(exec));
        VM_ExecSetLocalsObject(exec, nullptr);
    }
}
