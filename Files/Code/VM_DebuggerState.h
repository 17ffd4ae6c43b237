// The debugger link's state as the virtual machine reads it; the link (Files/Debug) writes it. The
// link's server is started by nothing in this runner, so no debugger ever attaches and the state keeps
// its idle values; the VM's debug loop still reads it when it runs.
#pragma once

#include <cstdint>

class CCode;
class QxObjectBase;

struct DebuggerState {
    bool attached;      // a debugger is connected
    bool stopRequested; // stop at the next instruction
    int32_t stepMode;   // -1 running, 0 stop at once, 2 step over, else step in
    int32_t stopDepth;  // the call depth of the last stop
    const char* lastSource;
    int32_t lastLine;
    QxObjectBase* lastSelf;
};
extern DebuggerState g_DebuggerState;

// Whether a debugger is attached (then code runs through the debug loop).
inline bool Debugger_IsConnected() {
    return g_DebuggerState.attached;
}
