// Stand-in for the virtual machine's error raiser (VM_Error) until it is part of the runtime. Like
// the real one once the game is loaded it sets g_ErrorRaised and unwinds; while errors are suppressed
// it only sets the flag (there is no dispatch loop to stop yet).
#include <cstdarg>
#include <cstdio>

#include "Files/Code/Error.h"
#include "support/doubles/ErrorRaiserDouble.h"

void VM_Error(VMExec*, const char* format, ...) {
    g_ErrorRaised = true;
    if (g_ErrorsSuppressed) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw TestScriptError{buffer};
}
