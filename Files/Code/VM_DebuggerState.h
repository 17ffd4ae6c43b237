// The debugger link's state as the virtual machine reads it; the link (Files/Debug) writes it, and
// reaches the machine's stops through DebuggerCalls, which the runner installs at start-up. Without a
// started link server no debugger ever attaches and the state keeps its idle values.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class QxObjectBase;
class VMBuffer;
struct VMExec;

struct DebuggerState {
    bool attached;             // a debugger is connected
    int32_t stepMode;          // -1 none; 0 the next line anywhere; 2 out of the code; else over calls
    int32_t stepDepth;         // the call depth the step was asked at
    int32_t stepLine;          // the source line the step was asked at (-1 none)
    const VMBuffer* stepCode;  // the code the step was asked in
    QxObjectBase* stepSelf;    // the frame's self then
    const VMExec* stoppedExec; // the execution and instruction a step stopped at, so that a
    int32_t stoppedAt;         // breakpoint on that instruction does not stop a second time
};
extern DebuggerState g_DebuggerState;

// Whether a debugger is attached (then code runs through the debug loop).
inline bool Debugger_IsConnected() {
    return g_DebuggerState.attached;
}

// What the machine's stops reach above it. Null entries: no link (a breakpoint's condition then
// counts as failed, and a stop returns at once).
struct DebuggerCalls {
    // Evaluates a breakpoint's condition bytes into *value; false when it cannot.
    bool (*readCodeBlock)(const void* data, int32_t length, double* value);
    // The machine stops (a taken breakpoint, or a step that reached its line): the link's break loop,
    // which returns 1 when the debugger asked for a step, 0 when it resumed.
    int32_t (*breakLoop)();
    // Script preparation's wait for a debugger, before any game code runs.
    void (*waitAtStart)();
};
extern DebuggerCalls g_DebuggerCalls;

// The call depth of the running code: over every execution from the current one outwards, its frames
// plus one.
int32_t VM_DebugCallDepth();
// The source line of position pc of exec's code, -1 without a line table or source text.
int32_t VM_DebugSourceLine(const VMExec* exec, int32_t pc);
// Records a step of that kind from the running frame (its line, code, self and depth); with no script
// running the step is cleared instead. False then.
bool VM_DebugRecordStep(int32_t kind);
// Clears the step.
void VM_DebugClearStep();
// Whether the step asked for stops at instruction pc of exec, the running frame: a line other than the
// recorded line and code, at a depth the kind allows.
bool VM_DebugStepStopsAt(const VMExec* exec, int32_t pc);
