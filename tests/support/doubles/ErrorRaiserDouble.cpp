// Stand-in for the error raiser (QxError, g_ErrorsSuppressed, g_ErrorRaised) until it is part of the
// runtime. Like the real raiser once the game is loaded it unwinds; while errors are suppressed it
// only sets g_ErrorRaised.
#include <cstdarg>
#include <cstdio>

#include "Files/Code/Error.h"
#include "support/doubles/ErrorRaiserDouble.h"

bool g_ErrorsSuppressed = false;
bool g_ErrorRaised = false;

void QxError(const char* format, ...) {
    if (g_ErrorsSuppressed) {
        g_ErrorRaised = true;
        return;
    }
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw TestScriptError{buffer};
}
