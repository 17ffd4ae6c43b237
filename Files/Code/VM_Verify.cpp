// The stack check of loaded bytecode (VM_Verify.h).
//
// An abstract run: the stack is a list of entries, each with its kind and, for numbers and values
// pushed as constants, the constant. Straight-line code is followed from each entry point until it
// ends or meets another entry point (a label: a start, a branch or with-block target, a catch or
// finally target); there the shape is merged into the label's, and a label whose shape changed is
// walked again. Shapes that meet must have the same kinds in the same order; only what is known of
// the constants may be lost in a merge, so every label is walked a bounded number of times.
#include "Files/Code/VM_Verify.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/MemoryManager.h"

namespace {

// Entry kinds (those VM_StackEntriesBefore hands out).
enum Kind : uint8_t {
    K_RAW4 = VM_STACK_RAW4,   // int32, float or bool
    K_RAW8 = VM_STACK_RAW8,   // double or int64
    K_STR = VM_STACK_STRING,  // a string reference (8 bytes)
    K_VALUE = VM_STACK_VALUE, // a whole value (16 bytes)
    K_WITH = VM_STACK_WITH    // a with-block's state (24 to 40 bytes)
};

// What is known of an entry's constant.
enum Known : uint8_t {
    KNOWN_NOTHING,
    KNOWN_VALUE,    // the entry holds `value` (an int32, or a whole value holding that number)
    KNOWN_NOT_SCOPE // a constant that is neither the stack-top nor the member scope
};

struct Slot {
    uint8_t kind;
    uint8_t known;
    int32_t value;
};

bool operator==(const Slot& a, const Slot& b) {
    return a.kind == b.kind && a.known == b.known && (a.known != KNOWN_VALUE || a.value == b.value);
}

constexpr int32_t kScopeStackTop = -9;
constexpr int32_t kScopeMember = -10;
// The with-block state is 24 bytes, 32 over two instances, 40 in array mode.
constexpr int32_t kWithBytes = 40;
// Bounds that keep a hostile code entry's check small: the depth any instruction may reach, and the
// work of one check.
constexpr int32_t kMaxSlots = 8192;
constexpr int64_t kMaxWork = int64_t(1) << 26;

constexpr int32_t kSlotBytes[] = {4, 8, 8, 16, kWithBytes};
inline int32_t SlotBytes(uint8_t kind) {
    return kSlotBytes[kind];
}

const char* KindName(uint8_t kind) {
    switch (kind) {
    case K_RAW4:
        return "4-byte number";
    case K_RAW8:
        return "8-byte number";
    case K_STR:
        return "string reference";
    case K_VALUE:
        return "value";
    default:
        return "with-block state";
    }
}

// The entry kind a type's stack form has; false for types with none (7 and above).
constexpr uint8_t kNoKind = 0xFF;
constexpr uint8_t kKindOfType[16] = {K_RAW8,  K_RAW4,  K_RAW4,  K_RAW8,  K_RAW4,  K_VALUE, K_STR,   kNoKind,
                                     kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind};
static_assert(VM_TYPE_DOUBLE == 0 && VM_TYPE_FLOAT == 1 && VM_TYPE_INT32 == 2 && VM_TYPE_INT64 == 3 &&
                  VM_TYPE_BOOL == 4 && VM_TYPE_VARIABLE == 5 && VM_TYPE_STRING == 6,
              "the table above lists the types in this order");
constexpr bool KindOfType(uint32_t type, uint8_t* kind) {
    *kind = kKindOfType[type & 0xF];
    return type < 16 && *kind != kNoKind;
}

// The entry a pop stores from by its value type: a float has no pop form (the handler's error).
constexpr bool KindOfPopped(uint32_t type, uint8_t* kind) {
    return type != VM_TYPE_FLOAT && KindOfType(type, kind);
}

Slot Unknown(uint8_t kind) {
    return Slot{kind, KNOWN_NOTHING, 0};
}
Slot Constant(uint8_t kind, int32_t value) {
    return Slot{kind, KNOWN_VALUE, value};
}

// Operand classes of the two-operand operators, as the handlers classify raw operands.
enum VerifyCls { VC_D, VC_F, VC_I, VC_L, VC_B, VC_S, VC_BAD };

constexpr VerifyCls ClassOf(uint32_t type) {
    switch (type) {
    case VM_TYPE_DOUBLE:
        return VC_D;
    case VM_TYPE_FLOAT:
        return VC_F;
    case VM_TYPE_INT32:
        return VC_I;
    case VM_TYPE_INT64:
        return VC_L;
    case VM_TYPE_BOOL:
        return VC_B;
    case VM_TYPE_STRING:
        return VC_S;
    default:
        return VC_BAD;
    }
}

// The class of the result of a two-operand operator over two raw operands (left below, right on
// top), as its handler computes it; VC_BAD where the handler raises an error (the code ends there).
constexpr VerifyCls RawResult(uint32_t handler, VerifyCls l, VerifyCls r) {
    const bool addOrMul = handler == 12 || handler == 8;
    if (l == VC_S || r == VC_S) {
        if (addOrMul) {
            if (r != VC_S) return VC_BAD;
            if (handler == 8) return l == VC_D || l == VC_I ? VC_S : VC_BAD;
            if (l == VC_S) return VC_S;
            if (l == VC_D || l == VC_I || l == VC_L) return l;
            return VC_BAD;
        }
        // Other operators read a string as a double.
        if (l == VC_S) l = VC_D;
        if (r == VC_S) r = VC_D;
    }
    switch (handler) {
    case 14: // and
    case 15: // or
    case 16: // xor
    {
        auto integral = [](VerifyCls c) { return c == VC_D || c == VC_I || c == VC_L || c == VC_B; };
        if (!integral(l) || !integral(r)) return VC_BAD;
        if (l == VC_B && r == VC_B) return VC_B;
        if (l == VC_L || r == VC_L) return VC_L;
        if (l == VC_D || r == VC_D) return handler == 16 && (l == VC_B || r == VC_B) ? VC_BAD : VC_D;
        if (l == VC_I && r == VC_I) return VC_I;
        return VC_BAD;
    }
    case 19: // shl
    case 20: // shr
    {
        auto shiftable = [](VerifyCls c) { return c == VC_D || c == VC_I || c == VC_L; };
        if (!shiftable(l) || !shiftable(r)) return VC_BAD;
        if (l == VC_I && r != VC_L) return r == VC_D ? VC_D : VC_I;
        return l == VC_D || r == VC_D ? VC_D : VC_L;
    }
    default: {
        auto arithmetic = [](VerifyCls c) { return c == VC_D || c == VC_I || c == VC_L; };
        if (!arithmetic(l) || !arithmetic(r)) return VC_BAD;
        if (l == VC_D || r == VC_D) {
            // rem of a double by an int64 keeps the int64.
            if (handler == 10 && l == VC_D && r == VC_L) return VC_L;
            return VC_D;
        }
        return l == VC_L || r == VC_L ? VC_L : VC_I;
    }
    }
}

Slot SlotOfClass(VerifyCls c) {
    switch (c) {
    case VC_D:
    case VC_L:
        return Unknown(K_RAW8);
    case VC_S:
        return Unknown(K_STR);
    default:
        return Unknown(K_RAW4);
    }
}

// The stack effect of the common instructions, by the word's top 16 bits (opcode and types), so
// that the walk runs them without working each one out: a form saying how the instruction uses the
// stack, the entry kinds it takes (the top one first) and pushes, and the change of depth in bytes.
// Forms that depend on the operand word (a variable access, a branch) say what the walk must check
// there before it may take the short way. Everything else (dup and swaps, calls, with-blocks,
// returns, the break sub-operations, forms that fail on a missing operand) is left to the step.
// Each entry gives the instruction's length too, and whether it names a branch target.
enum Form : uint32_t {
    F_GENERAL,        // the step works it out
    F_NOP,            // no stack effect
    F_PUSH,           // pushes an entry of the push kind, nothing known of it
    F_PUSH_OPERAND,   // pushes the int32 constant in the operand word
    F_PUSH_IMMEDIATE, // pushes the int32 constant of the word's int16 immediate
    F_POP,            // takes one entry
    F_POP_PUSH,       // takes one entry and pushes one, nothing known of it
    F_POP2_PUSH,      // takes two entries and pushes one, nothing known of it
    F_CONV_IV,        // conv.i.v: takes an int32 and pushes a value, the same constant when the
                      // word's bits 8-11 are clear
    F_STOPS,          // takes the entries it names, and nothing runs after it
    F_PUSH_VAR,       // push.v: pushes a value, when the access takes nothing from the stack
    F_POP_VAR,        // pop.v.<type>: takes one entry, when the access takes nothing else
    F_BRANCH,         // b, bt, bf: bt and bf take an int32, then the paths meet at the target
};
// Entry bits.
constexpr uint32_t E_FORM = 0xF;       // bits 0-3
constexpr uint32_t E_WORDS_SHIFT = 4;  // bits 4-5: operand words after the instruction word
constexpr uint32_t E_BRANCHES = 1u << 6;
constexpr uint32_t E_POP1_SHIFT = 8;   // bits 8-11: the kind taken first (kNoKind7: none)
constexpr uint32_t E_POP2_SHIFT = 12;  // bits 12-15: the kind taken next
constexpr uint32_t E_PUSH_SHIFT = 16;  // bits 16-23: the kind pushed
constexpr uint32_t E_DELTA_SHIFT = 24; // bits 24-31: the change of depth in bytes (int8)
constexpr uint32_t kNoKind7 = 7;

constexpr uint32_t MakeEntry(Form form, uint32_t words, uint32_t pop1 = kNoKind7, uint32_t pop2 = kNoKind7,
                             uint32_t push = kNoKind7) {
    int32_t delta = 0;
    if (pop1 != kNoKind7) delta -= kSlotBytes[pop1];
    if (pop2 != kNoKind7) delta -= kSlotBytes[pop2];
    if (push != kNoKind7) delta += kSlotBytes[push];
    return uint32_t(form) | (words << E_WORDS_SHIFT) | (pop1 << E_POP1_SHIFT) | (pop2 << E_POP2_SHIFT) |
           (push << E_PUSH_SHIFT) | (uint32_t(uint8_t(int8_t(delta))) << E_DELTA_SHIFT);
}

// The entry of a handler the table does not know: the build stops (see below).
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

constexpr uint32_t EntryOf(uint32_t top) {
    const uint32_t opcode = top >> 8;
    const uint32_t handler = opcode % uint32_t(VM_HANDLER_COUNT);
    const uint32_t t1 = top & 0xF, t2 = (top >> 4) & 0xF;
    const bool operand = (opcode & (VM_WORD_HAS_OPERAND >> 24)) != 0;
    const uint32_t words = operand ? uint32_t(VM_DecodeOperandSize[t1] / 4) : 0u;
    const uint32_t general = MakeEntry(F_GENERAL, words);
    uint8_t k1 = 0, k2 = 0;
    const bool f1 = KindOfType(t1, &k1), f2 = KindOfType(t2, &k2);
    switch (handler) {
    case 0: // push
        switch (t1) {
        case VM_TYPE_FLOAT:
        case VM_TYPE_INT32:
        case VM_TYPE_BOOL:
            return operand ? MakeEntry(F_PUSH_OPERAND, words, kNoKind7, kNoKind7, K_RAW4) : general;
        case VM_TYPE_DOUBLE:
        case VM_TYPE_INT64:
            return operand ? MakeEntry(F_PUSH, words, kNoKind7, kNoKind7, K_RAW8) : general;
        case VM_TYPE_STRING:
            return operand ? MakeEntry(F_PUSH, words, kNoKind7, kNoKind7, K_STR) : general;
        case VM_TYPE_IMMEDIATE:
            return MakeEntry(F_PUSH_IMMEDIATE, words, kNoKind7, kNoKind7, K_RAW4);
        case VM_TYPE_VARIABLE:
            return MakeEntry(F_PUSH_VAR, words, kNoKind7, kNoKind7, K_VALUE);
        default:
            return MakeEntry(F_STOPS, words);
        }
    case 1: // push.l
    case 2: // push.g
    case 3: // push.b
        return operand ? MakeEntry(F_PUSH, words, kNoKind7, kNoKind7, K_VALUE) : general;
    case 4: // push.i
        return MakeEntry(F_PUSH_IMMEDIATE, words, kNoKind7, kNoKind7, K_RAW4);
    case 5: { // pop
        uint8_t popped = 0;
        if (t1 == VM_TYPE_IMMEDIATE) return general;
        if (t1 != VM_TYPE_INT32 && t1 != VM_TYPE_VARIABLE) return MakeEntry(F_STOPS, words);
        if (t1 == VM_TYPE_INT32) return KindOfPopped(t2, &popped) ? general : MakeEntry(F_STOPS, words);
        return KindOfPopped(t2, &popped) ? MakeEntry(F_POP_VAR, words, popped) : general;
    }
    case 7: // conv
        if (t1 == VM_TYPE_INT32 && t2 == VM_TYPE_VARIABLE)
            return MakeEntry(F_CONV_IV, words, K_RAW4, kNoKind7, K_VALUE);
        if (!f1) return MakeEntry(F_STOPS, words);
        if (!f2) return MakeEntry(F_STOPS, words, k1);
        return MakeEntry(F_POP_PUSH, words, k1, kNoKind7, k2);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20: { // two-operand operators: the right operand (first type) is on top
        if (!f1 || !f2) return MakeEntry(F_STOPS, words, f1 ? k1 : kNoKind7, f2 ? k2 : kNoKind7);
        if (t1 == VM_TYPE_VARIABLE || t2 == VM_TYPE_VARIABLE) return MakeEntry(F_POP2_PUSH, words, k1, k2, K_VALUE);
        const VerifyCls result = RawResult(handler, ClassOf(t2), ClassOf(t1));
        if (result == VC_BAD) return MakeEntry(F_STOPS, words, k1, k2);
        const uint32_t kind = result == VC_D || result == VC_L ? K_RAW8 : result == VC_S ? K_STR : K_RAW4;
        return MakeEntry(F_POP2_PUSH, words, k1, k2, kind);
    }
    case 17: // neg
    case 18: // not
        if (!f1) return MakeEntry(F_NOP, words);
        return MakeEntry(F_POP_PUSH, words, k1, kNoKind7, k1 == K_STR ? uint32_t(K_VALUE) : k1);
    case 21: // set: an operand type without a stack form takes nothing
        if (f1 && f2) return MakeEntry(F_POP2_PUSH, words, k1, k2, K_RAW4);
        if (f1 || f2) return MakeEntry(F_POP_PUSH, words, f1 ? k1 : k2, kNoKind7, K_RAW4);
        return MakeEntry(F_PUSH, words, kNoKind7, kNoKind7, K_RAW4);
    case 22: // b
        return MakeEntry(F_BRANCH, words) | E_BRANCHES;
    case 23: // bt
    case 24: // bf
        return MakeEntry(F_BRANCH, words, K_RAW4) | E_BRANCHES;
    case 26: // pushenv
        return general | E_BRANCHES;
    case 27: // popenv: its leaving form names no target
        return general | ((top & 0xFF) != 0xF0 ? E_BRANCHES : 0u);
    case 29: // exit
        return MakeEntry(F_STOPS, words);
    case 6:  // dup
    case 25: // call
    case 28: // ret
        return general;
    case 30: // popz
    case 31: // popz; break from opcode 0xFF
        if (opcode == 0xFF) return general;
        return f1 ? MakeEntry(F_POP, words, k1) : MakeEntry(F_NOP, words);
    default: // a handler added to the machine's table and not here
        return kNoEntry;
    }
}

struct EntryTable {
    uint32_t entries[65536];
};
constexpr EntryTable MakeEntryTable() {
    EntryTable table{};
    for (uint32_t top = 0; top < 65536; ++top) table.entries[top] = EntryOf(top);
    return table;
}
constexpr EntryTable kEntries = MakeEntryTable();
// Every instruction the machine can dispatch has its entry: a handler added to the machine's table
// (or a wider handler index) stops the build here until the table above says what it does.
static_assert(std::extent_v<decltype(VM_HandlerTable)> == size_t(VM_HANDLER_COUNT),
              "the machine dispatches by VM_HANDLER_COUNT handlers");
constexpr bool EveryInstructionHasAnEntry() {
    for (uint32_t top = 0; top < 65536; ++top) {
        if (kEntries.entries[top] == kNoEntry) return false;
    }
    return true;
}
static_assert(EveryInstructionHasAnEntry(), "an opcode whose handler the stack check does not know");
static_assert(kEntries.entries[0x840F] == MakeEntry(F_PUSH_IMMEDIATE, 0, kNoKind7, kNoKind7, K_RAW4),
              "push.i.e pushes its immediate");
static_assert(kEntries.entries[0x0C55] == MakeEntry(F_POP2_PUSH, 0, K_VALUE, K_VALUE, K_VALUE),
              "add.v.v takes two values and pushes one");

// The words an instruction takes by its entry (as VM_InstructionLength, in words).
constexpr int32_t WordsOf(uint32_t entry) {
    return int32_t(1 + ((entry >> E_WORDS_SHIFT) & 3));
}

// The same from the word by arithmetic alone, so that the lengths of every word of the code are worked
// out side by side: an operand word for the 4-byte types, two for the 8-byte ones, none for the rest.
constexpr int32_t WordsOfWord(uint32_t word) {
    const uint32_t operand = (word >> 30) & 1;
    const uint32_t t1 = (word >> 16) & 0xF;
    return int32_t(1 + operand * (uint32_t(t1 < 8) + uint32_t(t1 == VM_TYPE_DOUBLE || t1 == VM_TYPE_INT64)));
}
constexpr bool LengthsAgree() {
    for (uint32_t top = 0; top < 65536; ++top) {
        if (WordsOfWord(top << 16) != WordsOf(kEntries.entries[top])) return false;
    }
    return true;
}
static_assert(LengthsAgree(), "an instruction's length by arithmetic is its entry's");

// The single pass's entries (Verifier::Sweep): the same facts as kEntries, with the forms that are
// common in compiled code told apart further, so that their handlers check constant kinds, and with
// the length beside the form, so that one lookup picks the handler written for that length (bits 0-6;
// a form at a length it is not written for goes to the step, which gives the same answer).
enum SweepForm : uint32_t {
    S_GENERAL,         // the step works it out (a form that names a target leaves the code to the walk)
    S_NOP,             // no stack effect
    S_PUSH,            // pushes an entry of the push kind, nothing known of it
    S_PUSH_VALUE,      // pushes a value, nothing known of it
    S_PUSH_OPERAND,    // pushes the int32 constant in the operand word
    S_PUSH_IMMEDIATE,  // pushes the int32 constant of the word's int16 immediate
    S_POP,             // takes one entry
    S_POP_PUSH,        // takes one entry and pushes one, nothing known of it
    S_POP2_PUSH,       // takes two entries and pushes one, nothing known of it
    S_VALUES_TO_VALUE, // takes two values and pushes one
    S_VALUES_TO_RAW4,  // takes two values and pushes a 4-byte number
    S_CONV_IV,         // as F_CONV_IV
    S_STOPS,           // as F_STOPS
    S_PUSH_VAR,        // as F_PUSH_VAR
    S_POP_VAR,         // as F_POP_VAR
    S_POP_VAR_VALUE,   // as F_POP_VAR, taking a value
    S_B,               // b
    S_BRANCH_IF,       // bt, bf: take an int32, then the paths meet at the target
    S_FORMS
};
constexpr uint32_t S_FORM = 0x1F;        // bits 0-4
constexpr uint32_t S_WORDS_SHIFT = 5;    // bits 5-6: the instruction's words less one
constexpr uint32_t S_HANDLER = 0xFF;     // the form and the length pick the handler (with bit 7, its row)
constexpr uint32_t S_BRANCHES = 1u << 7; // names a branch target
static_assert(S_FORMS <= S_FORM + 1 && (E_POP1_SHIFT >= 8),
              "the form, length and branch bits lie below the kinds");

constexpr uint32_t SweepEntryOf(uint32_t entry) {
    const uint32_t pop1 = (entry >> E_POP1_SHIFT) & 0xF, pop2 = (entry >> E_POP2_SHIFT) & 0xF;
    const uint32_t push = (entry >> E_PUSH_SHIFT) & 0xFF;
    uint32_t form = S_GENERAL;
    switch (Form(entry & E_FORM)) {
    case F_GENERAL:
        form = S_GENERAL;
        break;
    case F_NOP:
        form = S_NOP;
        break;
    case F_PUSH:
        form = push == K_VALUE ? S_PUSH_VALUE : S_PUSH;
        break;
    case F_PUSH_OPERAND:
        form = S_PUSH_OPERAND;
        break;
    case F_PUSH_IMMEDIATE:
        form = S_PUSH_IMMEDIATE;
        break;
    case F_POP:
        form = S_POP;
        break;
    case F_POP_PUSH:
        form = S_POP_PUSH;
        break;
    case F_POP2_PUSH:
        form = pop1 == K_VALUE && pop2 == K_VALUE && push == K_VALUE  ? S_VALUES_TO_VALUE
               : pop1 == K_VALUE && pop2 == K_VALUE && push == K_RAW4 ? S_VALUES_TO_RAW4
                                                                      : S_POP2_PUSH;
        break;
    case F_CONV_IV:
        form = S_CONV_IV;
        break;
    case F_STOPS:
        form = S_STOPS;
        break;
    case F_PUSH_VAR:
        form = S_PUSH_VAR;
        break;
    case F_POP_VAR:
        form = pop1 == K_VALUE ? S_POP_VAR_VALUE : S_POP_VAR;
        break;
    case F_BRANCH:
        form = pop1 == kNoKind7 ? S_B : S_BRANCH_IF;
        break;
    }
    const uint32_t words = (entry >> E_WORDS_SHIFT) & 3;
    return form | (words << S_WORDS_SHIFT) | ((entry & E_BRANCHES) != 0 ? S_BRANCHES : 0u) |
           (entry & 0xFFFFFF00u);
}
struct SweepTable {
    uint32_t entries[65536];
};
constexpr SweepTable MakeSweepTable() {
    SweepTable table{};
    for (uint32_t top = 0; top < 65536; ++top) table.entries[top] = SweepEntryOf(kEntries.entries[top]);
    return table;
}
constexpr SweepTable kSweepEntries = MakeSweepTable();
// The handler bits of each entry alone (its low byte), which is all the single pass reads to go from
// one instruction to the next: a quarter of the entries' memory, and one load less to reach the
// handler. The handlers that read an entry's kinds or change of depth look it up themselves.
struct SweepHandlerTable {
    uint8_t handlers[65536];
};
constexpr SweepHandlerTable MakeSweepHandlerTable() {
    SweepHandlerTable table{};
    for (uint32_t top = 0; top < 65536; ++top)
        table.handlers[top] = uint8_t(kSweepEntries.entries[top] & S_HANDLER);
    return table;
}
constexpr SweepHandlerTable kSweepHandlers = MakeSweepHandlerTable();
// What the handlers of the single pass take for granted of the entries that pick them.
constexpr bool SweepEntriesHoldWhatTheirHandlersAssume() {
    for (uint32_t top = 0; top < 65536; ++top) {
        const uint32_t entry = kSweepEntries.entries[top];
        const int32_t delta = int32_t(int8_t(entry >> E_DELTA_SHIFT));
        const uint32_t pushed = (entry >> E_PUSH_SHIFT) & 0xFF;
        switch (SweepForm(entry & S_FORM)) {
        case S_PUSH_IMMEDIATE:
        case S_PUSH_OPERAND:
            if (pushed != K_RAW4) return false;
            break;
        case S_POP2_PUSH: // taking two never makes the stack deeper: no greatest depth to note
            if (delta >= 0) return false;
            break;
        default:
            break;
        }
        if ((entry >> S_WORDS_SHIFT & 3) != ((kEntries.entries[top] >> E_WORDS_SHIFT) & 3)) return false;
    }
    return true;
}
static_assert(SweepEntriesHoldWhatTheirHandlersAssume(),
              "a single-pass handler assumes what its entries break");

// An array of plain entries in memory that is not cleared first: every entry the check reads it has
// written before, and the per-word tables are filled whole when a check starts, so clearing them on
// allocation would be paid twice. Its memory is kept when entries go.
template <typename T>
class PodArray {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");

public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    ~PodArray() { Release(); }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T* data() { return m_items; }
    const T* data() const { return m_items; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_count; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_count; }
    T& operator[](size_t i) { return m_items[i]; }
    const T& operator[](size_t i) const { return m_items[i]; }
    T& back() { return m_items[m_count - 1]; }
    void clear() { m_count = 0; }
    void pop_back() { --m_count; }
    void push_back(const T& item) {
        if (__builtin_expect(m_count == m_capacity, false)) Grow(m_count + 1);
        m_items[m_count++] = item;
    }
    // count entries, each a copy of item.
    void assign(size_t count, const T& item) {
        Reserve(count);
        std::fill(m_items, m_items + count, item);
        m_count = count;
    }
    void append(const T* first, const T* last) {
        const size_t count = size_t(last - first);
        Reserve(m_count + count);
        if (count != 0) memcpy(m_items + m_count, first, count * sizeof(T));
        m_count += count;
    }
    void Reserve(size_t count) {
        if (count > m_capacity) Grow(count);
    }
    // The first count entries, written through data() within the reserved room, now hold.
    void SetCount(size_t count) { m_count = count; }
    void Release() {
        if (m_items != nullptr) MemoryManager::Free(m_items);
        m_items = nullptr;
        m_count = m_capacity = 0;
    }

private:
    [[gnu::noinline]] void Grow(size_t at) {
        const size_t capacity = std::max<size_t>({at, 64, m_capacity * 2});
        auto* items = static_cast<T*>(MemoryManager::Alloc(uint64_t(capacity) * sizeof(T), __FILE__, __LINE__, false));
        if (items == nullptr) throw std::bad_alloc();
        if (m_count != 0) memcpy(items, m_items, m_count * sizeof(T));
        if (m_items != nullptr) MemoryManager::Free(m_items);
        m_items = items;
        m_capacity = capacity;
    }

    T* m_items = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

// The stack of a shape: room for the most entries a check allows, taken once, so a push is a store
// and a count, and the walk may keep a pointer to the entries across the steps it calls. Below the
// first entry lies one of no kind, so the walk finds an empty stack by the kind it reads there.
constexpr uint8_t kBelowFloor = 0xEE;
class SlotStack {
public:
    SlotStack() = default;
    SlotStack(const SlotStack&) = delete;
    SlotStack& operator=(const SlotStack&) = delete;
    ~SlotStack() { Release(); }

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Slot& back() { return m_entries[m_count - 1]; }
    const Slot& back() const { return m_entries[m_count - 1]; }
    Slot& operator[](size_t i) { return m_entries[i]; }
    const Slot& operator[](size_t i) const { return m_entries[i]; }
    Slot* begin() { return m_entries; }
    Slot* end() { return m_entries + m_count; }
    const Slot* begin() const { return m_entries; }
    const Slot* end() const { return m_entries + m_count; }
    // The caller keeps to kMaxSlots entries (Verifier::Push refuses more).
    void push_back(const Slot& slot) {
        if (__builtin_expect(m_entries == nullptr, false)) Room();
        m_entries[m_count++] = slot;
    }
    void pop_back() { --m_count; }
    void assign(const Slot* first, const Slot* last) {
        if (m_entries == nullptr) Room();
        m_count = size_t(last - first);
        if (m_count != 0) memcpy(m_entries, first, m_count * sizeof(Slot));
    }
    // The walk wrote entries through begin(): count of them now hold.
    void SetSize(size_t count) { m_count = count; }
    void Release() {
        if (m_entries != nullptr) MemoryManager::Free(m_entries - 1);
        m_entries = nullptr;
        m_count = 0;
    }

private:
    [[gnu::noinline]] void Room() {
        auto* room = static_cast<Slot*>(
            MemoryManager::Alloc(uint64_t(kMaxSlots + 1) * sizeof(Slot), __FILE__, __LINE__, false));
        if (room == nullptr) throw std::bad_alloc();
        room[0] = Slot{kBelowFloor, KNOWN_NOTHING, 0};
        m_entries = room + 1;
    }

    Slot* m_entries = nullptr;
    size_t m_count = 0;
};

// A shape: the entries from the frame's floor up, and their bytes.
struct Shape {
    SlotStack slots;
    int32_t bytes = 0;
};

// What the check found out about an instruction whose stack use depends on a value.
enum Mark : uint8_t { MARK_PROVEN, MARK_UNPROVEN };

// What the per-word table says of a word: the code ends there, an instruction starts there (and no
// label) with its length, no instruction starts there (with the length an instruction starting there
// would have), or the index of the label starting there. The walk steps from one instruction to the
// next by the length it reads there, a single load after each instruction rather than the word and
// then its entry, and it reads that length as the bytes to step (negated), so the step waits for
// nothing but the load; the pass that finds the starts reads the lengths its guesses need there too.
constexpr int32_t kEnd = -2; // the end of the code (unless a label starts there)
// An instruction of `words` words (1 to 3) that starts no label: minus its bytes.
constexpr int32_t StartOf(int32_t words) {
    return -4 * words;
}
// A word where no instruction starts, which would be one of `words` words if one did: an odd code.
constexpr int32_t NotStartOf(int32_t words) {
    return StartOf(words) - 1;
}
// Whether a walk from an instruction may land there: a start (a label or not) or the end.
constexpr bool IsStartHeld(int32_t held) {
    return held >= 0 || (held & 1) == 0;
}
// The walk lands only on starts and the end: below kEnd it finds an instruction that starts no label.
constexpr bool IsPlainStart(int32_t held) {
    return held < kEnd;
}
// The length in words of a start or of a word where none starts.
constexpr int32_t WordsAt(int32_t held) {
    return -held >> 2;
}
static_assert(WordsAt(StartOf(1)) == 1 && WordsAt(StartOf(3)) == 3 && WordsAt(NotStartOf(1)) == 1 &&
                  WordsAt(NotStartOf(3)) == 3 && IsStartHeld(kEnd) && IsStartHeld(StartOf(3)) &&
                  IsStartHeld(3) && !IsStartHeld(NotStartOf(1)) && !IsStartHeld(NotStartOf(2)) &&
                  IsPlainStart(StartOf(1)) && !IsPlainStart(kEnd),
              "the table's codes are told apart and their lengths read back");

// A label: where it is, and once a path has reached it, its shape (count entries from `first` in the
// arena: the shapes that meet there must have the same entries, so it never changes size).
struct Label {
    int32_t pos;
    int32_t first;
    int32_t count;
    int32_t bytes;
    uint8_t has;
    uint8_t queued;
};

// The memory of a check, kept for the next one: a game has thousands of small code entries, and a
// check of each allocates nothing once these have grown. One set per thread; Code_VerifyLoaded lets
// it go when the whole game is checked.
struct Scratch {
    PodArray<int32_t> at; // one per word and the end (kEnd, StartOf, NotStartOf or a label index)
    bool sweptMarks = false; // `at` holds the single pass's marks (SweepMark) rather than the above
    PodArray<Label> labels;
    PodArray<Slot> arena; // the labels' shapes
    PodArray<int32_t> queue;
    PodArray<int32_t> targets; // branch targets found by the first pass
    // The branches each guess of the first pass found: where, and the target.
    static constexpr int kGuesses = 4;
    PodArray<int64_t> found[kGuesses];
    PodArray<uint8_t> marks;   // one per word once an instruction is marked: its Mark + 1
    PodArray<int32_t> marked;  // the offsets of the marked instructions
    Shape walk;                // the shape of the path being walked

    void Release() {
        at.Release();
        labels.Release();
        arena.Release();
        queue.Release();
        targets.Release();
        for (PodArray<int64_t>& list : found) list.Release();
        marks.Release();
        marked.Release();
        walk.slots.Release();
        walk.bytes = 0;
    }
};
thread_local Scratch t_scratch;

// The try entry of the loaded game's code is looked up only when a check meets a call that could be
// one (two arguments), once for all of the game's checks: most code makes none, and the lookup's first
// use builds the index of the builtins' names.
constexpr int32_t kLoadedGamesTryHook = -2;
struct LoadedTryHook {
    bool known = false;
    int32_t id = -1;
};
LoadedTryHook s_loadedTryHook;
int32_t LoadedGamesTryHook() {
    if (!s_loadedTryHook.known) {
        int32_t id = -1;
        if (!Code_Function_Find("@@try_hook@@", &id) || id >= FUNCTION_ID_SCRIPT_BASE) id = -1;
        s_loadedTryHook = LoadedTryHook{true, id};
    }
    return s_loadedTryHook.id;
}
// The checks the single pass proved (VM_OnePassChecks).
std::atomic<int64_t> s_sweptChecks{0};

class Verifier {
public:
    Verifier(uint32_t* code, int32_t size, int32_t tryHookId, VMStackProof* proof)
        : m_code(code), m_size(size), m_tryHookId(tryHookId), m_proof(proof), m_at(t_scratch.at),
          m_labels(t_scratch.labels), m_arena(t_scratch.arena), m_queue(t_scratch.queue),
          m_marks(t_scratch.marks), m_marked(t_scratch.marked) {}

    // kStepByStep runs every instruction through Step (the reference the decoded walk is compared
    // with in tests); depthAt, when given, gets the depth before each walked instruction.
    template <bool kStepByStep>
    bool Run(const int32_t* starts, int32_t count, int32_t* depthAt);
    // After a run that passed: the entries before the instruction at target and how many of them it
    // takes (VM_StackEntriesBefore).
    bool EntriesBefore(int32_t target, std::vector<uint8_t>* entries, int32_t* taken);
    // The run goes straight to the walk from label to label, whose labels EntriesBefore reads.
    void WalkFromLabels() { m_sweep = false; }

private:
    bool Fail(int32_t at, const char* format, ...) __attribute__((format(printf, 3, 4), cold, noinline));
    // The try entry's builtin id (-1: none), looked up on first need for the loaded game's code.
    int32_t TryHookId() {
        if (__builtin_expect(m_tryHookId == kLoadedGamesTryHook, false)) m_tryHookId = LoadedGamesTryHook();
        return m_tryHookId;
    }
    bool IsStart(int64_t pos) const {
        return pos >= 0 && pos <= m_size && (pos & 3) == 0 && IsStartHeld(m_at[size_t(pos / 4)]);
    }
    // The label starting at pos (an instruction's start), or a negative number when none does.
    int32_t LabelAt(int32_t pos) const { return m_at[size_t(pos / 4)]; }
    void Mark(int32_t pos, uint8_t mark) {
        if (m_marks.empty()) m_marks.assign(size_t(m_size / 4) + 1, 0);
        uint8_t& held = m_marks[size_t(pos / 4)];
        if (held == 0) m_marked.push_back(pos);
        held = uint8_t(mark + 1);
    }
    int32_t AddLabel(int32_t pos);
    // A label no path reached before takes the shape of the entries from first to last, of `bytes`.
    void TakeShape(Label& label, const Slot* first, const Slot* last, int32_t bytes) {
        label.first = int32_t(m_arena.size());
        label.count = int32_t(last - first);
        label.bytes = bytes;
        label.has = 1;
        m_arena.append(first, last);
    }
    bool FindStarts(PodArray<int32_t>& targets);
    bool Sweep(const int32_t* starts, int32_t count);
    bool SweepMerge(Label& label, const Slot* slots, int32_t count, int32_t bytes);
    int64_t SweepBranch(intptr_t from, const Slot* slots, const Slot* top, int32_t bytes);
    void NewSweepLabel(int32_t word, const Slot* first, const Slot* last, int32_t bytes);
    void WriteMarks();
    bool Merge(int32_t at, int32_t target, const Shape& shape);
    template <bool kStepByStep, bool kRecord>
    bool Walk(int32_t label);
    template <bool kStepByStep, bool kRecord>
    bool WalkAll();
    bool Step(int32_t pos, Shape& s, bool* goesOn);

    // Stack operations of the instruction at `at`.
    [[gnu::always_inline]] bool Push(int32_t at, Shape& s, Slot slot) {
        if (__builtin_expect(int32_t(s.slots.size()) >= kMaxSlots, false)) return TooDeep(at);
        s.slots.push_back(slot);
        s.bytes += SlotBytes(slot.kind);
        if (s.bytes > m_maxDepth) m_maxDepth = s.bytes;
        return true;
    }
    [[gnu::always_inline]] bool Pop(int32_t at, Shape& s, uint8_t kind, Slot* out = nullptr) {
        if (__builtin_expect(s.slots.empty() || s.slots.back().kind != kind, false)) return PopFails(at, s, kind);
        if (out != nullptr) *out = s.slots.back();
        s.slots.pop_back();
        s.bytes -= SlotBytes(kind);
        return true;
    }
    bool TooDeep(int32_t at);
    bool PopFails(int32_t at, const Shape& s, uint8_t kind);
    bool Peek(int32_t at, const Shape& s, uint8_t kind);
    // The number of entries from the top that make up exactly `bytes` bytes; -1 when an entry
    // straddles the boundary or the stack holds fewer.
    int32_t EntriesIn(const Shape& s, int64_t bytes) const;

    bool VariableAccess(int32_t at, uint32_t word, Shape& s, bool read, bool* scopeTarget);
    bool Dup(int32_t at, uint32_t word, Shape& s);
    bool SwapPop(int32_t at, uint32_t word, Shape& s, bool* goesOn);
    bool Call(int32_t at, uint32_t word, Shape& s);
    bool Break(int32_t at, uint32_t word, Shape& s, bool* goesOn);

    uint32_t* m_code;
    int32_t m_size;
    int32_t m_tryHookId; // kLoadedGamesTryHook until TryHookId looks it up
    VMStackProof* m_proof;
    PodArray<int32_t>& m_at;
    PodArray<Label>& m_labels;
    PodArray<Slot>& m_arena;
    PodArray<int32_t>& m_queue;
    PodArray<uint8_t>& m_marks;
    PodArray<int32_t>& m_marked;
    int32_t* m_depthAt = nullptr; // where the depth before each walked instruction goes, when asked
    bool m_restart = false;
    bool m_sweep = true;     // Run tries the single pass first
    bool m_loosened = false; // the single pass merged shapes whose constants differ
    int32_t m_widest = 0;    // the most entries any label of the single pass holds
    int64_t m_work = 0;
    int32_t m_maxDepth = 0;
};

bool Verifier::Fail(int32_t at, const char* format, ...) {
    m_proof->failOffset = at;
    va_list args;
    va_start(args, format);
    vsnprintf(m_proof->message, sizeof m_proof->message, format, args);
    va_end(args);
    return false;
}

int32_t Verifier::AddLabel(int32_t pos) {
    const int32_t found = LabelAt(pos);
    if (found >= 0) return found;
    const int32_t index = int32_t(m_labels.size());
    m_at[size_t(pos / 4)] = index;
    m_labels.push_back(Label{pos, 0, 0, 0, 0, 0});
    return index;
}

// Every word of the table as one where no instruction starts, with the length one would have (and
// the end), worked out side by side from the words.
void FillLengths(const uint32_t* code, int32_t n, int32_t* at) {
    int32_t i = 0;
#if defined(__SSE2__)
    {
        // WordsOfWord four words at a time: 1 + (operand bit set ? (t1 < 8) + (t1 is 0 or 3) : 0).
        const __m128i one = _mm_set1_epi32(1), fifteen = _mm_set1_epi32(15), three = _mm_set1_epi32(3);
        const __m128i base = _mm_set1_epi32(NotStartOf(1));
        static_assert(NotStartOf(2) == NotStartOf(1) - 4 && NotStartOf(3) == NotStartOf(1) - 8,
                      "each operand word takes four from the code");
        for (; i + 4 <= n; i += 4) {
            const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + i));
            const __m128i operand = _mm_srai_epi32(_mm_slli_epi32(word, 1), 31);
            const __m128i t1 = _mm_and_si128(_mm_srli_epi32(word, 16), fifteen);
            const __m128i below8 = _mm_xor_si128(_mm_srli_epi32(t1, 3), one);
            const __m128i eightBytes =
                _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi32(t1, _mm_setzero_si128()), _mm_cmpeq_epi32(t1, three)), one);
            const __m128i extra = _mm_and_si128(_mm_add_epi32(below8, eightBytes), operand);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_sub_epi32(base, _mm_slli_epi32(extra, 2)));
        }
    }
#endif
    for (; i < n; ++i) at[i] = NotStartOf(WordsOfWord(code[i]));
    at[n] = kEnd;
}

// Where instructions start, and the branch targets (the labels, with the starts; catch targets join
// as they are found), in targets in the order of their branches. Going from one instruction to the
// next waits for the length of each before the next can be read, so long code is cut into pieces and
// each is gone through from a guess at once, side by side: the guess that the piece starts with an
// instruction. Lengths are such that a guess soon lands on an instruction the true run lands on too,
// and from there on both agree; the true run from where the piece before ended is then followed only
// until it meets the guess, undoing the guess's starts before that point.
bool Verifier::FindStarts(PodArray<int32_t>& targets) {
    const uint32_t* const code = m_code;
    const int32_t n = m_size / 4;
    m_at.Reserve(size_t(n) + 1);
    m_at.SetCount(size_t(n) + 1);
    int32_t* const at = m_at.data();
    FillLengths(code, n, at);

    constexpr int kGuesses = Scratch::kGuesses;
    // Shorter code is gone through in one piece: a guess would cost more than it saves. The fuzz
    // builds (those with the branch budget) cut short code too, so that the small games they make go
    // through the guesses and their repair.
#ifdef QX_FUZZ_BUDGET
    constexpr int32_t kPieceWords = 2;
#else
    constexpr int32_t kPieceWords = 64;
#endif
    const int pieces = n >= kPieceWords * kGuesses ? kGuesses : 1;
    int32_t from[kGuesses] = {}, to[kGuesses] = {}, pos[kGuesses] = {}, last[kGuesses] = {};
    PodArray<int64_t>* const found = t_scratch.found;
    for (int k = 0; k < pieces; ++k) {
        from[k] = int32_t(int64_t(n) * k / pieces);
        to[k] = int32_t(int64_t(n) * (k + 1) / pieces);
        pos[k] = last[k] = from[k];
        found[k].clear();
    }
    // A branch's target, or -1 when it lies outside the code.
    const auto targetOf = [this](int32_t i, uint32_t word) {
        const int64_t target = int64_t(i) * 4 + int64_t(VM_BranchOffset(word)) * 4;
        return target >= 0 && target <= m_size ? int32_t(target) : -1;
    };
    // The run positions are kept in locals, so that each waits only for the length it reads.
    const auto step = [&](int32_t& i, int32_t& lastOf, PodArray<int64_t>& branches) {
        const int32_t words = WordsAt(at[i]);
        at[i] = StartOf(words);
        const uint32_t word = code[i];
        if (__builtin_expect((kEntries.entries[word >> 16] & E_BRANCHES) != 0, false)) {
            const int32_t target = targetOf(i, word);
            if (target >= 0) branches.push_back(int64_t(i) << 32 | uint32_t(target));
        }
        lastOf = i;
        i += words;
    };
    static_assert(kGuesses == 4, "the pieces below are gone through four side by side");
    if (pieces == kGuesses) {
        int32_t p0 = pos[0], p1 = pos[1], p2 = pos[2], p3 = pos[3];
        int32_t l0 = last[0], l1 = last[1], l2 = last[2], l3 = last[3];
        while (p0 < to[0] && p1 < to[1] && p2 < to[2] && p3 < to[3]) {
            step(p0, l0, found[0]);
            step(p1, l1, found[1]);
            step(p2, l2, found[2]);
            step(p3, l3, found[3]);
        }
        pos[0] = p0, pos[1] = p1, pos[2] = p2, pos[3] = p3;
        last[0] = l0, last[1] = l1, last[2] = l2, last[3] = l3;
    }
    for (int k = 0; k < pieces; ++k) {
        int32_t i = pos[k], lastOf = last[k];
        while (i < to[k]) step(i, lastOf, found[k]);
        pos[k] = i;
        last[k] = lastOf;
    }

    // The first piece's run is the true one; each next piece's guess is put right up to where it
    // meets the true run coming from the piece before.
    targets.clear();
    for (const int64_t branch : found[0]) targets.push_back(int32_t(uint32_t(branch)));
    int32_t exit = pos[0];  // where the true run leaves the pieces so far
    int32_t lastStart = last[0]; // the last instruction of the true run so far
    for (int k = 1; k < pieces; ++k) {
        const int32_t end = to[k];
        int32_t run = exit, guess = from[k];
        bool met = false;
        while (run < end || guess < end) {
            if (run == guess) {
                met = true;
                break;
            }
            if (guess < run) {
                // The true run passed over it: no instruction starts there.
                const int32_t words = WordsAt(at[guess]);
                at[guess] = NotStartOf(words);
                guess += words;
            } else {
                const int32_t words = WordsAt(at[run]);
                at[run] = StartOf(words);
                const uint32_t word = code[run];
                if ((kEntries.entries[word >> 16] & E_BRANCHES) != 0) {
                    const int32_t target = targetOf(run, word);
                    if (target >= 0) targets.push_back(target);
                }
                lastStart = run;
                run += words;
            }
        }
        if (met) {
            for (const int64_t branch : found[k]) {
                if (int32_t(branch >> 32) >= run) targets.push_back(int32_t(uint32_t(branch)));
            }
            exit = pos[k];
            lastStart = last[k];
        } else {
            exit = run;
        }
    }
    // Only the last instruction can run past the end.
    if (n > 0 && exit > n) return Fail(lastStart * 4, "the instruction's operand runs past the end of the code");
    return true;
}

bool Verifier::TooDeep(int32_t at) {
    return Fail(at, "the stack grows beyond %d entries", kMaxSlots);
}

bool Verifier::PopFails(int32_t at, const Shape& s, uint8_t kind) {
    if (s.slots.empty())
        return Fail(at, "pops a %s below the frame's floor (the stack is empty)", KindName(kind));
    return Fail(at, "takes a %s where the stack holds a %s (%d bytes on the stack)", KindName(kind),
                KindName(s.slots.back().kind), s.bytes);
}

bool Verifier::Merge(int32_t at, int32_t target, const Shape& shape) {
    const int32_t label = LabelAt(target);
    Label& held = m_labels[size_t(label)];
    const int32_t count = int32_t(shape.slots.size());
    if (held.has == 0) {
        TakeShape(held, shape.slots.begin(), shape.slots.end(), shape.bytes);
        m_work += int64_t(count) + 1;
    } else {
        if (held.bytes != shape.bytes)
            return Fail(target, "paths meet with different stack depths (%d and %d bytes, reached from %d)",
                        held.bytes, shape.bytes, at);
        if (held.count != count)
            return Fail(target, "paths meet with different entries on a stack of %d bytes (reached from %d)",
                        held.bytes, at);
        bool changed = false;
        Slot* const heldSlots = m_arena.data() + held.first;
        for (size_t i = 0; i < size_t(count); ++i) {
            Slot& a = heldSlots[i];
            const Slot& b = shape.slots[i];
            if (a.kind != b.kind)
                return Fail(target, "paths meet with different entries, a %s and a %s (reached from %d)",
                            KindName(a.kind), KindName(b.kind), at);
            if (a == b) continue;
            const auto notScope = [](const Slot& x) {
                return x.known == KNOWN_NOT_SCOPE ||
                       (x.known == KNOWN_VALUE && x.value != kScopeStackTop && x.value != kScopeMember);
            };
            const uint8_t known = notScope(a) && notScope(b) ? uint8_t(KNOWN_NOT_SCOPE) : uint8_t(KNOWN_NOTHING);
            if (a.known != known) {
                a.known = known;
                a.value = 0;
                changed = true;
            }
        }
        m_work += int64_t(count) + 1;
        if (!changed) return true;
    }
    if (held.queued == 0) {
        held.queued = 1;
        m_queue.push_back(label);
    }
    return true;
}

int32_t Verifier::EntriesIn(const Shape& s, int64_t bytes) const {
    int64_t seen = 0;
    int32_t n = 0;
    for (size_t i = s.slots.size(); i > 0 && seen < bytes; --i) {
        if (s.slots[i - 1].kind == K_WITH) return -1;
        seen += SlotBytes(s.slots[i - 1].kind);
        ++n;
    }
    return seen == bytes ? n : -1;
}

bool Verifier::Peek(int32_t at, const Shape& s, uint8_t kind) {
    if (s.slots.empty()) return Fail(at, "reads a %s below the frame's floor (the stack is empty)", KindName(kind));
    if (s.slots.back().kind != kind)
        return Fail(at, "reads a %s where the stack holds a %s", KindName(kind), KindName(s.slots.back().kind));
    return true;
}

// The pops of a variable access: the array index, then the instance, then, for the stack-top and
// member scopes, the target (and the key below it).
bool Verifier::VariableAccess(int32_t at, uint32_t word, Shape& s, bool read, bool* scopeTarget) {
    *scopeTarget = false;
    int32_t instance;
    if ((word & VM_WORD_HAS_OPERAND) == 0) {
        instance = int16_t(word & 0xFFFF);
    } else {
        const uint32_t ref = m_code[at / 4 + 1];
        const bool noIndex = (ref & VM_VARREF_NO_INDEX) != 0;
        const bool chain = (ref & VM_VARREF_ARRAY_CHAIN) != 0;
        if (!noIndex || (read && chain)) {
            if (!Pop(at, s, K_RAW4)) return false;
        }
        if ((ref & VM_VARREF_IMMEDIATE_SCOPE) != 0) {
            instance = int16_t(word & 0xFFFF);
        } else {
            Slot taken{};
            if (!Pop(at, s, K_RAW4, &taken)) return false;
            if ((ref & VM_VARREF_INSTANCE_ID) != 0) {
                // An instance id is never a scope.
                instance = 0;
            } else if (taken.known == KNOWN_VALUE) {
                instance = taken.value;
                Mark(at, MARK_PROVEN);
            } else {
                instance = 0;
                // Neither scope can come of it at run time: the handler refuses them when marked.
                Mark(at, taken.known == KNOWN_NOT_SCOPE ? MARK_PROVEN : MARK_UNPROVEN);
            }
        }
        if ((ref & VM_VARREF_INSTANCE_ID) != 0) instance = 0;
    }
    if (instance == kScopeStackTop) {
        *scopeTarget = true;
        return Pop(at, s, K_VALUE);
    }
    if (instance == kScopeMember) {
        *scopeTarget = true;
        return Pop(at, s, K_VALUE) && Pop(at, s, K_VALUE);
    }
    return true;
}

bool Verifier::Dup(int32_t at, uint32_t word, Shape& s) {
    const uint32_t type = (word >> 16) & 0xFF;
    if (type > VM_TYPE_STRING) return true; // no effect
    if ((word & 0x8000) != 0) {
        int64_t itemSize;
        if (type == VM_TYPE_INT32)
            itemSize = 4;
        else if (type == VM_TYPE_VARIABLE)
            itemSize = 16;
        else
            return true; // an error report, the stack untouched
        const int64_t a = word & 0x7FF;
        const int64_t b = (word >> 11) & 0xF;
        const int32_t upper = EntriesIn(s, a * itemSize);
        const int32_t all = EntriesIn(s, (a + b) * itemSize);
        if (upper < 0 || all < 0)
            return Fail(at, "swaps %lld and %lld bytes across entries of a stack of %d bytes",
                        static_cast<long long>(a * itemSize), static_cast<long long>(b * itemSize), s.bytes);
        // The top a items go below the next b items.
        const auto end = s.slots.end();
        std::rotate(end - all, end - upper, end);
        return true;
    }
    const int64_t count = int64_t(word & 0x7FFF) + 1;
    const int64_t itemSize = type == VM_TYPE_VARIABLE ? 16
                             : (type == VM_TYPE_DOUBLE || type == VM_TYPE_INT64 || type == VM_TYPE_STRING) ? 8
                                                                                                           : 4;
    const int64_t bytes = count * itemSize;
    if (bytes > s.bytes) return Fail(at, "duplicates %lld bytes of a stack of %d bytes", static_cast<long long>(bytes), s.bytes);
    const int32_t n = EntriesIn(s, bytes);
    if (n < 0)
        return Fail(at, "duplicates %lld bytes, which cut a stack entry", static_cast<long long>(bytes));
    const size_t first = s.slots.size() - size_t(n);
    for (size_t i = first; i < first + size_t(n); ++i) {
        const uint8_t kind = s.slots[i].kind;
        const bool fits = type == VM_TYPE_VARIABLE ? kind == K_VALUE
                          : type == VM_TYPE_STRING ? kind == K_STR
                                                   : (kind == K_RAW4 || kind == K_RAW8);
        if (!fits) return Fail(at, "duplicates a %s as type %u", KindName(kind), type);
    }
    for (size_t i = first; i < first + size_t(n); ++i) {
        if (!Push(at, s, s.slots[i])) return false;
    }
    return true;
}

// pop.e: the top entry of the second type goes below the next n bytes; then the stack pointer moves
// by the immediate's second byte (in words).
bool Verifier::SwapPop(int32_t at, uint32_t word, Shape& s, bool* goesOn) {
    const int32_t size = VM_StackSize(VM_SecondType(word));
    const int32_t n = int32_t(int8_t(word & 0xFF)) * 4;
    const int32_t move = int32_t(int8_t((word >> 8) & 0xFF)) * 4;
    // The handler refuses a swap or a move past the running code's own values (modelled with a
    // with-block's state at its largest, so a refusal here is one at run time too).
    if (n < 0 || int64_t(size) + n > s.bytes || move > s.bytes) {
        *goesOn = false;
        return true;
    }
    if (size > 0 && n > 0) {
        const int32_t top = EntriesIn(s, size);
        const int32_t all = EntriesIn(s, int64_t(size) + n);
        if (top != 1 || all < 0) return Fail(at, "moves %d bytes below %d bytes across stack entries", size, n);
        const auto end = s.slots.end();
        std::rotate(end - all, end - 1, end);
    }
    if (move > 0) {
        const int32_t k = EntriesIn(s, move);
        if (k < 0) return Fail(at, "drops %d bytes, which cut a stack entry", move);
        for (int32_t i = 0; i < k; ++i) {
            if (s.slots.back().kind == K_VALUE || s.slots.back().kind == K_STR)
                return Fail(at, "drops a %s without releasing it", KindName(s.slots.back().kind));
            s.bytes -= SlotBytes(s.slots.back().kind);
            s.slots.pop_back();
        }
    } else if (move < 0) {
        // What lies below the stack pointer is raw bytes.
        for (int32_t i = 0; i < -move / 4; ++i) {
            if (!Push(at, s, Unknown(K_RAW4))) return false;
        }
    }
    return true;
}

bool Verifier::Call(int32_t at, uint32_t word, Shape& s) {
    const uint32_t type = VM_FirstType(word);
    const int32_t argc = int32_t(word & 0xFFFF);
    if (type == VM_TYPE_VARIABLE) {
        // callv: the callee, the self value, then the arguments.
        if (int64_t(argc) + 2 > int64_t(s.slots.size()))
            return Fail(at, "calls with %d values where the stack holds %zu entries", argc + 2, s.slots.size());
        for (int32_t i = 0; i < argc + 2; ++i) {
            if (!Pop(at, s, K_VALUE)) return false;
        }
        return Push(at, s, Unknown(K_VALUE));
    }
    if (type != VM_TYPE_INT32 || (word & VM_WORD_HAS_OPERAND) == 0)
        return Fail(at, "a call of type %u names no function", type);
    if (argc > int32_t(s.slots.size()))
        return Fail(at, "calls with %d arguments where the stack holds %zu entries", argc, s.slots.size());
    const int32_t id = int32_t(m_code[at / 4 + 1]);
    Slot args[2] = {};
    for (int32_t i = 0; i < argc; ++i) {
        if (!Pop(at, s, K_VALUE, i < 2 ? &args[i] : nullptr)) return false;
    }
    if (argc == 2 && id >= 0 && id == TryHookId()) {
        // The catch target on top, the finally target below it: each resumes with the stack as it
        // was before the two arguments and the caught value on it.
        for (const Slot& target : args) {
            if (target.known != KNOWN_VALUE)
                return Fail(at, "a try names a catch or finally target that is not a constant");
            if (target.value == -1) continue;
            if (!IsStart(target.value))
                return Fail(at, "a try names target %d, which is not an instruction of the code", target.value);
            if (LabelAt(target.value) < 0) {
                // Paths already walked through the new label must meet there too: start again.
                AddLabel(target.value);
                m_restart = true;
            }
            // The landing shape is this one with the caught value on top.
            if (!Push(at, s, Unknown(K_VALUE)) || !Merge(at, target.value, s)) return false;
            s.slots.pop_back();
            s.bytes -= SlotBytes(K_VALUE);
        }
    }
    return Push(at, s, Unknown(K_VALUE));
}

bool Verifier::Break(int32_t at, uint32_t word, Shape& s, bool* goesOn) {
    switch (word & 0xFFFF) {
    case VM_BREAK_CHKINDEX:
        return Peek(at, s, K_RAW4);
    case VM_BREAK_PUSHAF:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Push(at, s, Unknown(K_VALUE));
    case VM_BREAK_POPAF:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Pop(at, s, K_VALUE);
    case VM_BREAK_PUSHAC:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Push(at, s, Unknown(K_VALUE));
    case VM_BREAK_SETOWNER:
        return Pop(at, s, K_RAW4);
    case VM_BREAK_ISSTATICOK:
        return Push(at, s, Unknown(K_RAW4));
    case VM_BREAK_SETSTATIC:
    case VM_BREAK_SAVEAREF:
    case VM_BREAK_RESTOREAREF:
        return true;
    case VM_BREAK_ISNULLISH:
        return Peek(at, s, K_VALUE) && Push(at, s, Unknown(K_RAW4));
    case VM_BREAK_PUSHREF:
        if (VM_DecodeOperandSize[VM_FirstType(word)] != 4)
            return Fail(at, "pushref has no operand word");
        return Push(at, s, Unknown(K_VALUE));
    default:
        // A breakpoint that no debugger set, or an unknown sub-operation: the code ends with an error.
        *goesOn = false;
        return true;
    }
}

// The instruction at pos on shape s; *goesOn false when nothing runs after it on this path.
bool Verifier::Step(int32_t pos, Shape& s, bool* goesOn) {
    const uint32_t word = m_code[pos / 4];
    const uint32_t handler = VM_HandlerIndex(word);
    const uint32_t t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    const bool operand = (word & VM_WORD_HAS_OPERAND) != 0;
    *goesOn = true;
    switch (handler) {
    case 0: { // push
        switch (t1) {
        case VM_TYPE_FLOAT:
        case VM_TYPE_INT32:
        case VM_TYPE_BOOL:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Constant(K_RAW4, int32_t(m_code[pos / 4 + 1])));
        case VM_TYPE_DOUBLE:
        case VM_TYPE_INT64:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Unknown(K_RAW8));
        case VM_TYPE_STRING:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Unknown(K_STR));
        case VM_TYPE_IMMEDIATE:
            return Push(pos, s, Constant(K_RAW4, int16_t(word & 0xFFFF)));
        case VM_TYPE_VARIABLE: {
            bool target;
            return VariableAccess(pos, word, s, true, &target) && Push(pos, s, Unknown(K_VALUE));
        }
        default:
            *goesOn = false; // not supported: an error
            return true;
        }
    }
    case 1: // push.l
    case 2: // push.g
    case 3: // push.b
        if (!operand) return Fail(pos, "a variable push has no reference word");
        return Push(pos, s, Unknown(K_VALUE));
    case 4: // push.i
        return Push(pos, s, Constant(K_RAW4, int16_t(word & 0xFFFF)));
    case 5: { // pop
        if (t1 == VM_TYPE_IMMEDIATE) return SwapPop(pos, word, s, goesOn);
        if (t1 != VM_TYPE_INT32 && t1 != VM_TYPE_VARIABLE) {
            *goesOn = false;
            return true;
        }
        if (t1 == VM_TYPE_INT32) {
            uint8_t kind;
            if (!KindOfPopped(t2, &kind)) {
                *goesOn = false;
                return true;
            }
            if (!Pop(pos, s, kind)) return false;
        }
        bool target;
        if (!VariableAccess(pos, word, s, false, &target)) return false;
        if (t1 == VM_TYPE_VARIABLE) {
            if (t2 == VM_TYPE_NONE) return Push(pos, s, Unknown(K_VALUE)); // a delete's answer
            if (t2 == VM_TYPE_UNUSED) return true;
            uint8_t kind;
            if (!KindOfPopped(t2, &kind)) {
                *goesOn = false;
                return true;
            }
            return Pop(pos, s, kind);
        }
        return true;
    }
    case 6: // dup
        return Dup(pos, word, s);
    case 7: { // conv
        if ((word & 0xFF0F00) == 0x520000) {
            Slot n{};
            if (!Pop(pos, s, K_RAW4, &n)) return false;
            return Push(pos, s, n.known == KNOWN_VALUE ? Constant(K_VALUE, n.value) : Unknown(K_VALUE));
        }
        uint8_t from, to;
        if (!KindOfType(t1, &from) || !KindOfType(t2, &to)) {
            if (!KindOfType(t1, &from)) {
                *goesOn = false;
                return true;
            }
            // A target without a stack form: an error once the source is taken.
            if (!Pop(pos, s, from)) return false;
            *goesOn = false;
            return true;
        }
        return Pop(pos, s, from) && Push(pos, s, Unknown(to));
    }
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20: { // two-operand operators
        uint8_t right, left;
        if (!KindOfType(t1, &right) || !KindOfType(t2, &left)) {
            // A type without a stack form has no rule: the handler reads the other operand (when it
            // has a form) and raises its error.
            if (KindOfType(t1, &right) && !Pop(pos, s, right)) return false;
            if (KindOfType(t2, &left) && !Pop(pos, s, left)) return false;
            *goesOn = false;
            return true;
        }
        if (!Pop(pos, s, right) || !Pop(pos, s, left)) return false;
        if (t1 == VM_TYPE_VARIABLE || t2 == VM_TYPE_VARIABLE) return Push(pos, s, Unknown(K_VALUE));
        const VerifyCls result = RawResult(handler, ClassOf(t2), ClassOf(t1));
        if (result == VC_BAD) {
            *goesOn = false;
            return true;
        }
        return Push(pos, s, SlotOfClass(result));
    }
    case 17: // neg
    case 18: { // not
        uint8_t kind;
        if (!KindOfType(t1, &kind)) return true; // no effect
        if (!Pop(pos, s, kind)) return false;
        // A string becomes the number it reads as, a whole value.
        return Push(pos, s, Unknown(kind == K_STR ? uint8_t(K_VALUE) : kind));
    }
    case 21: { // set
        // An operand type without a stack form takes no bytes and compares as unequal to anything.
        uint8_t right, left;
        if (KindOfType(t1, &right) && !Pop(pos, s, right)) return false;
        if (KindOfType(t2, &left) && !Pop(pos, s, left)) return false;
        return Push(pos, s, Unknown(K_RAW4));
    }
    case 22: // b
    case 23: // bt
    case 24: { // bf
        if (handler != 22 && !Pop(pos, s, K_RAW4)) return false;
        const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
        if (!IsStart(target)) return Fail(pos, "branches to %lld, which is not an instruction of the code", static_cast<long long>(target));
        if (!Merge(pos, int32_t(target), s)) return false;
        *goesOn = handler != 22;
        return true;
    }
    case 25: // call
        return Call(pos, word, s);
    case 26: { // pushenv
        if ((word & 0x800000) != 0) {
            if (!Pop(pos, s, K_VALUE)) return false;
        } else {
            Slot target{};
            if (!Pop(pos, s, K_RAW4, &target)) return false;
            if (target.known == KNOWN_VALUE) {
                Mark(pos, MARK_PROVEN);
                if (target.value == kScopeStackTop && !Pop(pos, s, K_VALUE)) return false;
            } else {
                Mark(pos, target.known == KNOWN_NOT_SCOPE ? MARK_PROVEN : MARK_UNPROVEN);
            }
        }
        if (!Push(pos, s, Unknown(K_WITH))) return false;
        const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
        if (!IsStart(target)) return Fail(pos, "a with-block ends at %lld, which is not an instruction of the code", static_cast<long long>(target));
        return Merge(pos, int32_t(target), s);
    }
    case 27: { // popenv
        if (s.slots.empty() || s.slots.back().kind != K_WITH)
            return Fail(pos, "a with-block ends with %s on top of its state",
                        s.slots.empty() ? "no state" : KindName(s.slots.back().kind));
        if (((word >> 16) & 0xFF) != 0xF0) {
            const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
            if (!IsStart(target)) return Fail(pos, "a with-block loops to %lld, which is not an instruction of the code", static_cast<long long>(target));
            if (!Merge(pos, int32_t(target), s)) return false;
        }
        s.slots.pop_back();
        s.bytes -= kWithBytes;
        return true;
    }
    case 28: { // ret
        uint8_t kind;
        if (t1 != VM_TYPE_IMMEDIATE && KindOfType(t1, &kind) && !Peek(pos, s, kind)) return false;
        *goesOn = false;
        return true;
    }
    case 29: // exit
        *goesOn = false;
        return true;
    default: { // popz, and break for words from 0xFF000000
        if (word >= 0xFF000000u) return Break(pos, word, s, goesOn);
        uint8_t kind;
        if (!KindOfType(t1, &kind)) return true; // no effect
        return Pop(pos, s, kind);
    }
    }
}

// The walk keeps the shape's top, bytes, greatest depth and remaining work in locals and the entries
// behind a pointer (their room never moves); it writes them back before anything else reads them (a
// step, a merge, a failure). It goes through the words by pointer, and reads the per-word table at
// the same distance from each word: that table holds an instruction's length where it starts no label,
// so one load after each instruction finds the next one's length, a label and the end. The fixed forms are run here
// through a jump per form; the rest go to Step. Where a path ends, the walk goes on with the label
// last queued (as WalkAll would call it next), so a label costs no call.
template <bool kStepByStep, bool kRecord>
bool Verifier::Walk(int32_t label) {
    Shape& s = t_scratch.walk;
    s.slots.assign(nullptr, nullptr); // takes the room
    const uint32_t* const code = m_code;
    const uint32_t* const codeEnd = code + m_size / 4;
    const intptr_t toTable = reinterpret_cast<const char*>(m_at.data()) - reinterpret_cast<const char*>(code);
    const auto tableAt = [toTable](const uint32_t* p) {
        return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(p) + toTable);
    };
    Slot* const slots = s.slots.begin();
    Slot* const full = slots + kMaxSlots;
    const uint32_t* ip = code;
    Slot* top = slots;
    int32_t bytes = 0;
    int32_t maxDepth = m_maxDepth;
    int64_t budget = kMaxWork - m_work; // work left before the check gives up
    uint32_t word = 0, entry = 0;
    intptr_t stepBytes = 4; // the length of the instruction at ip
    const auto pos = [&] { return int32_t(ip - code) * 4; };
    const auto store = [&] {
        s.slots.SetSize(size_t(top - slots));
        s.bytes = bytes;
        m_maxDepth = maxDepth;
        m_work = kMaxWork - budget;
    };
    const auto load = [&] {
        top = slots + s.slots.size();
        bytes = s.bytes;
        maxDepth = m_maxDepth;
        budget = kMaxWork - m_work;
    };
    const auto kindAt = [&](int32_t below) { return uint32_t(top[-below].kind); };
    const auto pop1 = [&] { return (entry >> E_POP1_SHIFT) & 0xF; };
    const auto pop2 = [&] { return (entry >> E_POP2_SHIFT) & 0xF; };
    const auto pushed = [&] { return uint8_t(entry >> E_PUSH_SHIFT); };
    const auto delta = [&] { return int32_t(int8_t(entry >> E_DELTA_SHIFT)); };
    // A pop that finds another kind (or the entry below the floor) fails with the shape as it was
    // when that pop ran: entries taken before it already gone.
    const auto popFails = [&](uint32_t kind, int32_t taken, int32_t takenBytes) {
        top -= taken;
        bytes -= takenBytes;
        store();
        return PopFails(pos(), s, uint8_t(kind));
    };
    const auto tooDeep = [&] {
        store();
        return TooDeep(pos());
    };
    static constexpr const void* kForms[16] = {
        &&general,  &&nop,      &&push,     &&pushOperand, &&pushImmediate, &&pop,     &&popPush, &&pop2Push,
        &&convIV,   &&stops,    &&pushVar,  &&popVar,      &&branch,        &&general, &&general, &&general};
    static_assert(F_BRANCH == 12, "the table above lists the forms in order");

    goto start;

    // A path ends: the members hold the shape's state. The next path starts at the label last queued.
pathEnds:
    if (m_restart || m_queue.empty()) return true;
    label = m_queue.back();
    m_queue.pop_back();
    m_labels[size_t(label)].queued = 0;
    maxDepth = m_maxDepth;
    budget = kMaxWork - m_work;
start: {
    const Label& from = m_labels[size_t(label)];
    s.slots.assign(m_arena.data() + from.first, m_arena.data() + from.first + from.count);
    top = slots + from.count;
    bytes = from.bytes;
    ip = code + from.pos / 4;
    if (--budget < 0) {
        store();
        return Fail(pos(), "the code is too large to check");
    }
    if (ip == codeEnd) goto atEnd;
    stepBytes = 4 * WordsOf(kEntries.entries[*ip >> 16]);
}

next:
    if constexpr (kRecord) m_depthAt[ip - code] = bytes;
    word = *ip;
    entry = kEntries.entries[word >> 16];
    if constexpr (kStepByStep) goto general;
    goto* kForms[entry & E_FORM];

nop:
    goto advance;
push:
    if (__builtin_expect(top >= full, false)) return tooDeep();
    *top++ = Unknown(pushed());
    goto grew;
pushOperand:
    if (__builtin_expect(top >= full, false)) return tooDeep();
    *top++ = Constant(pushed(), int32_t(ip[1]));
    goto grew;
pushImmediate:
    if (__builtin_expect(top >= full, false)) return tooDeep();
    *top++ = Constant(pushed(), int16_t(word & 0xFFFF));
    goto grew;
pop:
    if (__builtin_expect(kindAt(1) != pop1(), false)) return popFails(pop1(), 0, 0);
    --top;
    bytes += delta();
    goto advance;
popPush:
    if (__builtin_expect(kindAt(1) != pop1(), false)) return popFails(pop1(), 0, 0);
    top[-1] = Unknown(pushed());
    goto grew;
pop2Push:
    if (__builtin_expect(kindAt(1) != pop1(), false)) return popFails(pop1(), 0, 0);
    if (__builtin_expect(kindAt(2) != pop2(), false)) return popFails(pop2(), 1, SlotBytes(uint8_t(pop1())));
    --top;
    top[-1] = Unknown(pushed());
    goto grew;
convIV:
    if (__builtin_expect(kindAt(1) != K_RAW4, false)) return popFails(K_RAW4, 0, 0);
    top[-1] = (word & 0xF00) == 0 && top[-1].known == KNOWN_VALUE ? Constant(K_VALUE, top[-1].value) : Unknown(K_VALUE);
    goto grew;
stops:
    if (pop1() != kNoKind7) {
        if (kindAt(1) != pop1()) return popFails(pop1(), 0, 0);
        --top;
        bytes -= SlotBytes(uint8_t(pop1()));
    }
    if (pop2() != kNoKind7) {
        if (kindAt(1) != pop2()) return popFails(pop2(), 0, 0);
        --top;
        bytes -= SlotBytes(uint8_t(pop2()));
    }
    store();
    goto pathEnds;
pushVar:
popVar: {
    // The short way only for an access that takes nothing from the stack: no index, the instance
    // in the immediate (or an instance id), and not one of the two scopes that take values.
    const bool reads = Form(entry & E_FORM) == F_PUSH_VAR;
    const int32_t instance = int16_t(word & 0xFFFF);
    bool plain = instance != kScopeStackTop && instance != kScopeMember;
    if ((word & VM_WORD_HAS_OPERAND) != 0) {
        const uint32_t ref = ip[1];
        const uint32_t wanted = VM_VARREF_NO_INDEX | VM_VARREF_IMMEDIATE_SCOPE;
        const uint32_t looked = wanted | (reads ? VM_VARREF_ARRAY_CHAIN : 0u);
        plain = (ref & looked) == wanted && (plain || (ref & VM_VARREF_INSTANCE_ID) != 0);
    }
    if (!plain) goto general;
    if (reads) {
        if (__builtin_expect(top >= full, false)) return tooDeep();
        *top++ = Unknown(K_VALUE);
        goto grew;
    }
    if (__builtin_expect(kindAt(1) != pop1(), false)) return popFails(pop1(), 0, 0);
    --top;
    bytes += delta();
    goto advance;
}
branch: {
    const int64_t target = int64_t(pos()) + int64_t(VM_BranchOffset(word)) * 4;
    if (!IsStart(target)) goto general; // the step gives the error
    if (pop1() != kNoKind7) {
        if (__builtin_expect(kindAt(1) != pop1(), false)) return popFails(pop1(), 0, 0);
        --top;
        bytes += delta();
    }
    {
        // A target no path reached before takes this shape and is queued, as Merge does it, without
        // the call and without handing the shape there and back.
        const int32_t held = LabelAt(int32_t(target));
        Label& reached = m_labels[size_t(held)];
        if (reached.has == 0) {
            const int32_t count = int32_t(top - slots);
            TakeShape(reached, slots, top, bytes);
            reached.queued = 1;
            m_queue.push_back(held);
            budget -= int64_t(count) + 1; // the merge's work
            if (pop1() != kNoKind7) goto advance;
            store();
            goto pathEnds; // b: nothing runs after it
        }
    }
    store();
    if (!Merge(pos(), int32_t(target), s)) return false;
    if (pop1() == kNoKind7) goto pathEnds; // b: nothing runs after it
    budget = kMaxWork - m_work;            // a merge counts its entries as work
    goto advance;
}
general: {
    store();
    bool goesOn = true;
    if (!Step(pos(), s, &goesOn)) return false;
    if (m_restart || !goesOn) goto pathEnds;
    load();
    goto advance;
}
grew:
    bytes += delta();
    if (bytes > maxDepth) maxDepth = bytes;
advance:
    ip = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(ip) + stepBytes);
    if (__builtin_expect(--budget < 0, false)) {
        store();
        return Fail(pos(), "the code is too large to check");
    }
    {
        const int32_t held = tableAt(ip);
        if (__builtin_expect(IsPlainStart(held), true)) {
            stepBytes = -intptr_t(held);
            goto next;
        }
        if (held >= 0) {
            // Running into a label: Merge, then the walk from the label queued last. Two common
            // cases go on here without the calls and without handing the shape there and back, the
            // work counted as they count it: a label no path reached before (it takes this shape and
            // is queued last), and a label queued last whose shape is this one (the merge changes
            // nothing and the walk from it starts from the shape it holds).
            Label& reached = m_labels[size_t(held)];
            const int32_t count = int32_t(top - slots);
            bool goesOn = false;
            if (reached.has == 0 && reached.queued == 0) {
                TakeShape(reached, slots, top, bytes);
                goesOn = true;
            } else if (reached.queued != 0 && m_queue.back() == held && reached.bytes == bytes &&
                       reached.count == count && std::equal(slots, top, m_arena.data() + reached.first)) {
                m_queue.pop_back();
                reached.queued = 0;
                if (count != 0) memcpy(slots, m_arena.data() + reached.first, size_t(count) * sizeof(Slot));
                goesOn = true;
            }
            if (goesOn) {
                budget -= int64_t(count) + 1; // the merge's work
                if (__builtin_expect(--budget < 0, false)) {
                    store();
                    return Fail(pos(), "the code is too large to check");
                }
                if (ip == codeEnd) goto atEnd;
                stepBytes = 4 * WordsOf(kEntries.entries[*ip >> 16]);
                goto next;
            }
            store();
            if (!Merge(pos(), pos(), s)) return false;
            goto pathEnds;
        }
    }
atEnd:
    store();
    // Running off the end leaves the top value as the result: it must be a whole one.
    if (top != slots && top[-1].kind != K_VALUE)
        return Fail(pos(), "the code ends with a %s on top of the stack", KindName(top[-1].kind));
    goto pathEnds;
}

// A merge of the single pass: the shapes must hold the same entries; what is known of a constant
// may be lost as Merge loses it, but never a constant that is one of the two scopes whose access
// takes values (the walk from label to label may walk a label before every path reached it, and
// then takes those values where a later merge says it takes none: the verdicts would part).
bool Verifier::SweepMerge(Label& label, const Slot* slots, int32_t count, int32_t bytes) {
    if (label.bytes != bytes || label.count != count) return false;
    Slot* const held = m_arena.data() + label.first;
    if (count > m_widest) m_widest = count;
    const auto scope = [](const Slot& x) {
        return x.known == KNOWN_VALUE && (x.value == kScopeStackTop || x.value == kScopeMember);
    };
    const auto notScope = [](const Slot& x) {
        return x.known == KNOWN_NOT_SCOPE ||
               (x.known == KNOWN_VALUE && x.value != kScopeStackTop && x.value != kScopeMember);
    };
    for (int32_t i = 0; i < count; ++i) {
        Slot& a = held[i];
        const Slot& b = slots[i];
        if (a.kind != b.kind) return false;
        if (a == b) continue;
        if (scope(a) || scope(b)) return false;
        a.known = notScope(a) && notScope(b) ? uint8_t(KNOWN_NOT_SCOPE) : uint8_t(KNOWN_NOTHING);
        a.value = 0;
        m_loosened = true;
    }
    return true;
}

// The single pass's marks in the per-word table (Verifier::Sweep), which starts cleared: 0 where no
// instruction starts (yet), -(the depth in bytes + 1) before an instruction the pass walked (-1: an
// empty stack), kSweepDead for an instruction on no path, a label by its index, a label whose shape is
// empty (kSweepEmptyLabel: a statement's branch target, which needs no Label), and the end. Every mark
// but 0 is negative and a start, so KeepStarts reads the starts from the marks' sign bits.
constexpr int32_t kSweepDead = -2; // no depth's mark is -2: each entry takes a multiple of 4 bytes
constexpr int32_t kSweepEnd = INT32_MIN;
constexpr int32_t kSweepOverruns = INT32_MIN + 1; // an instruction at the last words would run past the end
constexpr int32_t kSweepEmptyLabel = INT32_MIN + 2;
constexpr int32_t kSweepLabelBase = INT32_MIN + 16;
constexpr int32_t kSweepLabelEnd = kSweepLabelBase + int32_t(kMaxWork); // labels are fewer than the work
constexpr int32_t SweepLabelMark(int32_t index) {
    return kSweepLabelBase + index;
}
constexpr int32_t SweepLabelOf(int32_t mark) {
    return mark - kSweepLabelBase;
}
constexpr bool IsSweepLabel(int32_t mark) {
    return mark >= kSweepLabelBase && mark < kSweepLabelEnd;
}
static_assert(IsSweepLabel(SweepLabelMark(0)) && SweepLabelOf(SweepLabelMark(7)) == 7 &&
                  !IsSweepLabel(kSweepEmptyLabel) && !IsSweepLabel(kSweepEnd) &&
                  !IsSweepLabel(kSweepOverruns) && !IsSweepLabel(kSweepDead) && !IsSweepLabel(-1) &&
                  kSweepLabelEnd < -(4 * kMaxSlots + 1),
              "labels are told apart from the end, the depths and the other marks");
constexpr int32_t SweepWords(uint32_t entry) {
    return int32_t(1 + ((entry >> S_WORDS_SHIFT) & 3));
}

// The parts of a table entry the single pass's handlers read.
constexpr uint32_t TakenFirst(uint32_t entry) {
    return (entry >> E_POP1_SHIFT) & 0xF;
}
constexpr uint32_t TakenNext(uint32_t entry) {
    return (entry >> E_POP2_SHIFT) & 0xF;
}
constexpr uint8_t PushedBy(uint32_t entry) {
    return uint8_t(entry >> E_PUSH_SHIFT);
}
constexpr int32_t DeltaOf(uint32_t entry) {
    return int32_t(int8_t(entry >> E_DELTA_SHIFT));
}
// The mark of the word at p, `toMarks` bytes on.
inline int32_t& MarkOf(const uint32_t* p, uintptr_t toMarks) {
    return *reinterpret_cast<int32_t*>(reinterpret_cast<uintptr_t>(p) + toMarks);
}
// Whether the variable access at ip takes nothing from the stack: no index, the instance in the
// immediate or an instance id, and not one of the two scopes that take values.
inline bool PlainAccess(const uint32_t* ip, bool reads) {
    static_assert(kScopeStackTop == -9 && kScopeMember == -10, "the two scopes are told by one compare");
    const uint32_t word = ip[0];
    const bool scope = uint16_t(word + 10) < 2; // the immediate is -10 or -9
    if ((word & VM_WORD_HAS_OPERAND) == 0) return !scope;
    const uint32_t ref = ip[1];
    const uint32_t wanted = VM_VARREF_NO_INDEX | VM_VARREF_IMMEDIATE_SCOPE;
    const uint32_t looked = wanted | (reads ? VM_VARREF_ARRAY_CHAIN : 0u);
    return (ref & looked) == wanted && (!scope || (ref & VM_VARREF_INSTANCE_ID) != 0);
}

// The upper half of the word at p (its opcode and types), which picks its table entry.
inline uint32_t TopHalf(const uint32_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t half;
        memcpy(&half, reinterpret_cast<const char*>(p) + 2, sizeof half);
        return half;
    } else {
        return *p >> 16;
    }
}
// conv.i.v of one word whose bits 8-11 are clear: the value it pushes keeps the int32's constant.
constexpr uint32_t kConvIVKeepingItsConstant = 0x07520000u;
static_assert(SweepForm(kSweepEntries.entries[kConvIVKeepingItsConstant >> 16] & S_FORM) == S_CONV_IV &&
                  SweepWords(kSweepEntries.entries[kConvIVKeepingItsConstant >> 16]) == 1,
              "conv.i.v is one word of the conv.i.v form");
// Writes a stack entry (the padding as zeros): in one store when nothing is known of it, and when its
// constant comes from the code as the kind and what is known in one store and the constant in another,
// which spares putting the three together in a register first.
inline void PutSlot(Slot* at, uint8_t kind, uint8_t known, int32_t value) {
    static_assert(sizeof(Slot) == 8 && offsetof(Slot, kind) == 0 && offsetof(Slot, known) == 1 &&
                      offsetof(Slot, value) == 4,
                  "an entry is its kind, what is known and the constant in eight bytes");
    if constexpr (std::endian::native == std::endian::little) {
        if (__builtin_constant_p(value) && value == 0) {
            const uint64_t bits = uint64_t(kind) | uint64_t(known) << 8;
            memcpy(static_cast<void*>(at), &bits, sizeof bits);
        } else {
            const uint32_t head = uint32_t(kind) | uint32_t(known) << 8;
            memcpy(static_cast<void*>(at), &head, sizeof head);
            memcpy(reinterpret_cast<char*>(at) + 4, &value, sizeof value);
        }
    } else {
        *at = Slot{kind, known, value};
    }
}
#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor has AVX2 (checked once, at the first call), the kept starts are read from the
// table 32 words at a time.
bool HasAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

// The start bits of the first words of at (a start's mark is negative), in whole 32s, written into
// bits (zeros before) as the bytes of its 64-bit words lie on a little-endian machine; the number done.
__attribute__((target("avx2"))) int32_t KeepSweptStartsAvx2(const int32_t* at, int32_t words,
                                                            uint64_t* bits) {
    const __m256i* const held = reinterpret_cast<const __m256i*>(at);
    // The packs work within each 16-byte half: their 4-byte groups come out as the words 0-3 of
    // each of the four loads, then their words 4-7, and are put back in word order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int32_t i = 0;
    for (; i + 32 <= words; i += 32) {
        const __m256i packed = _mm256_packs_epi16(
            _mm256_packs_epi32(_mm256_loadu_si256(held + i / 8), _mm256_loadu_si256(held + i / 8 + 1)),
            _mm256_packs_epi32(_mm256_loadu_si256(held + i / 8 + 2), _mm256_loadu_si256(held + i / 8 + 3)));
        const uint32_t starts = uint32_t(_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(packed, order)));
        memcpy(reinterpret_cast<char*>(bits) + i / 8, &starts, sizeof starts);
    }
    return i;
}
#endif

// Clears count words of the table (as memset would, in plain stores).
void ClearMarks(int32_t* at, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 4), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 8), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 12), zero);
    }
#endif
    for (; i < count; ++i) at[i] = 0;
}

void Verifier::NewSweepLabel(int32_t word, const Slot* first, const Slot* last, int32_t bytes) {
    const int32_t index = int32_t(m_labels.size());
    m_labels.push_back(Label{word * 4, 0, 0, 0, 0, 0});
    TakeShape(m_labels.back(), first, last, bytes);
    m_at[size_t(word)] = SweepLabelMark(index);
}

// A branch of the single pass from the word at `from`, with the stack from slots to top (bytes): a
// forward one leaves that shape at its target, a branch back needs both its ends empty. The work it
// adds, or -1 when the pass cannot take it.
int64_t Verifier::SweepBranch(intptr_t from, const Slot* slots, const Slot* top, int32_t bytes) {
    const int64_t target = int64_t(from) + int64_t(VM_BranchOffset(m_code[from]));
    const int32_t depth = int32_t(top - slots);
    if (target > from) {
        if (target > m_size / 4) return -1;
        const int32_t held = m_at[size_t(target)];
        if (held == 0 || held == kSweepEnd) {
            NewSweepLabel(int32_t(target), slots, top, bytes);
            if (depth > m_widest) m_widest = depth;
        } else if (held == kSweepEmptyLabel) {
            // Its shape is empty: a merge changes nothing, and any other shape differs from it.
            if (depth != 0) return -1;
        } else if (!IsSweepLabel(held) ||
                   !SweepMerge(m_labels[size_t(SweepLabelOf(held))], slots, depth, bytes)) {
            return -1;
        }
        return int64_t(depth) + 2;
    }
    // Back to an instruction the pass walked with an empty stack, from an empty stack.
    if (target < 0 || depth != 0) return -1;
    const int32_t held = m_at[size_t(target)];
    if (IsSweepLabel(held)) {
        if (m_labels[size_t(SweepLabelOf(held))].count != 0) return -1;
    } else if (held != -1 && held != kSweepEmptyLabel) {
        return -1;
    }
    return 2;
}

// The single pass: the code is gone through once in the order of its words, finding where each
// instruction starts and walking its stack use in the same step, the common forms through the table
// and the rest through Step. A forward branch leaves its shape at its target, which the pass merges
// when it gets there; a branch back is taken only where both its ends hold an empty stack (a loop of
// statements), so that every instruction is walked once, with the shape the walk from label to label
// would settle on. It answers only for code it proves: false for anything else (a failure, a branch
// back over a stack, a with-block, a try, a merge that would lose a scope constant), and the walk
// from label to label then works the code out from the beginning and gives the verdict.
//
// Its per-word table starts cleared and holds a SweepMark for each word: each handler is written for
// one length and reads the next word's mark and handler itself, so going from one instruction to the
// next costs a load and a test of the mark, its store and the handler's lookup (kSweepHandlers). The
// starts it leaves are those FindStarts finds, as KeepStarts reads them.
bool Verifier::Sweep(const int32_t* starts, int32_t count) {
    const int32_t n = m_size / 4;
    if (n > kMaxWork / 4) return false;
    m_at.Reserve(size_t(n) + 1);
    m_at.SetCount(size_t(n) + 1);
    int32_t* const at = m_at.data();
    const uint32_t* const code = m_code;
    const uint32_t* const codeEnd = code + n;
    ClearMarks(at, n);
    at[n] = kSweepEnd;
    // An instruction at the last words whose operand would run past the end: the pass leaves the
    // code to the walk from label to label if it lands there (FindStarts then gives the failure).
    for (int32_t i = std::max(0, n - 2); i < n; ++i) {
        if (SweepWords(kSweepEntries.entries[code[i] >> 16]) > n - i) at[i] = kSweepOverruns;
    }
    m_loosened = false;
    m_widest = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t start = starts[k];
        if (start < 0 || start > m_size || (start & 3) != 0) return false;
        const int32_t held = at[start / 4];
        if (held == kSweepOverruns) return false;
        if (held == 0 || held == kSweepEnd) NewSweepLabel(start / 4, nullptr, nullptr, 0);
    }

    Shape& s = t_scratch.walk;
    s.slots.assign(nullptr, nullptr); // takes the room
    Slot* const slots = s.slots.begin();
    // The depth is kept as the mark of a walked instruction, -(bytes + 1) (`depthMark`); no push is
    // checked for room: the pass gives up once the depth could let the next push go past the room,
    // which it does long before (each entry takes at least 4 bytes).
    constexpr int32_t kDepthLimit = 4 * (kMaxSlots - 1) + 1;
    static_assert(-kDepthLimit > kSweepLabelEnd, "every depth's mark lies above the labels'");
    Slot* top = slots;
    int32_t depthMark = -1;
    int32_t deepest = -1; // the least depthMark, for the greatest depth
    int64_t work = n; // at least the work of the walk from label to label, were each label walked once
    int32_t reached = 0;       // labels the pass got to
    int32_t emptyLabels = 0;   // statement branch targets marked kSweepEmptyLabel
    int32_t emptyReached = 0;  // those the pass got to
    const uint32_t* ip = code; // the word the pass is at
    // A word's mark lies at the same distance from it as every other word's.
    const uintptr_t toMarks = reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(code);
    int32_t held = 0;
    uint32_t entry = 0;
    Label* label = nullptr;
    // Each handler for one length; a form at a length it has none for goes to the step.
#define QX_SWEEP_ROW(W)                                                                                      \
    &&general, &&nop##W, &&push##W, &&pushValue##W, &&pushOperand##W, &&pushImmediate##W, &&pop##W,          \
        &&popPush##W, &&pop2Push##W, &&valuesToValue##W, &&valuesToRaw4##W, &&convIV##W, &&stops,            \
        &&pushVar##W, &&popVar##W, &&popVarValue##W, &&b##W, &&branchIf##W, &&general, &&general, &&general, \
        &&general, &&general, &&general, &&general, &&general, &&general, &&general, &&general, &&general,   \
        &&general, &&general
    // The low byte picks the handler: the rows again for the forms that name a target.
    static constexpr const void* kHandlers[256] = {QX_SWEEP_ROW(1), QX_SWEEP_ROW(2), QX_SWEEP_ROW(3),
                                                   QX_SWEEP_ROW(3), QX_SWEEP_ROW(1), QX_SWEEP_ROW(2),
                                                   QX_SWEEP_ROW(3), QX_SWEEP_ROW(3)};
#undef QX_SWEEP_ROW
    static_assert(S_BRANCH_IF == 17 && S_FORMS == 18, "the rows above list the forms in order");

    // A branch at ip: a forward one over an empty stack to a word no branch named before (a statement's
    // branch) marks its target kSweepEmptyLabel; SweepBranch takes the rest.
#define QX_SWEEP_BRANCH                                                                                      \
    do {                                                                                                     \
        const intptr_t offset = VM_BranchOffset(*ip);                                                        \
        if (__builtin_expect(offset > 0 && offset <= codeEnd - ip && top == slots &&                         \
                                 MarkOf(ip + offset, toMarks) == 0,                                          \
                             true)) {                                                                        \
            MarkOf(ip + offset, toMarks) = kSweepEmptyLabel;                                                 \
            ++emptyLabels; /* its work is counted at the end */                                              \
        } else {                                                                                             \
            const int64_t added = SweepBranch(ip - code, slots, top, -depthMark - 1);                        \
            if (added < 0) return false;                                                                     \
            work += added;                                                                                   \
            if (work > kMaxWork / 2) return false;                                                           \
        }                                                                                                    \
    } while (false)

    // The first instruction: a start of the code, or else reached by nothing before a label. (Code
    // of no words may have no address: the pass reads none of its words before the end's mark.)
    goto deadFrom;

    // Handlers that no length of their form reaches go to the step.
nop2:
nop3:
push1:
pushValue1:
pushValue3:
pushOperand1:
pushOperand3:
pushImmediate2:
pushImmediate3:
pop2:
pop3:
popPush2:
popPush3:
pop2Push2:
pop2Push3:
valuesToValue2:
valuesToValue3:
valuesToRaw42:
valuesToRaw43:
convIV2:
convIV3:
pushVar3:
popVar3:
popVarValue3:
b2:
b3:
branchIf2:
branchIf3:
    goto general;

// The next instruction, `W` words on: its mark (a label, the end, or an instruction no path walked
// yet, which takes the depth before it as its mark) and its handler.
#define QX_SWEEP_NEXT(W)                                                                                     \
    do {                                                                                                     \
        ip += (W);                                                                                           \
        held = MarkOf(ip, toMarks);                                                                          \
        if (__builtin_expect(held != 0, false)) goto marked;                                                 \
        MarkOf(ip, toMarks) = depthMark;                                                                     \
        goto* kHandlers[kSweepHandlers.handlers[TopHalf(ip)]];                                               \
    } while (false)
#define QX_SWEEP_DEEPER                                                                                      \
    do {                                                                                                     \
        if (__builtin_expect(depthMark < deepest, false)) {                                                  \
            deepest = depthMark;                                                                             \
            if (deepest < -kDepthLimit) return false;                                                        \
        }                                                                                                    \
    } while (false)

nop1:
    QX_SWEEP_NEXT(1);
push2:
    entry = kSweepEntries.entries[TopHalf(ip)];
    PutSlot(top++, PushedBy(entry), KNOWN_NOTHING, 0);
    depthMark -= DeltaOf(entry);
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(2);
push3:
    entry = kSweepEntries.entries[TopHalf(ip)];
    PutSlot(top++, PushedBy(entry), KNOWN_NOTHING, 0);
    depthMark -= DeltaOf(entry);
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(3);
pushValue2:
    PutSlot(top++, K_VALUE, KNOWN_NOTHING, 0);
    depthMark -= 16;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(2);
pushOperand2:
    PutSlot(top++, K_RAW4, KNOWN_VALUE, int32_t(ip[1]));
    depthMark -= 4;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(2);
pushImmediate1:
    if (MarkOf(ip + 1, toMarks) == 0 && (ip[1] & 0xFFFF0F00u) == kConvIVKeepingItsConstant) {
        // With the conv.i.v after it (no label between): a value holding the constant, the depth
        // before the second marked as the step would mark it.
        PutSlot(top++, K_VALUE, KNOWN_VALUE, int16_t(ip[0] & 0xFFFF));
        MarkOf(ip + 1, toMarks) = depthMark - 4;
        depthMark -= 16;
        QX_SWEEP_DEEPER;
        QX_SWEEP_NEXT(2);
    }
    PutSlot(top++, K_RAW4, KNOWN_VALUE, int16_t(ip[0] & 0xFFFF));
    depthMark -= 4;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(1);
pop1:
    entry = kSweepEntries.entries[TopHalf(ip)];
    if (__builtin_expect(uint32_t(top[-1].kind) != TakenFirst(entry), false)) return false;
    --top;
    depthMark -= DeltaOf(entry);
    QX_SWEEP_NEXT(1);
popPush1:
    entry = kSweepEntries.entries[TopHalf(ip)];
    if (__builtin_expect(uint32_t(top[-1].kind) != TakenFirst(entry), false)) return false;
    PutSlot(top - 1, PushedBy(entry), KNOWN_NOTHING, 0);
    depthMark -= DeltaOf(entry);
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(1);
pop2Push1:
    entry = kSweepEntries.entries[TopHalf(ip)];
    if (__builtin_expect(
            uint32_t(top[-1].kind) != TakenFirst(entry) || uint32_t(top[-2].kind) != TakenNext(entry), false))
        return false;
    --top;
    PutSlot(top - 1, PushedBy(entry), KNOWN_NOTHING, 0);
    depthMark -= DeltaOf(entry);
    QX_SWEEP_NEXT(1);
valuesToValue1:
    if (__builtin_expect(uint32_t(top[-1].kind) != K_VALUE || uint32_t(top[-2].kind) != K_VALUE, false))
        return false;
    if (MarkOf(ip + 1, toMarks) == 0 &&
        kSweepHandlers.handlers[TopHalf(ip + 1)] == (S_POP_VAR_VALUE | 1u << S_WORDS_SHIFT) &&
        PlainAccess(ip + 1, false)) {
        // With the pop.v that stores the value at once (an assignment, no label between).
        top -= 2;
        MarkOf(ip + 1, toMarks) = depthMark + 16;
        depthMark += 32;
        ip += 1;
        QX_SWEEP_NEXT(2);
    }
    --top;
    PutSlot(top - 1, K_VALUE, KNOWN_NOTHING, 0);
    depthMark += 16;
    QX_SWEEP_NEXT(1);
valuesToRaw41:
    if (__builtin_expect(uint32_t(top[-1].kind) != K_VALUE || uint32_t(top[-2].kind) != K_VALUE, false))
        return false;
    if (MarkOf(ip + 1, toMarks) == 0 &&
        kSweepHandlers.handlers[TopHalf(ip + 1)] == (S_BRANCH_IF | S_BRANCHES)) {
        // With the bt or bf that takes the answer at once (a condition, no label between).
        top -= 2;
        MarkOf(ip + 1, toMarks) = depthMark + 28;
        depthMark += 32;
        ip += 1;
        QX_SWEEP_BRANCH;
        QX_SWEEP_NEXT(1);
    }
    --top;
    PutSlot(top - 1, K_RAW4, KNOWN_NOTHING, 0);
    depthMark += 28;
    QX_SWEEP_NEXT(1);
convIV1:
    if (__builtin_expect(uint32_t(top[-1].kind) != K_RAW4, false)) return false;
    // The constant goes with it when the word's bits 8-11 are clear.
    if (__builtin_expect((ip[0] & 0xF00) == 0 && top[-1].known == KNOWN_VALUE, true))
        top[-1].kind = K_VALUE;
    else
        PutSlot(top - 1, K_VALUE, KNOWN_NOTHING, 0);
    depthMark -= 12;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(1);
pushVar1:
    if (!PlainAccess(ip, true)) goto general;
    PutSlot(top++, K_VALUE, KNOWN_NOTHING, 0);
    depthMark -= 16;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(1);
pushVar2:
    if (!PlainAccess(ip, true)) goto general;
    PutSlot(top++, K_VALUE, KNOWN_NOTHING, 0);
    depthMark -= 16;
    QX_SWEEP_DEEPER;
    QX_SWEEP_NEXT(2);
popVar1:
    entry = kSweepEntries.entries[TopHalf(ip)];
    if (!PlainAccess(ip, false)) goto general;
    if (__builtin_expect(uint32_t(top[-1].kind) != TakenFirst(entry), false)) return false;
    --top;
    depthMark -= DeltaOf(entry);
    QX_SWEEP_NEXT(1);
popVar2:
    entry = kSweepEntries.entries[TopHalf(ip)];
    if (!PlainAccess(ip, false)) goto general;
    if (__builtin_expect(uint32_t(top[-1].kind) != TakenFirst(entry), false)) return false;
    --top;
    depthMark -= DeltaOf(entry);
    QX_SWEEP_NEXT(2);
popVarValue1:
    if (!PlainAccess(ip, false)) goto general;
    if (__builtin_expect(uint32_t(top[-1].kind) != K_VALUE, false)) return false;
    --top;
    depthMark += 16;
    QX_SWEEP_NEXT(1);
popVarValue2:
    if (!PlainAccess(ip, false)) goto general;
    if (__builtin_expect(uint32_t(top[-1].kind) != K_VALUE, false)) return false;
    --top;
    depthMark += 16;
    QX_SWEEP_NEXT(2);
branchIf1:
    if (__builtin_expect(uint32_t(top[-1].kind) != K_RAW4, false)) return false;
    --top;
    depthMark += 4;
    QX_SWEEP_BRANCH;
    QX_SWEEP_NEXT(1);
b1:
    QX_SWEEP_BRANCH;
    ip += 1; // nothing runs after it
    goto deadFrom;
#undef QX_SWEEP_BRANCH
stops:
    entry = kSweepEntries.entries[TopHalf(ip)];
    // The entries it takes must be there; nothing runs after it.
    if (TakenFirst(entry) != kNoKind7) {
        if (uint32_t(top[-1].kind) != TakenFirst(entry)) return false;
        --top;
    }
    if (TakenNext(entry) != kNoKind7 && uint32_t(top[-1].kind) != TakenNext(entry)) return false;
    goto dead;
general : {
    entry = kSweepEntries.entries[TopHalf(ip)];
    // A with-block names a target the table does not follow, and a try's targets are labels the pass
    // did not see coming: the walk from label to label takes that code.
    if ((entry & S_BRANCHES) != 0) return false;
    const uint32_t word = ip[0];
    if (VM_HandlerIndex(word) == VM_HANDLER_CALL && (word & 0xFFFF) == 2 &&
        (word & VM_WORD_HAS_OPERAND) != 0 && int32_t(ip[1]) >= 0 && int32_t(ip[1]) == TryHookId())
        return false;
    s.slots.SetSize(size_t(top - slots));
    s.bytes = -depthMark - 1;
    m_maxDepth = -deepest - 1;
    bool goesOn = true;
    if (!Step(int32_t(ip - code) * 4, s, &goesOn) || m_restart) return false;
    top = slots + s.slots.size();
    depthMark = -s.bytes - 1;
    deepest = -m_maxDepth - 1;
    if (deepest < -kDepthLimit) return false;
    if (!goesOn) goto dead;
    switch (SweepWords(entry)) {
    case 1:
        QX_SWEEP_NEXT(1);
    case 2:
        QX_SWEEP_NEXT(2);
    default:
        QX_SWEEP_NEXT(3);
    }
}

dead:
    // No path runs on from the instruction at ip (whose entry is `entry`): the words up to the next
    // label are only gone through for their starts.
    ip += SweepWords(entry);
deadFrom:
    for (;;) {
        held = MarkOf(ip, toMarks);
        if (held != 0) break;
        MarkOf(ip, toMarks) = kSweepDead;
        ip += SweepWords(kSweepEntries.entries[TopHalf(ip)]);
    }
    goto deadEnds;

marked:
    // A path runs into a label or the end.
    if (__builtin_expect(held == kSweepEmptyLabel, true)) {
        // Empty shapes meet (a statement's end); any other shape differs from it.
        if (top != slots) return false;
        goto emptyLabel;
    }
    if (held == kSweepEnd) {
        // Running off the end leaves the top value as the result: it must be a whole one.
        if (top != slots && top[-1].kind != K_VALUE) return false;
        goto finish;
    }
    if (!IsSweepLabel(held)) return false;
    label = &m_labels[size_t(SweepLabelOf(held))];
    if (__builtin_expect(label->count == 0 && top == slots, true)) {
        // Empty shapes meet (a statement's end): the merge has nothing to compare.
        label->queued = 1;
        ++reached;
        work += 2;
        if (work > kMaxWork / 2) return false;
        if (ip == codeEnd) goto finish;
        goto* kHandlers[kSweepHandlers.handlers[TopHalf(ip)]];
    }
    if (!SweepMerge(*label, slots, int32_t(top - slots), -depthMark - 1)) return false;
    goto enter;

deadEnds:
    if (__builtin_expect(held == kSweepEmptyLabel, true)) {
        top = slots;
        depthMark = -1;
    emptyLabel:
        // (Never the end: the end's mark is never cleared, and only a cleared word becomes one.)
        ++emptyReached;
        goto* kHandlers[kSweepHandlers.handlers[TopHalf(ip)]];
    }
    if (held == kSweepEnd) goto finish;
    if (!IsSweepLabel(held)) return false;
    label = &m_labels[size_t(SweepLabelOf(held))];

enter : {
    // The label's shape, merged with the path running into it.
    label->queued = 1;
    ++reached;
    const int32_t entries = label->count;
    if (entries != 0) memcpy(slots, m_arena.data() + label->first, size_t(entries) * sizeof(Slot));
    top = slots + entries;
    depthMark = -label->bytes - 1;
    work += int64_t(entries) + 2;
    if (work > kMaxWork / 2) return false;
    if (ip == codeEnd) {
        if (top != slots && top[-1].kind != K_VALUE) return false;
        goto finish;
    }
    goto* kHandlers[kSweepHandlers.handlers[TopHalf(ip)]];
}

finish:
#undef QX_SWEEP_NEXT
#undef QX_SWEEP_DEEPER
    // A start or a target the pass stepped over lies inside an instruction.
    if (reached != int32_t(m_labels.size()) || emptyReached != emptyLabels) return false;
    // The work of the statement labels: each branch that made one and the pass's arrival there, as
    // for any label.
    work += 4 * int64_t(emptyLabels);
    // Where merges lost constants, the walk from label to label may walk a label again for each
    // entry's loss (at most two each): its work stays within the bound the check gives it.
    if (work > kMaxWork / 2 / (m_loosened ? 1 + 2 * int64_t(m_widest) : 1)) return false;
    // The last words that would run past the end were stepped over: no instruction starts there.
    for (int32_t k = std::max(0, n - 2); k < n; ++k) {
        if (at[k] == kSweepOverruns) at[k] = 0;
    }
    m_maxDepth = -deepest - 1;
    return true;
}

void Verifier::WriteMarks() {
    // What the handlers must know of the forms whose stack use depends on a value.
    for (const int32_t pos : m_marked) {
        const uint8_t mark = uint8_t(m_marks[size_t(pos / 4)] - 1);
        uint32_t& word = m_code[pos / 4];
        if (VM_HandlerIndex(word) == 26) {
            word = mark == MARK_PROVEN ? word | VM_PUSHENV_TARGET_PROVEN : word & ~VM_PUSHENV_TARGET_PROVEN;
        } else {
            uint32_t& ref = m_code[pos / 4 + 1];
            ref = mark == MARK_PROVEN ? ref & ~VM_VARREF_STACK_SCOPE_UNPROVEN
                                      : ref | VM_VARREF_STACK_SCOPE_UNPROVEN;
        }
    }
}

template <bool kStepByStep, bool kRecord>
bool Verifier::WalkAll() {
    while (!m_queue.empty() && !m_restart) {
        const int32_t label = m_queue.back();
        m_queue.pop_back();
        m_labels[size_t(label)].queued = 0;
        if (!Walk<kStepByStep, kRecord>(label)) return false;
    }
    return true;
}

template <bool kStepByStep>
bool Verifier::Run(const int32_t* starts, int32_t count, int32_t* depthAt) {
    if (m_size < 0 || (m_size & 3) != 0) return Fail(0, "the code is %d bytes, not whole words", m_size);
    m_depthAt = depthAt;
    m_labels.clear();
    m_arena.clear();
    m_queue.clear();
    m_marks.clear();
    m_marked.clear();
    if (!kStepByStep && depthAt == nullptr && m_sweep) {
        if (Sweep(starts, count)) {
            t_scratch.sweptMarks = true;
            s_sweptChecks.fetch_add(1, std::memory_order_relaxed);
            WriteMarks();
            m_proof->maxDepth = m_maxDepth;
            return true;
        }
        // The walk from label to label starts afresh (a failure is its to report).
        *m_proof = VMStackProof();
        m_labels.clear();
        m_arena.clear();
        m_marks.clear();
        m_marked.clear();
        m_restart = false;
        m_maxDepth = 0;
    }
    t_scratch.sweptMarks = false;
    PodArray<int32_t>& targets = t_scratch.targets;
    if (!FindStarts(targets)) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsStart(starts[i])) return Fail(starts[i], "the start offset is not an instruction of the code");
    }
    for (int32_t i = 0; i < count; ++i) AddLabel(starts[i]);
    for (const int32_t target : targets) {
        if (IsStart(target)) AddLabel(target);
    }
    do {
        m_restart = false;
        // Marks made on a walk that restarts are made again.
        for (const int32_t pos : m_marked) m_marks[size_t(pos / 4)] = 0;
        m_marked.clear();
        m_maxDepth = 0;
        m_queue.clear();
        m_arena.clear();
        for (Label& label : m_labels) {
            label.has = 0;
            label.queued = 0;
        }
        const Shape empty;
        for (int32_t i = 0; i < count; ++i) {
            if (!Merge(starts[i], starts[i], empty)) return false;
        }
        if (!(depthAt != nullptr ? WalkAll<kStepByStep, true>() : WalkAll<kStepByStep, false>())) return false;
    } while (m_restart);

    WriteMarks();
    m_proof->maxDepth = m_maxDepth;
    return true;
}

bool Verifier::EntriesBefore(int32_t target, std::vector<uint8_t>* entries, int32_t* taken) {
    if (!IsStart(target)) return false;
    // A walk stops at every label, so the straight run that reaches target starts at the last label
    // at or before it; a label that no path reached leaves target unreached too.
    int32_t from = -1;
    for (size_t i = 0; i < m_labels.size(); ++i) {
        if (m_labels[i].pos <= target && (from < 0 || m_labels[i].pos > m_labels[size_t(from)].pos))
            from = int32_t(i);
    }
    if (from < 0 || m_labels[size_t(from)].has == 0) return false;
    const Label label = m_labels[size_t(from)];
    Shape s;
    s.slots.assign(m_arena.data() + label.first, m_arena.data() + label.first + label.count);
    s.bytes = label.bytes;
    for (int32_t pos = label.pos; pos != target;) {
        if (pos > target || pos >= m_size) return false;
        const int32_t length = VM_InstructionLength(m_code[pos / 4]);
        bool goesOn = false;
        if (!Step(pos, s, &goesOn) || !goesOn) return false;
        pos += length;
    }
    entries->clear();
    for (const Slot& slot : s.slots) entries->push_back(slot.kind);
    // What the instruction takes: every entry whose constant is not known gets one of its own, so the
    // entries that come out of the step unchanged at their places are those it left alone. (Known
    // constants stay as they are, since some decide what an access takes; they are numbers either
    // way, which nothing releases.)
    constexpr int32_t kTag = 0x40000000;
    for (size_t i = 0; i < s.slots.size(); ++i) {
        if (s.slots[i].known != KNOWN_VALUE) s.slots[i] = Constant(s.slots[i].kind, kTag + int32_t(i));
    }
    const std::vector<Slot> before(s.slots.begin(), s.slots.end());
    size_t kept = 0;
    bool goesOn = false;
    if (Step(target, s, &goesOn)) {
        while (kept < before.size() && kept < s.slots.size() && s.slots[kept] == before[kept]) ++kept;
    }
    *taken = int32_t(before.size() - kept);
    return true;
}

// The depths proven for the loaded game's code records.
std::vector<int32_t> s_depths;
bool s_loadStackCheck = true;

// The instruction starts of each code array the loaded game's check went through (VM_CheckedStarts):
// the arrays ordered by address and size, each with its bits at `first` in one arena.
struct CheckedCode {
    const uint32_t* code;
    int32_t size;
    size_t first;
};
std::vector<CheckedCode> s_checked;
PodArray<uint64_t> s_startBits; // not cleared when it grows: KeepStarts writes every word

bool CheckedBefore(const CheckedCode& a, const uint32_t* code, int32_t size) {
    return a.code != code ? std::less<const uint32_t*>()(a.code, code) : a.size < size;
}

// Keeps the starts of the code the check just went through, read from its per-word table: a word
// holds a start when it holds a label, the end or an instruction's length, and no start when it holds
// an odd negative number (NotStartOf); after the single pass, when it holds any mark but 0 (all of
// them negative).
void KeepStarts(const uint32_t* code, int32_t size) {
    const int32_t* const at = t_scratch.at.data();
    const int32_t n = size / 4;
    const size_t first = s_startBits.size();
    const size_t count = size_t(n) / 64 + 1;
    s_startBits.Reserve(first + count);
    s_startBits.SetCount(first + count);
    uint64_t* const bits = s_startBits.data() + first;
#if defined(__SSE2__)
    const auto held = [at](int32_t w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + w)); };
    // Sixteen words' tests (lanes of all ones or zeros, or marks whose sign is the test) packed to bits.
    const auto pack = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    };
#endif
    if (t_scratch.sweptMarks) {
        // After the single pass a start's mark is negative, and the bits are written sixteen at a time
        // (the bits of a word lie in the order of its bytes).
        int32_t i = 0;
        // The words the pieces of sixteen do not cover whole are cleared for the rest.
        int32_t pieces = 0;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little) pieces = (n + 1) / 16 * 16;
#endif
        for (size_t k = size_t(pieces) / 64; k < count; ++k) bits[k] = 0;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (HasAvx2()) i = KeepSweptStartsAvx2(at, n + 1, bits);
#endif
            for (; i + 16 <= n + 1; i += 16) {
                const uint16_t starts = uint16_t(pack(held(i), held(i + 4), held(i + 8), held(i + 12)));
                memcpy(reinterpret_cast<char*>(bits) + i / 8, &starts, sizeof starts);
            }
        }
#endif
        for (; i <= n; ++i) {
            if (at[i] < 0) bits[i / 64] |= uint64_t(1) << (i % 64);
        }
        s_checked.push_back(CheckedCode{code, size, first});
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        // The 64 words from word 64k (up to the end's).
        const int32_t from = int32_t(k * 64), to = std::min(from + 64, n + 1);
        uint64_t none = 0;
        int32_t i = from;
#if defined(__SSE2__)
        const __m128i noStart = _mm_set1_epi32(int32_t(0x80000001u));
        const auto odd = [&](int32_t w) { return _mm_cmpeq_epi32(_mm_and_si128(held(w), noStart), noStart); };
        for (; i + 16 <= to; i += 16)
            none |= uint64_t(pack(odd(i), odd(i + 4), odd(i + 8), odd(i + 12))) << (i - from);
#endif
        for (; i < to; ++i) {
            if (!IsStartHeld(at[i])) none |= uint64_t(1) << (i - from);
        }
        const uint64_t used = to - from == 64 ? ~uint64_t(0) : (uint64_t(1) << (to - from)) - 1;
        bits[k] = ~none & used;
    }
    s_checked.push_back(CheckedCode{code, size, first});
}

void ForgetStarts() {
    s_checked.clear();
    s_checked.shrink_to_fit();
    s_startBits.Release();
}

} // namespace

void VM_ProveUnchecked(CCode* code) {
    code->m_stackChecked = true;
    const VMBuffer* buffer = code->m_pVM;
    if (buffer == nullptr || buffer->m_pCode == nullptr || buffer->m_size <= 0 || (buffer->m_size & 3) != 0) return;
    const uint32_t* words = buffer->m_pCode;
    std::vector<uint32_t> copy(words, words + buffer->m_size / 4);
    // (A breakpoint's word stands in for an instruction the check would not see.)
    if (std::find(copy.begin(), copy.end(), VM_BREAKPOINT_WORD) != copy.end()) return;
    int32_t tryHook = -1;
    if (!Code_Function_Find("@@try_hook@@", &tryHook) || tryHook >= FUNCTION_ID_SCRIPT_BASE) tryHook = -1;
    const int32_t start = code->m_offset;
    VMStackProof proof;
    if (!VM_VerifyStack(copy.data(), buffer->m_size, &start, 1, tryHook, &proof)) return;
    if (memcmp(copy.data(), words, size_t(buffer->m_size)) != 0) return;
    code->m_maxStackDepth = proof.maxDepth;
}

bool VM_CodeKeepsArguments(const uint32_t* code, int32_t size) {
    if (code == nullptr || size <= 0 || (size & 3) != 0) return false;
    // The scope of a variable reference to one of the frame's locals.
    constexpr int32_t kLocalScope = -7;
    for (int32_t pc = 0; pc < size;) {
        const uint32_t word = code[pc >> 2];
        const int32_t length = VM_InstructionLength(word);
        if (length > size - pc) return false;
        const uint32_t opcode = VM_Opcode(word);
        const uint32_t type = VM_FirstType(word);
        const bool local = int16_t(VM_Immediate(word)) == kLocalScope;
        bool kept;
        switch (opcode) {
        case VM_OP_PUSH: // a constant (the int16 one too), or a variable of the frame's locals
            kept = type == VM_TYPE_IMMEDIATE ||
                   (type < VM_TYPE_NONE && type != VM_TYPE_DEBUGSTR && (type != VM_TYPE_VARIABLE || local));
            break;
        case VM_OP_POP: // into one of the frame's locals (the swap forms have no reference)
            kept = local && type != VM_TYPE_IMMEDIATE;
            break;
        case VM_OP_PUSHLOC:
        case VM_OP_PUSHI:
        case VM_OP_DUP:
        case VM_OP_B:
        case VM_OP_BT:
        case VM_OP_BF:
        case VM_OP_RET:
        case VM_OP_EXIT:
        case VM_OP_POPZ:
            kept = true;
            break;
        default: // the conversions, the operators and the comparisons
            kept = opcode >= VM_OP_CONV && opcode <= VM_OP_SET;
            break;
        }
        if (!kept) return false;
        pc += length;
    }
    return true;
}

bool VM_VerifyStack(uint32_t* code, int32_t size, const int32_t* starts, int32_t count, int32_t tryHookId,
                    VMStackProof* proof) {
    *proof = VMStackProof();
    if (code == nullptr && size != 0) {
        proof->failOffset = 0;
        snprintf(proof->message, sizeof proof->message, "the code has no words");
        return false;
    }
    Verifier verifier(code, size, std::max(tryHookId, -1), proof);
    return verifier.Run<false>(starts, count, nullptr);
}

bool VM_VerifyStackDepths(uint32_t* code, int32_t size, const int32_t* starts, int32_t count, int32_t tryHookId,
                          bool stepByStep, VMStackProof* proof, std::vector<int32_t>* depths) {
    *proof = VMStackProof();
    depths->assign(size > 0 ? size_t(size / 4) + 1 : 1, -1);
    if (code == nullptr && size != 0) {
        proof->failOffset = 0;
        snprintf(proof->message, sizeof proof->message, "the code has no words");
        return false;
    }
    Verifier verifier(code, size, std::max(tryHookId, -1), proof);
    return stepByStep ? verifier.Run<true>(starts, count, depths->data())
                      : verifier.Run<false>(starts, count, depths->data());
}

bool VM_StackEntriesBefore(const uint32_t* code, int32_t size, int32_t start, int32_t tryHookId, int32_t at,
                           std::vector<uint8_t>* entries, int32_t* taken) {
    if (code == nullptr || size <= 0 || (size & 3) != 0) return false;
    // The check writes its marks into the words it checks: the running code keeps its own.
    std::vector<uint32_t> copy(code, code + size / 4);
    // Its memory goes again: a caught error is rare, and the loaded game's checks let it go too.
    struct ReleaseScratch {
        ~ReleaseScratch() { t_scratch.Release(); }
    } releaseScratch;
    VMStackProof proof;
    Verifier verifier(copy.data(), size, std::max(tryHookId, -1), &proof);
    verifier.WalkFromLabels();
    return verifier.Run<false>(&start, 1, nullptr) && verifier.EntriesBefore(at, entries, taken);
}

int64_t VM_OnePassChecks() {
    return s_sweptChecks.load(std::memory_order_relaxed);
}

void Code_SetLoadStackCheck(bool enabled) {
    s_loadStackCheck = enabled;
}

int32_t GameData_CodeStackDepth(int32_t index) {
    return index >= 0 && size_t(index) < s_depths.size() ? s_depths[size_t(index)] : -1;
}

void GameData_ForgetCodeStackDepths() {
    s_depths.clear();
    s_depths.shrink_to_fit();
    ForgetStarts();
}

bool VM_FindCheckedStarts(const uint32_t* code, int32_t size, const uint64_t** bits) {
    // The decoders go through the code in the order of its address, as a game's records mostly lie, one
    // after the other: the entry found last and the one after it are tried before a search.
    static thread_local size_t t_last = 0;
    const auto is = [code, size](size_t at) {
        return at < s_checked.size() && s_checked[at].code == code && s_checked[at].size == size;
    };
    size_t at = t_last;
    if (!is(at) && !is(++at)) {
        const auto found = std::lower_bound(
            s_checked.begin(), s_checked.end(), code,
            [size](const CheckedCode& a, const uint32_t* c) { return CheckedBefore(a, c, size); });
        if (found == s_checked.end() || found->code != code || found->size != size) return false;
        at = size_t(found - s_checked.begin());
    }
    t_last = at;
    *bits = s_startBits.data() + s_checked[at].first;
    return true;
}

int64_t VM_CountStarts(const uint64_t* bits, int32_t words) {
    int64_t count = 0;
    for (int32_t k = 0; k <= words / 64; ++k) count += __builtin_popcountll(bits[k]);
    return count;
}

bool Code_VerifyLoaded() {
    GameData_ForgetCodeStackDepths();
    const int32_t n = GameData_CodeCount();
    if (n <= 0 || Code_HasCompiledFunctions() || !s_loadStackCheck) return true;
    s_loadedTryHook = LoadedTryHook();
    // Records that share bytecode are checked together, from all their starts (in the order the
    // records give them). The records are ordered by their words (already so when each has its own,
    // laid out in record order) so that those sharing them lie together; a record whose length
    // differs from its group's starts a group of its own, and the groups are checked in the order of
    // their first records.
    struct Use {
        uint32_t* code;
        int32_t size;
        int32_t start;
        int32_t record;
    };
    std::vector<Use> uses;
    uses.reserve(size_t(n));
    const bool current = GameData_CurrentCodeLayout();
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        uint32_t* code = GameData_GetCodeBytecode(i, &length);
        const uint32_t* record = GameData_GetCodeEntry(i);
        if (code == nullptr || record == nullptr) continue;
        uses.push_back(Use{code, length, current ? int32_t(record[4]) : 0, i});
    }
    const auto byWords = [](const Use& a, const Use& b) {
        return a.code != b.code ? std::less<const uint32_t*>()(a.code, b.code) : a.record < b.record;
    };
    if (!std::is_sorted(uses.begin(), uses.end(), byWords)) std::sort(uses.begin(), uses.end(), byWords);
    struct Group {
        size_t first, end; // its uses
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < uses.size(); ++i) {
        if (i == 0 || uses[i].code != uses[i - 1].code || uses[i].size != uses[groups.back().first].size)
            groups.push_back(Group{i, i + 1});
        else
            groups.back().end = i + 1;
    }
    const auto byFirstRecord = [&uses](const Group& a, const Group& b) {
        return uses[a.first].record < uses[b.first].record;
    };
    if (!std::is_sorted(groups.begin(), groups.end(), byFirstRecord))
        std::sort(groups.begin(), groups.end(), byFirstRecord);
    s_depths.assign(size_t(n), -1);
    // The checks' memory goes once the game is checked, whichever way it ends.
    struct ReleaseScratch {
        ~ReleaseScratch() { t_scratch.Release(); }
    } releaseScratch;
    std::vector<int32_t> starts;
    for (const Group& g : groups) {
        starts.clear();
        for (size_t u = g.first; u < g.end; ++u) {
            if (std::find(starts.begin(), starts.end(), uses[u].start) == starts.end()) starts.push_back(uses[u].start);
        }
        const Use& head = uses[g.first];
        VMStackProof proof;
        Verifier verifier(head.code, head.size, kLoadedGamesTryHook, &proof);
        if (!verifier.Run<false>(starts.data(), int32_t(starts.size()), nullptr)) {
            const char* name = GameData_Reader().String(GameData_GetCodeEntry(head.record)[0]);
            GameData_SetError("Error on load\nCode %s: stack check failed at offset %u: %s\n",
                              name != nullptr ? name : "", uint32_t(proof.failOffset), proof.message);
            ForgetStarts();
            return false;
        }
        for (size_t u = g.first; u < g.end; ++u) s_depths[size_t(uses[u].record)] = proof.maxDepth;
        if (head.size >= VM_KEEP_STARTS_FROM) KeepStarts(head.code, head.size);
    }
    const auto byAddress = [](const CheckedCode& a, const CheckedCode& b) {
        return CheckedBefore(a, b.code, b.size);
    };
    if (!std::is_sorted(s_checked.begin(), s_checked.end(), byAddress))
        std::sort(s_checked.begin(), s_checked.end(), byAddress);
    // Entries made before the check (the chunk pass makes event and script code as it goes).
    for (CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext) {
        if (c->m_pVM != nullptr && c->m_pCompiled == nullptr) {
            c->m_maxStackDepth = GameData_CodeStackDepth(c->m_index);
            c->m_stackChecked = true;
            // The in-place call noted the depth it reserves and whether the code was proven.
            c->m_pVM->ForgetEntry();
        }
    }
    return true;
}
