// The instruction handlers of the virtual machine.
//
// Every handler receives the instruction word, the stack pointer (the stack grows downward; entries
// are raw and unaligned), a pointer to the instruction's first operand word and the running execution,
// and returns the new stack pointer. A handler that moves the program counter does so through the
// execution record.
//
// Where they live:
//   VM_Arith.cpp   operators, conversion and comparison
//   VM_Push.cpp    push, pop, variable access, discard and the break sub-operations
//   VM_Call.cpp    calls and returns
//   VM_Branch.cpp  branches, duplication and with-blocks
#pragma once

#include <cstdint>

struct VMExec;

typedef uint8_t* (*VMHandler)(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);

// The 32 handlers by the low 5 bits of the opcode byte.
extern const VMHandler VM_HandlerTable[32];

// Operators, conversion and comparison.
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoConvIntToVar(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
// The two-operand operators (mul to xor, shl, shr; the word's opcode picks one) by their general road
// alone, without the common pairs the handlers and the dispatch loop decide first, which must give
// what it gives bit for bit (the tests compare the two). Any other word goes to its handler.
uint8_t* DoArithGeneral(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);

// Push, pop, variable access, discard and the break sub-operations.
uint8_t* Push(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPushLocal(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPushGlobal(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPushBuiltin(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPushImmediate(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* Pop(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPopLocalFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
// popz and break share a slot: a word of at least 0xFF000000 is handed to DoBreak.
uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);

// Calls and returns.
uint8_t* DoCall(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoCallBuiltinFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoCallScriptFast(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoRet(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoExit(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);

// Branches, duplication and with-blocks.
uint8_t* DoBranch(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoBranchTrue(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoBranchFalse(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);
uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec);

// Branches a run may still take in the fuzz builds (QX_FUZZ_BUDGET), which stop a game's endless loop
// with a script error once it is spent; negative: no bound. Other builds never read it.
extern int64_t g_VMBranchBudget;
// Fuzz builds: true once the budget is spent (the branch must not be taken); counts the branch, or
// cost branches for a move that costs as much (a caught script error resuming at its handler).
inline bool VM_BranchBudgetSpent(int64_t cost = 1) {
#ifdef QX_FUZZ_BUDGET
    if (g_VMBranchBudget == 0) return true;
    if (g_VMBranchBudget > 0) g_VMBranchBudget = g_VMBranchBudget > cost ? g_VMBranchBudget - cost : 0;
#else
    static_cast<void>(cost);
#endif
    return false;
}
// What a caught script error resuming at its handler costs of the budget: the error's report and
// exception object make it far dearer than a branch.
constexpr int64_t VM_RESUME_BUDGET_COST = 100;

// The body of a handler this runner cannot execute: raises "<name> :: Execution Error - instruction
// not supported" through VM_Error and leaves the stack as it is.
uint8_t* VM_UnsupportedInstruction(const char* name, uint8_t* sp, VMExec* exec);
