// Pushing and popping a script's frame: the work of every bytecode-to-bytecode call and return.
//
// VM_CallScript and VM::PopFrame (VM_Call.cpp) are built from these, and the dispatch loop runs them
// in place for the plain call and return, so the three roads cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

// The local values of frames whose Locals object is pending (VM.h), one behind each cache entry:
// entry k's value is value k plus a skew below VM_LOCAL_VALUES_SKEW, chosen at start-up with where the
// first frames' entries begin (VM.cpp says why).
constexpr int32_t VM_LOCAL_VALUES_SKEW = 4096 / sizeof(RValue);
extern RValue g_VMLocalValues[VM_LOCAL_CACHE_SIZE + VM_LOCAL_VALUES_SKEW];
// The address of entry 0's value less twice that of g_VMLocalCache (modulo 2^64).
extern const uintptr_t g_VMLocalValuesDelta;

// The local value behind a cache entry.
inline RValue* VM_LocalValueOf(RValue** entry) {
    // Values are twice the size of entries: twice the entry's address plus a constant, with no index
    // worked out and scaled again.
    return reinterpret_cast<RValue*>(2 * reinterpret_cast<uintptr_t>(entry) + g_VMLocalValuesDelta);
}

// Points count (at least 1) entries at `at` at their local values, each unset, for a new frame
// that keeps its locals there; the entries fit the cache.
[[gnu::always_inline]] inline void VM_PointAtLocalValues(RValue** at, int32_t count) {
    RValue* values = VM_LocalValueOf(at);
    // (One local is the common case: no loop.)
    values[0].kind = VALUE_UNSET;
    at[0] = values;
    for (int32_t k = 1; k < count; ++k) {
        values[k].kind = VALUE_UNSET;
        at[k] = &values[k];
    }
    g_VMLocalCacheTop = at + count;
}
// Claims count entries at `at` for a new frame that keeps its locals in its local values, each entry
// pointing at its value and every value unset; returns count, or 0 (no entries) when they do not fit.
inline int32_t VM_ClaimLocalValues(RValue** at, int32_t count) {
    if (count <= 0 || count > (g_VMLocalCache + VM_LOCAL_CACHE_SIZE) - at) return 0;
    VM_PointAtLocalValues(at, count);
    return count;
}

// Releases a popped frame's argc arguments at args (out of line: the return's common case has none
// to release).
[[gnu::noinline]] void VM_ReleaseArguments(uint8_t* args, int32_t argc);
// Frees what the running frame at `frame` owns as its return pops it (VMFrame::owns): the with-block
// arrays it left open, its Locals object, its try records.
[[gnu::noinline, gnu::cold]] void VM_FreeFrameOwned(VMExec* exec, uint8_t* frame);
// The in-place return's work for a running frame at `frame` whose owns word (nonzero) is owns: what
// it owns freed, the caller's self and other back when it kept them, and the caller's self the
// array owner again. (Out of line, so that the common return keeps no register for the word.)
[[gnu::noinline, gnu::cold]] void VM_ReturnOwned(VMExec* exec, uint8_t* frame, uint32_t owns);

// The bytes a frame of code reserves below its record when it is entered: the greatest depth the
// load-time stack check proved for it (every road into code reserves it, so that a frame of proven
// code never has to check its stack's room again), nothing for code that was not checked.
inline int32_t VM_CodeStackRoom(const CCode* code) {
    return code->m_maxStackDepth > 0 ? code->m_maxStackDepth : 0;
}
// Whether the load-time check proved the code's stack use (its handlers may then skip the run-time
// checks of room and of what lies above the frame's floor).
inline bool VM_CodeProven(const CCode* code) {
    return code != nullptr && code->m_maxStackDepth >= 0;
}

// The entry index of pc in an offset map of a code of codeSize bytes: 0 outside the code.
inline int32_t VM_IndexAt(const int32_t* offsetMap, int32_t pc, int32_t codeSize) {
    return uint32_t(pc) < uint32_t(codeSize) ? offsetMap[pc >> 2] : 0;
}

// Notes in the code's prepared buffer how the in-place call enters it (VMBuffer::m_plainArgc). Code
// whose start is not an instruction inside it is never entered in place. Returns false when the
// start can be run from by no road: before the code, or inside an instruction (a start at or past
// the code's end runs nothing).
inline bool VM_PrepareEntry(const CCode* code, VMBuffer* buffer) {
    const int32_t start = code->m_offset;
    const bool inside = uint32_t(start) < uint32_t(buffer->m_size);
    const int32_t index = inside ? buffer->m_pOffsetMap[start >> 2] : 0;
    const bool enterable = (code->m_codeFlags & CODE_FLAG_CONSTRUCTOR) == 0 && inside && index >= 0;
    buffer->m_entryIndex = enterable ? index : 0;
    buffer->m_entryPc = start;
    buffer->m_pEntryWords = buffer->m_pCode + (enterable ? start >> 2 : 0);
    buffer->m_entryRoom = int64_t(sizeof(VMFrame)) + VM_CodeStackRoom(code);
    buffer->m_entryReach = buffer->m_entryRoom + VM_STACK_MARGIN;
    buffer->m_plainArgc = enterable ? code->m_argCount : INT32_MAX;
    buffer->m_provenArgc = enterable && VM_CodeProven(code) ? code->m_argCount : INT32_MAX;
    buffer->m_methodArgc = enterable && (code->m_codeFlags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) == 0
                               ? code->m_argCount
                               : INT32_MAX;
    buffer->m_provenMethodArgc = VM_CodeProven(code) ? buffer->m_methodArgc : INT32_MAX;
    // (The first frame's arguments, the slot above them, its record, room and margin, within the block.)
    const int64_t argumentRoom = int64_t(VM_STACK_START) - 16 - buffer->m_entryReach;
    buffer->m_provenNativeArgcMax =
        buffer->m_provenMethodArgc != INT32_MAX && argumentRoom >= 0 ? int32_t(argumentRoom / 16) : -1;
    // (Every word of the buffer is looked at once, when that entry is noted: only the entry reads it.)
    buffer->m_entryKeepsArguments =
        buffer->m_provenNativeArgcMax >= 0 && VM_CodeKeepsArguments(buffer->m_pCode, buffer->m_size);
    // (As the frame push's own test would decide it, when the entries fit the cache.)
    const bool claims = (code->m_codeFlags & CODE_FLAG_NO_LOCALS) == 0 && code->m_localsCount > 0 &&
                        buffer->m_localSlotCount > 0 && buffer->m_localSlotCount <= VM_LOCAL_CACHE_SIZE;
    buffer->m_claimCounts = claims ? VM_FrameCountsWord(VM_LOCALS_PENDING, buffer->m_localSlotCount) : 0;
    buffer->m_claimLimit =
        claims
            ? reinterpret_cast<uintptr_t>(g_VMLocalCache + (VM_LOCAL_CACHE_SIZE - buffer->m_localSlotCount))
            : 0;
    // A first instruction that stores an argument into a local: the argument is one that every
    // in-place call passes (they give at least the code's argument count) and the local one of the
    // claimed values (its slot below the count), so the push can make the store by itself.
    // (The pair is two instructions of the code: the second's entry is read only after the kind.)
    const VMQuickEntry* const quick = buffer->m_pQuick;
    const bool pair = claims && enterable && quick[index].kind == VM_QUICK_ARGUMENT_TO_LOCAL;
    const int32_t argument = pair ? VM_ArgumentNumberAt(quick, index) : -1;
    const int32_t slot = pair ? VM_LocalSlotAt(quick, index + 1) : -1;
    const bool stores =
        argument >= 0 && argument < code->m_argCount && slot >= 0 && slot < buffer->m_localSlotCount;
    buffer->m_entryStoreFrom = stores ? int32_t(sizeof(VMFrame)) + argument * 16 : 0;
    buffer->m_entryStoreSlot = stores ? slot : 0;
    // (As the frame push's own test would decide it: no entries, no object, borrowed for code that
    // keeps no locals.)
    buffer->m_bareCounts =
        (buffer->m_localSlotCount | code->m_localsCount) == 0
            ? int64_t(VM_FrameCountsWord((code->m_codeFlags & CODE_FLAG_NO_LOCALS) != 0 ? 1 : 0, 0))
            : -1;
    return start >= 0 && index >= 0;
}

// Sixteen bytes of zeros, stored as one.
struct VMZeroPair {
    uint64_t low = 0;
    uint64_t high = 0;
};
inline constexpr VMZeroPair kVMZeroPair{};
static_assert(offsetof(VMFrame, tryRecord) == offsetof(VMFrame, locals) + 8 &&
                  offsetof(VMExec, locals) == offsetof(VMExec, localCount) + 8,
              "a bare frame's push clears both Locals pairs as two 16-byte words");

// Writes the frame below the argc arguments at sp (already padded to the code's argument count and
// with room below them) and switches exec to code, whose buffer is prepared, all but where it starts:
// exec->pc and exec->nextIndex are left to the caller (the dispatch loop keeps them in its registers,
// VM_EnterCode writes them). locals: a Locals object the callee borrows, or null (the callee's own is
// made when asked for, VM.h). Returns the callee's frame record, which is its empty stack pointer.
// returnPc and returnIndex: where the caller goes on (its next instruction and that instruction's
// index).
// VM_PushFrameOn<true> is the same for a callee that runs on a self and other of its own (a method):
// they replace the caller's once its state is saved (VM_PushFrame keeps the caller's).
// kProfiled: the profiler may record (else the caller found it off, ScriptWatchAny, and the call
// opens no mark).
// stored: null, or (the dispatch loop's in-place calls) where the push notes that it made the store of
// the callee's first instruction pair (VMBuffer::m_entryStoreFrom) itself, so that the callee starts
// after it; left unwritten when it did not.
template <bool kOwnSelf, bool kProfiled = true>
[[gnu::always_inline]] inline uint8_t*
VM_PushFrameOn(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp, VMExec* exec, QxObjectBase* locals,
               int32_t returnPc, int32_t returnIndex, QxObjectBase* self, QxObjectBase* other,
               bool* stored = nullptr) {
    using VMFrameIO::Set;
    // The callee's state goes into its record, where it is read in place while it runs; of the
    // caller's, only self and other are kept here, and only by a callee that runs on its own (the
    // rest stays in the caller's own record; a plain callee runs on the caller's, and whatever
    // changes them while it runs keeps the caller's first, VM_KeepCallerSelf).
    // Distances are kept from the frame itself (all of them lie in the one block, which moves as a
    // whole), so no address of the block is read.
    uint8_t* f = sp - sizeof(VMFrame);
    Set(f, offsetof(VMFrame, marker), VM_FRAME_MARKER);
    Set(f, offsetof(VMFrame, savedPc), returnPc);
    Set(f, offsetof(VMFrame, savedIndex), returnIndex);
    // (A running execution always has a frame: VM::Exec writes its base record before it runs.)
    VMFrame* const caller = exec->fp;
    Set(f, offsetof(VMFrame, previousFrame), int32_t(reinterpret_cast<uint8_t*>(caller) - f));
    // (The callee's count and its owns word as one store: cleared, or noting the caller's self and
    // other kept.)
    if (kOwnSelf) {
        Set(f, offsetof(VMFrame, argc), uint64_t(uint32_t(argc)) | uint64_t(VM_FRAME_KEEPS_CALLER) << 32);
        Set(f, offsetof(VMFrame, savedSelf), exec->self);
        Set(f, offsetof(VMFrame, savedOther), exec->other);
    } else {
        Set(f, offsetof(VMFrame, argc), uint64_t(uint32_t(argc)));
    }
    Set(f, offsetof(VMFrame, buffer), buffer);
    Set(f, offsetof(VMFrame, code), code);
    auto* fp = reinterpret_cast<VMFrame*>(f);
    if (kOwnSelf) {
        exec->self = self;
        exec->other = other;
    }
    exec->fp = fp;
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
    ++exec->depth;
    // The callee's cache entries begin where the caller's end (none for a callee without local
    // slots: none of its instructions names one). (Moved on where they lie: the bare road below
    // has no other use for them.)
    exec->localCache += exec->localCount;
    if (const int64_t bare = buffer->m_bareCounts; __builtin_expect(locals == nullptr && bare >= 0, true)) {
        // Code that names no local and keeps none, as its entry noted it: its counts are ready and
        // nothing is claimed or made. Its cache count, the high half, is 0 (VM_PrepareEntry), so the
        // word is stored as it was loaded; the frame's Locals object and try record, and the
        // execution's cache count and Locals object, all null or 0 and side by side, go as two
        // 16-byte words of zeros.
        Set(f, offsetof(VMFrame, localsBorrowed), uint64_t(bare));
        Set(f, offsetof(VMFrame, locals), VMZeroPair{});
        memcpy(reinterpret_cast<uint8_t*>(exec) + offsetof(VMExec, localCount), &kVMZeroPair,
               sizeof kVMZeroPair);
        if (kProfiled && __builtin_expect(g_ProfilerEnabled, false))
            Profiler_Begin(PROFILER_SCRIPT, code->m_index);
        return f;
    }
    // (Every road below leaves the try record null. Written first, through the frame's bytes, which
    // may lie anywhere as far as the compiler knows, it has the cache position read again below
    // rather than kept in a register through the bare road above, which has no use for it.)
    Set(f, offsetof(VMFrame, tryRecord), static_cast<JSTryRecord*>(nullptr));
    RValue** const localCache = exec->localCache;
    if (locals == nullptr && reinterpret_cast<uintptr_t>(localCache) <= buffer->m_claimLimit) {
        // The common frame with locals, as its entry noted it (its entries fit the cache from here):
        // its values claimed and its counts stored as the roads below would leave them, with fewer
        // tests. Its Locals object is pending, so none is kept.
        const uint64_t pending = buffer->m_claimCounts;
        VM_PointAtLocalValues(localCache, int32_t(pending >> 32));
        // The callee's first two instructions store a number argument into a local as it is (the
        // value the local's entry points at, one of its own, VM.h): made here, where the value's
        // place is known without its entry, rather than by the callee's first step.
        if (stored != nullptr) {
            if (const int32_t from = buffer->m_entryStoreFrom; from != 0) {
                const RValue argument = VM_LoadValue(f + from);
                if (argument.kind == VALUE_REAL) {
                    VM_LocalValueOf(localCache)[buffer->m_entryStoreSlot] = argument;
                    *stored = true;
                }
            }
        }
        Set(f, offsetof(VMFrame, localsBorrowed), pending);
        Set(f, offsetof(VMFrame, locals), static_cast<QxObjectBase*>(nullptr));
        exec->localCount = int32_t(pending >> 32);
        exec->locals = nullptr;
        if (kProfiled && __builtin_expect(g_ProfilerEnabled, false))
            Profiler_Begin(PROFILER_SCRIPT, code->m_index);
        return f;
    }
    const int32_t localSlotCount = buffer->m_localSlotCount;
    const int32_t localsCount = code->m_localsCount;
    // The callee's two counts, written as one word at the end (VM_FrameSetCountsWord).
    uint64_t counts;
    QxObjectBase* frameLocals;
    if (locals == nullptr && (localSlotCount | localsCount) == 0) {
        // Code that names no local and keeps none claims and makes nothing (as the roads below
        // would leave it), its entry not noted.
        counts = VM_FrameCountsWord((code->m_codeFlags & CODE_FLAG_NO_LOCALS) != 0 ? 1 : 0, 0);
        frameLocals = nullptr;
    } else if (locals == nullptr && (code->m_codeFlags & CODE_FLAG_NO_LOCALS) == 0) {
        // A frame of code with locals and no Locals object handed to it keeps them in its local
        // values when its entries fit the cache, and makes its object only when asked for (VM.h).
        const int32_t values = localsCount > 0 ? VM_ClaimLocalValues(localCache, localSlotCount) : 0;
        if (values > 0) {
            counts = VM_FrameCountsWord(VM_LOCALS_PENDING, values);
            frameLocals = nullptr;
        } else {
            counts = VM_FrameCountsWord(0, VM_ClaimLocalCache(localCache, localSlotCount));
            frameLocals = localsCount > 0 ? Code_CreateLocals(localsCount) : nullptr;
            if (frameLocals != nullptr) VM_FrameNoteOwns(fp);
        }
    } else {
        // A Locals object handed in is borrowed; code that keeps no locals has none.
        counts = VM_FrameCountsWord(1, VM_ClaimLocalCache(localCache, localSlotCount));
        frameLocals = (code->m_codeFlags & CODE_FLAG_NO_LOCALS) != 0 ? nullptr : locals;
    }
    VM_FrameSetCountsWord(fp, counts);
    exec->localCount = int32_t(counts >> 32);
    VM_FrameSetLocalsObject(fp, frameLocals);
    exec->locals = frameLocals;
    if (kProfiled && __builtin_expect(g_ProfilerEnabled, false))
        Profiler_Begin(PROFILER_SCRIPT, code->m_index);
    return f;
}
template <bool kProfiled = true>
[[gnu::always_inline]] inline uint8_t* VM_PushFrame(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp,
                                                    VMExec* exec, QxObjectBase* locals, int32_t returnPc,
                                                    int32_t returnIndex, bool* stored = nullptr) {
    return VM_PushFrameOn<false, kProfiled>(code, buffer, argc, sp, exec, locals, returnPc, returnIndex,
                                            exec->self, nullptr, stored);
}
// VM_PushFrame, then exec starts at the code's first instruction.
[[gnu::always_inline]] inline uint8_t* VM_EnterCodeReturningTo(CCode* code, VMBuffer* buffer, int32_t argc,
                                                               uint8_t* sp, VMExec* exec, QxObjectBase* locals,
                                                               int32_t returnPc, int32_t returnIndex) {
    uint8_t* calleeSp = VM_PushFrame(code, buffer, argc, sp, exec, locals, returnPc, returnIndex);
    const int32_t start = code->m_offset;
    exec->pc = start;
    exec->nextIndex = VM_IndexAt(buffer->m_pOffsetMap, start, buffer->m_size);
    return calleeSp;
}
[[gnu::always_inline]] inline uint8_t* VM_EnterCode(CCode* code, VMBuffer* buffer, int32_t argc, uint8_t* sp,
                                                    VMExec* exec, QxObjectBase* locals) {
    return VM_EnterCodeReturningTo(code, buffer, argc, sp, exec, locals, exec->pc, exec->nextIndex);
}

// VM::PopFrame: frees what the running frame owned (its Locals object, if one was made; its try
// records, its arguments), makes the caller's record the running one again (its state is there as
// the caller left it; self and other come back from the popped record when it kept them, else they
// are the caller's already) and returns the stack pointer
// just above the arguments. Where the caller goes on (its pc and that instruction's index) is given
// back in *pc and *index, not written to exec: the dispatch loop takes them into its registers,
// VM_LeaveFrame writes them. The caller's buffer goes to *callerBuffer when asked for (null without a
// caller).
// kTrusted: the return runs in the release loop's proven copy, so no frame record of this execution
// can have been written over (proven code stays above its floor, checked code is stopped there, and
// the copy runs only while no error or resume has left the stack as no check saw it, proofLost):
// the caller's cache count is taken as the call wrote it, without checking it against the cache (a
// frame the loop pops in place is never the base frame, which names no code to go back to). The
// record's marker is checked on every road: a builtin the code called may have written anywhere.
template <bool kTrusted = false>
[[gnu::always_inline]] inline uint8_t* VM_PopFrame(VMExec* exec, int32_t* pc, intptr_t* index,
                                                   VMBuffer** callerBuffer = nullptr) {
    using VMFrameIO::Get;
    if (__builtin_expect(g_ProfilerEnabled, false)) Profiler_End();
    auto* f = reinterpret_cast<uint8_t*>(exec->fp);
    VM_CheckFrame(exec->fp);
    --exec->depth;

    // The arguments lie right above the frame record.
    uint8_t* const calleeArgs = f + sizeof(VMFrame);
    const int32_t calleeArgc = Get<int32_t>(f, offsetof(VMFrame, argc));
    // What the callee owned goes before its record is left; the caller's self and other come back
    // when the callee kept them (else they are still the execution's).
    QxObjectBase* self = exec->self;
    if (const uint32_t owns = VM_FrameOwns(exec->fp); __builtin_expect(owns != 0, false)) {
        if ((owns & VM_FRAME_OWNS) != 0) VM_FreeFrameOwned(exec, f);
        if ((owns & VM_FRAME_KEEPS_CALLER) != 0) {
            self = Get<QxObjectBase*>(f, offsetof(VMFrame, savedSelf));
            exec->self = self;
            exec->other = Get<QxObjectBase*>(f, offsetof(VMFrame, savedOther));
        }
    }
    *pc = Get<int32_t>(f, offsetof(VMFrame, savedPc));
    const int32_t previous = Get<int32_t>(f, offsetof(VMFrame, previousFrame));
    // (A call in a running execution always has a frame below it: only the base record says -1.)
    VMFrame* const caller = !kTrusted && previous < 0 ? nullptr : reinterpret_cast<VMFrame*>(f + previous);
    exec->fp = caller;
    // The caller's state is in its own record again: its cache entries end where the callee's began
    // (a record that no call wrote gives none).
    VMBuffer* const buffer = kTrusted || caller != nullptr ? VM_FrameBuffer(caller) : nullptr;
    exec->locals = kTrusted || caller != nullptr ? VM_FrameLocalsObject(caller) : nullptr;
    if (kTrusted || caller != nullptr) {
        const int32_t localCount = VM_FrameLocalCount(caller);
        if (kTrusted ||
            __builtin_expect(uint32_t(localCount) <= uint32_t(exec->localCache - g_VMLocalCache), true)) {
            exec->localCache -= localCount;
            exec->localCount = localCount;
        } else {
            VM_FrameSetLocalCount(caller, 0);
            exec->localCount = 0;
        }
    }

    if (kTrusted || buffer != nullptr) {
        // (The caller was running, so its tables are there.)
        if (!kTrusted && __builtin_expect(buffer->m_pHandlers == nullptr, false)) buffer->PrepareHandlers();
        // The call wrote the index of its pc beside it.
        *index = Get<int32_t>(f, offsetof(VMFrame, savedIndex));
    } else {
        if (caller != nullptr) VM_FrameSetLocalCount(caller, 0);
        exec->localCount = 0;
        *index = exec->nextIndex;
    }

    // The arguments' slots lie below the caller's stack pointer from here on, so numbers are simply
    // left there; only a frame with a string, array or pointer argument walks them.
    if (__builtin_expect(VM_AnyReleased(calleeArgs, calleeArgc), false))
        VM_ReleaseArguments(calleeArgs, calleeArgc);
    CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
    if (callerBuffer != nullptr) *callerBuffer = buffer;
    return calleeArgs + int64_t(calleeArgc) * 16;
}
// VM_PopFrame<true> for a return in place whose own check has read the running frame's record at f
// already: its argument count and owns word (VMFrame::argc, as one word) and its depth (nonzero,
// the running frame is a callee). argsPlain: the return found every argument without a reference
// to release (the only one returned as a plain value), so they are not looked at again. The caller's
// buffer goes to *callerBuffer.
[[gnu::always_inline]] inline uint8_t* VM_PopCheckedReturn(VMExec* exec, uint8_t* f, uint64_t argcOwns,
                                                           int32_t depth, bool argsPlain, int32_t* pc,
                                                           intptr_t* index, VMBuffer** callerBuffer) {
    using VMFrameIO::Get;
    VM_CheckFrame(reinterpret_cast<const VMFrame*>(f));
    if (__builtin_expect(g_ProfilerEnabled, false)) Profiler_End();
    exec->depth = depth - 1;
    uint8_t* const calleeArgs = f + sizeof(VMFrame);
    const int32_t calleeArgc = int32_t(uint32_t(argcOwns));
    // The array owner is the caller's self again. A frame whose word is clear left it at its self,
    // which is the caller's (VM_FRAME_SETS_OWNER), so only a frame with the word set writes it.
    if (const uint32_t owns = uint32_t(argcOwns >> 32); __builtin_expect(owns != 0, false)) {
        // A method's frame keeps its caller's self and other and nothing else (every method call
        // sets the word so): they come back here, with the owner, rather than through the call out.
        if (owns == VM_FRAME_KEEPS_CALLER) {
            QxObjectBase* const self = Get<QxObjectBase*>(f, offsetof(VMFrame, savedSelf));
            exec->self = self;
            exec->other = Get<QxObjectBase*>(f, offsetof(VMFrame, savedOther));
            CurrentArrayOwner = int64_t(reinterpret_cast<intptr_t>(self));
        } else {
            VM_ReturnOwned(exec, f, owns);
        }
    }
    *pc = Get<int32_t>(f, offsetof(VMFrame, savedPc));
    *index = Get<int32_t>(f, offsetof(VMFrame, savedIndex));
    auto* const caller = reinterpret_cast<VMFrame*>(f + Get<int32_t>(f, offsetof(VMFrame, previousFrame)));
    exec->fp = caller;
    *callerBuffer = VM_FrameBuffer(caller);
    exec->locals = VM_FrameLocalsObject(caller);
    const int32_t localCount = VM_FrameLocalCount(caller);
    exec->localCache -= localCount;
    exec->localCount = localCount;
    if (!argsPlain && __builtin_expect(VM_AnyReleased(calleeArgs, calleeArgc), false))
        VM_ReleaseArguments(calleeArgs, calleeArgc);
    return calleeArgs + int64_t(calleeArgc) * 16;
}
// VM_PopFrame, with the caller's pc and index written to exec.
template <bool kTrusted = false>
[[gnu::always_inline]] inline uint8_t* VM_LeaveFrame(VMExec* exec) {
    int32_t pc;
    intptr_t index;
    uint8_t* sp = VM_PopFrame<kTrusted>(exec, &pc, &index);
    exec->pc = pc;
    exec->nextIndex = int32_t(index);
    return sp;
}
