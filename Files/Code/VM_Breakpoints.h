// The debugger's breakpoints: a table of code-word locations and the words found there. Arming writes
// the break word 0xFFFF0000 into every location; the debug dispatch loop meets it as a break
// instruction with sub-operation 0 and hands it to VM_BreakpointHit, which stops for the debugger and
// runs the saved word in its place.
//
// Locations come from the debugger link's peer, so a location is accepted only when it is the start
// of an instruction inside the bytecode of a live code unit.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

struct VMExec;

// Entries in the table; only the first VM_BREAKPOINT_USABLE are ever used.
constexpr int32_t VM_BREAKPOINT_TABLE_SIZE = 256;
constexpr int32_t VM_BREAKPOINT_USABLE = 255;

struct VMBreakpoint {
    uint32_t savedWord; // the code word at the location when the breakpoint was added
    uint32_t* location; // the code word; VM_BreakpointFreeLocation() marks a free entry
    int32_t dataLength; // bytes of the data block sent with the breakpoint
    void* data;         // that block, owned by the debugger link
};
// The location of a free entry: the address 0xFFFFFFFF.
inline uint32_t* VM_BreakpointFreeLocation() {
    return reinterpret_cast<uint32_t*>(uintptr_t(0xFFFFFFFFu));
}

// Disarms, then frees every entry (location free, saved word 0). At start-up.
void VM_ClearBreakpoints();
// The same, when the debugger disconnects.
void VM_ClearBreakpoints_2();
// Adds a breakpoint at location keeping data (not copied, not freed here). Returns the entry's index,
// the existing entry's index when the location is already in the table (which keeps it unchanged),
// or -1 when the location is not an instruction start inside live bytecode or the usable entries are
// all taken. While the table is armed the new location is armed at once.
int32_t VM_AddBreakpoint(uint32_t* location, int32_t dataLength, void* data);
// Frees the entry with that location (saved word 0), writing its saved word back first when armed.
// Nothing when there is none; the data block is not freed.
void VM_RemoveBreakpoint(uint32_t* location);
// Writes the break word into every used location; nothing while breakpoints are disabled or no
// debugger is attached (code then runs in the pre-decoded loop, which does not know the break word).
void VM_ArmBreakpoints();
// Writes the saved words back into every used location.
void VM_DisarmBreakpoints();
// Frees the entries whose locations lie in the size bytes at words, writing their saved words back
// when armed: a buffer over those words is going away (called before its code is freed) and the
// debugger's breakpoints there can no longer be served.
void VM_ForgetBreakpointsIn(const uint32_t* words, int32_t size);
// While disabled (the debugger restarts the game), arming writes nothing and a breakpoint that is
// hit does not arm the table again.
void VM_SetBreakpointsDisabled(bool disabled);

// The entry at index (0 to VM_BREAKPOINT_TABLE_SIZE - 1), or null.
const VMBreakpoint* VM_GetBreakpoint(int32_t index);
// Used entries.
int32_t VM_BreakpointCount();
// True while the break words are written.
bool VM_BreakpointsArmed();
// The word to run at location: the saved word when location is a breakpoint, else the word there.
uint32_t VM_BreakpointOriginalWord(const uint32_t* location);

// The break handler's breakpoint case: exec's current instruction (exec->current) is a break word
// written by arming. Unless a step already stopped at this instruction, the breakpoint is taken when
// it has no condition, when its condition evaluates above 0.5 or cannot be evaluated
// (DebuggerCalls.readCodeBlock): the debugger's break loop runs (DebuggerCalls.breakLoop). Then it
// disarms, runs the original instruction through the handler table with the program counter after
// it, and arms again unless breakpoints are disabled; returns the handler's stack pointer. A break
// word at a location the table does not hold is an execution error.
uint8_t* VM_BreakpointHit(uint8_t* sp, VMExec* exec);
