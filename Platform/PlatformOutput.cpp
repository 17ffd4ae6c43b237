#include "Platform/PlatformOutput.h"

#include <cstdarg>
#include <cstdio>

#include "Files/Base/Console.h"

void Platform_Print(const char* fmt, ...) {
    // Formatted here first: the memory manager calls this while it reports a failure, and the
    // consoles format into a fixed buffer without allocating.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_MainConsole->Output("%s", buf);
}
