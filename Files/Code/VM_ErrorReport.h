// The report of a script error as the virtual machine builds it: the running event, the source line
// of the running code, the script stack, and the exception it unwinds as. QxError (Files/Value/Error.h)
// reaches it through the value core's hook table. Main thread only.
#pragma once

#include <cstdint>

struct VMExec;

// The virtual machine's handlers raise their execution errors here; messages begin with the handler's
// name ("DoAdd :: Execution Error"). exec is the running execution (null when none). Sets
// g_ErrorRaised; while errors are suppressed it ends the execution at its next instruction and
// returns. Otherwise the report unwinds like QxError's; one shown instead of thrown ends the process
// with status -1.
void VM_Error(VMExec* exec, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Builds the report for message (null reads as "") and throws it as a QxMVLException, or, before the
// variable tables exist (or with noThrow), shows it with Error_ShowAndMaybeAbort.
void Error_ReportRuntimeError(const char* message, bool fatal, bool noThrow);
