#include "Platform/PlatformOutput.h"

#include <cstdarg>
#include <cstdio>

PlatformOutputCalls g_PlatformOutputCalls = {};

void PlatformOutput_ResetCalls() {
    g_PlatformOutputCalls = PlatformOutputCalls{};
}

void Platform_Print(const char* fmt, ...) {
    // Formatted here first: the memory manager calls this while it reports a failure, and neither
    // this buffer nor the consoles' allocate.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (g_PlatformOutputCalls.print != nullptr) {
        g_PlatformOutputCalls.print(buf);
        return;
    }
    std::fputs(buf, stderr);
}

void Platform_RaiseError(const char* text) {
    if (g_PlatformOutputCalls.raiseError != nullptr) {
        g_PlatformOutputCalls.raiseError(text);
        return;
    }
    Platform_Print("%s", text);
}
