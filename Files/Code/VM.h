// The virtual machine: execution and frame records, the stack blocks, the entry that runs one code
// unit and the two dispatch loops.
//
// A VMExec lives on the native stack of VM::Exec for the length of one execution; g_CurrentVMExec
// points at the innermost one (null while no bytecode runs). Calls from bytecode to bytecode do not
// start a new execution: they write a VMFrame on the same VM stack and switch the execution's code.
// Executions started from inside a builtin (callbacks, accessors) nest through nested/enclosing.
//
// The VM stack grows downward inside a block taken from the stack-block pool. Its entries are raw
// and only 4-byte aligned (4-, 8- and 16-byte values interleave), so they are read and written with
// memcpy, frames included. Positions kept across calls are distances inside the block (a frame
// record's from itself, anything else's from the block's top), so that they survive the block
// moving when the stack grows.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Handlers.h"

class CCode;
class CInstance;
class CScript;
class QxObjectBase;
class VMBuffer;
struct JSTryRecord;
struct RValue;
struct VMFrame;
struct VMWithArray;

struct VMExec {
    VMExec* nested;      // the execution started from inside this one, while it runs
    VMExec* enclosing;   // the execution that was current when this one started
    uint8_t* stackBlock; // memory of this execution's stack
    // The running frame's self and other. A frame's return gives its caller back the self and other
    // the caller ran with: they are still here unless the frame changed them (a with-block, a method
    // call's own self, a resume), and whatever changes them saves the caller's first in the running
    // frame's record (VM_KeepCallerSelf), so that a plain call and return never copy them. The rest of the
    // running frame's state (its code, buffer, Locals object, local slot counts and argument count) is read
    // in place from its record at fp (VM_ExecCode, VM_ExecBuffer, ...), so that a call writes it once
    // and a return only moves fp back.
    QxObjectBase* self;  // the running frame's self instance or struct
    QxObjectBase* other; // the running frame's other instance or struct
    // The running frame's entries of the local slot cache: localCount from localCache (0: it has none).
    // Its entries begin where its caller's end. (The count is also in the frame's record, where its
    // return finds its caller's; this copy spares the locals' every access a load of the record.)
    RValue** localCache;
    int32_t localCount;
    // The running frame's Locals object (or null), a copy of its record's for the same reason: every
    // road that changes the running frame or its object sets both.
    QxObjectBase* locals;
    VMFrame* fp; // the running frame's record (4-byte aligned only)
    // The running code's name, line table and source text are its code's, and its words, size,
    // offset map, handler and quick kind tables its buffer's: read there (VM_ExecName,
    // VM_ExecWords, ...), so that a call and a return need not copy them.
    // Instance arrays of the open with-blocks over three or more instances, newest first.
    VMWithArray* withArrays;
    int32_t stackSize; // bytes of stack block in use
    int32_t pc;        // byte offset of the next instruction
    int32_t nextIndex; // index of the next instruction in the pre-decoded handler table
    int32_t depth;     // frames pushed by calls inside this execution
    int32_t current;   // byte offset of the instruction being executed
    // Set once a script error was caught or a try resumed in this execution: the stack is then as the
    // error left it, not as the load-time check proved it, and the loop keeps checking the stack at
    // run time until the execution ends.
    int32_t proofLost;
};

// Every frame record starts with this marker; a reader that finds another value stops the process.
constexpr uint32_t VM_FRAME_MARKER = 0xaabbccdd;

// Written on the VM stack directly below a frame's arguments. Never dereferenced in place: read and
// written field by field (VMFrameIO, the accessors below) or whole (VM_FrameLoad / VM_FrameStore):
// the stack is only 4-byte aligned.
//
// A record holds its own frame's state (what it runs, its Locals object, its counts), written once by
// the call that pushed it and read in place while it runs; a return moves the execution's fp back to
// the caller's record, whose state is still there. Only self and other, which the execution keeps,
// are saved here for the caller.
struct VMFrame {
    uint32_t marker;
    int32_t savedPc;
    int32_t savedIndex;    // the caller's next instruction index (that of savedPc in its offset map)
    int32_t previousFrame; // distance from this frame up to the caller's frame, -1 none
    int32_t argc;          // this frame's argument count (its arguments lie right above the record)
    // Set once this frame may own something its return must free (VM_FRAME_OWNS): a Locals object,
    // with-block arrays or try records; and once it keeps its caller's self and other in savedSelf and
    // savedOther (VM_FRAME_KEEPS_CALLER). None of them is common, so the common return tests this one
    // word instead of each of them; a frame with the word set has each looked at as before.
    uint32_t owns;
    int32_t localsBorrowed; // 1 when this frame's Locals object belongs to someone else, or
                            // VM_LOCALS_PENDING while it is not made yet
    // This frame's entries of the local slot cache (0: it has none); they begin where its caller's end.
    int32_t localCount;
    QxObjectBase* savedSelf;  // the caller's self, once VM_FRAME_KEEPS_CALLER is set
    QxObjectBase* savedOther; // the caller's other, the same
    // (The buffer first, as in a call site, VMCallSite: the in-place call copies the pair from there as
    // one 16-byte word and keeps the buffer, its low half, for itself.)
    VMBuffer* buffer;         // this frame's bytecode buffer (its code's m_pVM)
    CCode* code;              // this frame's code (null in a base record of no code)
    QxObjectBase* locals;     // this frame's "Locals" object, or null
    JSTryRecord* tryRecord;   // the innermost active try record of this frame, owned by it
    // The frame's name, line table and source text are not kept: they are its code's.
};
static_assert(sizeof(VMFrame) % 16 == 0, "frames keep 16-byte argument slots aligned to the block");
static_assert(offsetof(VMFrame, owns) == offsetof(VMFrame, argc) + 4 && offsetof(VMFrame, argc) % 8 == 0,
              "a call writes the frame's count and the cleared owns word as one 8-byte word");
static_assert(offsetof(VMFrame, localCount) == offsetof(VMFrame, localsBorrowed) + 4 &&
                  offsetof(VMFrame, localsBorrowed) % 8 == 0,
              "a frame's two local counts are one 8-byte word (VM_FrameCountsWord)");
static_assert(sizeof(VMFrame) == 80 && offsetof(VMFrame, savedSelf) == 32,
              "eight words, then the pointers at their natural alignment, in five 16-byte slots");

namespace VMFrameIO {

template <class T> inline void Set(uint8_t* frame, size_t offset, T value) {
    memcpy(frame + offset, &value, sizeof value);
}
template <class T> inline T Get(const uint8_t* frame, size_t offset) {
    T value;
    memcpy(&value, frame + offset, sizeof value);
    return value;
}
template <class T> inline void Set(VMFrame* frame, size_t offset, T value) {
    Set(reinterpret_cast<uint8_t*>(frame), offset, value);
}
template <class T> inline T Get(const VMFrame* frame, size_t offset) {
    return Get<T>(reinterpret_cast<const uint8_t*>(frame), offset);
}

} // namespace VMFrameIO

// A frame's local slot counts (localsBorrowed and localCount) as one word.
constexpr uint64_t VM_FrameCountsWord(int32_t borrowed, int32_t localCount) {
    return uint64_t(uint32_t(borrowed)) | uint64_t(uint32_t(localCount)) << 32;
}

// The running frame's state, read in place from its record. The checked forms give null or 0 while
// the execution has no frame (fp null: an execution being set up, a record popped past its base);
// the Running forms are for the dispatch loop and the call roads, which always have one.
#define VM_FRAME_FIELD(Type, Name, field)                                                                    \
    inline Type VM_Frame##Name(const VMFrame* at) {                                                          \
        return VMFrameIO::Get<Type>(at, offsetof(VMFrame, field));                                           \
    }                                                                                                        \
    inline void VM_FrameSet##Name(VMFrame* at, Type value) {                                                 \
        VMFrameIO::Set(at, offsetof(VMFrame, field), value);                                                 \
    }                                                                                                        \
    inline Type VM_Running##Name(const VMExec* exec) {                                                       \
        return VM_Frame##Name(exec->fp);                                                                     \
    }                                                                                                        \
    inline Type VM_Exec##Name(const VMExec* exec) {                                                          \
        using Value = Type;                                                                                  \
        return exec->fp != nullptr ? VM_Frame##Name(exec->fp) : Value{};                                     \
    }                                                                                                        \
    inline void VM_ExecSet##Name(VMExec* exec, Type value) {                                                 \
        if (exec->fp != nullptr) VM_FrameSet##Name(exec->fp, value);                                         \
    }
VM_FRAME_FIELD(CCode*, Code, code)
VM_FRAME_FIELD(VMBuffer*, Buffer, buffer)
VM_FRAME_FIELD(int32_t, LocalsBorrowed, localsBorrowed)
VM_FRAME_FIELD(int32_t, Argc, argc)
#undef VM_FRAME_FIELD
inline QxObjectBase* VM_FrameLocalsObject(const VMFrame* at) {
    return VMFrameIO::Get<QxObjectBase*>(at, offsetof(VMFrame, locals));
}
inline void VM_FrameSetLocalsObject(VMFrame* at, QxObjectBase* locals) {
    VMFrameIO::Set(at, offsetof(VMFrame, locals), locals);
}
// The running frame's Locals object, from the execution's copy.
inline QxObjectBase* VM_RunningLocalsObject(const VMExec* exec) {
    return exec->locals;
}
inline QxObjectBase* VM_ExecLocalsObject(const VMExec* exec) {
    return exec->locals;
}
// Sets the running frame's Locals object (in its record and the copy).
inline void VM_ExecSetLocalsObject(VMExec* exec, QxObjectBase* locals) {
    exec->locals = locals;
    if (exec->fp != nullptr) VM_FrameSetLocalsObject(exec->fp, locals);
}
inline int32_t VM_FrameLocalCount(const VMFrame* at) {
    return VMFrameIO::Get<int32_t>(at, offsetof(VMFrame, localCount));
}
inline void VM_FrameSetLocalCount(VMFrame* at, int32_t count) {
    VMFrameIO::Set(at, offsetof(VMFrame, localCount), count);
}
// Sets a frame's two local slot counts as one word (VM_FrameCountsWord).
inline void VM_FrameSetCountsWord(VMFrame* at, uint64_t word) {
    VMFrameIO::Set(at, offsetof(VMFrame, localsBorrowed), word);
}

// The running code's instruction words and byte length: its buffer's (none while there is no
// buffer).
inline uint32_t* VM_ExecWords(const VMExec* exec) {
    const VMBuffer* buffer = VM_ExecBuffer(exec);
    return buffer != nullptr ? buffer->m_pCode : nullptr;
}
inline int32_t VM_ExecCodeSize(const VMExec* exec) {
    const VMBuffer* buffer = VM_ExecBuffer(exec);
    return buffer != nullptr ? buffer->m_size : 0;
}

// The running frame's first argument: the arguments lie right above the frame record (null while
// there is no frame). 4-byte aligned only.
inline uint8_t* VM_ExecArgs(const VMExec* exec) {
    return exec->fp != nullptr ? reinterpret_cast<uint8_t*>(exec->fp) + sizeof(VMFrame) : nullptr;
}

inline void VM_FrameLoad(VMFrame* out, const VMFrame* at) {
    memcpy(out, static_cast<const void*>(at), sizeof(VMFrame));
}
inline void VM_FrameStore(VMFrame* at, const VMFrame* frame) {
    memcpy(static_cast<void*>(at), frame, sizeof(VMFrame));
}
inline uint32_t VM_FrameMarker(const VMFrame* at) {
    uint32_t marker;
    memcpy(&marker, static_cast<const void*>(at), sizeof marker);
    return marker;
}
// The try-record field of a frame in place (a record set marks the frame as owning something).
JSTryRecord* VM_FrameGetTry(const VMFrame* at);
void VM_FrameSetTry(VMFrame* at, JSTryRecord* record);
// VMFrame::owns, and its marking: wherever the running frame (or, for VM_MakeAllLocals, a caller)
// comes to own a Locals object, opens a with-block over an instance array or takes a try record.
constexpr uint32_t VM_FRAME_OWNS = 1;
// The other bit of VMFrame::owns: the record's savedSelf and savedOther hold the caller's self and
// other (VM_KeepCallerSelf).
constexpr uint32_t VM_FRAME_KEEPS_CALLER = 2;
// The third bit: the frame changed the current array owner itself (the set-owner instruction, the
// builtin), so that it no longer is the frame's self. A frame without it left the owner as its push
// set it (every road that changes self inside a frame keeps the caller's first, and each call
// inside it gives the owner back on return), so the return in place need not set it again.
constexpr uint32_t VM_FRAME_SETS_OWNER = 4;
inline uint32_t VM_FrameOwns(const VMFrame* at) {
    uint32_t owns;
    memcpy(&owns, reinterpret_cast<const uint8_t*>(at) + offsetof(VMFrame, owns), sizeof owns);
    return owns;
}
inline void VM_FrameSetOwnsWord(VMFrame* at, uint32_t owns) {
    memcpy(reinterpret_cast<uint8_t*>(at) + offsetof(VMFrame, owns), &owns, sizeof owns);
}
inline void VM_FrameNoteOwns(VMFrame* at) {
    VM_FrameSetOwnsWord(at, VM_FrameOwns(at) | VM_FRAME_OWNS);
}
// Notes that the running frame changed the current array owner (VM_FRAME_SETS_OWNER). Nothing
// without an execution or a frame.
inline void VM_NoteOwnerSet(VMExec* exec) {
    VMFrame* const at = exec != nullptr ? exec->fp : nullptr;
    if (at != nullptr) VM_FrameSetOwnsWord(at, VM_FrameOwns(at) | VM_FRAME_SETS_OWNER);
}
// Saves the caller's self and other (the execution's, while the running frame has not changed them)
// in the running frame's record, once: called before anything changes exec->self or exec->other
// inside a frame, so that the frame's return gives them back. Nothing without a frame.
inline void VM_KeepCallerSelf(VMExec* exec) {
    VMFrame* const at = exec->fp;
    if (at == nullptr || (VM_FrameOwns(at) & VM_FRAME_KEEPS_CALLER) != 0) return;
    VMFrameIO::Set(at, offsetof(VMFrame, savedSelf), exec->self);
    VMFrameIO::Set(at, offsetof(VMFrame, savedOther), exec->other);
    VM_FrameSetOwnsWord(at, VM_FrameOwns(at) | VM_FRAME_KEEPS_CALLER);
}
// The self and other a frame's caller ran with, given those the frame itself runs with now (a frame
// that never changed them kept its caller's).
inline QxObjectBase* VM_FrameCallerSelf(const VMFrame* at, QxObjectBase* running) {
    return (VM_FrameOwns(at) & VM_FRAME_KEEPS_CALLER) != 0
               ? VMFrameIO::Get<QxObjectBase*>(at, offsetof(VMFrame, savedSelf))
               : running;
}
inline QxObjectBase* VM_FrameCallerOther(const VMFrame* at, QxObjectBase* running) {
    return (VM_FrameOwns(at) & VM_FRAME_KEEPS_CALLER) != 0
               ? VMFrameIO::Get<QxObjectBase*>(at, offsetof(VMFrame, savedOther))
               : running;
}
// Reports a frame whose marker is not intact ("stack corruption") and stops the process.
[[noreturn]] void VM_StackCorrupt(const VMFrame* at);
// Stops the process at once unless the frame's marker is intact.
inline void VM_CheckFrame(const VMFrame* at) {
    if (__builtin_expect(VM_FrameMarker(at) != VM_FRAME_MARKER, false)) VM_StackCorrupt(at);
}
// The caller's frame of a frame in this execution's block, null for the base frame.
VMFrame* VM_PreviousFrame(const VMFrame* at);
// The arguments of a frame's caller: right above the caller's own record, as every running frame's
// are (VM_ExecArgs); null for the base record, which has no caller.
inline uint8_t* VM_FrameCallerArgs(const VMFrame* at) {
    int32_t previous;
    memcpy(&previous, reinterpret_cast<const uint8_t*>(at) + offsetof(VMFrame, previousFrame), sizeof previous);
    return previous < 0 ? nullptr
                        : reinterpret_cast<uint8_t*>(const_cast<VMFrame*>(at)) + previous + sizeof(VMFrame);
}

// The top of the execution's used stack area; stored positions are distances below it.
inline uint8_t* VM_StackTop(const VMExec* exec) {
    return exec->stackBlock + exec->stackSize;
}

extern VMExec* g_CurrentVMExec;

// The running code's name, line table (null without debug information) and source text, read from
// its code (all null while it has none).
const char* VM_ExecName(const VMExec* exec);
VMBuffer* VM_ExecLineTable(const VMExec* exec);
const char* VM_ExecSource(const VMExec* exec);

// The current argument base and count, what builtins, the argument variables and the debugger read:
// the running frame's own (its arguments lie right above its record, its count is in it), so
// that a call and a return have nothing to keep in step with them. A caller outside the machine's
// frames (a compiled script, a test's driver) sets others with a VMArgumentsScope; they hold while
// the execution that was current when it opened is (an execution started inside it reads its own
// frames). The base may be only 4-byte aligned (read it with memcpy); null with no frame and no
// scope, the count 0 then.
struct VMArgumentsOverride {
    const VMExec* exec; // the current execution when the scope opened (null: none)
    RValue* args;
    int32_t argc;
    bool active;
};
extern VMArgumentsOverride g_VMArgumentsOverride;
inline RValue* VM_CurrentArgs() {
    const VMExec* exec = g_CurrentVMExec;
    if (g_VMArgumentsOverride.active && g_VMArgumentsOverride.exec == exec) return g_VMArgumentsOverride.args;
    return exec != nullptr ? reinterpret_cast<RValue*>(VM_ExecArgs(exec)) : nullptr;
}
inline int32_t VM_CurrentArgCount() {
    const VMExec* exec = g_CurrentVMExec;
    if (g_VMArgumentsOverride.active && g_VMArgumentsOverride.exec == exec) return g_VMArgumentsOverride.argc;
    return exec != nullptr ? VM_ExecArgc(exec) : 0;
}
// Sets the current argument base and count for its length, and puts back what held before however
// it ends.
class VMArgumentsScope {
public:
    VMArgumentsScope(RValue* args, int32_t argc) : m_saved(g_VMArgumentsOverride) {
        g_VMArgumentsOverride = {g_CurrentVMExec, args, argc, true};
    }
    ~VMArgumentsScope() { g_VMArgumentsOverride = m_saved; }
    VMArgumentsScope(const VMArgumentsScope&) = delete;
    VMArgumentsScope& operator=(const VMArgumentsScope&) = delete;

private:
    VMArgumentsOverride m_saved;
};

// The local slot cache: for each running frame, in the frame's dense local slots (VMBuffer.h), where
// each local of its Locals object lives once it has been looked up (null until then). A frame's entries
// follow its caller's; an execution's first frame's follow those of the frames running when it started
// (g_VMLocalCacheTop). A frame whose entries would pass the end has none and looks its locals up each
// time. The slots a Locals object's map hands out stay in place until the object is freed, which
// happens only once its frame has gone.
constexpr int32_t VM_LOCAL_CACHE_SIZE = 65536;
extern RValue* g_VMLocalCache[VM_LOCAL_CACHE_SIZE];
extern RValue** g_VMLocalCacheTop;

// Claims count entries at `at` for a new frame, all null; returns count, or 0 when they do not fit.
// The top need not come down for a frame without entries: it only has to lie at or above the running
// frame's entries, and an execution puts it back as it found it.
inline int32_t VM_ClaimLocalCache(RValue** at, int32_t count) {
    if (count <= 0 || count > (g_VMLocalCache + VM_LOCAL_CACHE_SIZE) - at) return 0;
    memset(static_cast<void*>(at), 0, size_t(count) * sizeof(RValue*));
    g_VMLocalCacheTop = at + count;
    return count;
}

// A frame's Locals object is made only when something asks for it. Until then (localsBorrowed ==
// VM_LOCALS_PENDING, locals null) the frame's cache entries point at its own local values: entry k of
// g_VMLocalCache at value k of g_VMLocalValues, unset at the call. The in-place pushes and pops of
// locals read and write them there, and they only ever store numbers (no reference to count, release
// or trace), so a frame that asks for nothing else makes and frees nothing. Everything else that
// reads a frame's locals takes VM_FrameLocals, which makes the object from the values (by the ids of
// the code's dense slots) and points the entries at its slots: from then on the frame is as if its
// object had been made at the call. A frame whose entries do not fit the cache makes its object at
// the call, as before.
// (g_VMLocalValues and VM_ClaimLocalValues are in VM_Frame.h.)
constexpr int32_t VM_LOCALS_PENDING = 2;
// The Locals object of a frame of code (run from buffer) whose count entries at `entries` point at
// their local values: the set values move into it, and each entry then names the local's slot in the
// object (null for a slot of the object's array, which the cache never names).
QxObjectBase* VM_MakeLocals(const CCode* code, const VMBuffer* buffer, RValue** entries, int32_t count);
// Makes the running frame's Locals object when it is pending; returns it (null when there is none).
QxObjectBase* VM_MakeFrameLocals(VMExec* exec);
// The running frame's Locals object (made now if it is pending), or null.
inline QxObjectBase* VM_FrameLocals(VMExec* exec) {
    if (__builtin_expect(VM_ExecLocalsBorrowed(exec) == VM_LOCALS_PENDING, false))
        return VM_MakeFrameLocals(exec);
    return VM_ExecLocalsObject(exec);
}
// Makes the pending Locals objects of the running frame and of every caller frame of exec (the
// debugger reads them all).
void VM_MakeAllLocals(VMExec* exec);

// Code flag value 4: the code keeps no "Locals" object.
constexpr int32_t CODE_FLAG_NO_LOCALS = 4;

// Set while unresolvable targets of calls and variable accesses are ignored instead of raising
// errors (debug_event "VMBadRefsIgnore" / "VMBadRefsCrash", and the debugger while it evaluates).
extern bool g_VMIgnoreBadRefs;

// Stack blocks: 32,768-byte pool elements, of which an execution uses the first 16,384 bytes; each
// growth moves the stack into a larger block of its own: 16,384 bytes more up to
// VM_STACK_LINEAR_LIMIT, half the size more beyond.
constexpr int32_t VM_STACK_START = 16384;
constexpr int32_t VM_STACK_STEP = 16384;
constexpr int32_t VM_STACK_LINEAR_LIMIT = 1024 * 1024;
// The room kept below the stack pointer: the loop grows the stack when less is left.
constexpr int32_t VM_STACK_MARGIN = 1024;
// A stack beyond this size is runaway recursion: a script error, not exhausted memory.
constexpr int32_t VM_STACK_LIMIT = 16 * 1024 * 1024;
// Executions nested through builtins run on the native stack: beyond this depth a script error.
constexpr int32_t VM_NESTING_LIMIT = 256;

namespace VM {
// Runs code with self and other. args holds argc values (copied in bit for bit; the possibly changed
// values are copied back when the execution ends normally). result (may be null) receives the value
// left on top of the stack. locals (may be null) is a Locals object to use instead of a new one.
void Exec(CCode* code, CInstance* self, CInstance* other, RValue* result, QxObjectBase* locals, int32_t argc,
          RValue* args);
// Exec with args: argc pointers to the values (each copied in, and back, the same way).
void ExecByPointers(CCode* code, CInstance* self, CInstance* other, RValue* result, QxObjectBase* locals, int32_t argc,
          RValue** args);
// A method's plain call (Method_Call): ExecByPointers with no Locals object, answered as Method_Call
// answers it: METHOD_UNWINDING (JS_Function.h) when a resume for an enclosing execution is pending
// afterwards (JS_ResumePending), else METHOD_DONE. The caller has seen to it that code is not null and
// has bytecode, and that argc is not negative.
int32_t ExecMethodByPointers(CCode* code, CInstance* self, CInstance* other, RValue* result, int32_t argc,
                             RValue** args);
// The dispatch loop over the pre-decoded handler table.
void Run(VMExec* exec, RValue* result);
// The dispatch loop by opcode, used while a debugger is attached. flag: free the Locals object on
// leaving when it is borrowed.
void RunDebug(VMExec* exec, RValue* result, bool flag);
// Pops the running frame (restoring the caller, releasing the callee's arguments, its owned Locals
// and its try records) and returns the stack pointer just above the popped frame's arguments.
uint8_t* PopFrame(VMExec* exec);
// Executions now nested inside one another.
int32_t NestingDepth();
} // namespace VM

// Returns sp, moved into a larger block when less than VM_STACK_MARGIN bytes remain below it.
uint8_t* VM_GrowStack(uint8_t* sp, VMExec* exec);
// Grows the stack until bytes plus the margin fit below sp; returns the (possibly moved) sp, or null
// after a script error when the stack would pass VM_STACK_LIMIT. The frame pointer, the running
// frame's arguments and the current argument base move with the block.
uint8_t* VM_EnsureStack(uint8_t* sp, VMExec* exec, int32_t bytes);
// A block from the stack-block pool (zeroed when asked).
void* VM_StackPool_Get(bool clear);
// Gives a block back to the pool; a block that is not the pool's (a grown stack) is freed.
void VM_StackPool_Release(void* block);
// Blocks of the pool now handed out (the usage figures count the pool too).
int32_t VM_StackPool_UsedCount();

// With-blocks over three or more instances keep the instances still to visit in an array that the
// execution also records, so that whatever abandons the block (a return past it, a resume at an
// outer try, an error leaving the execution) frees it. Frees the arrays whose stack slots lie more
// than `distance` bytes below the block's top (every one for -1).
void VM_FreeWithArrays(VMExec* exec, int32_t distance);

// A new "Locals" object with count variable slots (no prototype, no scope link, unset slots), or
// null when count < 1.
QxObjectBase* Code_CreateLocals(int32_t count);
// Frees a Locals object now: out of the collector's remembered sets, back to its pool. Its slot array
// and its emptied variable map may be kept for a later Locals object.
void Code_FreeLocals(QxObjectBase* locals);
// Frees the slot arrays and variable maps kept from freed Locals objects (shutdown).
void Code_FreeSpareLocals();

// Pushes a frame below the argc arguments at sp and switches exec to the script's code; returns
// the callee's (empty) stack pointer. locals: a Locals object the callee borrows, or null.
uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMExec* exec, QxObjectBase* locals);
