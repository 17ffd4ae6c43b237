// The error raiser: every script error of the runtime goes through QxError.
#pragma once

// While set, QxError only sets g_ErrorRaised and returns. Callers save and restore it.
extern bool g_ErrorsSuppressed;
extern bool g_ErrorRaised;

// Formats the message (at most 1,024 bytes) and reports it. Once the game's variable chunk is loaded
// the report unwinds as a QxMVLException; it returns only while errors are suppressed or when the
// error was shown without being thrown.
void QxError(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct VMExec;

// The virtual machine's handlers raise their execution errors here; messages begin with the handler's
// name ("DoAdd :: Execution Error"). exec is the running execution (null when none). Sets
// g_ErrorRaised; while errors are suppressed it stops the running code and returns. Otherwise the
// report unwinds like QxError's; an error shown without being thrown ends the process.
void VM_Error(VMExec* exec, const char* format, ...) __attribute__((format(printf, 2, 3)));
