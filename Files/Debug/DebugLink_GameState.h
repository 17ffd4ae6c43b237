// The game state message that the debugger link sends when execution stops or is asked for: what the
// virtual machine writes of the running execution and the global state (Files/Code/VM_Debug.h), with
// the link's own sections (DebugLink_Sections.h) in between.
//
// Main thread, or the debugger's thread while a modal dialog blocks the main thread.
#pragma once

#include <cstdint>

class IBuffer;

// The game state message body (flags VMDEBUG_*); script errors stay suppressed while it is written.
// With no running bytecode it begins with u64 0xFFFFFFFFFFFFFFFF; else the current execution (code
// address, program counter, self, other, locals, self's instance record when asked, call stack). Then
// the globals, the debugger's output text, the pool sizes, the instance list, the draw state, the
// texture list and the pending message.
void VMDebug_WriteGameState(IBuffer* buffer, uint32_t flags);
