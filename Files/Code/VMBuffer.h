// Bytecode buffers of the virtual machine and their pre-decoded handler tables.
//
// A VMBuffer holds the 32-bit instruction words of one code unit. Before the dispatch loop runs it,
// PrepareHandlers turns it into a table of handler pointers (one per instruction, plus a spare null),
// a table of quick kinds (one per instruction, plus the end's VM_QUICK_END: the common instructions the
// dispatch loop runs in place, VM_Quick.h) and an offset map (one instruction index per code word, -1
// for operand words, plus a spare 0) and the dense local slots (one int32 per instruction: the slot
// of the local that push.l or the local pop.v.v names, -1 for other instructions). Every local the code
// names by id gets one slot, numbered from 0 in order of first use; a frame of the code keeps in slot k
// where the local of slot k lives, so that it is looked up once per frame, and m_pLocalSlotIds keeps
// the id of each slot for frames whose Locals object is made only when asked for (VM.h). Each
// instruction's slot lies beside its quick kind in one 8-byte entry (VMQuickEntry), so that whoever
// holds the quick kinds reaches either with one scaled load and no pointer of its own. The int32 of an
// instruction that names a global (push.g, a global pop.v.v, the push of a global-constant group,
// push.v global.<name> past the builtin ids) holds the complement of the global's place in the global
// slot table (VMQuick::GlobalSlotAt): it stays negative, so it is no local slot (the constant push of
// a variable-constant group keeps its constant there instead, VMQuickEntry, and an argument pushed by
// name its argument's number, VM_ArgumentNumberAt).
// A branch's int32 holds its target's instruction index, found by decoding (VM_BranchTargetIndexAt),
// negative as well.
//
// Tables are built once per code array and shared by every buffer over the same words through the
// prepare cache; they live until the last buffer using them is released, so a buffer never holds
// tables freed with another.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Files/Code/VM_Handlers.h"

// The tables built for one code array; shared by the buffers over it.
struct VMPreparedTables;
class CCode;
class QxObjectBase;
struct RValue;

// One instruction's entry of the quick table: its quick kind and its int32 (a local slot, a global's
// place in the global slot table, an argument number, a branch target or a call site's place). A
// variable-constant group (VM_QUICK_ARGUMENT_CONSTANT, VM_QUICK_LOCAL_CONSTANT,
// VM_QUICK_GLOBAL_CONSTANT, VM_QUICK_LOCAL_UPDATE, VM_QUICK_LOCAL_INCREMENT and the compare-branch
// kinds) has what decoding found of its operands in its first entries: the words from the variable's push to
// the operator and the comparison's kind (bits 8-11 of a set's word) in the push's entry, the constant itself
// as the int32 of the constant push's entry (whose int32 serves nothing else).
struct VMQuickEntry {
    uint8_t kind;
    uint8_t groupOpWords;
    uint8_t groupTest;
    uint8_t spare;
    int32_t aux;
};
static_assert(sizeof(VMQuickEntry) == 8, "an entry is reached by a scaled index");

class VMBuffer {
public:
    // code: the words (size bytes). Code inside the game data image or the debug image is borrowed;
    // any other array becomes the buffer's and is freed with it. localsCount and argWord are the low
    // and high 16 bits of the code record's counts word.
    VMBuffer(uint32_t* code, int32_t size, uint32_t localsCount, int32_t argWord);
    // Releases the tables, then frees the code unless it is borrowed.
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Builds (or borrows from the prepare cache) the handler table and the offset map. Nothing when
    // they exist. False, with no tables, when the code is malformed: a size that is negative or not a
    // multiple of 4, or an instruction whose operand words run past the end. Code whose instruction
    // starts the load-time check kept (VM_CheckedStarts) is not counted first.
    bool PrepareHandlers();
    // Gives up this buffer's use of its tables; the last user frees them. The buffer can be prepared
    // again afterwards.
    void ReleasePrepared();

    int32_t m_size;         // bytes of code (a VMWriteBuffer: its capacity)
    uint32_t m_localsCount; // low 16 bits of the counts word
    int32_t m_argWord;      // high 16 bits: argument count in bits 0-12, flags in bits 13-15
    uint32_t* m_pCode;      // the instruction words
    VMHandler* m_pHandlers; // one per instruction plus a spare null; null until prepared
    int32_t* m_pOffsetMap;  // one per code word plus a spare 0; null until prepared
    VMQuickEntry* m_pQuick; // one per instruction plus the end's (VM_QUICK_END); null until prepared
    int32_t m_localSlotCount = 0; // dense local slots of the code (0 until prepared)
    int32_t* m_pLocalSlotIds = nullptr; // the local id of each dense slot; null until prepared or none
    // The plain call in place (the dispatch loops'), noted by VM_PrepareEntry once the buffer's code
    // has been called: the least argument count it takes (INT32_MAX before, after the tables are
    // released or the code's proven depth changes, and for code that never runs in place: a
    // constructor, or one whose start is no instruction), the same for the proven loop (INT32_MAX
    // too for code that was not proven), the index of the code's first instruction, the bytes a
    // frame of it reserves (its record and its proven depth) and where that instruction's words lie.
    int32_t m_plainArgc = INT32_MAX;
    int32_t m_provenArgc = INT32_MAX;
    // The same for a method call's plain case (VM_CallValue.h), which also leaves to the handler code
    // that keeps its Locals object or asks for an "Arguments" object; and that count for the proven
    // loop (INT32_MAX too for code that was not proven), which then enters the callee with no second
    // look at its proof.
    int32_t m_methodArgc = INT32_MAX;
    int32_t m_provenMethodArgc = INT32_MAX;
    // The most arguments a call from native code into the proven method entry can hand over on an
    // execution's starting stack block (beside the frame's room and margin); -1 when that entry was
    // not noted, so that no count lies between the two.
    int32_t m_provenNativeArgcMax = -1;
    int32_t m_entryIndex = 0;
    int32_t m_entryPc = 0; // the code's start (its m_offset), so that the call need not read the code
    const uint32_t* m_pEntryWords = nullptr;
    int64_t m_entryRoom = 0;
    // The same with the stack's margin (VM_STACK_MARGIN): the least distance above the stack block's
    // start at which the in-place call's stack pointer leaves the frame its room. (A whole word, which
    // the call compares with that distance as it is.)
    int64_t m_entryReach = 0;
    // Noted with the entry for code that keeps locals and names some: the running frame's two counts
    // as one word for a frame pushed with no Locals object handed in that claims its local values (its
    // dense slot count, the high half, and VM_LOCALS_PENDING), ready to be stored as it is, and the
    // address of the highest cache position at which its entries still fit the cache. 0 for any other
    // code (no position lies at or below it), which leaves the choice to the frame push's every test.
    uint64_t m_claimCounts = 0;
    uintptr_t m_claimLimit = 0;
    // Noted with the entry for code that names no local and keeps none: the running frame's two
    // counts as one word (VM_SetFrameCountsWord), ready for a frame pushed with no Locals object handed
    // in. Negative for any other code, which leaves the choice to the frame push's every test.
    int64_t m_bareCounts = -1;
    // Noted with the entry for code that claims its local values (m_claimCounts) and starts by storing
    // one of the arguments every in-place call passes into one of its locals (VM_QUICK_ARGUMENT_TO_LOCAL):
    // where that argument lies from the frame record (nonzero) and the local's value among the claimed
    // ones. An in-place call of such code stores a number argument there as it pushes the frame and
    // enters after the pair (VM_PushFrameOn). 0: no such store.
    int32_t m_entryStoreFrom = 0;
    int32_t m_entryStoreSlot = 0;
    // Noted with the native method entry (m_provenNativeArgcMax): the buffer's words can write no
    // argument of the frame that runs them and leave nothing on it to clear (VM_CodeKeepsArguments), so
    // that entry neither gives the arguments back nor looks for a try record or a with-block. False
    // for any other code and while nothing is noted.
    bool m_entryKeepsArguments = false;
    // Closes the in-place call until the code's next call notes it again.
    void ForgetEntry() {
        m_plainArgc = m_provenArgc = m_methodArgc = m_provenMethodArgc = INT32_MAX;
        m_provenNativeArgcMax = -1;
        m_claimCounts = 0;
        m_claimLimit = 0;
        m_bareCounts = -1;
        m_entryStoreFrom = 0;
        m_entryStoreSlot = 0;
        m_entryKeepsArguments = false;
    }
    VMPreparedTables* m_pPrepared = nullptr;
    // The words lie in a game image (or its debug image) that owns them: decided when the buffer is
    // made, since that image can be gone by the time the buffer is.
    bool m_borrowed = false;
};

// The writer side of the same format: words are appended at a cursor; the size field holds the
// capacity in bytes.
class VMWriteBuffer : public VMBuffer {
public:
    // Allocates capacity bytes of code (rounded up to whole words), cursor at the start.
    explicit VMWriteBuffer(int32_t capacity);
    ~VMWriteBuffer() override = default;

    // Doubles the capacity until at least n bytes are free after the cursor, keeping the written words.
    void EnsureCapacity(int64_t n);
    void Write(std::initializer_list<uint32_t> words);
    void WriteDouble(double value); // two words, low word first
    void WriteFloat(float value);   // its 32-bit pattern
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value); // two words, low word first
    void WriteBool(int32_t value);  // 0 or 1 from the low byte

    // Bytes written so far.
    int32_t Used() const { return int32_t(m_pCursor - m_pCode) * 4; }

    uint32_t* m_pCursor;
};

// Where a call.i of a script (VM_QUICK_CALL_SCRIPT) remembers what the script's id resolved to: its
// code and that code's buffer, while g_VMCallEpoch is what it was then. Decoding places one before
// the quick table for each such call, and the call's int32 names it (VM_CallSiteAt): negative, as every
// int32 of an instruction that names no local is.
struct VMCallSite {
    uint64_t epoch; // g_VMCallEpoch when resolved (0: never)
    VMBuffer* buffer;
    CCode* code;
    uint64_t spare;
};
static_assert(sizeof(VMCallSite) % sizeof(VMQuickEntry) == 0, "call sites lie in whole quick entries");
// Moves on whenever a script id may come to resolve to another code or buffer, or one may be freed:
// the script table changes, a code or a buffer is made or freed, a buffer's tables are released.
// Every call site resolved before is then resolved again at its next call.
extern uint64_t g_VMCallEpoch;
inline void VM_ForgetCallSites() {
    ++g_VMCallEpoch;
}
// The call site of instruction i, a VM_QUICK_CALL_SCRIPT of the prepared quick table.
inline VMCallSite* VM_CallSiteAt(VMQuickEntry* quick, intptr_t i) {
    return reinterpret_cast<VMCallSite*>(quick + quick[i].aux);
}

// Where a method call on a local's struct (VM_QUICK_LOCAL_METHOD_CALL) remembers the map slot its
// member was found at: the object it was found in and the slot, while g_ObjectMemberEpoch
// (QxObjectBase.h) is what it was before that lookup; only an object whose members all live in its
// variable map, and no instance, is remembered. Decoding places one before the quick table for each
// such group, after the call sites, and the int32 of the group's call.v (its fourth instruction)
// names it (VM_MemberSiteAt). A site starts with epoch 0, which the counter never has.
struct VMMemberSite {
    uint64_t epoch;
    QxObjectBase* object;
    RValue* slot;
    uint64_t spare;
};
static_assert(sizeof(VMMemberSite) == sizeof(VMCallSite), "member sites lie in the call sites' block");
// The member site of the group that starts at instruction i, a VM_QUICK_LOCAL_METHOD_CALL of the
// prepared quick table.
inline VMMemberSite* VM_MemberSiteAt(VMQuickEntry* quick, intptr_t i) {
    return reinterpret_cast<VMMemberSite*>(quick + quick[i + 3].aux);
}
// The member site of a member group on a local's struct (VM_QUICK_LOCAL_MEMBER,
// VM_QUICK_LOCAL_MEMBER_STORE or VM_QUICK_LOCAL_MEMBER_UPDATE) that starts at instruction i: named by the
// int32 of its second instruction, the member's push or pop through stacktop, which serves nothing else. It
// remembers the slot the group's member was read from or stored into, on the same terms as a method call's.
inline VMMemberSite* VM_LocalMemberSiteAt(VMQuickEntry* quick, intptr_t i) {
    return reinterpret_cast<VMMemberSite*>(quick + quick[i + 1].aux);
}

// The dense local slot of instruction i, from the quick table of prepared tables.
inline int32_t VM_LocalSlotAt(const VMQuickEntry* quick, intptr_t i) {
    return quick[i].aux;
}

// The argument number (0 for argument0) that an argument push by name, instruction i, names: worked
// out once by decoding from its reference word. Any value outside the frame's arguments names none.
inline int32_t VM_ArgumentNumberAt(const VMQuickEntry* quick, intptr_t i) {
    return quick[i].aux;
}

// The instruction index of the target of branch instruction i (b, bt or bf: its int32 names no
// local), found once by decoding from the offset map; -1 when the target is no instruction of the
// code nor its end (the end has the index one past the last instruction). Stored as -(index + 2),
// so that it stays negative as every int32 of an instruction that names no local does.
inline int32_t VM_BranchTargetIndexAt(const VMQuickEntry* quick, intptr_t i) {
    return -2 - VM_LocalSlotAt(quick, i);
}

// What the operands of loaded code are checked against.
struct VMCodeLimits {
    int32_t stringCount;    // string operands index the game's string table
    int32_t builtinCount;   // call ids below 100000
    int32_t scriptCount;    // call ids 100000 .. 499998; -1 when not known yet
    int32_t extensionCount; // call ids from 500000; -1 when not known yet
};

// Checks bytecode that came from the game data before it can run: a size of whole words; every
// instruction's operands inside the code; string operands below the string count; call ids naming a
// builtin (or, when their counts are known, a script or an extension function); branch targets on an
// instruction inside the code or at its end; the start offset on an instruction (or the end). False
// with a message naming the fault and its byte position. Code whose instruction starts the load-time
// check kept (VM_CheckedStarts) is gone through once instead of twice, to the same verdict and message.
bool VM_ValidateCode(const uint32_t* code, int32_t size, int32_t start, const VMCodeLimits& limits,
                     char* message, int32_t messageSize);

// Forgets every prepare-cache entry. Buffers prepared before keep their tables until they are
// released; buffers prepared afterwards over the same addresses build new ones. Called at shutdown so
// that a game loaded by an in-process restart never meets the previous game's tables.
void VM_ShutdownHook();

// Prepare-cache figures for tests and the debug overlay: entries now held.
int32_t VMBuffer_PrepareCacheCount();
