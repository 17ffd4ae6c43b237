#include "Files/Code/VM_DebuggerState.h"

DebuggerState g_DebuggerState = {false, false, -1, 0, nullptr, -1, nullptr};
