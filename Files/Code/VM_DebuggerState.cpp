/*
 * Remembers where a debugger step was asked for and decides whether a given instruction is far
 * enough on to stop at. VM_DebugRecordStep takes the snapshot in g_DebuggerState that
 * VM_DebugStepStopsAt compares with, until VM_DebugClearStep drops it.
 */
#include "Files/Code/VM_DebuggerState.h"

#include "Files/Code/Code_Lines.h"
#include "Files/Code/VM.h"

DebuggerState g_DebuggerState = {false, -1, 0, -1, nullptr, nullptr, nullptr, -1};
DebuggerCalls g_DebuggerCalls = {};

int32_t VM_DebugCallDepth() {
    int32_t depth = 0;
    for (const VMExec* exec = g_CurrentVMExec; exec != nullptr; exec = exec->enclosing)
        depth += exec->depth + 1;
    return depth;
}

int32_t VM_DebugSourceLine(const VMExec* exec, int32_t pc) {
    const LineTableEntry* entry = Code_FindLineEntry(VM_ExecLineTable(exec), pc);
    const char* text = VM_ExecSource(exec);
    if (entry == nullptr || text == nullptr) return -1;
    return Code_GetSourceLine(entry, text, nullptr);
}

bool VM_DebugRecordStep(int32_t kind) {
    const VMExec* exec = g_CurrentVMExec;
    if (exec == nullptr) {
        VM_DebugClearStep();
        return false;
    }
    DebuggerState& s = g_DebuggerState;
    s.stepMode = kind;
    s.stepDepth = VM_DebugCallDepth();
    s.stepLine = VM_DebugSourceLine(exec, exec->current);
    s.stepCode = VM_ExecBuffer(exec);
    s.stepSelf = exec->self;
    return true;
}

// stepDepth keeps its old value, which VM_DebugStepStopsAt reads only after finding stepMode not
// negative.
void VM_DebugClearStep() {
    DebuggerState& s = g_DebuggerState;
    s.stepMode = -1;
    s.stepLine = -1;
    s.stepCode = nullptr;
    s.stepSelf = nullptr;
}

bool VM_DebugStepStopsAt(const VMExec* exec, int32_t pc) {
    const DebuggerState& s = g_DebuggerState;
    if (s.stepMode < 0) return false;
    const int32_t line = VM_DebugSourceLine(exec, pc);
    if (line == s.stepLine && VM_ExecBuffer(exec) == s.stepCode) return false;
    if (s.stepMode == 0) return true;
    // A step over asked for at depth 3 runs through a call at depth 4 and can stop once back at 3
    // or less.
    if (VM_DebugCallDepth() > s.stepDepth) return false;
    // Stepping out goes on while the same code runs on the same self, even at a lower depth, as in
    // recursion.
    if (s.stepMode == 2 && VM_ExecBuffer(exec) == s.stepCode && exec->self == s.stepSelf) return false;
    return true;
}
