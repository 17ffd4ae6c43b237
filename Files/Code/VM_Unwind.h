// What a caught script error abandons on the VM stack: the values that the code between the raise
// and the handler had pushed.
#pragma once

#include <cstdint>

struct VMExec;

// A caught script error abandons the code between the raise and its handler: releases the strings,
// arrays and owned pointers that the running frame of exec keeps on its stack below keep (its whole
// stack when keep is null), before the frame is popped or its stack restarts at the try. The entries
// are those the load-time stack check proves for the frame's code (an entry it cannot place stays as
// it is):
//   low set: a callee's frame was just popped off this one (low is VM::PopFrame's answer, where the
//     frame's stack ends); its entries are those after the call, at its return point (exec->pc),
//     but for the call's answer, and are placed upward from low, with-block states read in place;
//   low null: this frame ran the instruction that raised (exec->current); the entries below that
//     instruction's operands (the instruction answers for those, as a call for its arguments), placed
//     from the frame's floor down to the first with-block state (whose size only its top tells).
void VM_ReleaseAbandonedValues(VMExec* exec, uint8_t* low, uint8_t* keep);
// While one is open, VM_ReleaseAbandonedValues keeps the entries it found for each code and
// instruction, since a throw out of a deep recursion meets the same ones in frame after frame; no code
// may change while it is open.
class VMUnwindScope {
public:
    VMUnwindScope();
    ~VMUnwindScope();
    VMUnwindScope(const VMUnwindScope&) = delete;
    VMUnwindScope& operator=(const VMUnwindScope&) = delete;
};
