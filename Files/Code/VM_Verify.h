// The stack check of loaded bytecode: before code from a game data file can run, every instruction
// reachable from its start offsets (and from the branch, with-block and catch targets it names) is
// walked once per stack shape, and the shape of the virtual machine's stack before it is worked out
// from the instruction format: how many bytes lie above the frame's floor and what each entry holds
// (a raw 4-byte number, a raw 8-byte number, a string reference, a whole value or a with-block's
// state). The handlers trust the type bits of each instruction; the check proves that they may:
//   - no instruction takes more from the stack than the running code put there;
//   - where paths meet (branch targets, loop heads, the end of a with-block) the shapes agree;
//   - every entry is read as what it holds (a whole value is never read as raw bytes, a raw number
//     never as a string reference or a whole value);
//   - a with-block's body leaves nothing behind and never reaches into the block's state.
// The greatest depth any instruction reaches is recorded for the code entry.
//
// One form's stack use depends on a value: a variable access or a with-block whose instance comes
// from the stack takes one or two whole values more when that instance is the stack-top (-9) or
// member (-10) scope. The check follows the int32 constants the code pushes, so the compiled forms
// (the scope pushed just before) are proven; where the instance is not a constant, the check marks
// the instruction (VM_VARREF_STACK_SCOPE_UNPROVEN in its reference word, the opcode byte's top bit
// cleared for pushenv) and the handler then refuses those two scopes with a script error instead of
// reading values the check never saw.
#pragma once

#include <cstdint>
#include <vector>

class CCode;

// Set by the check in the reference word of a variable access whose instance comes from the stack
// and is not a constant the check could follow: the handler refuses the stack-top and member scopes.
constexpr uint32_t VM_VARREF_STACK_SCOPE_UNPROVEN = 1u << 27;
// Cleared by the check in a pushenv word whose target comes from the stack and is not a constant.
constexpr uint32_t VM_PUSHENV_TARGET_PROVEN = 0x80000000u;

struct VMStackProof {
    int32_t maxDepth = 0;    // the greatest number of bytes the code keeps above its frame's floor
    int32_t failOffset = -1; // the byte offset of the instruction that failed, -1 when none did
    char message[200] = {};  // why, when the check failed
};

// Checks the stack use of size bytes of code from each of the count start offsets. code may be
// rewritten where the check marks a form it cannot prove (see above); tryHookId is the builtin id of
// the try entry ("@@try_hook@@", -1 when there is none), whose two constant arguments name catch and
// finally targets that are checked as entry points too. False with proof->failOffset and
// proof->message set when the check fails. The lengths, branch targets and starts need not have been
// checked before. The check first goes through the code once in the order of its words; code that
// pass does not cover is worked out by the walk from label to label, with the same answer.
bool VM_VerifyStack(uint32_t* code, int32_t size, const int32_t* starts, int32_t count, int32_t tryHookId,
                    VMStackProof* proof);
// As VM_VerifyStack, and the depth in bytes before each instruction the check walked is stored at
// (*depths)[offset / 4] (-1 where none was walked; size / 4 + 1 entries). With stepByStep every
// instruction is worked out one at a time by the general rules rather than through the table of
// fixed effects the check uses for the common ones: the reference that table is compared with.
// Either way the code is worked out by the walk from label to label, never by the single pass.
bool VM_VerifyStackDepths(uint32_t* code, int32_t size, const int32_t* starts, int32_t count, int32_t tryHookId,
                          bool stepByStep, VMStackProof* proof, std::vector<int32_t>* depths);

// How many checks (VM_VerifyStack, and so the load's) the single pass over the code proved by itself
// since the program started: code it does not cover (a branch back over a non-empty stack, a
// with-block, a try, a failure) is worked out by the walk from label to label, which gives the same
// verdict either way. For tests that show which road a code takes.
int64_t VM_OnePassChecks();

// The kinds of the entries the check proves on the stack (VM_StackEntriesBefore).
enum VMStackEntryKind : uint8_t {
    VM_STACK_RAW4,   // an int32, float or bool
    VM_STACK_RAW8,   // a double or int64
    VM_STACK_STRING, // a string reference (8 bytes, holding a reference of the string)
    VM_STACK_VALUE,  // a whole value (16 bytes)
    VM_STACK_WITH    // a with-block's state (24 to 40 bytes)
};
// The entries on the stack before the instruction at offset `at` of code walked from start, from the
// frame's floor up, and in *taken how many of the top ones that instruction takes as its operands.
// The code's words are not changed (the check runs on a copy). False when the check fails or never
// reaches `at`. The resume of a caught script error reads it to release what the abandoned code left
// on the stack.
bool VM_StackEntriesBefore(const uint32_t* code, int32_t size, int32_t start, int32_t tryHookId, int32_t at,
                           std::vector<uint8_t>* entries, int32_t* taken);

// The check for code the load-time check never saw (built from words, made at run time): run once, on
// the code's first entry, from its start over a copy of its words. When it passes without marking a
// form it cannot prove (the words it would change are left as they are, and the code unproven), the
// code gets the proven depth, and so the proven loop, as loaded code does; otherwise it runs on in
// the checking loop. Code holding a breakpoint word is left unproven. Marks the code checked either
// way.
void VM_ProveUnchecked(CCode* code);

// Whether running the size bytes of code (whole instructions from its first word) can write no
// argument of the frame that runs it, and leave neither a try record nor a with-block on that frame:
// true only when every instruction is one of the forms that store into nothing but the frame's locals
// and run no code of their own on its frame (pushes of constants and of locals, conversions, the
// operators and comparisons, dup, branches, popz, ret, exit, and pops into locals). A pop into an
// argument or any other variable, a call of any kind, a with-block, a break form, and words that do
// not end on an instruction's end make it false. The native method entry gives a caller's arguments
// back and looks for what the frame left behind only when this does not hold.
bool VM_CodeKeepsArguments(const uint32_t* code, int32_t size);

// Checks the stack use of every code record of the loaded game data (string and function operands
// are checked where they are used), once per bytecode array with the start offsets of every record that runs it, and records
// each record's greatest depth (GameData_CodeStackDepth, and the live code entries). False with the
// load error set ("Error on load\nCode %s: stack check failed at offset %u: %s") when a record fails.
bool Code_VerifyLoaded();
// Test setter: the check of Code_VerifyLoaded is on unless switched off. Only tests of how the loader
// converts and binds words that never run switch it off (and back on when they end).
void Code_SetLoadStackCheck(bool enabled);
// The greatest stack depth the check proved for code record index; -1 when it was not checked.
int32_t GameData_CodeStackDepth(int32_t index);
// Forgets the recorded depths and instruction starts (with the image they were proven for).
void GameData_ForgetCodeStackDepths();
// The instruction starts Code_VerifyLoaded found in the size bytes of code at code, so that the decoders
// that walk the same words after it (VM_ValidateCode, PrepareHandlers) need not find them again: bit k
// of (*bits)[k / 64] is set where an instruction starts at word k, and bit size / 4 for the code's end;
// the bits after it are clear. False when the check of the loaded game went through no code of exactly
// that address and size, and for code shorter than VM_KEEP_STARTS_FROM bytes, whose starts are not
// kept (its decoders walk it in less than it takes to keep and find them). The bits describe the words
// as they were checked, which the debugger's breakpoints may have rewritten since: a reader takes them
// as a hint that its own walk confirms, never as a proof. Kept until the next check or until the depths
// are forgotten.
// The fuzz builds (those with the branch budget) keep the starts of any code, so that the small games
// they make go through the decoders' use of them.
#ifdef QX_FUZZ_BUDGET
constexpr int32_t VM_KEEP_STARTS_FROM = 0;
#else
constexpr int32_t VM_KEEP_STARTS_FROM = 4096;
#endif
// The search behind VM_CheckedStarts, whatever the size.
bool VM_FindCheckedStarts(const uint32_t* code, int32_t size, const uint64_t** bits);
inline bool VM_CheckedStarts(const uint32_t* code, int32_t size, const uint64_t** bits) {
    return size >= VM_KEEP_STARTS_FROM && VM_FindCheckedStarts(code, size, bits);
}
// The number of bits set among the first words + 1 of bits (the instruction starts and the end).
int64_t VM_CountStarts(const uint64_t* bits, int32_t words);
